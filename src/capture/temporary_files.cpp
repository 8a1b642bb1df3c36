#include "capture/temporary_files.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace kw52 {

namespace {

// Fixed slots, so the signal handler touches no allocator and no lock.
enum SlotState : int { kFree, kFilling, kHeld };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
constexpr int kSlots = 16;
Slot g_slots[kSlots];

}  // namespace

void RegisterTemporaryFile(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(kHeld);
        return;
    }
}

void ForgetTemporaryFile(const std::string& path) {
    for (Slot& slot : g_slots) {
        if (slot.state.load() != kHeld || path != slot.path) continue;
        slot.state.store(kFree);
        return;
    }
}

void RemoveTemporaryFilesNow() {
    for (Slot& slot : g_slots)
        if (slot.state.load() == kHeld) ::unlink(slot.path);
}

}  // namespace kw52
