#include "compare/spilled_pixels.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kw52 {

namespace {

// Given back a few megabytes at a time.
constexpr std::size_t kReleaseStep = 4u << 20;

}  // namespace

SpilledPixels::~SpilledPixels() {
    if (data_) munmap(data_, size_);
}

bool SpilledPixels::allocate(std::size_t bytes, std::string& error) {
    if (bytes == 0) {
        error = "the picture is empty";
        return false;
    }
    // On disk, not in /tmp, which may be memory itself. Where no file can be
    // made there, the pixels are held in memory as before.
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/var/tmp") + "/kw52-pixels-XXXXXX";
    const int fd = mkstemp(name.data());
    void* mapped = MAP_FAILED;
    if (fd >= 0) {
        unlink(name.c_str());
        if (ftruncate(fd, off_t(bytes)) == 0) mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
    }
    if (mapped == MAP_FAILED) mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        error = std::string("cannot hold the picture: ") + std::strerror(errno);
        return false;
    }
    data_ = static_cast<uint8_t*>(mapped);
    size_ = bytes;
    return true;
}

void SpilledPixels::doneWith(std::size_t end) {
    const long page = sysconf(_SC_PAGESIZE);
    end = std::min(end, size_) / std::size_t(page) * std::size_t(page);
    if (!data_ || end < released_ + kReleaseStep) return;
    madvise(data_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}

}  // namespace kw52
