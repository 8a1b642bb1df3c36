// A SOCKS5 proxy on 127.0.0.1 that holds an AddressPolicy for the engine's
// views: the view's network session sends every connection through it
// (pages, sub-resources, frames, redirects, WebSockets, fetches), and it
// resolves the host name itself, checks each address it would connect to
// and connects only to allowed ones. So a name that resolves to a refused
// address, or to another one the second time, is caught where the
// connection is made. Each proxy has its own random user name and password
// (SOCKS5's user/password method), so no other program on the machine can
// use it to reach what the policy refuses.
//
// It runs on threads of its own with blocking sockets: the main loop, which
// captures the pages, never waits on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/address_policy.h"
#include "platform/result.h"

namespace kw52 {

class AddressProxy {
public:
    explicit AddressProxy(AddressPolicy policy);
    // Stops listening; connections under way go on until either side ends them.
    ~AddressProxy();
    AddressProxy(const AddressProxy&) = delete;
    AddressProxy& operator=(const AddressProxy&) = delete;

    // Listens on a free port of 127.0.0.1.
    Status Start();
    // socks5://USER:PASSWORD@127.0.0.1:PORT, for the engine's proxy settings.
    std::string Uri() const;

    // The connections refused since the last call, oldest first.
    std::vector<RefusedConnection> TakeRefused();

    // The connections made through it so far (for tests).
    unsigned long connections() const;

    class Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kw52
