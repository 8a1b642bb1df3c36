#include "system/disk_id.h"

#include <sys/statvfs.h>

#include <cstdlib>

namespace kw52 {

std::string DiskIdFromSerial(uint32_t serial) {
    // Widen before taking the magnitude: the most negative value has none
    // in 32 bits.
    const int64_t value = static_cast<int32_t>(serial);
    return std::to_string(std::llabs(value));
}

std::string GetDiskID() {
    struct statvfs info {};
    if (::statvfs("/", &info) != 0) return DiskIdFromSerial(0);
    return DiskIdFromSerial(static_cast<uint32_t>(info.f_fsid & 0xffffffffu));
}

}  // namespace kw52
