/*
 * Writers register and forget temporary paths in a fixed table, so RemoveTemporaryFilesNow can
 * unlink them using only atomics and system calls. It can also empty one held-open folder of
 * prefixed files. Temporary names carry the process id, eight boot-id characters, a random part
 * and the host. RemoveLeftTemporaryFiles parses these names and deletes this host's files whose
 * process has ended or whose boot differs.
 */
#include "capture/temporary_files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw52 {

namespace {

// Fixed slots, so the signal handler touches no allocator and no lock.
enum SlotState : int { kFree, kFilling, kHeld };
// A slot goes from kFree to kFilling, claimed by compare-exchange, and then to kHeld once its path
// is fully copied, so a remover only reads complete paths.
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
Slot g_slots[kMaxTemporaryFiles];

// The start of the machine this runs in: the first part of the kernel's boot id.
std::string BootId() {
    char id[9] = {};
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
        if (std::fread(id, 1, 8, file) != 8) id[0] = 0;
        std::fclose(file);
    }
    for (char& c : id)
        if (c && !std::isxdigit(static_cast<unsigned char>(c))) c = '0';
    return id[0] ? id : "0";
}

// Signal 0 only tests for existence; EPERM means the process exists but belongs to another user,
// so it still counts as running.
bool Running(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Whether the temporary file named `name` is one of a process of this
// machine that is gone.
bool LeftByGoneProcess(const std::string& name, const std::string& host, const std::string& boot) {
    static const std::string kStart = ".kw52-", kEnd = ".tmp";
    if (name.size() <= kStart.size() + kEnd.size() || name.rfind(kStart, 0) != 0 ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    const std::string inner = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
    const auto at = inner.find('@');
    if (at == std::string::npos || inner.substr(at + 1) != host) return false;
    const std::string owner = inner.substr(0, at);  // PID-BOOT-RANDOM
    const auto first = owner.find('-'), second = owner.find('-', first + 1);
    if (first == std::string::npos || second == std::string::npos || first == 0) return false;
    const std::string pid = owner.substr(0, first);
    // At most nine digits keep std::stol within range; an empty pid was already ruled out by first
    // == 0.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) return false;
    // Written before this machine last started: its process is gone.
    if (owner.substr(first + 1, second - first - 1) != boot) return true;
    return !Running(std::stol(pid));
}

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
            // The offset advances before any continue, so skipped entries cannot stall the loop;
            // length is the whole record's size.
            at += entry->length;
            if (entry->name[0] != g_prefix) continue;
            bool folderEntry = entry->type == DT_DIR;
            struct stat info;
            // Filesystems that report DT_UNKNOWN need fstatat, without following links, to keep
            // folders from being unlinked.
            if (entry->type == DT_UNKNOWN && ::fstatat(folder, entry->name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                folderEntry = S_ISDIR(info.st_mode);
            if (!folderEntry) ::unlinkat(folder, entry->name, 0);
        }
    }
    ::close(listing);
}

}  // namespace

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string host = name[0] ? name : "host";
    for (char& c : host)
        if (c == '/' || c == '@') c = '_';
    return host;
}

std::string TemporaryFileName(const std::string& random) {
    static const std::string host = HostName(), boot = BootId();
    return ".kw52-" + std::to_string(::getpid()) + "-" + boot + "-" + random + "@" + host + ".tmp";
}

void RemoveLeftTemporaryFiles(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    std::lock_guard lock(mutex);
    // A folder already seen returns at once, even when the earlier scan could not open it.
    if (!done.insert(folder).second) return;
    static const std::string host = HostName(), boot = BootId();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir))
        if (LeftByGoneProcess(entry->d_name, host, boot)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

bool RemoveFolderFilesWithTemporaries(const std::string& folder, char prefix) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    g_prefix = prefix;
    // The prefix is stored before the new descriptor is published, and the previous folder's
    // descriptor, if any, is closed once it has been replaced.
    const int previous = g_folder.exchange(fd);
    if (previous >= 0) ::close(previous);
    return true;
}

void RegisterTemporaryFile(const std::string& path) {
    // A path that would not fit in a slot with its terminator goes untracked, as does any path
    // arriving when every slot is taken.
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
    // The folder pass runs only when a folder was set and its prefix is not the zero character.
    if (const int folder = g_folder.load(); folder >= 0 && g_prefix) RemovePrefixedFiles(folder);
}

}  // namespace kw52
