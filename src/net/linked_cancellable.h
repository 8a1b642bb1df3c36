// A cancellable of one transfer's own, cancelled when the caller's is (at
// once, from inside the caller's cancel) or when the transfer gives up by
// itself (time out, a refused body). The caller's cancellable is never
// cancelled from here, so one window's cancellable serves all its calls.
#pragma once

#include <gio/gio.h>

#include "platform/owned.h"

namespace kw52 {

class LinkedCancellable {
public:
    explicit LinkedCancellable(GCancellable* caller) : caller_(caller) {
        if (!caller_) return;
        // Called at once when the caller's is already cancelled.
        link_ = g_cancellable_connect(
            caller_, G_CALLBACK(+[](GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }),
            g_object_ref(own_.get()), g_object_unref);
    }
    ~LinkedCancellable() {
        if (caller_ && link_) g_cancellable_disconnect(caller_, link_);
    }
    LinkedCancellable(const LinkedCancellable&) = delete;
    LinkedCancellable& operator=(const LinkedCancellable&) = delete;

    // What the asynchronous calls are given; it stays valid as long as a
    // reference of it is held (g_object_ref), also past this object.
    GCancellable* get() const { return own_.get(); }
    void Cancel() { g_cancellable_cancel(own_.get()); }
    // Whether the caller cancelled (not: whether the transfer gave up).
    bool CallerCancelled() const { return caller_ && g_cancellable_is_cancelled(caller_); }

private:
    Owned<GCancellable> own_{g_cancellable_new()};
    GCancellable* caller_;
    gulong link_ = 0;
};

}  // namespace kw52
