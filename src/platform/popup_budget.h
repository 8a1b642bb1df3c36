// How many new windows pages may open: a few at a time. A page that asks
// for more (a loop of window.open, a click handler that opens dozens) gets
// the first few and the rest are refused quietly, as browsers block
// popups; the budget comes back as time passes.
#pragma once

#include <chrono>
#include <deque>

namespace kw52 {

class PopupBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWindows = 4;
    static constexpr std::chrono::milliseconds kPeriod{3000};

    // Whether one more window may open at `now`; counts it when it may.
    bool Take(Clock::time_point now) {
        while (!opened_.empty() && now - opened_.front() >= kPeriod) opened_.pop_front();
        if (static_cast<int>(opened_.size()) >= kWindows) return false;
        opened_.push_back(now);
        return true;
    }

private:
    std::deque<Clock::time_point> opened_;
};

}  // namespace kw52
