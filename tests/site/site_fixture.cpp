#include "site_fixture.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "pages.h"
#include "pages_browser.h"
#include "pages_capture.h"
#include "pages_hostile.h"
#include "pages_robust.h"
#include "pages_update.h"

namespace kw52::test {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
// 64 KiB: the most that one call of a generated or endless body writes.
constexpr std::size_t kChunk = 64 * 1024;

// Enough workers that held requests (/never, /slow) do not starve the pages
// a browser loads at the same time.
constexpr std::size_t kWorkers = 32;

// Header names are case-insensitive in HTTP; lower-casing lets a test look up "user-agent" however
// the client spelled it.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Returns fallback when the parameter is absent or ParseCount yields no value for its text and
// max; for example /status with no code gives 404.
long long CountParam(const httplib::Request& req, const char* name, long long fallback, long long max) {
    if (!req.has_param(name)) return fallback;
    return ParseCount(req.get_param_value(name), max).value_or(fallback);
}

}  // namespace

struct SiteFixture::Impl {
    httplib::Server server;
    std::thread thread;
    // stopping is set only by the destructor; finished is set by the server thread once
    // listen_after_bind returns, whether or not it ever served.
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    int port = 0;

    // mutable so that the const requests() can lock it.
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    std::string updateAnswer = "0";
    // Read by the check.php handler without the mutex, so it is atomic.
    std::atomic<bool> holdUpdateAnswer{false};
    struct File {
        std::string body, contentType;
        bool cut = false;  // send half of the body, then close
    };
    // Keyed by the decoded path alone, so a file answers whatever query follows it.
    std::map<std::string, File> files;
    MemberSite members;

    // Sleeps up to `ms` in short steps; false when the fixture is stopping.
    bool Hold(long long ms) {
        // With ms = -1 the deadline lies in the past, but the ms >= 0 test keeps it from ending
        // the wait, so only stopping ends it. Once stopping is set, even Hold(0) returns false;
        // the 10 ms step bounds how long a held handler outlives the stop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping) {
            auto now = std::chrono::steady_clock::now();
            if (ms >= 0 && now >= until) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Record(const httplib::Request& req) {
        ReceivedRequest r;
        r.method = req.method;
        r.path = req.path;
        // The query is kept raw, without decoding, as the target holds it.
        if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) {
            // The library files the peer's addresses among the headers.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            auto& slot = r.headers[Lower(name)];
            // Repeated headers, and names differing only in case, are joined: two Cookie headers
            // "a=1" and "b=2" become "a=1, b=2".
            slot = slot.empty() ? value : slot + ", " + value;
        }
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
    }

    void Routes();
    void CapturePageRoutes();
};

void SiteFixture::Impl::Routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Every request is recorded here, before routing, so files, routes and unknown paths all
        // appear in requests().
        Record(req);
        // The lock keeps the lookup from racing setFile on the test's thread.
        std::lock_guard lock(mutex);
        auto it = files.find(req.path);
        // Unhandled passes the request on to the routes registered below.
        if (it == files.end()) return httplib::Server::HandlerResponse::Unhandled;
        if (it->second.cut) {
            // The body is copied into a shared_ptr so the provider, which runs after the lock is
            // released, does not depend on the map entry.
            auto body = std::make_shared<std::string>(it->second.body);
            // The declared length is the whole body, but the provider stops at the half: a 10-byte
            // body sends bytes 0 to 4, then returning false ends the answer short of its length.
            res.set_content_provider(body->size(), it->second.contentType,
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         const std::size_t half = body->size() / 2;
                                         if (offset >= half) return false;  // the connection closes here
                                         return sink.write(body->data() + offset, half - offset);
                                     });
            return httplib::Server::HandlerResponse::Handled;
        }
        res.set_content(it->second.body, it->second.contentType);
        return httplib::Server::HandlerResponse::Handled;
    });

    // Registers a GET route whose body comes from a page function taking no arguments.
    auto page = [this](const char* path, std::string (*make)()) {
        server.Get(path, [make](const httplib::Request&, httplib::Response& res) { res.set_content(make(), kHtml); });
    };
    page("/", HomePage);
    page("/KWSoft/Show/start.htm", StartPage);
    page("/Member/", MemberPage);
    page("/about.php", AboutPage);
    page("/article", ArticlePage);
    page("/look", LookPage);
    page("/frames", FramesPage);
    page("/newwin", NewWindowPage);

    // The member centre's log-in and the account binding (pages_update.h).
    AddMemberRoutes(server, members);
    server.Get("/KWSoft/Update/check.php", [this](const httplib::Request&, httplib::Response& res) {
        // The flag is read as each check arrives, so only checks made after holdUpdateAnswer hang;
        // they are answered 503 once the fixture stops.
        if (holdUpdateAnswer) {
            Hold(-1);
            res.status = 503;
            return;
        }
        // Guards updateAnswer against setUpdateAnswer on the test's thread.
        std::lock_guard lock(mutex);
        res.set_content(updateAnswer, kText);
    });
    server.Get("/bands", [](const httplib::Request& req, httplib::Response& res) {
        auto heights = ParseHeights(req.has_param("h") ? req.get_param_value("h") : "1000");
        auto colours = ParseColours(req.has_param("c") ? req.get_param_value("c") : "");
        int margin = static_cast<int>(CountParam(req, "margin", 0, 1000));
        res.set_content(BandsPage(LayoutBands(heights, colours), margin), kHtml);
    });
    auto header = [](bool sticky) {
        return [sticky](const httplib::Request& req, httplib::Response& res) {
            int h = static_cast<int>(CountParam(req, "h", kFixedDefaultHeight, kMaxDocumentHeight));
            res.set_content(HeaderPage(h, sticky), kHtml);
        };
    };
    server.Get("/fixed", header(false));
    server.Get("/sticky", header(true));
    server.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
        // The delay is capped at one day; Hold returns false only when the fixture stops, and then
        // the answer is 503 instead of the page.
        long long ms = CountParam(req, "ms", 1000, 24LL * 3600 * 1000);
        if (!Hold(ms)) {
            res.status = 503;
            return;
        }
        res.set_content(SlowPage(ms), kHtml);
    });
    server.Get("/never", [this](const httplib::Request&, httplib::Response& res) {
        Hold(-1);
        res.status = 503;
    });
    server.Get("/status", [](const httplib::Request& req, httplib::Response& res) {
        long long code = CountParam(req, "code", 404, 599);
        // Codes below 200 become 400: code=100 answers 400, while no code answers 404.
        res.status = code >= 200 ? static_cast<int>(code) : 400;
        res.set_content(std::string(kStatusBody), kText);
    });
    // Builds a handler whose body of n bytes comes from a function of each byte's position, so the
    // same offset always yields the same byte.
    auto generated = [](const char* type, char (*byte)(std::size_t)) {
        return [type, byte](const httplib::Request& req, httplib::Response& res) {
            auto n = static_cast<std::size_t>(CountParam(req, "n", 1024, kMaxBodyBytes));
            // An empty body is set directly, with no content provider.
            if (n == 0) return res.set_content("", type);
            res.set_content_provider(n, type, [byte](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Writes at most kChunk bytes per call even when the library asks for more; the
                // library calls again for the rest at a later offset.
                std::string chunk(std::min(length, kChunk), '\0');
                for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = byte(offset + i);
                return sink.write(chunk.data(), chunk.size());
            });
        };
    };
    // A download that never ends: chunk after chunk until the client gives
    // up or the fixture stops. Its ".sig" is never reached.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
        // Chunked, so no length is announced; it ends only when the fixture stops or a write
        // fails.
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](std::size_t offset, httplib::DataSink& sink) {
                                             if (stopping) return false;
                                             std::string chunk(kChunk, '\0');
                                             for (std::size_t i = 0; i < chunk.size(); ++i)
                                                 chunk[i] = static_cast<char>(DeterministicByte(offset + i));
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    });
    CapturePageRoutes();
    server.Get("/bytes", generated("application/octet-stream",
                                   [](std::size_t i) { return static_cast<char>(DeterministicByte(i)); }));
    server.Get("/bigtext", generated(kText, BigTextByte));
    AddBrowserPages(server);
    AddHostilePages(server);

    // Pages that misbehave (pages_robust.h).
    const struct {
        const char* path;
        Misbehaviour what;
    } misbehaving[] = {{"/robust/print", Misbehaviour::Print},
                       {"/robust/busy", Misbehaviour::Busy},
                       {"/robust/unload", Misbehaviour::SlowUnload},
                       {"/robust/memory", Misbehaviour::Memory},
                       {"/robust/tight-memory", Misbehaviour::TightMemory},
                       {"/robust/beforeunload", Misbehaviour::BeforeUnload}};
    // what is captured by value, since m is the loop's own variable.
    for (const auto& m : misbehaving)
        server.Get(m.path, [what = m.what](const httplib::Request&, httplib::Response& res) {
            res.set_content(MisbehavingPage(what), kHtml);
        });
    server.Get("/robust/auth", [](const httplib::Request& req, httplib::Response& res) {
        // An exact text comparison: any other credentials, scheme or spelling are refused.
        if (req.get_header_value("Authorization") == kAuthHeader) {
            res.set_content(AuthGrantedPage(), kHtml);
            return;
        }
        res.status = 401;
        // The challenge makes the client ask for credentials and retry.
        res.set_header("WWW-Authenticate", kAuthChallenge);
        res.set_content(AuthRefusedPage(), kHtml);
    });
    server.Get("/robust/to-file",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect(kLocalFileAddress, 302); });
    server.Get("/robust/to-data",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect(kDataAddress, 302); });
}

// Pages that make whole-page captures hard (pages_capture.h).
void SiteFixture::Impl::CapturePageRoutes() {
    // Builds a handler for pages sized by h, 5000 by default, capped at kMaxDocumentHeight.
    auto sized = [](std::string (*make)(int)) {
        return [make](const httplib::Request& req, httplib::Response& res) {
            res.set_content(make(static_cast<int>(CountParam(req, "h", 5000, kMaxDocumentHeight))), kHtml);
        };
    };
    server.Get("/quirks", sized(QuirksPage));
    server.Get("/bodyscroll", sized(BodyScrollerPage));
    server.Get("/mainscroll", sized(MainScrollerPage));
    auto moded = [](std::string (*make)(int, std::string_view)) {
        return [make](const httplib::Request& req, httplib::Response& res) {
            const int h = static_cast<int>(CountParam(req, "h", 5000, kMaxDocumentHeight));
            res.set_content(make(h, req.has_param("mode") ? req.get_param_value("mode") : ""), kHtml);
        };
    };
    server.Get("/fights", moded(FightingPage));
    server.Get("/changing", moded(ChangingPage));
    server.Get("/lazy", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(LazyPage(static_cast<int>(CountParam(req, "h", 6000, kMaxDocumentHeight)),
                                 CountParam(req, "ms", 200, 60000)),
                        kHtml);
    });
    server.Get("/swatch", [this](const httplib::Request& req, httplib::Response& res) {
        // With no ms, Hold(0) returns true at once unless the fixture is stopping; void(...) lets
        // the lambda set 503 and return in one statement.
        if (!Hold(CountParam(req, "ms", 0, 60000))) return void(res.status = 503);
        const auto colours = ParseColours(req.has_param("c") ? req.get_param_value("c") : "");
        // With no usable colour in c, the swatch uses colour 0.
        res.set_content(SwatchImage(colours.empty() ? 0 : colours[0]), "image/bmp");
    });
    // /embed?src=ADDRESS: a page showing the picture at ADDRESS (on another
    // host, to see what a capture sends to third parties).
    server.Get("/embed", [](const httplib::Request& req, httplib::Response& res) {
        // A missing src reads as "". Every ", <, > and & is removed before the address goes into
        // the double-quoted attribute: a"b<c becomes abc.
        std::string src = req.get_param_value("src");
        for (std::size_t at = src.find_first_of("\"<>&"); at != std::string::npos; at = src.find_first_of("\"<>&"))
            src.erase(at, 1);
        res.set_content("<!DOCTYPE html><html><body style=\"margin:0\"><img src=\"" + src +
                            "\" style=\"display:block;width:100px;height:100px\"></body></html>",
                        kHtml);
    });
    // /reach?fetch=ADDRESS&ws=ADDRESS: a page that fetches one address and
    // opens a WebSocket to the other, and sets window.done once both have
    // settled (to see what a page reaches from its scripts).
    server.Get("/reach", [](const httplib::Request& req, httplib::Response& res) {
        std::string fetch = req.get_param_value("fetch"), ws = req.get_param_value("ws");
        // Quotes and backslashes are also removed, since both addresses go into single-quoted
        // script strings.
        for (std::string* text : {&fetch, &ws})
            for (std::size_t at = text->find_first_of("'\"<>&\\"); at != std::string::npos;
                 at = text->find_first_of("'\"<>&\\"))
                text->erase(at, 1);
        // left counts the requests still pending and once keeps a request from settling twice, as
        // a WebSocket can fire both onerror and onclose. window.done is set when both have
        // settled, or at once when neither address is given.
        res.set_content(
            "<!DOCTYPE html><html><body><p>reach</p><script>\n"
            "var left = 0; function settled() { if (--left === 0) window.done = true; }\n"
            "function once(f) { var called = false; return function() { if (!called) { called = true; f(); } }; }\n"
            "var f = '" +
                fetch + "', w = '" + ws +
                "';\n"
                "if (f) { left++; var a = once(settled); fetch(f).then(a, a); }\n"
                "if (w) { left++; var b = once(settled); try { var s = new WebSocket(w); s.onerror = b; s.onclose = b; "
                "s.onopen = function() { s.close(); }; } catch (e) { b(); } }\n"
                "if (!left) window.done = true;\n"
                "</script></body></html>",
            kHtml);
    });
    // /redirect?to=ADDRESS: a redirect there (on another host, to see what
    // follows a request across).
    server.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"), 302);
    });
    server.Get("/latefont", [](const httplib::Request& req, httplib::Response& res) {
        // after is capped at 1, so the flag is true only for after=1; absent or 0 gives false.
        res.set_content(LateFontPage(CountParam(req, "ms", 1500, 60000), CountParam(req, "after", 0, 1) == 1), kHtml);
    });
    // Not a font: the page's font load fails once it has come, which ends
    // the wait for it as a font would.
    server.Get("/latefont.woff", [this](const httplib::Request& req, httplib::Response& res) {
        // 256 bytes of 'x' cannot be decoded as a font, so the font load fails once they arrive.
        if (!Hold(CountParam(req, "ms", 1500, 60000))) return void(res.status = 503);
        res.set_content(std::string(256, 'x'), "font/woff");
    });
    server.Get("/state", [](const httplib::Request& req, httplib::Response& res) {
        // step is capped at 2 and defaults to 1.
        res.set_content(StatePage(static_cast<int>(CountParam(req, "step", 1, 2))), kHtml);
    });
}

SiteFixture::SiteFixture(int port) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    // Replaces the library's worker pool with one of kWorkers threads.
    d.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // Idle keep-alive connections hold a worker until this runs out; keep it
    // short so stopping the server never waits long.
    d.server.set_keep_alive_timeout(1);
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which lets
    // a second server share a port that is already taken. TCP_NODELAY (the
    // accepted connections inherit it), as web servers set it: the library
    // writes an answer's head and body apart, and on a kept-alive
    // connection the body otherwise waits for the client's delayed
    // acknowledgement, 40 ms an answer.
    d.server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // Routes are registered before binding, so the first accepted connection already finds them.
    d.Routes();
    // Port 0 asks bind_to_any_port for a free port and records the one it returns; 0 or below
    // means failure.
    if (port == 0) {
        d.port = d.server.bind_to_any_port("127.0.0.1");
        if (d.port <= 0) throw std::runtime_error("site fixture: cannot bind a port on 127.0.0.1");
    } else {
        if (!d.server.bind_to_port("127.0.0.1", port))
            throw std::runtime_error("site fixture: cannot bind 127.0.0.1:" + std::to_string(port));
        d.port = port;
    }
    // d is captured by reference; Impl lives on the heap until the destructor, which joins this
    // thread first.
    d.thread = std::thread([&d] {
        d.server.listen_after_bind();
        d.finished = true;
    });
    // stop() only acts on a running server: wait until the accept loop runs.
    while (!d.server.is_running() && !d.finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread has ended, so it is joined before throwing; impl_ then releases Impl, since the
    // destructor does not run for a constructor that threw.
    if (d.finished) {
        d.thread.join();
        throw std::runtime_error("site fixture: the server did not start");
    }
}

SiteFixture::~SiteFixture() {
    // Set before stop() so that Hold loops and /endless return, letting held handlers finish while
    // the server shuts down.
    impl_->stopping = true;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int SiteFixture::port() const { return impl_->port; }

std::string SiteFixture::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<ReceivedRequest> SiteFixture::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void SiteFixture::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

void SiteFixture::setUpdateAnswer(std::string text) {
    std::lock_guard lock(impl_->mutex);
    impl_->updateAnswer = std::move(text);
}

// There is no call that clears this flag; the hold lasts until the fixture is destroyed.
void SiteFixture::holdUpdateAnswer() { impl_->holdUpdateAnswer = true; }

void SiteFixture::setSignedFile(std::string path, std::string body, std::string contentType) {
    // The signature is computed before body is moved into setFile.
    std::string signature = SignatureOf(body);
    // Each setFile takes the lock on its own, so the ".sig" can be served an instant before the
    // file it signs.
    setFile(path + ".sig", std::move(signature), "text/plain");
    setFile(std::move(path), std::move(body), std::move(contentType));
}

// Unlike setSignedFile, both entries are stored under one lock; the signature covers the whole
// body, though only half of it is sent.
void SiteFixture::setCutFile(std::string path, std::string body) {
    std::string signature = SignatureOf(body);
    std::lock_guard lock(impl_->mutex);
    impl_->files[path + ".sig"] = {std::move(signature), "text/plain"};
    impl_->files[std::move(path)] = {std::move(body), "application/octet-stream", true};
}

// Replaces any file already set at the same path.
void SiteFixture::setFile(std::string path, std::string body, std::string contentType) {
    std::lock_guard lock(impl_->mutex);
    impl_->files[std::move(path)] = {std::move(body), std::move(contentType)};
}

}  // namespace kw52::test
