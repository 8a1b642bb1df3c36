#include "platform/window_life.h"

#include <gio/gio.h>
#include <glibmm/main.h>

#include "platform/owned.h"

namespace kw52 {

// Shared between the window and its waits: a wait that ends after the window
// is gone (it cannot, by design, but a stray Busy must not crash) only sees
// this state.
struct WindowLifeState {
    std::function<void()> destroy;
    int waits = 0;
    bool closing = false;
    bool destroyScheduled = false;
    bool alive = true;  // false once the WindowLife itself is destroyed
    Owned<GCancellable> cancellable{g_cancellable_new()};
};

namespace {

void ScheduleDestroy(const std::shared_ptr<WindowLifeState>& state) {
    if (state->destroyScheduled || !state->alive) return;
    state->destroyScheduled = true;
    std::weak_ptr<WindowLifeState> weak = state;
    Glib::signal_idle().connect_once([weak] {
        auto s = weak.lock();
        if (!s || !s->alive) return;
        // A wait that began after the close was scheduled (it should not
        // happen: closing windows start nothing) postpones the end again.
        if (s->waits > 0) {
            s->destroyScheduled = false;
            return;
        }
        auto destroy = std::move(s->destroy);
        s->destroy = nullptr;
        if (destroy) destroy();
    });
}

}  // namespace

WindowLife::WindowLife(std::function<void()> destroy) : state_(std::make_shared<WindowLifeState>()) {
    state_->destroy = std::move(destroy);
}

WindowLife::~WindowLife() { state_->alive = false; }

WindowLife::Busy::Busy(std::shared_ptr<WindowLifeState> state) : state_(std::move(state)) { ++state_->waits; }

WindowLife::Busy::Busy(Busy&& other) noexcept : state_(std::move(other.state_)) {}

WindowLife::Busy& WindowLife::Busy::operator=(Busy&& other) noexcept {
    if (this != &other) {
        Busy old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

WindowLife::Busy::~Busy() {
    if (!state_) return;
    if (--state_->waits == 0 && state_->closing) ScheduleDestroy(state_);
}

bool WindowLife::Busy::Closing() const { return state_ && state_->closing; }

WindowLife::Busy WindowLife::EnterWait() { return Busy(state_); }

bool WindowLife::Waiting() const { return state_->waits > 0; }

void WindowLife::Close() {
    if (state_->closing) return;
    state_->closing = true;
    g_cancellable_cancel(state_->cancellable.get());
    signalClosing.emit();
    if (state_->waits == 0) ScheduleDestroy(state_);
}

bool WindowLife::Closing() const { return state_->closing; }

GCancellable* WindowLife::Cancellable() const { return state_->cancellable.get(); }

}  // namespace kw52
