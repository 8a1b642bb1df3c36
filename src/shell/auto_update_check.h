// The automatic update check wired to the program: the tray's 10-second
// timer drives an UpdateCheckTimer that asks the site through HttpGet, puts
// the offer to the user in a message box and opens the update window on Yes.
#pragma once

#include <memory>

#include <sigc++/sigc++.h>

#include "shell/update_timer.h"

namespace kw52 {

class AutoUpdateCheck {
public:
    // Starts the timer (every `intervalMs`).
    explicit AutoUpdateCheck(int intervalMs);
    ~AutoUpdateCheck();
    AutoUpdateCheck(const AutoUpdateCheck&) = delete;
    AutoUpdateCheck& operator=(const AutoUpdateCheck&) = delete;

    UpdateCheckTimer& Timer() { return *timer_; }

private:
    bool OnTimer();

    std::unique_ptr<UpdateCheckTimer> timer_;
    sigc::connection connection_;
};

}  // namespace kw52
