// The address policy: ranges read, addresses judged (IPv4, IPv6, IPv4
// mapped into IPv6), and the proxy that holds it, spoken to over SOCKS5 on
// 127.0.0.1 as the engine does: host names resolved there, a wrong
// password refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/address_policy.h"
#include "net/address_proxy.h"

namespace kw52 {
namespace {

AddressPolicy Allowing(std::vector<std::string> ranges) {
    AddressPolicy policy;
    for (const std::string& range : ranges) policy.allowed.push_back(ParseNetRange(range).value());
    return policy;
}

TEST(AddressPolicy, RangesAreReadOrRefused) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"127.0.0.0/8", true}, {"10.1.2.3", true},     {"fc00::/7", true},    {"::1", true},        {"0.0.0.0/0", true},
        {"::/0", true},        {"10.0.0.0/33", false}, {"fc00::/129", false}, {"10.0.0.0/", false}, {"10.0.0/8", false},
        {"localhost", false},  {"10.0.0.0/8x", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNetRange(c.text).ok(), c.ok) << c.text;
}

TEST(AddressPolicy, DefaultRangesAreRefusedAndAllowedRangesOpenThem) {
    const AddressPolicy defaults;
    const AddressPolicy loopbackOpen = Allowing({"127.0.0.0/8"});
    const AddressPolicy v6Open = Allowing({"fc00::/7", "::1"});
    const AddressPolicy none{.refuseDefaults = false};
    const struct {
        const char* address;
        const AddressPolicy& policy;
        const char* rule;  // "" when allowed
    } cases[] = {
        {"127.0.0.1", defaults, "127.0.0.0/8 (loopback)"},
        {"127.255.0.9", defaults, "127.0.0.0/8 (loopback)"},
        {"::1", defaults, "::1/128 (loopback)"},
        {"::ffff:127.0.0.1", defaults, "127.0.0.0/8 (loopback)"},  // mapped: judged as IPv4
        {"::ffff:10.0.0.1", defaults, "10.0.0.0/8 (private)"},
        {"0.0.0.0", defaults, "0.0.0.0/8 (this network)"},
        {"::", defaults, "::/128 (unspecified)"},
        {"10.200.3.4", defaults, "10.0.0.0/8 (private)"},
        {"172.16.0.1", defaults, "172.16.0.0/12 (private)"},
        {"172.31.255.255", defaults, "172.16.0.0/12 (private)"},
        {"172.32.0.1", defaults, ""},
        {"192.168.1.1", defaults, "192.168.0.0/16 (private)"},
        {"100.64.0.1", defaults, "100.64.0.0/10 (shared address space)"},
        {"100.128.0.1", defaults, ""},
        {"169.254.169.254", defaults, "169.254.0.0/16 (link-local)"},
        {"fd12::1", defaults, "fc00::/7 (unique local)"},
        {"fe80::1", defaults, "fe80::/10 (link-local)"},
        {"224.0.0.1", defaults, "224.0.0.0/4 (multicast)"},
        {"ff02::1", defaults, "ff00::/8 (multicast)"},
        {"255.255.255.255", defaults, "255.255.255.255/32 (broadcast)"},
        {"93.184.216.34", defaults, ""},
        {"2606:2800:220:1::", defaults, ""},
        {"127.0.0.1", loopbackOpen, ""},
        {"::ffff:127.0.0.2", loopbackOpen, ""},
        {"::1", loopbackOpen, "::1/128 (loopback)"},
        {"10.0.0.1", loopbackOpen, "10.0.0.0/8 (private)"},
        {"fd00::5", v6Open, ""},
        {"::1", v6Open, ""},
        {"127.0.0.1", v6Open, "127.0.0.0/8 (loopback)"},
        {"127.0.0.1", none, ""},
        {"169.254.169.254", none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto address = ParseNetAddress(c.address);
        ASSERT_TRUE(address);
        EXPECT_EQ(RefusingRule(c.policy, *address, 80).value_or(""), c.rule);
    }
}

TEST(AddressPolicy, TheServicesOwnAddressIsRefusedWhateverIsOpen) {
    AddressPolicy policy = Allowing({"127.0.0.0/8"});
    policy.ownEndpoints.push_back({ParseNetRange("127.0.0.1").value(), 8080});
    EXPECT_EQ(RefusingRule(policy, *ParseNetAddress("127.0.0.1"), 8080).value_or(""),
              "127.0.0.1 port 8080 (this service itself)");
    EXPECT_FALSE(RefusingRule(policy, *ParseNetAddress("127.0.0.1"), 8081));
    policy.refuseDefaults = false;
    EXPECT_TRUE(RefusingRule(policy, *ParseNetAddress("127.0.0.1"), 8080));
    EXPECT_EQ(RefusedText({"localhost", 8080, "127.0.0.1", "127.0.0.1 port 8080 (this service itself)"}),
              "127.0.0.1 (localhost) port 8080 is refused by 127.0.0.1 port 8080 (this service itself)");
    EXPECT_EQ(RefusedText({"10.0.0.1", 80, "10.0.0.1", "10.0.0.0/8 (private)"}),
              "10.0.0.1 port 80 is refused by 10.0.0.0/8 (private); --allow-net opens a range");
}

// A SOCKS5 client as the engine's network session is one.
class SocksClient {
public:
    explicit SocksClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~SocksClient() { close(fd_); }
    // The proxy's answer to CONNECT host:port (0 succeeded, 2 not allowed),
    // or -1 when it refused the login or ended the connection.
    int Connect(const std::string& user, const std::string& password, const std::string& host, int port) {
        if (!connected_) return -1;
        std::string out = {5, 1, 2};
        out += {1, char(user.size())};
        out += user;
        out += char(password.size());
        out += password;
        out += {5, 1, 0, 3, char(host.size())};
        out += host;
        out += {char(port >> 8), char(port & 0xff)};
        if (write(fd_, out.data(), out.size()) != ssize_t(out.size())) return -1;
        unsigned char in[2 + 2 + 10];
        size_t got = 0;
        while (got < sizeof in) {
            const ssize_t n = read(fd_, in + got, sizeof in - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got < 4 || in[3] != 0) return -1;  // the login
        return got == sizeof in ? in[5] : -1;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A server on 127.0.0.1 that answers "hello" to each connection.
class HelloServer {
public:
    HelloServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            ADD_FAILURE() << "the hello server cannot listen: " << std::strerror(errno);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                (void)!write(client, "hello", 5);
                close(client);
            }
        });
    }
    ~HelloServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::thread thread_;
};

// user and password of a proxy's socks5://USER:PASSWORD@127.0.0.1:PORT
struct Login {
    std::string user, password;
    int port = 0;
};
Login LoginOf(const std::string& uri) {
    const auto colon = uri.find(':', 9), at = uri.find('@');
    return {uri.substr(9, colon - 9), uri.substr(colon + 1, at - colon - 1), std::stoi(uri.substr(uri.rfind(':') + 1))};
}

TEST(AddressProxy, ResolvesChecksAndConnectsOnlyToAllowedAddresses) {
    HelloServer hello;
    const struct {
        std::vector<std::string> allowed;
        const char* host;
        bool wrongPassword;
        int answer;  // 0 connected, 2 refused by the policy, -1 no login
        const char* refusedAddress;
    } cases[] = {
        {{}, "127.0.0.1", false, 2, "127.0.0.1"},
        {{}, "localhost", false, 2, nullptr},  // resolves to loopback: caught
        {{"127.0.0.0/8", "::1"}, "localhost", false, 0, nullptr},
        {{"127.0.0.0/8"}, "127.0.0.1", false, 0, nullptr},
        {{"127.0.0.0/8"}, "127.0.0.1", true, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.allowed.empty() ? "" : " allowing " + c.allowed[0]));
        AddressProxy proxy(Allowing(c.allowed));
        ASSERT_TRUE(proxy.Start().ok());
        const Login login = LoginOf(proxy.Uri());
        SocksClient client(login.port);
        const int answer =
            client.Connect(login.user, c.wrongPassword ? login.password + "x" : login.password, c.host, hello.port());
        EXPECT_EQ(answer, c.answer);
        const auto refused = proxy.TakeRefused();
        EXPECT_EQ(refused.size(), c.answer == 2 ? 1u : 0u);
        if (!refused.empty()) {
            EXPECT_EQ(refused[0].host, c.host);
            EXPECT_EQ(refused[0].port, hello.port());
            if (c.refusedAddress) EXPECT_EQ(refused[0].address, c.refusedAddress);
            EXPECT_NE(refused[0].rule.find("(loopback)"), std::string::npos) << refused[0].rule;
        }
        if (answer == 0) {
            // The bytes of the server come through.
            char got[5] = {};
            size_t n = 0;
            while (n < 5) {
                const ssize_t r = read(client.fd(), got + n, 5 - n);
                if (r <= 0) break;
                n += size_t(r);
            }
            EXPECT_EQ(std::string(got, n), "hello");
        }
    }
}

}  // namespace
}  // namespace kw52
