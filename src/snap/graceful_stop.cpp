#include "snap/graceful_stop.h"

#include <csignal>

#include <glib-unix.h>
#include <unistd.h>

#include "capture/stop_signals.h"
#include "snap/snap_options.h"

namespace kw52 {

GracefulStop::GracefulStop(std::function<void()> stop) : stop_(std::move(stop)) {
    int i = 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sources_[i++] = g_unix_signal_add(number, &GracefulStop::OnSignal, this);
}

GracefulStop::~GracefulStop() {
    for (unsigned source : sources_) g_source_remove(source);
    // GLib has reset the signals to their default: a signal during the
    // rest of the process's end would leave half-written files.
    RestoreEndCleanlyOnStopSignals();
}

int GracefulStop::OnSignal(void* data) {
    auto* self = static_cast<GracefulStop*>(data);
    if (self->stopping_) {
        // A second signal: no more waiting.
        RemoveLeftoversNow();
        _exit(kExitFailed);
    }
    self->stopping_ = true;
    if (self->stop_) self->stop_();
    return G_SOURCE_CONTINUE;
}

}  // namespace kw52
