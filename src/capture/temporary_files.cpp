#include "capture/temporary_files.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The folder whose prefixed files go too, and the prefix.
std::atomic<int> g_folder{-1};
char g_prefix = 0;

// The kernel's directory entry, as getdents64 fills it.
struct DirectoryEntry {
    ino64_t inode;
    off64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Reads the folder with system calls only: opendir and readdir allocate.
void RemovePrefixedFiles(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
            at += entry->length;
            if (entry->name[0] != g_prefix) continue;
            bool folderEntry = entry->type == DT_DIR;
            struct stat info;
            if (entry->type == DT_UNKNOWN && ::fstatat(folder, entry->name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                folderEntry = S_ISDIR(info.st_mode);
            if (!folderEntry) ::unlinkat(folder, entry->name, 0);
        }
    }
    ::close(listing);
}

}  // namespace

bool RemoveFolderFilesWithTemporaries(const std::string& folder, char prefix) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    g_prefix = prefix;
    const int previous = g_folder.exchange(fd);
    if (previous >= 0) ::close(previous);
    return true;
}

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
    if (const int folder = g_folder.load(); folder >= 0 && g_prefix) RemovePrefixedFiles(folder);
}

}  // namespace kw52
