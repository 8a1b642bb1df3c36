// Prometheus's text exposition format (version 0.0.4): metric families with
// their # HELP and # TYPE lines, samples with labels, histograms. A plain
// writer with no server and no registry: the caller says what to write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kw52 {

using PrometheusLabels = std::vector<std::pair<std::string, std::string>>;

// Counts of observations in buckets bounded above by `bounds` (ascending;
// +Inf is added when written).
class PrometheusHistogram {
public:
    explicit PrometheusHistogram(std::vector<double> bounds);
    void Observe(double value);

    const std::vector<double>& bounds() const { return bounds_; }
    // Per bucket, not yet summed up; one more than the bounds (+Inf).
    const std::vector<std::uint64_t>& counts() const { return counts_; }
    double sum() const { return sum_; }
    std::uint64_t count() const { return count_; }

private:
    std::vector<double> bounds_;
    std::vector<std::uint64_t> counts_;
    double sum_ = 0;
    std::uint64_t count_ = 0;
};

class PrometheusText {
public:
    // Starts a family: `type` is "counter", "gauge" or "histogram".
    void Family(const std::string& name, const char* type, const std::string& help);
    // One sample of the family started last (or of its _bucket, _sum, _count).
    void Sample(const std::string& name, double value, const PrometheusLabels& labels = {});
    // A whole histogram family.
    void Histogram(const std::string& name, const std::string& help, const PrometheusHistogram& histogram);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The content type of the text format.
inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace kw52
