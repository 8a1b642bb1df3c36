// Cooperative fibers on the user-interface thread. Code that waits by
// turning the main loop (TurnMainLoopUntil) was written for one task at a
// time: two such waits nest, and the outer one cannot return before the
// inner one does. Run inside a fiber, the same code waits by handing the
// thread back to the main loop instead, and the main loop resumes it once
// its condition holds or its time is up; several fibers then wait at once,
// each on its own stack, with no thread of their own and no locks (GTK and
// the engine are only ever called from this thread).
#pragma once

#include <cstddef>
#include <functional>

namespace kw52 {

class Fiber {
public:
    // `body` runs on the fiber's own stack, begun from the main loop after
    // Start(); `finished` is called on the main stack once it has returned.
    // An exception that leaves `body` ends the process (as on a thread).
    Fiber(std::function<void()> body, std::function<void()> finished);
    // Only for a fiber that was never started or has finished: a fiber
    // that waits still holds objects on its stack.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Begins the body on the next turn of the main loop.
    void Start();
    bool finished() const { return state_ == State::Finished; }

    // The fiber whose body is running, or null on the main stack.
    static Fiber* Current();

    // From inside the fiber (TurnMainLoopUntil calls it): gives the thread
    // back to the main loop until `done()` holds or `timeoutMs` has passed
    // (< 0: no limit). `done` is asked on the main stack between the main
    // loop's turns: it must only read state, never turn the loop itself.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

private:
    enum class State { New, Waiting, Running, Finished };
    struct WaitSource;
    struct Context;

    static void Entry(unsigned low, unsigned high);
    void Resume();       // main stack -> fiber
    void SwitchToMain(); // fiber -> main stack
    void Wait(const std::function<bool()>* done, long long deadlineUs);

    std::function<void()> body_;
    std::function<void()> finishedCallback_;
    State state_ = State::New;
    Context* context_;
    void* stack_ = nullptr;
    std::size_t stackSize_ = 0;
    // What the current wait waits for, read by its main-loop source.
    const std::function<bool()>* done_ = nullptr;
    long long deadlineUs_ = -1;
};

}  // namespace kw52
