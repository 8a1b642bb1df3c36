// The address a user or a command line typed, made one the engine loads.
#pragma once

#include <string>

namespace kw52 {

// Typed addresses without a scheme ("example.org/x") are taken as http;
// blanks around the address are dropped, and blank text gives "".
std::string NormalizeTypedAddress(const std::string& typed);

}  // namespace kw52
