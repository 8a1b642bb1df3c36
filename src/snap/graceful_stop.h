// SIGTERM, SIGINT and SIGHUP for the long-running fronts (the service, the
// workers): the first asks them to stop taking work and finish what is
// under way; a second ends the process at once, removing half-written
// files and the engine's processes, with 128 + the signal's number (143
// for SIGTERM), as a process killed by it. Delivered on the main loop.
#pragma once

#include <functional>

namespace kw52 {

class GracefulStop {
public:
    // `stop` is called on the main loop for the first signal.
    explicit GracefulStop(std::function<void()> stop);
    ~GracefulStop();
    GracefulStop(const GracefulStop&) = delete;
    GracefulStop& operator=(const GracefulStop&) = delete;

    bool stopping() const { return stopping_; }

private:
    static int OnSignal(void* data);
    std::function<void()> stop_;
    struct Source {
        GracefulStop* self = nullptr;
        int number = 0;
        unsigned id = 0;
    } sources_[3];
    bool stopping_ = false;
};

}  // namespace kw52
