// Waiting on the user-interface thread while the main loop keeps turning,
// so windows stay responsive (and handlers may run nested inside the wait).
// Inside a fiber (platform/fiber.h) the wait hands the thread back to the
// main loop instead, so other fibers go on meanwhile.
#pragma once

#include <functional>

namespace kw52 {

// Turns the default main context until `done()` holds or `timeoutMs` has
// passed (timeoutMs < 0: no limit). Returns done().
bool TurnMainLoopUntil(const std::function<bool()>& done, int timeoutMs = -1);

// Handles every event that is pending now, without blocking.
void TurnMainLoopPending();

}  // namespace kw52
