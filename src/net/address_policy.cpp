#include "net/address_policy.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kw52 {

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

constexpr const char* kOwnService = "this service itself";

NetRange Range(const char* text) { return ParseNetRange(text).value(); }

}  // namespace

bool NetAddress::v4() const { return std::memcmp(bytes.data(), kMappedPrefix, 12) == 0; }

std::string NetAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = "";
    if (v4())
        inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

bool NetRange::Holds(const NetAddress& address) const {
    const int whole = prefix / 8, bits = prefix % 8;
    if (std::memcmp(base.bytes.data(), address.bytes.data(), whole) != 0) return false;
    if (bits == 0) return true;
    const uint8_t mask = uint8_t(0xff << (8 - bits));
    return (base.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::optional<NetAddress> ParseNetAddress(const std::string& text) {
    NetAddress address;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(address.bytes.data(), kMappedPrefix, 12);
        std::memcpy(address.bytes.data() + 12, &v4, 4);
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

std::optional<NetAddress> NetAddressOf(const sockaddr* socket) {
    NetAddress address;
    if (socket->sa_family == AF_INET) {
        std::memcpy(address.bytes.data(), kMappedPrefix, 12);
        std::memcpy(address.bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(socket)->sin_addr, 4);
        return address;
    }
    if (socket->sa_family == AF_INET6) {
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(socket)->sin6_addr, 16);
        return address;
    }
    return std::nullopt;
}

Result<NetRange> ParseNetRange(const std::string& text) {
    const auto bad = [&] {
        return Fail(ErrorKind::BadInput, "not an address range: \"" + text + "\" (as 127.0.0.0/8 or fc00::/7)");
    };
    const auto slash = text.find('/');
    const auto address = ParseNetAddress(text.substr(0, slash));
    if (!address) return bad();
    const bool v4 = text.substr(0, slash).find(':') == std::string::npos;
    const int most = v4 ? 32 : 128;
    int prefix = most;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            return bad();
        prefix = std::stoi(digits);
        if (prefix > most) return bad();
    }
    NetRange range;
    range.base = *address;
    range.prefix = v4 ? prefix + 96 : prefix;
    range.text = text;
    return range;
}

const std::vector<NamedRange>& DefaultRefusedRanges() {
    static const std::vector<NamedRange> ranges = {
        {Range("127.0.0.0/8"), "loopback"},
        {Range("::1/128"), "loopback"},
        // Connecting to the unspecified address reaches this machine.
        {Range("0.0.0.0/8"), "this network"},
        {Range("::/128"), "unspecified"},
        {Range("10.0.0.0/8"), "private"},
        {Range("172.16.0.0/12"), "private"},
        {Range("192.168.0.0/16"), "private"},
        {Range("100.64.0.0/10"), "shared address space"},
        {Range("169.254.0.0/16"), "link-local"},
        {Range("fc00::/7"), "unique local"},
        {Range("fe80::/10"), "link-local"},
        {Range("224.0.0.0/4"), "multicast"},
        {Range("ff00::/8"), "multicast"},
        {Range("255.255.255.255/32"), "broadcast"},
    };
    return ranges;
}

std::optional<std::string> RefusingRule(const AddressPolicy& policy, const NetAddress& address, int port) {
    for (const AddressPolicy::Endpoint& own : policy.ownEndpoints)
        if (own.port == port && own.range.Holds(address))
            return own.range.text + " port " + std::to_string(port) + " (" + kOwnService + ")";
    if (!policy.refuseDefaults) return std::nullopt;
    for (const NetRange& open : policy.allowed)
        if (open.Holds(address)) return std::nullopt;
    for (const NamedRange& refused : DefaultRefusedRanges())
        if (refused.range.Holds(address)) return refused.range.text + " (" + refused.what + ")";
    return std::nullopt;
}

std::string RefusedText(const RefusedConnection& refused) {
    const bool literal = refused.host == refused.address || refused.host == "[" + refused.address + "]";
    const bool own = refused.rule.find(kOwnService) != std::string::npos;
    return refused.address + (literal ? "" : " (" + refused.host + ")") + " port " + std::to_string(refused.port) +
           " is refused by " + refused.rule + (own ? "" : "; --allow-net opens a range");
}

}  // namespace kw52
