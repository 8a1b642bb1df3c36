// The Prometheus text format as the service writes it: families with HELP
// and TYPE, label values escaped, histograms cumulative with +Inf, _sum and
// _count.
#include <gtest/gtest.h>

#include "snap/metrics.h"

namespace kw52 {
namespace {

TEST(MetricsText, FamiliesLabelsAndHistograms) {
    MetricHistogram seconds({0.5, 1, 5});
    for (double s : {0.2, 0.7, 0.9, 3.0, 12.0}) seconds.Observe(s);
    MetricsText m;
    m.Counter("a_total", "Requests, by code.", {{{{"code", "200"}}, 3}, {{{"code", "4\"0\\4\n"}}, 1}});
    m.Gauge("b", "A gauge\\with a backslash.", {{{}, 2.5}});
    m.Histogram("c_seconds", "Seconds.", seconds);
    EXPECT_EQ(m.text(),
              "# HELP a_total Requests, by code.\n"
              "# TYPE a_total counter\n"
              "a_total{code=\"200\"} 3\n"
              "a_total{code=\"4\\\"0\\\\4\\n\"} 1\n"
              "# HELP b A gauge\\\\with a backslash.\n"
              "# TYPE b gauge\n"
              "b 2.5\n"
              "# HELP c_seconds Seconds.\n"
              "# TYPE c_seconds histogram\n"
              "c_seconds_bucket{le=\"0.5\"} 1\n"
              "c_seconds_bucket{le=\"1\"} 3\n"
              "c_seconds_bucket{le=\"5\"} 4\n"
              "c_seconds_bucket{le=\"+Inf\"} 5\n"
              "c_seconds_sum 16.8\n"
              "c_seconds_count 5\n");
}

}  // namespace
}  // namespace kw52
