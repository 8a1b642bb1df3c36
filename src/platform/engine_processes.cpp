#include "platform/engine_processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw52 {

namespace {

// The kernel keeps 15 characters of a process's name.
constexpr const char kWebProcessName[] = "WebKitWebProces";
constexpr const char kNetworkProcessName[] = "WebKitNetworkPr";

struct ProcessEntry {
    pid_t pid, parent;
    char name[16];
};

// Reads a whole small file into `buffer` (NUL-ended); its length, or -1.
int ReadSmallFile(const char* path, char* buffer, int size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int used = 0;
    while (used < size - 1) {
        const ssize_t got = ::read(fd, buffer + used, size - 1 - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<int>(got);
    }
    ::close(fd);
    buffer[used] = '\0';
    return used;
}

// "/proc/<pid>/<leaf>" without the allocator.
void ProcPath(char* out, pid_t pid, const char* leaf) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid > 0);
    char* p = out;
    for (const char* s = "/proc/"; *s;) *p++ = *s++;
    while (n > 0) *p++ = digits[--n];
    *p++ = '/';
    while (*leaf) *p++ = *leaf++;
    *p = '\0';
}

// The parent and name of a process from /proc/<pid>/stat: "pid (name) state parent ...".
bool ReadEntry(pid_t pid, ProcessEntry& entry) {
    char path[48], text[512];
    ProcPath(path, pid, "stat");
    const int length = ReadSmallFile(path, text, sizeof text);
    if (length <= 0) return false;
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (!open || !close || close < open || close + 4 >= text + length) return false;
    if (close[2] == 'Z') return false;  // ended, waiting to be reaped
    const std::size_t nameLength = std::min<std::size_t>(close - open - 1, sizeof entry.name - 1);
    std::memcpy(entry.name, open + 1, nameLength);
    entry.name[nameLength] = '\0';
    pid_t parent = 0;
    for (const char* p = close + 4; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
    entry.pid = pid;
    entry.parent = parent;
    return true;
}

struct LinuxDirent64 {
    ino64_t inode;
    off64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

// Every process of the system, at most `capacity`.
int ListProcesses(ProcessEntry* entries, int capacity) {
    const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += d->length;
            pid_t pid = 0;
            const char* p = d->name;
            for (; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + (*p - '0');
            if (*p || pid <= 0 || count >= capacity) continue;
            if (ReadEntry(pid, entries[count])) ++count;
        }
    }
    ::close(fd);
    return count;
}

// Room for every process of a busy machine; static, so that a signal
// handler needs no large stack (a stop signal is handled once), and apart
// from the main loop's, which the signal may interrupt.
constexpr int kMaxProcesses = 8192;
ProcessEntry g_signalEntries[kMaxProcesses];
ProcessEntry g_entries[kMaxProcesses];

int FindEngineProcessesIn(ProcessEntry* entries, int capacity, EngineProcess* found, int foundCapacity) {
    const int count = ListProcesses(entries, capacity);
    // Marks descendants by moving them to the front: [0, below) are below this process.
    int below = 0;
    pid_t self = ::getpid();
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = below; i < count; ++i) {
            bool child = entries[i].parent == self;
            for (int j = 0; j < below && !child; ++j) child = entries[i].parent == entries[j].pid;
            if (!child) continue;
            std::swap(entries[i], entries[below++]);
            grew = true;
        }
    }
    int n = 0;
    for (int i = 0; i < below && n < foundCapacity; ++i) {
        const bool web = std::strcmp(entries[i].name, kWebProcessName) == 0;
        if (web || std::strcmp(entries[i].name, kNetworkProcessName) == 0) found[n++] = {entries[i].pid, web};
    }
    return n;
}

}  // namespace

int FindEngineProcesses(EngineProcess* found, int capacity) {
    return FindEngineProcessesIn(g_entries, kMaxProcesses, found, capacity);
}

long ResidentKilobytes(pid_t pid) {
    char path[48], text[128];
    ProcPath(path, pid, "statm");
    if (ReadSmallFile(path, text, sizeof text) <= 0) return -1;
    // "size resident shared ...", in pages.
    const char* p = std::strchr(text, ' ');
    if (!p) return -1;
    long pages = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + (*p - '0');
    static const long pageKb = ::sysconf(_SC_PAGESIZE) / 1024;
    return pages * pageKb;
}

void KillEngineProcessesNow() {
    EngineProcess found[64];
    const int n = FindEngineProcessesIn(g_signalEntries, kMaxProcesses, found, 64);
    for (int i = 0; i < n; ++i) ::kill(found[i].pid, SIGKILL);
}

}  // namespace kw52
