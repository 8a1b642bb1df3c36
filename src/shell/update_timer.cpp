#include "shell/update_timer.h"

#include <utility>

namespace kw52 {

UpdateCheckTimer::UpdateCheckTimer(std::string checkUrl, Fetch fetch, Ask ask, StartUpdate startUpdate)
    : checkUrl_(std::move(checkUrl)),
      fetch_(std::move(fetch)),
      ask_(std::move(ask)),
      startUpdate_(std::move(startUpdate)) {}

UpdateCheckTimer::TickResult UpdateCheckTimer::Tick() {
    if (!running_) return TickResult::Stopped;
    // The fetch and the question turn the main loop, so ticks can arrive
    // while one of them waits; one check at a time is enough.
    if (busy_) return TickResult::Busy;
    if (ticks_ < kCountingTicks) {
        ++ticks_;
        return TickResult::Counted;
    }
    busy_ = true;
    ++requests_;
    const std::string answer = fetch_ ? fetch_(checkUrl_) : std::string();
    if (!IsOffer(answer)) {
        busy_ = false;
        return TickResult::NoUpdate;
    }
    // No further check after the question, whatever the answer.
    running_ = false;
    const bool yes = ask_ ? ask_() : false;
    if (yes && startUpdate_) startUpdate_();
    busy_ = false;
    return TickResult::Offered;
}

}  // namespace kw52
