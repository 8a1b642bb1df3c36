// The automatic update check that runs on the tray menu's 10-second timer:
// ticks 1 to 60 only count; from the 61st on every tick asks the site until
// it offers a newer build; the offer is put to the user once, and the timer
// stops whatever the answer.
#pragma once

#include <functional>
#include <string>

namespace kw52 {

class UpdateCheckTimer {
public:
    static constexpr int kIntervalMs = 10000;
    static constexpr int kCountingTicks = 60;

    // fetch: GET in text mode, the answer's text ("" when there is none).
    // ask: puts the update question to the user; true for Yes.
    // startUpdate: runs on Yes.
    using Fetch = std::function<std::string(const std::string& url)>;
    using Ask = std::function<bool()>;
    using StartUpdate = std::function<void()>;

    UpdateCheckTimer(std::string checkUrl, Fetch fetch, Ask ask, StartUpdate startUpdate);

    enum class TickResult {
        Counted,   // still within the first 60 ticks
        NoUpdate,  // the site answered "" or "0": ask again next tick
        Offered,   // the question was asked; the timer has stopped
        Stopped,   // the timer had stopped before this tick
        Busy,      // a check is still waiting for its answer
    };
    TickResult Tick();

    int ticks() const { return ticks_; }
    bool running() const { return running_; }
    int requests() const { return requests_; }

    // "" and "0" mean that no newer build exists; anything else is an offer.
    static bool IsOffer(const std::string& answer) { return !answer.empty() && answer != "0"; }

private:
    std::string checkUrl_;
    Fetch fetch_;
    Ask ask_;
    StartUpdate startUpdate_;
    int ticks_ = 0;
    int requests_ = 0;
    bool running_ = true;
    bool busy_ = false;
};

}  // namespace kw52
