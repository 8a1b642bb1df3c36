/*
 * Builds Prometheus text by appending to one string: Counter, Gauge and Histogram each write a
 * family's HELP and TYPE lines through Family, then one line per sample through Line, so families
 * appear in the order they are called. MetricHistogram keeps its counts cumulative as it observes,
 * so writing it needs no summing.
 */
#include "snap/metrics.h"

#include <cmath>
#include <cstdio>

namespace kw52 {

namespace {

// Whole numbers below 1e15 are written without a fraction, so 3.0 becomes "3"; other values get
// nine significant digits, so 0.25 stays "0.25".
std::string Number(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char text[64];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A label value: backslash, quote and line feed escaped.
std::string Escaped(const std::string& value, bool help) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && !help)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

}  // namespace

MetricHistogram::MetricHistogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size()) {}

void MetricHistogram::Observe(double value) {
    // A value is counted under every bound it does not exceed, which keeps the counts cumulative:
    // with bounds {0.5, 1}, a value of 0.7 raises only the second count and 0.2 raises both.
    for (std::size_t i = 0; i < bounds_.size(); ++i)
        if (value <= bounds_[i]) ++counts_[i];
    ++count_;
    sum_ += value;
}

void MetricsText::Family(const std::string& name, const char* type, const std::string& help) {
    // Help text escapes backslash and line feed but leaves double quotes as they are.
    text_ += "# HELP " + name + " " + Escaped(help, true) + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::Line(const std::string& name, const MetricLabels& labels, double value) {
    text_ += name;
    if (!labels.empty()) {
        text_ += "{";
        for (std::size_t i = 0; i < labels.size(); ++i)
            text_ += (i ? "," : "") + labels[i].first + "=\"" + Escaped(labels[i].second, false) + "\"";
        text_ += "}";
    }
    text_ += " " + Number(value) + "\n";
}

void MetricsText::Counter(const std::string& name, const std::string& help, const std::vector<Sample>& samples) {
    Family(name, "counter", help);
    for (const Sample& sample : samples) Line(name, sample.labels, sample.value);
}

void MetricsText::Gauge(const std::string& name, const std::string& help, const std::vector<Sample>& samples) {
    Family(name, "gauge", help);
    for (const Sample& sample : samples) Line(name, sample.labels, sample.value);
}

void MetricsText::Histogram(const std::string& name, const std::string& help, const MetricHistogram& histogram) {
    Family(name, "histogram", help);
    for (std::size_t i = 0; i < histogram.bounds().size(); ++i)
        Line(name + "_bucket", {{"le", Number(histogram.bounds()[i])}}, double(histogram.counts()[i]));
    // The +Inf bucket is the total count, since every observation lies at or below infinity.
    Line(name + "_bucket", {{"le", "+Inf"}}, double(histogram.count()));
    Line(name + "_sum", {}, histogram.sum());
    Line(name + "_count", {}, double(histogram.count()));
}

}  // namespace kw52
