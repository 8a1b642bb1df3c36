// kw52-snap --serve as a child process: concurrent requests answered with
// their own pictures, bad requests, a full queue, a client that goes away,
// the bearer token and SIGTERM with a request under way.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gui_support.h"
#include "pages.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

struct Answer {
    int status = 0;
    std::string type, body, retryAfter, refused;
};

// One request on a session of its own (callable from any thread).
Answer Request(const std::string& method, const std::string& url, const std::string& body = "",
               const std::string& token = "") {
    SoupSession* session = soup_session_new_with_options("timeout", 120, nullptr);
    SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
    if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(message, "application/json", bytes);
        g_bytes_unref(bytes);
    }
    if (!token.empty())
        soup_message_headers_replace(soup_message_get_request_headers(message), "Authorization",
                                     ("Bearer " + token).c_str());
    Answer answer;
    GError* error = nullptr;
    if (GBytes* got = soup_session_send_and_read(session, message, nullptr, &error)) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(got, &size));
        answer.body.assign(data ? data : "", size);
        g_bytes_unref(got);
        answer.status = soup_message_get_status(message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) answer.type = type;
        if (const char* retry = soup_message_headers_get_one(headers, "Retry-After")) answer.retryAfter = retry;
        if (const char* refused = soup_message_headers_get_one(headers, "X-Refused-Connections"))
            answer.refused = refused;
    } else {
        answer.body = error->message;
        g_error_free(error);
    }
    g_object_unref(message);
    g_object_unref(session);
    return answer;
}

// A raw HTTP exchange on a connection of its own: what is sent, then the
// whole answer (the service closes each connection after its answer).
std::string RawExchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "";
    }
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    close(fd);
    return answer;
}

// As curl does: the answer read to the end its Content-Length gives, then
// the connection closed by the client, whatever the server meant to do.
std::string KeepAliveExchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, got);
            const auto end = answer.find("\r\n\r\n");
            const auto length = answer.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos &&
                answer.size() >= end + 4 + std::stoul(answer.substr(length + 16)))
                break;
        }
    }
    close(fd);
    return answer;
}

int OpenDescriptors(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
    return count;
}

int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

class SnapServiceTest : public SnapFolderTest {
protected:
    // Starts the service and waits until it says where it listens.
    std::unique_ptr<SnapChild> Serve(std::vector<std::string> args) {
        // The local test site is on loopback, which the service refuses by
        // default: opened unless the test says what to open.
        if (std::find(args.begin(), args.end(), "--allow-net") == args.end())
            args.insert(args.begin(), {"--allow-net", "127.0.0.0/8"});
        args.insert(args.begin(), {"--serve", "0"});
        auto child = std::make_unique<SnapChild>(args, folder_, logs_ + "/serve");
        const std::regex serving("serving on (http://127\\.0\\.0\\.1:[0-9]+/)");
        std::smatch match;
        PollFor(
            [&] {
                const std::string err = child->err();
                if (std::regex_search(err, match, serving)) url_ = match[1];
                return !url_.empty() || !child->running();
            },
            60000);
        EXPECT_FALSE(url_.empty()) << child->err();
        return child;
    }
    std::string Body(const std::string& address, const std::string& more = "") {
        return "{\"address\":\"" + address + "\"" + more + "}";
    }
    // The answer is the picture of that page: its height and each band's colour.
    void ExpectBandsPicture(const Answer& answer, int band, int bands) {
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.type, "image/png");
        const std::string path = folder_ + "/answer-" + std::to_string(band) + ".png";
        std::ofstream(path, std::ios::binary) << answer.body;
        int width = 0, height = 0, wrong = 0;
        ASSERT_TRUE(ReadPngRows(path, width, height, [&](int y, const png_byte* rgb) {
            const png_byte* p = rgb + 500 * 3;
            if (((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) !=
                DefaultBandPalette()[(y / band) % DefaultBandPalette().size()])
                ++wrong;
        }));
        EXPECT_EQ(height, band * bands);
        EXPECT_EQ(wrong, 0);
    }
    bool Asked(const std::string& query) {
        for (const ReceivedRequest& r : site().requests())
            if (r.path == "/bands" && r.query == query) return true;
        return false;
    }
    std::string url_;
};

TEST_F(SnapServiceTest, AnswersEachRequestWithItsOwnPictureOrAnError) {
    auto service = Serve({"-j", "2"});
    ASSERT_FALSE(url_.empty());
    const Answer health = Request("GET", url_ + "health");
    EXPECT_EQ(health.status, 200);
    EXPECT_NE(health.body.find("\"status\":\"ready\""), std::string::npos) << health.body;

    // More requests at once than views: every one gets its own page.
    std::vector<std::pair<int, int>> pages = {{900, 3}, {1200, 2}, {800, 5}, {2000, 2}, {1000, 4}};
    std::vector<std::future<Answer>> answers;
    for (const auto& [band, bands] : pages)
        answers.push_back(
            std::async(std::launch::async, Request, "POST", url_ + "capture", Body(Bands(band, bands)), ""));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectBandsPicture(answers[i].get(), pages[i].first, pages[i].second);
    }

    const struct {
        const char* method;
        const char* path;
        std::string body;
        int status;
        const char* error;
    } refused[] = {
        {"POST", "capture", "not json", 400, "the body is not a JSON object"},
        {"POST", "capture", "{\"adress\":\"x\"}", 400, "unknown field \\\"adress\\\""},
        {"POST", "capture", Body("file:///etc/hostname"), 400, "the service does not load file: addresses"},
        {"POST", "capture", Body(site().address() + "/bands", ",\"width\":10"), 400,
         "\\\"width\\\" wants a whole number from 32 to 16384"},
        {"POST", "capture", Body(site().address() + "/no-such-page"), 422, "HTTP 404 Not Found"},
        {"POST", "capture", Body(site().address() + "/bands", ",\"timeout\":0.5,\"wait-for\":\"false\""), 504,
         "--wait-for was not true within 0.5 s (--timeout)"},
        {"GET", "capture", "", 405, "POST a JSON body to /capture"},
        {"GET", "elsewhere", "", 404, "no /elsewhere here"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.body);
        const Answer answer = Request(r.method, url_ + r.path, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.body;
        EXPECT_EQ(answer.type, "application/json");
        EXPECT_EQ(answer.body, std::string("{\"error\":\"") + r.error + "\"}");
    }
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

TEST_F(SnapServiceTest, AFullQueueIsRefusedAndAClientThatGoesAwayTakesItsCaptureWithIt) {
    auto service = Serve({"-j", "1", "--queue", "1"});
    ASSERT_FALSE(url_.empty());
    // A client that sends a request for a long page and goes away once the
    // page is asked for.
    const int port = std::stoi(url_.substr(url_.rfind(':') + 1));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string body = Body(site().address() + "/bands?h=900000");
    const std::string request =
        "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(PollFor([&] { return Asked("h=900000"); }, 30000));

    // Its view is busy: one request may wait, the next is refused.
    auto waiting = std::async(std::launch::async, Request, "POST", url_ + "capture", Body(Bands(700, 3)), "");
    ASSERT_TRUE(
        PollFor([&] { return Request("GET", url_ + "health").body.find("\"queued\":1") != std::string::npos; }, 30000));
    const Answer full = Request("POST", url_ + "capture", Body(Bands(600, 2)));
    EXPECT_EQ(full.status, 503) << full.body;
    EXPECT_FALSE(full.retryAfter.empty());
    EXPECT_GE(std::stoi(full.retryAfter.empty() ? "0" : full.retryAfter), 1);

    // Gone: the long capture stops, and the waiting request gets the view
    // long before the 900,000-px page could have been captured.
    close(client);
    ExpectBandsPicture(waiting.get(), 700, 3);
    EXPECT_TRUE(PollFor([&] { return service->err().find("client went away") != std::string::npos; }, 30000))
        << service->err();
    EXPECT_FALSE(HasTemporary(folder_));
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

TEST_F(SnapServiceTest, TheTokenIsCheckedAndSigtermFinishesWhatIsUnderWay) {
    const std::string tokenFile = home() + "/token";
    std::ofstream(tokenFile) << "s3cret-token\n";
    auto service = Serve({"-j", "1", "--token-file", tokenFile});
    ASSERT_FALSE(url_.empty());
    const struct {
        const char* token;
        int status;
    } tokens[] = {{"", 401}, {"s3cret-tokeN", 401}, {"s3cret-token-and-more", 401}, {"s3cret-token", 200}};
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.token);
        EXPECT_EQ(Request("GET", url_ + "health", "", t.token).status, t.status);
    }
    EXPECT_EQ(Request("POST", url_ + "capture", Body(Bands(800, 2))).status, 401);
    // Without the token, a body is refused on the headers, never read.
    const std::string huge = RawExchange(PortOf(url_),
                                         "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Type: application/json\r\nContent-Length: 400000000\r\n\r\n");
    EXPECT_EQ(huge.rfind("HTTP/1.1 401 ", 0), 0u) << huge;
    EXPECT_NE(huge.find("WWW-Authenticate: Bearer"), std::string::npos) << huge;

    // A request under way when SIGTERM comes is answered whole; one that
    // comes after is refused; then the service ends with 0.
    auto underWay =
        std::async(std::launch::async, Request, "POST", url_ + "capture", Body(Bands(20000, 5)), "s3cret-token");
    ASSERT_TRUE(PollFor([&] { return Asked("h=20000,20000,20000,20000,20000"); }, 30000));
    kill(service->pid(), SIGTERM);
    ASSERT_TRUE(PollFor([&] { return service->err().find("stopping") != std::string::npos; }, 10000));
    const Answer late = Request("POST", url_ + "capture", Body(Bands(800, 2)), "s3cret-token");
    EXPECT_TRUE(late.status == 503 || late.status == 0) << late.status << " " << late.body;
    ExpectBandsPicture(underWay.get(), 20000, 5);
    EXPECT_EQ(service->Wait(60000), 0) << service->err();
    EXPECT_EQ(service->err().find("s3cret"), std::string::npos);
}

TEST_F(SnapServiceTest, TheAddressPolicyHoldsForThePageAndEverythingItLoads) {
    // The site's own address is opened, the rest of loopback is not.
    auto service = Serve({"-j", "1", "--allow-net", "127.0.0.1/32"});
    ASSERT_FALSE(url_.empty());
    const std::string home = site().address();
    const std::string port = home.substr(home.rfind(':') + 1);
    const struct {
        std::string address;
        int status;
        std::string said;     // in the error body
        const char* refused;  // X-Refused-Connections of a picture
    } cases[] = {
        {home + "/bands", 200, "", "0"},
        // A sub-resource on a refused address is left out and counted.
        {home + "/embed?src=http://127.0.0.2:" + port + "/swatch", 200, "", "1"},
        // What its scripts reach: a fetch and a WebSocket.
        {home + "/reach?fetch=http://127.0.0.2:" + port + "/swatch&ws=ws://127.0.0.3:" + port + "/", 200, "", "2"},
        // A redirect is checked where it leads.
        {home + "/redirect?to=http://127.0.0.3:" + port + "/bands", 403,
         "127.0.0.3 port " + port + " is refused by 127.0.0.0/8 (loopback); --allow-net opens a range", ""},
        // The service's own address, though 127.0.0.1 is open.
        {url_ + "health", 403, "(this service itself)", ""},
        // The scheme as parsed, whatever its case; a redirect to a file fails at once.
        {"FILE:///etc/passwd", 400, "the service does not load file: addresses", ""},
        {home + "/robust/to-file", 422, "the server redirected to a local file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // The scripts' page is captured once what it reaches has settled.
        const bool scripts = c.address.find("/reach?") != std::string::npos;
        const Answer answer =
            Request("POST", url_ + "capture", Body(c.address, scripts ? ",\"wait-for\":\"window.done\"" : ""));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.type, "image/png");
            EXPECT_EQ(answer.refused, c.refused);
        } else {
            EXPECT_NE(answer.body.find(c.said), std::string::npos) << answer.body;
        }
    }
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

TEST_F(SnapServiceTest, AHostNameThatResolvesToLoopbackIsRefusedByDefault) {
    auto service = Serve({"-j", "1", "--allow-net", "192.0.2.0/24"});
    ASSERT_FALSE(url_.empty());
    const std::string home = site().address();
    const std::string port = home.substr(home.rfind(':') + 1);
    const Answer answer = Request("POST", url_ + "capture", Body("http://localhost:" + port + "/bands"));
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_TRUE(std::regex_search(answer.body, std::regex("(127\\.0\\.0\\.1|::1) \\(localhost\\) port " + port +
                                                          " is refused by (127\\.0\\.0\\.0/8|::1/128) \\(loopback\\)")))
        << answer.body;
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

TEST_F(SnapServiceTest, TheHeadersAreJudgedBeforeTheBodyAndSlowOrSurplusClientsAreDropped) {
    auto service = Serve({"-j", "1", "--read-timeout", "1", "--max-connections", "4"});
    ASSERT_FALSE(url_.empty());
    const int port = PortOf(url_);
    const std::string head = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        std::string request;  // headers only: no body follows, whatever they announce
        const char* status;
        const char* error;
    } cases[] = {
        {head + "Content-Type: application/json\r\nContent-Length: 400000000\r\n\r\n", "413", "the body is too large"},
        {head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", "411",
         "the body needs a Content-Length"},
        {head + "Content-Type: text/plain\r\nContent-Length: 100\r\n\r\n", "415", "the body must be application/json"},
        {head + "Content-Length: 100\r\n\r\n", "415", "the body must be application/json"},
        // Any path: a body past the limit is not read.
        {"POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 400000000\r\n\r\n", "413",
         "the body is too large"},
        // Never completed: dropped after --read-timeout.
        {"POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n", "408", "the request did not arrive in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string answer = RawExchange(port, c.request);
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << answer;
        EXPECT_NE(answer.find(std::string("{\"error\":\"") + c.error + "\"}"), std::string::npos) << answer;
    }
    // Four connections held open: a fifth is refused at once.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(held.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(PollFor([&] { return OpenDescriptors(service->pid()) > 0; }, 1000));
    std::string surplus;
    ASSERT_TRUE(PollFor(
        [&] {
            surplus = RawExchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            return surplus.rfind("HTTP/1.1 503 ", 0) == 0;
        },
        10000))
        << surplus;
    EXPECT_NE(surplus.find("too many connections are open"), std::string::npos);
    for (int fd : held) close(fd);
    // A request's id is echoed and logged with its status.
    const std::string named =
        RawExchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Request-Id: job-42\r\n\r\n");
    EXPECT_NE(named.find("X-Request-Id: job-42"), std::string::npos) << named;
    // The request cut short is logged and counted as the 408 it was answered.
    EXPECT_NE(service->err().find(" - 408 "), std::string::npos) << service->err();
    const std::string metrics = RawExchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(metrics.find("kw52_snap_requests_total{code=\"408\"} 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kw52_snap_refused_connections_total "), std::string::npos) << metrics;
    EXPECT_TRUE(PollFor([&] { return service->err().find("kw52-snap: job-42 - 200 ") != std::string::npos; }, 5000))
        << service->err();
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

TEST_F(SnapServiceTest, ThousandsOfConnectionsUnderALowDescriptorLimitLeaveNoneBehind) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto service = Serve({"-j", "1"});  // inherits the limit
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(url_.empty());
    const int port = PortOf(url_);
    ASSERT_EQ(Request("GET", url_ + "health").status, 200);
    const int before = OpenDescriptors(service->pid());
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 == 2) {
            // A client that asks and leaves without reading the answer.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                (void)!write(fd, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 34);
            close(fd);
            continue;
        }
        if (KeepAliveExchange(port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200 ", 0) == 0)
            ++answered;
    }
    EXPECT_EQ(answered, 2000);
    EXPECT_TRUE(PollFor([&] { return OpenDescriptors(service->pid()) <= before; }, 20000))
        << OpenDescriptors(service->pid()) << " descriptors open, " << before << " before";
    // And it still captures.
    ExpectBandsPicture(Request("POST", url_ + "capture", Body(Bands(700, 2))), 700, 2);
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

TEST_F(SnapServiceTest, AClientThatLeavesWhileQueuedAndASecondStopSignal) {
    auto service = Serve({"-j", "1", "--queue", "4"});
    ASSERT_FALSE(url_.empty());
    const int port = PortOf(url_);
    const auto connectTo = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const auto post = [&](int fd, const std::string& body) {
        const std::string request =
            "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    };
    // A long page holds the one view; a second request waits behind it.
    const int running = connectTo();
    post(running, Body(site().address() + "/bands?h=900000"));
    ASSERT_TRUE(PollFor([&] { return Asked("h=900000"); }, 30000));
    const int queued = connectTo();
    post(queued, Body(Bands(600, 2)));
    ASSERT_TRUE(
        PollFor([&] { return Request("GET", url_ + "health").body.find("\"queued\":1") != std::string::npos; }, 30000));
    // Its client leaves: the queued job is cancelled (its request freed
    // under the hang-up handler, which must not touch it afterwards).
    close(queued);
    EXPECT_TRUE(PollFor([&] { return service->err().find("client went away") != std::string::npos; }, 30000))
        << service->err();
    EXPECT_NE(Request("GET", url_ + "health").body.find("\"queued\":0"), std::string::npos);
    // Stopping waits for the long page; a second signal ends it at once,
    // with the status of a process SIGTERM ended.
    kill(service->pid(), SIGTERM);
    ASSERT_TRUE(PollFor([&] { return service->err().find("stopping") != std::string::npos; }, 10000));
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 143) << service->err();
    close(running);
}

TEST_F(SnapServiceTest, MetricsAreInThePrometheusTextFormatBehindTheToken) {
    const std::string tokenFile = home() + "/token";
    std::ofstream(tokenFile) << "metrics-token\n";
    auto service = Serve({"-j", "1", "--token-file", tokenFile, "--allow-net", "127.0.0.1/32"});
    ASSERT_FALSE(url_.empty());
    EXPECT_EQ(Request("GET", url_ + "metrics").status, 401);
    ExpectBandsPicture(Request("POST", url_ + "capture", Body(Bands(700, 2)), "metrics-token"), 700, 2);
    const std::string home = site().address();
    const std::string port = home.substr(home.rfind(':') + 1);
    EXPECT_EQ(Request("POST", url_ + "capture", Body(home + "/embed?src=http://127.0.0.2:" + port + "/swatch"),
                      "metrics-token")
                  .status,
              200);
    EXPECT_EQ(Request("POST", url_ + "capture", Body(home + "/no-such-page"), "metrics-token").status, 422);
    const Answer metrics = Request("GET", url_ + "metrics", "", "metrics-token");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.type, "text/plain");
    const std::string path = folder_ + "/metrics.txt";
    std::ofstream(path) << metrics.body;
    const int checked =
        std::system(("promtool check metrics < " + path + " > " + folder_ + "/promtool.out 2>&1").c_str());
    EXPECT_EQ(checked, 0) << metrics.body;
    for (const char* line :
         {"kw52_snap_requests_total{code=\"200\"} 2", "kw52_snap_requests_total{code=\"401\"} 1",
          "kw52_snap_requests_total{code=\"422\"} 1", "kw52_snap_capture_seconds_count 2",
          "kw52_snap_queue_seconds_count 3", "kw52_snap_refused_addresses_total 1", "kw52_snap_queue_length 0",
          "kw52_snap_views{state=\"idle\"} 1", "kw52_snap_web_process_restarts_total 0"})
        EXPECT_NE(metrics.body.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << metrics.body;
    // The log line of a capture that ran says how long it waited for a view.
    EXPECT_TRUE(std::regex_search(
        service->err(), std::regex(R"(kw52-snap: \S+ 127\.0\.0\.1 200 [0-9.]+ s \([0-9.]+ s queued\): [0-9]+x1400)")))
        << service->err();
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->Wait(30000), 0) << service->err();
}

}  // namespace
}  // namespace kw52::test
