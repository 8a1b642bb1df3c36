// A virtual X display (Xvfb) of the process's own, for runs on a machine
// without a display: started on a free display number, DISPLAY pointed at
// it, ended when the object goes (or when this process dies).
#pragma once

#include <string>

#include <sys/types.h>

#include "platform/result.h"

namespace kw52 {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts the server and sets DISPLAY. Fails (Unavailable) when it
    // cannot be started within `timeoutMs`.
    Status Start(int timeoutMs = 10000);
    void Stop();

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace kw52
