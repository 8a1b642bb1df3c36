/*
 * A GLib timeout calls Look every kIntervalMs with the watch as its data until the destructor
 * removes it. Look kills each web process whose resident memory is over the limit and records its
 * pid once. ClaimKill hands those kills out one at a time: with 2 pids recorded and 2 claimed, the
 * next claim is false.
 */
#include "engine/memory_watch.h"

#include <csignal>

#include "platform/engine_processes.h"

namespace kw52 {

MemoryWatch::MemoryWatch(unsigned limitMb) : limitMb_(limitMb) {
    source_ = g_timeout_add(kIntervalMs, &MemoryWatch::Look, this);
}

MemoryWatch::~MemoryWatch() { g_source_remove(source_); }

bool MemoryWatch::ClaimKill() {
    if (claimed_ >= static_cast<int>(killed_.size())) return false;
    ++claimed_;
    return true;
}

gboolean MemoryWatch::Look(gpointer data) {
    auto* self = static_cast<MemoryWatch*>(data);
    const long limitKb = long(self->limitMb_) * 1024;
    // At most 64 engine processes are looked at on each tick.
    EngineProcess found[64];
    const int n = FindEngineProcesses(found, 64);
    for (int i = 0; i < n; ++i)
        if (found[i].web && ResidentKilobytes(found[i].pid) > limitKb && kill(found[i].pid, SIGKILL) == 0)
            self->killed_.insert(found[i].pid);
    return G_SOURCE_CONTINUE;
}

}  // namespace kw52
