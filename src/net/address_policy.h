// Which network addresses the pages of a capture may reach. A service that
// loads any address it is sent would otherwise reach the machine's own
// services and its private network (server-side request forgery): by
// default the loopback, private, link-local, shared, multicast and
// broadcast ranges are refused, and the operator opens ranges with
// --allow-net. The decision is made on the address a connection actually
// goes to, after name resolution (address_proxy.h). Plain functions, no
// sockets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

struct sockaddr;

namespace kw52 {

// An IPv4 or IPv6 address as 16 bytes: IPv4 as ::ffff:a.b.c.d, so one
// range check serves both families and a mapped address is its IPv4 one.
struct NetAddress {
    std::array<uint8_t, 16> bytes{};
    bool v4() const;
    std::string Text() const;  // 127.0.0.1, ::1
};

// A CIDR range ("127.0.0.0/8", "fc00::/7"; a bare address is /32 or /128).
struct NetRange {
    NetAddress base;
    int prefix = 128;  // over the 16 bytes: an IPv4 /8 is 104 here
    std::string text;  // as written, for messages
    bool Holds(const NetAddress& address) const;
};

std::optional<NetAddress> ParseNetAddress(const std::string& text);
std::optional<NetAddress> NetAddressOf(const sockaddr* address);
Result<NetRange> ParseNetRange(const std::string& text);

struct AddressPolicy {
    // Whether the default ranges (DefaultRefusedRanges) are refused.
    bool refuseDefaults = true;
    // Opened by --allow-net: wins over the default ranges.
    std::vector<NetRange> allowed;
    // Endpoints refused whatever is allowed: the service's own listening
    // address, so a page cannot make the service capture itself.
    struct Endpoint {
        NetRange range;
        int port = 0;
    };
    std::vector<Endpoint> ownEndpoints;
};

// The ranges refused by default, each with what it is ("loopback").
struct NamedRange {
    NetRange range;
    std::string what;
};
const std::vector<NamedRange>& DefaultRefusedRanges();

// nullopt when `policy` lets a connection to `address`:`port` go; else the
// rule that refuses it, for messages ("127.0.0.0/8 (loopback)").
std::optional<std::string> RefusingRule(const AddressPolicy& policy, const NetAddress& address, int port);

// One connection refused, as told to the user.
struct RefusedConnection {
    std::string host;  // as the page asked for it
    int port = 0;
    std::string address;  // what the host resolved to
    std::string rule;
};
// "127.0.0.1 (localhost) port 8052 is refused by 127.0.0.0/8 (loopback);
// --allow-net opens a range" (no such hint for the service's own address)
std::string RefusedText(const RefusedConnection& refused);

}  // namespace kw52
