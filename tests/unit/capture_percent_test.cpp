// The share of a capture the windows show: it moves from the first moment
// of the waits before any row is drawn, never goes back, and ends at 100.
#include <gtest/gtest.h>

#include "capture/page_capture.h"

namespace kw52 {
namespace {

TEST(CapturePercent, MovesThroughTheWaitsThenTheRows) {
    // What the windows see in order: the waits' ticks, then the rows.
    struct Step {
        int elapsedMs = -1;  // a tick of the waits, or
        long long done = 0, rows = 0;
        int atLeast, atMost;
    };
    const Step steps[] = {
        {0, 0, 0, 0, 0},
        {1000, 0, 0, 1, kSetupPercent - 1},
        {4000, 0, 0, kSetupPercent / 2, kSetupPercent - 1},
        {600000, 0, 0, kSetupPercent - 1, kSetupPercent},
        {-1, 0, 120000, kSetupPercent, kSetupPercent},
        {-1, 60000, 120000, 60, 70},
        {-1, 120000, 120000, 100, 100},
        {-1, 130000, 120000, 100, 100},
    };
    int last = 0;
    for (const Step& step : steps) {
        const int percent = step.elapsedMs >= 0 ? SetupPercent(step.elapsedMs) : RowsPercent(step.done, step.rows);
        SCOPED_TRACE(testing::Message() << step.elapsedMs << " ms, " << step.done << "/" << step.rows);
        EXPECT_GE(percent, step.atLeast);
        EXPECT_LE(percent, step.atMost);
        EXPECT_GE(percent, last);
        last = percent;
    }
}

}  // namespace
}  // namespace kw52
