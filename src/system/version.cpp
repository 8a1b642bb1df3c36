/*
 * Turns the build's version numbers into text, either plainly dotted or zero-padded.
 */
#include "system/version.h"

#include <cstdio>

namespace kw52 {

std::string ProgramVersion() {
    return std::to_string(KW52_VERSION_MAJOR) + "." + std::to_string(KW52_VERSION_MINOR) + "." +
           std::to_string(KW52_VERSION_PATCH);
}

std::string VersionText(int major, int minor, int revision) {
    char buf[64];
    // Major 1, minor 1, revision 23 gives "1.01.0023"; wider numbers keep all their digits.
    std::snprintf(buf, sizeof buf, "%d.%02d.%04d", major, minor, revision);
    return buf;
}

std::string VersionText() { return VersionText(KW52_VERSION_MAJOR, KW52_VERSION_MINOR, KW52_VERSION_PATCH); }

}  // namespace kw52
