/*
 * Keeps the one installed ending in a function-local static and runs it on request.
 */
#include "system/program_end.h"

#include <cstdio>
#include <cstdlib>

namespace kw52 {

namespace {
std::function<void()>& Ending() {
    static std::function<void()> end;
    return end;
}
}  // namespace

void SetEndProgramForUpdate(std::function<void()> end) { Ending() = std::move(end); }

void EndProgramForUpdate() {
    if (Ending()) {
        Ending()();
        return;
    }
    // Flushes output streams first, since _Exit runs no exit handlers.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace kw52
