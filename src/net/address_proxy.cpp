#include "net/address_proxy.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <glib.h>

namespace kw52 {

namespace {

// How long a connect to a web server may take before the next address is tried.
constexpr int kConnectMs = 20000;
// How long the engine has to say what it wants, once connected.
constexpr int kHandshakeMs = 10000;

// SOCKS5 (RFC 1928, RFC 1929).
constexpr uint8_t kVersion = 5, kUserPassword = 2, kNoMethod = 0xff, kConnect = 1;
constexpr uint8_t kIPv4 = 1, kDomain = 3, kIPv6 = 4;
constexpr uint8_t kSucceeded = 0, kGeneralFailure = 1, kNotAllowed = 2, kHostUnreachable = 4, kConnectionRefused = 5,
                  kCommandNotSupported = 7, kAddressNotSupported = 8;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads exactly `size` bytes within the handshake time.
bool ReadAll(int fd, void* data, size_t size) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kHandshakeMs) <= 0) return false;
        const ssize_t got = read(fd, at, size);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        at += got;
        size -= size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        size -= size_t(sent);
    }
    return true;
}

void Reply(int fd, uint8_t code) {
    const uint8_t reply[10] = {kVersion, code, 0, kIPv4, 0, 0, 0, 0, 0, 0};
    WriteAll(fd, reply, sizeof reply);
}

// A connect bounded in time; the socket is blocking again afterwards.
int ConnectTo(const addrinfo* to) {
    const int fd = socket(to->ai_family, to->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, to->ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, to->ai_addr, to->ai_addrlen) != 0) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || poll(&p, 1, kConnectMs) <= 0 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Passes bytes both ways until both sides have ended.
void Relay(int a, int b) {
    char buffer[64 * 1024];
    bool aOpen = true, bOpen = true;
    while (aOpen || bOpen) {
        pollfd p[2] = {{a, short(aOpen ? POLLIN : 0), 0}, {b, short(bOpen ? POLLIN : 0), 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            const int from = i == 0 ? a : b, to = i == 0 ? b : a;
            bool& open = i == 0 ? aOpen : bOpen;
            const ssize_t got = read(from, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // One side is done sending: the other is told, and may still answer.
                open = false;
                shutdown(to, SHUT_WR);
                if (got < 0) return;
                continue;
            }
            if (!WriteAll(to, buffer, size_t(got))) return;
        }
    }
}

std::string RandomText() {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", g_random_int());
        text += part;
    }
    return text;
}

}  // namespace

class AddressProxy::Shared {
public:
    explicit Shared(AddressPolicy policy) : policy_(std::move(policy)), user_(RandomText()), password_(RandomText()) {}

    const AddressPolicy policy_;
    const std::string user_, password_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread accepting_;
    std::atomic<unsigned long> connections_{0};
    std::mutex mutex_;
    std::vector<RefusedConnection> refused_;

    static void Serve(std::shared_ptr<Shared> self, int client) {
        Fd owned(client);
        const int remote = self->Handshake(client);
        if (remote < 0) return;
        Fd server(remote);
        Relay(client, remote);
    }

private:
    // The SOCKS5 exchange up to the connection asked for; its socket, or -1.
    int Handshake(int client) {
        uint8_t head[2];
        if (!ReadAll(client, head, 2) || head[0] != kVersion) return -1;
        uint8_t methods[255];
        if (!ReadAll(client, methods, head[1])) return -1;
        if (!std::memchr(methods, kUserPassword, head[1])) {
            const uint8_t none[2] = {kVersion, kNoMethod};
            WriteAll(client, none, 2);
            return -1;
        }
        const uint8_t chosen[2] = {kVersion, kUserPassword};
        if (!WriteAll(client, chosen, 2)) return -1;
        if (!Authenticated(client)) return -1;

        uint8_t request[4];
        if (!ReadAll(client, request, 4) || request[0] != kVersion) return -1;
        std::string host;
        if (request[3] == kIPv4 || request[3] == kIPv6) {
            uint8_t bytes[16];
            const int size = request[3] == kIPv4 ? 4 : 16;
            if (!ReadAll(client, bytes, size)) return -1;
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(size == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            host = text;
        } else if (request[3] == kDomain) {
            uint8_t length = 0;
            char name[256];
            if (!ReadAll(client, &length, 1) || !ReadAll(client, name, length)) return -1;
            host.assign(name, length);
        } else {
            Reply(client, kAddressNotSupported);
            return -1;
        }
        uint8_t portBytes[2];
        if (!ReadAll(client, portBytes, 2)) return -1;
        const int port = (portBytes[0] << 8) | portBytes[1];
        if (request[1] != kConnect) {
            Reply(client, kCommandNotSupported);
            return -1;
        }
        ++connections_;
        return Connect(client, host, port);
    }

    bool Authenticated(int client) {
        uint8_t version = 0, length = 0;
        char user[256], password[256];
        if (!ReadAll(client, &version, 1) || version != 1 || !ReadAll(client, &length, 1) ||
            !ReadAll(client, user, length))
            return false;
        const std::string givenUser(user, length);
        if (!ReadAll(client, &length, 1) || !ReadAll(client, password, length)) return false;
        const bool ok = givenUser == user_ && std::string(password, length) == password_;
        const uint8_t status[2] = {1, uint8_t(ok ? 0 : 1)};
        WriteAll(client, status, 2);
        return ok;
    }

    // Resolves `host` and connects to the first of its addresses the policy
    // allows and that answers; the client is told how it went.
    int Connect(int client, const std::string& host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
            Reply(client, kHostUnreachable);
            return -1;
        }
        std::optional<RefusedConnection> refused;
        int remote = -1;
        for (const addrinfo* at = found; at && remote < 0; at = at->ai_next) {
            const auto address = NetAddressOf(at->ai_addr);
            if (!address) continue;
            if (auto rule = RefusingRule(policy_, *address, port)) {
                if (!refused) refused = RefusedConnection{host, port, address->Text(), *rule};
                continue;
            }
            remote = ConnectTo(at);
        }
        freeaddrinfo(found);
        if (remote >= 0) {
            Reply(client, kSucceeded);
            return remote;
        }
        if (refused) {
            std::lock_guard<std::mutex> lock(mutex_);
            refused_.push_back(*refused);
        }
        Reply(client, refused ? kNotAllowed : kConnectionRefused);
        return -1;
    }
};

AddressProxy::AddressProxy(AddressPolicy policy) : shared_(std::make_shared<Shared>(std::move(policy))) {}

AddressProxy::~AddressProxy() {
    if (shared_->accepting_.joinable()) {
        const char byte = 0;
        (void)!write(shared_->wake_[1], &byte, 1);
        shared_->accepting_.join();
    }
    for (int fd : {shared_->listener_, shared_->wake_[0], shared_->wake_[1]})
        if (fd >= 0) close(fd);
}

Status AddressProxy::Start() {
    Shared& s = *shared_;
    s.listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s.listener_ < 0 || bind(s.listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.listener_, 256) != 0 ||
        getsockname(s.listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe2(s.wake_, O_CLOEXEC) != 0)
        return Fail(ErrorKind::Unavailable,
                    std::string("cannot start the address policy's proxy: ") + std::strerror(errno));
    s.port_ = ntohs(address.sin_port);
    s.accepting_ = std::thread([shared = shared_] {
        for (;;) {
            pollfd p[2] = {{shared->listener_, POLLIN, 0}, {shared->wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            const int client = accept4(shared->listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread(&Shared::Serve, shared, client).detach();
        }
    });
    return Done{};
}

std::string AddressProxy::Uri() const {
    return "socks5://" + shared_->user_ + ":" + shared_->password_ + "@127.0.0.1:" + std::to_string(shared_->port_);
}

std::vector<RefusedConnection> AddressProxy::TakeRefused() {
    std::lock_guard<std::mutex> lock(shared_->mutex_);
    return std::exchange(shared_->refused_, {});
}

unsigned long AddressProxy::connections() const { return shared_->connections_; }

}  // namespace kw52
