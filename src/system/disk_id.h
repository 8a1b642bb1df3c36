// The computer's disk ID for the account binding: the 32-bit id of the file
// system that holds "/", read as a signed number, written as the decimal
// digits of its magnitude.
#pragma once

#include <cstdint>
#include <string>

namespace kw52 {

// From statvfs("/").f_fsid (its low 32 bits); "0" when it cannot be read.
std::string GetDiskID();

// The text for one serial number: its bits read as a signed 32-bit number,
// without sign or leading zeros. 0x80000000, whose magnitude does not fit
// in 32 signed bits, gives "2147483648".
std::string DiskIdFromSerial(uint32_t serial);

}  // namespace kw52
