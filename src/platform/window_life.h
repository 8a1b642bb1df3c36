// How a window that runs nested waits (a capture, a save, a fetch: the main
// loop turns inside them, so the user may close the window meanwhile) lives
// and dies.
//
// Every such wait holds a WindowLife::Busy for as long as it runs. Closing
// the window calls Close(): the window hides, Closing() turns true and
// signalClosing asks the running work to stop (the capture checks
// Closing() between its pieces, a load is stopped) and the window's
// cancellable is cancelled, which ends at once every asynchronous call it
// was passed to (HTTP requests, downloads). The window object is
// destroyed only once no wait is under way any more, from an idle callback
// after the last wait has unwound; with no wait under way, at the next idle
// moment. So code that runs after a wait returns never finds its window
// destroyed; it checks Closing() and returns without touching the screen's
// state or starting anything new.
#pragma once

#include <functional>
#include <memory>

#include <sigc++/sigc++.h>

typedef struct _GCancellable GCancellable;

namespace kw52 {

class WindowLife {
public:
    // `destroy` deletes the window (and so this object); it is called at
    // most once, from the main loop, never from inside one of its waits.
    explicit WindowLife(std::function<void()> destroy);
    ~WindowLife();
    WindowLife(const WindowLife&) = delete;
    WindowLife& operator=(const WindowLife&) = delete;

    // Held by a nested wait of the window while it runs.
    class Busy {
    public:
        Busy() = default;
        Busy(Busy&& other) noexcept;
        Busy& operator=(Busy&& other) noexcept;
        ~Busy();
        // Whether the window was closed since the wait began.
        bool Closing() const;

    private:
        friend class WindowLife;
        explicit Busy(std::shared_ptr<struct WindowLifeState> state);
        std::shared_ptr<struct WindowLifeState> state_;
    };

    // Marks a wait under way until the returned object is gone.
    Busy EnterWait();
    bool Waiting() const;

    // The window is closed: from now on Closing() is true, signalClosing has
    // been emitted once, and the window is destroyed as described above.
    // Calling it again does nothing.
    void Close();
    bool Closing() const;
    sigc::signal<void()> signalClosing;

    // Cancelled by Close(), before signalClosing: pass it to the window's
    // asynchronous calls. It lives as long as this object.
    GCancellable* Cancellable() const;

private:
    std::shared_ptr<struct WindowLifeState> state_;
};

}  // namespace kw52
