#include "snap/graceful_stop.h"

#include <csignal>

#include <glib-unix.h>
#include <unistd.h>

#include "capture/stop_signals.h"

namespace kw52 {

GracefulStop::GracefulStop(std::function<void()> stop) : stop_(std::move(stop)) {
    int i = 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        Source& source = sources_[i++];
        source.self = this;
        source.number = number;
        source.id = g_unix_signal_add(number, &GracefulStop::OnSignal, &source);
    }
}

GracefulStop::~GracefulStop() {
    for (const Source& source : sources_) g_source_remove(source.id);
    // GLib has reset the signals to their default: a signal during the
    // rest of the process's end would leave half-written files.
    RestoreEndCleanlyOnStopSignals();
}

int GracefulStop::OnSignal(void* data) {
    const auto* source = static_cast<const Source*>(data);
    GracefulStop* self = source->self;
    if (self->stopping_) {
        // A second signal: no more waiting; the status a shell gives a
        // process the signal ended.
        RemoveLeftoversNow();
        _exit(128 + source->number);
    }
    self->stopping_ = true;
    if (self->stop_) self->stop_();
    return G_SOURCE_CONTINUE;
}

}  // namespace kw52
