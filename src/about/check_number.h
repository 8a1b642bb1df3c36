// The check number of the account binding: a fixed formula over the disk ID
// whose constants the program shares with the site (the site recomputes it
// to see that a binding request comes from the program). Header only, so
// the test site uses the very same formula.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kw52 {

inline constexpr double kCheckFactor = 131;
inline constexpr double kCheckAddend = 7919;
inline constexpr double kCheckScale = 17;
inline constexpr double kCheckOffset = 999999937;

// ((diskID × 131 + 7919) × 17) − 999999937, in double precision. Disk IDs
// stay below 2^32, so the result is a whole number held exactly.
inline double CheckNumber(double diskId) { return (diskId * kCheckFactor + kCheckAddend) * kCheckScale - kCheckOffset; }

// The check number for the disk ID text, as a plain decimal integer with a
// leading "-" when negative. A text that is not a number counts as 0.
inline std::string CheckNumberText(const std::string& diskId) {
    char* end = nullptr;
    double value = std::strtod(diskId.c_str(), &end);
    if (end == diskId.c_str()) value = 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", CheckNumber(value));
    return buffer;
}

}  // namespace kw52
