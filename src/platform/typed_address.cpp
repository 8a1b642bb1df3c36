#include "platform/typed_address.h"

namespace kw52 {

std::string NormalizeTypedAddress(const std::string& typed) {
    const auto first = typed.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = typed.find_last_not_of(" \t\r\n");
    const std::string address = typed.substr(first, last - first + 1);
    if (address.find("://") != std::string::npos) return address;
    for (const char* prefix : {"about:", "data:", "file:", "javascript:"})
        if (address.rfind(prefix, 0) == 0) return address;
    return "http://" + address;
}

}  // namespace kw52
