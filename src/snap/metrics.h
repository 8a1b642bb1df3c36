// The Prometheus text exposition format (version 0.0.4), written by hand:
// families of counters, gauges and histograms with their HELP and TYPE
// lines, label values escaped. The service's GET /metrics is one; any
// other front that serves metrics writes the same. Plain functions, no I/O.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kw52 {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// Counts of observations at or below each bound, with their sum: a
// Prometheus histogram kept in the process.
class MetricHistogram {
public:
    explicit MetricHistogram(std::vector<double> bounds);
    void Observe(double value);
    const std::vector<double>& bounds() const { return bounds_; }
    // Cumulative, one for each bound.
    const std::vector<unsigned long long>& counts() const { return counts_; }
    unsigned long long count() const { return count_; }
    double sum() const { return sum_; }

private:
    std::vector<double> bounds_;
    std::vector<unsigned long long> counts_;
    unsigned long long count_ = 0;
    double sum_ = 0;
};

class MetricsText {
public:
    struct Sample {
        MetricLabels labels;
        double value = 0;
    };
    // A family of samples (one, or one per set of labels).
    void Counter(const std::string& name, const std::string& help, const std::vector<Sample>& samples);
    void Gauge(const std::string& name, const std::string& help, const std::vector<Sample>& samples);
    void Histogram(const std::string& name, const std::string& help, const MetricHistogram& histogram);
    const std::string& text() const { return text_; }

private:
    void Family(const std::string& name, const char* type, const std::string& help);
    void Line(const std::string& name, const MetricLabels& labels, double value);
    std::string text_;
};

// The content type of the format.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace kw52
