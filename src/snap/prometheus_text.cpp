/*
 * Writes the Prometheus text format into one growing string. Family adds the HELP and TYPE lines
 * and Sample adds lines under them, so a caller starts a family before writing its samples.
 * PrometheusHistogram keeps a separate count for each bucket, and Histogram sums them as it
 * writes, then adds _sum and _count.
 */
#include "snap/prometheus_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kw52 {

namespace {

// A number as the format wants it: integers without a fraction, Inf and
// NaN by their names.
std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[64];
    // Other values get 17 significant digits, enough to read the same double back.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Label values escape backslash, double quote and line feed; help texts
// backslash and line feed.
std::string Escaped(const std::string& text, bool quote) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

}  // namespace

PrometheusHistogram::PrometheusHistogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void PrometheusHistogram::Observe(double value) {
    // lower_bound gives the first bound not below the value, so a value equal to a bound lands in
    // that bound's bucket: with bounds {1, 5}, 5 goes to index 1 and 7 to index 2, the +Inf
    // bucket. The bounds must be ascending for this to hold.
    const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
    ++counts_[static_cast<std::size_t>(bucket)];
    sum_ += value;
    ++count_;
}

void PrometheusText::Family(const std::string& name, const char* type, const std::string& help) {
    text_ += "# HELP " + name + " " + Escaped(help, false) + "\n";
    text_ += "# TYPE " + name + " " + type + "\n";
}

void PrometheusText::Sample(const std::string& name, double value, const PrometheusLabels& labels) {
    text_ += name;
    if (!labels.empty()) {
        text_ += "{";
        for (std::size_t i = 0; i < labels.size(); ++i)
            text_ += (i ? "," : "") + labels[i].first + "=\"" + Escaped(labels[i].second, true) + "\"";
        text_ += "}";
    }
    text_ += " " + Number(value) + "\n";
}

void PrometheusText::Histogram(const std::string& name, const std::string& help, const PrometheusHistogram& histogram) {
    Family(name, "histogram", help);
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < histogram.counts().size(); ++i) {
        below += histogram.counts()[i];
        // The last count has no bound, so it gets INFINITY, which Number writes as +Inf.
        // Per-bucket counts {2, 1, 3} come out as 2, 3 and 6.
        const double bound = i < histogram.bounds().size() ? histogram.bounds()[i] : INFINITY;
        Sample(name + "_bucket", static_cast<double>(below), {{"le", Number(bound)}});
    }
    Sample(name + "_sum", histogram.sum());
    Sample(name + "_count", static_cast<double>(histogram.count()));
}

}  // namespace kw52
