#include "platform/main_loop.h"

#include <glib.h>

#include "platform/fiber.h"

namespace kw52 {

bool TurnMainLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    // In a fiber the main loop turns on the main stack meanwhile.
    if (Fiber* fiber = Fiber::Current()) return fiber->WaitUntil(done, timeoutMs);
    const gint64 deadline = timeoutMs < 0 ? -1 : g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    // A timeout source wakes the blocking iteration so the deadline is kept
    // even when nothing else happens.
    guint wake = 0;
    if (timeoutMs >= 0)
        wake = g_timeout_add(
            50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // What `done` answered is what is returned: asked once more, a
    // condition outside this process (another program's window) could
    // already say otherwise, and a wait that saw it reached would fail.
    bool reached = done();
    while (!reached) {
        if (deadline >= 0 && g_get_monotonic_time() >= deadline) break;
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    if (wake) g_source_remove(wake);
    return reached;
}

void TurnMainLoopPending() {
    if (Fiber* fiber = Fiber::Current()) {
        fiber->WaitUntil([] { return false; }, 0);
        return;
    }
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace kw52
