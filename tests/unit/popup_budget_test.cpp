// The budget of new windows pages may open: a few at once, more as time
// passes.
#include "platform/popup_budget.h"

#include <gtest/gtest.h>

namespace kw52 {
namespace {

using std::chrono::milliseconds;

TEST(PopupBudgetTest, AFewAtOnceThenMoreAsTimePasses) {
    PopupBudget budget;
    const auto start = PopupBudget::Clock::time_point{} + milliseconds(100000);
    struct Case {
        int atMs;
        bool allowed;
    } cases[] = {
        // A burst: the first four open, the rest are refused.
        {0, true},
        {0, true},
        {10, true},
        {20, true},
        {30, false},
        {500, false},
        // Each window of the burst frees its place a period after it opened.
        {2999, false},
        {3000, true},
        {3000, true},
        {3001, false},
        {3010, true},
        {3020, true},
        {3021, false},
        // After a quiet spell the whole budget is back.
        {20000, true},
        {20000, true},
        {20000, true},
        {20000, true},
        {20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atMs);
        EXPECT_EQ(budget.Take(start + milliseconds(c.atMs)), c.allowed);
    }
}

}  // namespace
}  // namespace kw52
