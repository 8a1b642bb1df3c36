/*
 * Runs the HTTP capture service. It reads an optional bearer token, makes a temporary folder for
 * pictures, starts listening through libsoup and a ServiceListener, then warms a CaptureEngine and
 * serves until a graceful stop. Each request is judged twice: from its headers in an early handler
 * (stopping, token, size, method, type), then with its body in the main handler. POST /capture
 * parses the body, pauses the message, submits a job to the engine and watches for the client
 * going away; the engine's done call, Finished, answers with the picture or an error, unpauses the
 * message and deletes its files. What is known of each request is kept in a RequestInfo attached
 * to the message and ends up in one log line and in the /metrics counters.
 */
#include "snap/capture_service.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <ifaddrs.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "engine/capture_engine.h"
#include "net/address_policy.h"
#include "platform/main_loop.h"
#include "platform/owned.h"
#include "snap/graceful_stop.h"
#include "snap/metrics.h"
#include "snap/service_comparison.h"
#include "snap/service_listener.h"
#include "snap/service_request.h"
#include "snap/snap_options.h"

namespace kw52 {

namespace {

using Clock = std::chrono::steady_clock;

// A request body larger than this is no capture request.
constexpr gint64 kMaxBodyBytes = 64 << 20;  // room for a "baseline" picture

const char* MimeType(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "image/png";
        case ImageFormat::Jpeg: return "image/jpeg";
        case ImageFormat::Gif: return "image/gif";
        case ImageFormat::Bmp: return "image/bmp";
        case ImageFormat::Webp: return "image/webp";
    }
    // Reached only for a value outside the enumeration.
    return "application/octet-stream";
}

// The token of --token-file: its first line, without surrounding blanks.
Result<std::string> ReadToken(const std::string& path) {
    // Only the first line is read, and any later lines are ignored.
    std::ifstream in(path);
    std::string line;
    // A file that opens but holds no line at all fails here as well.
    if (!in || !std::getline(in, line))
        return Fail(ErrorKind::BadInput, "cannot read the token from " + path + ": " + std::strerror(errno));
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    // A line of blanks holds no token: "  abc \r" gives "abc", while "  " gives this error.
    if (first == std::string::npos) return Fail(ErrorKind::BadInput, path + " holds no token");
    // last is found whenever first is, so the token is at least one character long.
    return line.substr(first, last - first + 1);
}

// Where the service itself answers, refused to the pages whatever
// --allow-net opens: a page must not make the service capture itself. An
// unspecified host (0.0.0.0, ::) answers on every address of the machine.
std::vector<AddressPolicy::Endpoint> OwnEndpoints(const std::string& host, int port) {
    std::vector<AddressPolicy::Endpoint> own;
    const auto add = [&](const std::string& text) {
        // Text that does not parse as a range is skipped silently.
        if (auto range = ParseNetRange(text)) own.push_back({range.value(), port});
    };
    const auto listened = ParseNetAddress(host);
    // When the service listens on every address, loopback, the unspecified ranges and each
    // interface address NetAddressOf can read are all refused to pages on the service's port.
    if (listened && (host == "0.0.0.0" || host == "::")) {
        add("127.0.0.0/8");
        add("::1");
        add("0.0.0.0/8");
        add("::");
        ifaddrs* addresses = nullptr;
        // If the interfaces cannot be listed, only the loopback and unspecified entries guard the
        // service.
        if (getifaddrs(&addresses) == 0) {
            for (ifaddrs* a = addresses; a; a = a->ifa_next)
                if (a->ifa_addr)
                    if (const auto address = NetAddressOf(a->ifa_addr)) add(address->Text());
            freeifaddrs(addresses);
        }
    } else {
        // Any host other than localhost is passed as it is, and add() drops it if it is not an
        // address.
        add(host == "localhost" ? "127.0.0.1" : host);
        if (host == "localhost") add("::1");
    }
    return own;
}

class CaptureService {
public:
    CaptureService(const SnapOptions& options, std::FILE* err)
        : options_(options), err_(err), defaults_(PageOptionsOf(options)) {}

    // The listener must be up before the engine is built, because the address policy needs the
    // port the listener actually holds.
    int Run() {
        if (!options_.tokenFile.empty()) {
            auto token = ReadToken(options_.tokenFile);
            // A token file that cannot be read stops the run before anything listens.
            if (!token) return Problem(token.error().message);
            token_ = token.value();
        }
        GError* error = nullptr;
        // Request pictures and baselines are written here. It is removed at the end whatever the
        // status, and g_rmdir removes only an empty folder.
        gchar* folder = g_dir_make_tmp("kw52-serve-XXXXXX", &error);
        if (!folder) return Problem(std::string("cannot make a temporary folder: ") + error->message, error);
        folder_ = folder;
        g_free(folder);

        int status = Listen();
        if (status == kExitOk) {
            EngineSettings settings;
            settings.views = options_.jobs;
            settings.maxMemoryMb = options_.maxMemoryMb;
            settings.policy = AddressPolicyOf(options_);
            settings.policy->ownEndpoints = OwnEndpoints(options_.serveHost, listener_->port());
            settings.webOnly = true;
            CaptureEngine engine(settings);
            // engine_ points at an object on this stack, so it is valid only in this block; Serve
            // returns only once the engine is idle.
            engine_ = &engine;
            // Listening already: /health answers 503 until the views are warm.
            engine.Warm();
            warm_ = true;
            status = Serve();
            engine_ = nullptr;
        }
        g_rmdir(folder_.c_str());
        return status;
    }

private:
    // One POST /capture waiting for its picture.
    struct Pending {
        CaptureEngine* engine = nullptr;
        SoupServerMessage* message = nullptr;  // a reference is held
        // Handler id of the message's disconnected signal, removed in Finished.
        gulong disconnected = 0;
        // Watch on the client's socket while the message is paused; null once it has been removed.
        GSource* hangUpWatch = nullptr;
        CaptureEngine::JobId id = 0;
        ImageFormat format = ImageFormat::Png;
        std::string address, path;
        std::string baselinePath;  // the request's "baseline", "" when none
        bool gone = false;         // the client went away
        // Cancelling a queued job calls its done call at once, which drops
        // the job's reference: the hang-up handlers hold one while they run.
        std::weak_ptr<Pending> self;
    };

    // What is known of a request from its start to its log line.
    struct RequestInfo {
        std::string id;
        // Set when the info is made at request-started, so the logged time covers the whole
        // request.
        Clock::time_point start = Clock::now();
        std::string pageHost = "-";
        std::string note;
        int status = 0;      // when answered past libsoup (AnswerAndClose)
        double queued = -1;  // seconds its capture waited for a view; -1: none ran
    };
    // Creates the info on first use and ties it to the message's life, so any handler can reach it
    // and it is freed with the message.
    static RequestInfo& Info(SoupServerMessage* message) {
        auto* info = static_cast<RequestInfo*>(g_object_get_data(G_OBJECT(message), "kw52-request"));
        if (!info) {
            info = new RequestInfo;
            g_object_set_data_full(G_OBJECT(message), "kw52-request", info,
                                   [](gpointer data) { delete static_cast<RequestInfo*>(data); });
        }
        return *info;
    }

    int Listen() {
        // A trailing space makes libsoup append its own product token to the Server header.
        server_ = soup_server_new("server-header", "kw52-snap ", nullptr);
        soup_server_add_early_handler(server_, "/capture", &CaptureService::OnCaptureHeaders, this, nullptr);
        // (libsoup looks an early handler up by the path alone: each path is named.)
        for (const char* path : {"/health", "/metrics", static_cast<const char*>(nullptr)})
            soup_server_add_early_handler(server_, path, &CaptureService::OnOtherHeaders, this, nullptr);
        // A handler with a null path takes every path not named above.
        soup_server_add_handler(server_, "/capture", &CaptureService::OnCapture, this, nullptr);
        soup_server_add_handler(server_, "/health", &CaptureService::OnHealth, this, nullptr);
        soup_server_add_handler(server_, "/metrics", &CaptureService::OnMetrics, this, nullptr);
        soup_server_add_handler(server_, nullptr, &CaptureService::OnOther, this, nullptr);
        // request-started counts a request as open, and request-finished and request-aborted count
        // it back down, so open_ tells Serve when the last answer has gone out.
        g_signal_connect(server_, "request-started", G_CALLBACK(&CaptureService::OnRequestStarted), this);
        g_signal_connect(server_, "request-read",
                         G_CALLBACK(+[](SoupServer*, SoupServerMessage* message, gpointer self) {
                             static_cast<CaptureService*>(self)->listener_->RequestRead(message);
                         }),
                         this);
        for (const char* ended : {"request-finished", "request-aborted"})
            g_signal_connect(server_, ended, G_CALLBACK(&CaptureService::OnRequestEnded), this);
        listener_ = std::make_unique<ServiceListener>(server_, options_.maxConnections, options_.readTimeoutSeconds);
        if (Status listening = listener_->Listen(options_.serveHost, options_.servePort); !listening) {
            // On failure the server is dropped and Run skips the engine, though the temporary
            // folder is still removed.
            listener_.reset();
            g_object_unref(server_);
            server_ = nullptr;
            return Problem("cannot listen on " + options_.serveHost + ":" + std::to_string(options_.servePort) + ": " +
                           listening.error().message);
        }
        return kExitOk;
    }

    int Serve() {
        const bool v6 = options_.serveHost.find(':') != std::string::npos;
        std::fprintf(err_, "kw52-snap: serving on http://%s%s%s:%d/ with %d views\n", v6 ? "[" : "",
                     options_.serveHost.c_str(), v6 ? "]" : "", listener_->port(), engine_->views());
        std::fflush(err_);

        // The stop call only sets stopping_; from then on CheckHeaders and Admitted refuse new
        // requests with 503 while the loop below drains the engine.
        GracefulStop stop([this] {
            stopping_ = true;
            if (options_.quiet) return;
            std::fprintf(err_, "kw52-snap: stopping; requests under way: %d\n",
                         engine_->running() + engine_->finishing() + engine_->queued());
            std::fflush(err_);
        });
        // Stopped: the requests under way finish (each bounded by its
        // time-out) and their answers go out before the server closes.
        TurnMainLoopUntil([this] { return stopping_ && engine_->idle(); });
        // Called only once the engine is idle, so no capture under way loses its connection.
        listener_->Stop();
        // The last answers go out (a client that reads slowly is not waited for long).
        TurnMainLoopUntil([this] { return open_ <= 0; }, 10000);
        soup_server_disconnect(server_);
        listener_.reset();
        g_object_unref(server_);
        server_ = nullptr;
        if (!options_.quiet) std::fprintf(err_, "kw52-snap: stopped\n");
        return kExitOk;
    }

    static void OnRequestStarted(SoupServer*, SoupServerMessage* message, gpointer data) {
        auto* self = static_cast<CaptureService*>(data);
        ++self->open_;
        // Made now so that its start time is the start of the request.
        Info(message);
        // Each connection carries one request and is closed after its
        // answer: a client that goes away leaves no connection behind.
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
        // The id is fixed once the headers arrive, so even a request refused at the header stage
        // carries X-Request-Id.
        g_signal_connect(message, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer self) {
                             static_cast<CaptureService*>(self)->NameRequest(message);
                         }),
                         self);
    }

    // The request's id: the client's X-Request-Id when it is a short
    // printable text, else one of our own; echoed in the answer.
    void NameRequest(SoupServerMessage* message) {
        RequestInfo& info = Info(message);
        // Called from several places (got-headers, a refusal, the end of a request), and only the
        // first call sets the id.
        if (!info.id.empty()) return;
        const char* given =
            soup_message_headers_get_one(soup_server_message_get_request_headers(message), "X-Request-Id");
        info.id = given && RequestIdAcceptable(given) ? given : NewRequestId();
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "X-Request-Id",
                                     info.id.c_str());
    }

    static bool RequestIdAcceptable(const char* id) {
        const std::size_t length = std::strlen(id);
        // One to 128 printable ASCII characters without spaces: "abc-123" passes, "a b" does not,
        // and high bytes fail either test.
        if (length == 0 || length > 128) return false;
        for (const char* c = id; *c; ++c)
            if (*c <= ' ' || *c > '~') return false;
        return true;
    }

    std::string NewRequestId() {
        char id[32];
        // With salt 1a2b3c4d the fifth request gets "1a2b3c4d-5"; 32 bytes hold the 8 hex digits,
        // the dash and any 64-bit count.
        std::snprintf(id, sizeof id, "%08x-%lu", idSalt_, ++requestIds_);
        return id;
    }

    static void OnRequestEnded(SoupServer*, SoupServerMessage* message, gpointer data) {
        auto* self = static_cast<CaptureService*>(data);
        // Runs for finished and aborted requests alike, so open_ comes back down on either.
        --self->open_;
        RequestInfo& info = Info(message);
        // A request that ended before its headers were read still gets an id for its log line.
        if (info.id.empty()) self->NameRequest(message);
        // A request the listener timed out is logged as 408, whatever libsoup has set.
        if (self->listener_ && self->listener_->TakeSlow(message)) {
            info.status = 408;
            info.note = "the request did not arrive in time";
        }
        // Status 0 means no answer was set, because the client left first; /metrics counts these
        // under code 0.
        const int status = info.status ? info.status : static_cast<int>(soup_server_message_get_status(message));
        const double seconds = std::chrono::duration<double>(Clock::now() - info.start).count();
        ++self->answers_[status];
        if (SoupMessageBody* body = soup_server_message_get_response_body(message)) self->bytesSent_ += body->length;
        if (self->options_.quiet) return;
        char line[512];
        int used = std::snprintf(line, sizeof line, "kw52-snap: %s %s %d %.3f s", info.id.c_str(),
                                 info.pageHost.c_str(), status, seconds);
        // The queued time is added only if the first part fitted; otherwise snprintf has already
        // cut the line at 511 characters.
        if (info.queued >= 0 && used > 0 && used < int(sizeof line))
            std::snprintf(line + used, sizeof line - used, " (%.3f s queued)", info.queued);
        std::fprintf(self->err_, "%s%s%s\n", line, info.note.empty() ? "" : ": ", info.note.c_str());
        std::fflush(self->err_);
    }

    bool Admitted(SoupServerMessage* message) {
        // Answered already from its headers.
        if (soup_server_message_get_status(message) != 0) return false;
        if (stopping_) {
            Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, ServiceErrorBody("the service is stopping"));
            return false;
        }
        // Without --token-file every request is admitted.
        if (token_.empty()) return true;
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        if (BearerTokenMatches(soup_message_headers_get_one(headers, "Authorization"), token_)) return true;
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "WWW-Authenticate",
                                     "Bearer realm=\"kw52-snap\"");
        Answer(message, SOUP_STATUS_UNAUTHORIZED, ServiceErrorBody("a valid bearer token is needed"));
        return false;
    }

    static void OnHealth(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<CaptureService*>(data);
        if (!self->Admitted(message)) return;
        if (!self->warm_) {
            // The service listens before the engine is warm, so a health check gets 503 "warming"
            // rather than a refused connection.
            self->Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "{\"status\":\"warming\"}");
            return;
        }
        const std::string body =
            "{\"status\":\"ready\",\"views\":" + std::to_string(self->engine_->views()) +
            ",\"running\":" + std::to_string(self->engine_->running() + self->engine_->finishing()) +
            ",\"queued\":" + std::to_string(self->engine_->queued()) + "}";
        self->Answer(message, SOUP_STATUS_OK, body);
    }

    static void OnMetrics(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<CaptureService*>(data);
        if (!self->Admitted(message)) return;
        const std::string text = self->MetricsPage();
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        // Set directly rather than through Answer, which would label the body application/json.
        soup_server_message_set_response(message, kMetricsContentType, SOUP_MEMORY_COPY, text.data(), text.size());
    }

    std::string MetricsPage() const {
        MetricsText m;
        std::vector<MetricsText::Sample> answers;
        // Each status code becomes one labelled sample.
        for (const auto& [code, count] : answers_) answers.push_back({{{"code", std::to_string(code)}}, double(count)});
        m.Counter("kw52_snap_requests_total", "Requests answered, by HTTP status (0: the client went away first).",
                  answers);
        m.Histogram("kw52_snap_capture_seconds", "Seconds from a capture's start to its picture.", captureSeconds_);
        m.Histogram("kw52_snap_queue_seconds", "Seconds a capture waited for a free view before it started.",
                    queueSeconds_);
        // engine_ is null before warm-up and after Serve, and then every engine figure reads 0.
        const int busy = engine_ ? engine_->running() : 0, views = engine_ ? engine_->views() : 0;
        m.Gauge("kw52_snap_queue_length", "Requests waiting for a view.",
                {{{}, double(engine_ ? engine_->queued() : 0)}});
        m.Gauge("kw52_snap_views", "Views by state.",
                {{{{"state", "busy"}}, double(busy)}, {{{"state", "idle"}}, double(views - busy)}});
        m.Counter("kw52_snap_web_process_restarts_total", "Web processes that ended and were started anew.",
                  {{{}, double(engine_ ? engine_->webProcessEnds() : 0)}});
        m.Counter("kw52_snap_refused_addresses_total", "Connections of pages the address policy refused.",
                  {{{}, double(refusedAddresses_)}});
        m.Counter("kw52_snap_refused_connections_total", "Client connections refused past --max-connections.",
                  {{{}, double(listener_ ? listener_->refused() : 0)}});
        m.Gauge("kw52_snap_open_connections", "Client connections open now.",
                {{{}, double(listener_ ? listener_->open() : 0)}});
        m.Counter("kw52_snap_sent_bytes_total", "Bytes of the answers' bodies sent.", {{{}, double(bytesSent_)}});
        return m.text();
    }

    static void OnOther(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<CaptureService*>(data);
        if (!self->Admitted(message)) return;
        // Admitted checks the token first, so an unknown path asked for without a token gets 401,
        // not 404.
        self->Answer(message, SOUP_STATUS_NOT_FOUND, ServiceErrorBody(std::string("no ") + path + " here"));
    }

    // What the headers of a request say is judged before its body is read:
    // the token and the length, and for POST /capture the method and the type.
    static void OnCaptureHeaders(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        static_cast<CaptureService*>(data)->CheckHeaders(message, true);
    }
    static void OnOtherHeaders(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        static_cast<CaptureService*>(data)->CheckHeaders(message, false);
    }

    void CheckHeaders(SoupServerMessage* message, bool capture) {
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        SoupMessageHeaders* answer = soup_server_message_get_response_headers(message);
        const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
        const goffset length = soup_message_headers_get_content_length(headers);
        // A body is announced when the request is chunked or has a positive Content-Length.
        const bool body = encoding == SOUP_ENCODING_CHUNKED || (encoding == SOUP_ENCODING_CONTENT_LENGTH && length > 0);
        // Refused before the body is read: when there is one, the answer is
        // written here and the connection shut, the body never read.
        const auto refuse = [&](int status, const char* reason, const std::string& why, const std::string& extra = "") {
            RequestInfo& info = Info(message);
            if (info.id.empty()) NameRequest(message);
            info.status = status;
            info.note = why;
            // With no body to skip, the answer goes out through libsoup as usual.
            if (!body) return Answer(message, status, ServiceErrorBody(why));
            // The status is set on the message as well, so the main handler (Capture or Admitted)
            // sees it and does nothing more.
            soup_server_message_set_status(message, status, nullptr);
            // AnswerAndClose writes raw headers, so headers already set on the message, such as
            // WWW-Authenticate or Allow, are passed again in extra.
            if (GSocket* socket = listener_->SocketOf(message))
                AnswerAndClose(socket, status, reason, ServiceErrorBody(why),
                               extra + "X-Request-Id: " + info.id + "\r\n");
        };
        if (stopping_) return refuse(503, "Service Unavailable", "the service is stopping");
        if (!token_.empty() && !BearerTokenMatches(soup_message_headers_get_one(headers, "Authorization"), token_)) {
            soup_message_headers_replace(answer, "WWW-Authenticate", "Bearer realm=\"kw52-snap\"");
            return refuse(401, "Unauthorized", "a valid bearer token is needed",
                          "WWW-Authenticate: Bearer realm=\"kw52-snap\"\r\n");
        }
        if (!capture) {
            // The other paths take no body: one past the limit is not read.
            if (encoding == SOUP_ENCODING_CHUNKED || length > kMaxBodyBytes)
                return refuse(413, "Request Entity Too Large", "the body is too large");
            return;
        }
        if (std::strcmp(soup_server_message_get_method(message), "POST") != 0) {
            soup_message_headers_replace(answer, "Allow", "POST");
            return refuse(405, "Method Not Allowed", "POST a JSON body to /capture", "Allow: POST\r\n");
        }
        // A page the operator visits can POST text/plain here without asking
        // first (no CORS preflight); application/json it cannot.
        const char* type = soup_message_headers_get_content_type(headers, nullptr);
        // The type comes without its parameters and is compared without regard to case, so
        // "Application/JSON; charset=utf-8" passes.
        if (!type || g_ascii_strcasecmp(type, "application/json") != 0)
            return refuse(415, "Unsupported Media Type", "the body must be application/json");
        // A capture request is a small JSON object its client knows the
        // length of: a chunked body is refused rather than read to a limit.
        if (encoding == SOUP_ENCODING_CHUNKED) return refuse(411, "Length Required", "the body needs a Content-Length");
        // The length is judged here from the header and again in Capture from the body itself.
        if (encoding == SOUP_ENCODING_CONTENT_LENGTH && length > kMaxBodyBytes)
            return refuse(413, "Request Entity Too Large", "the body is too large");
    }

    static void OnCapture(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        static_cast<CaptureService*>(data)->Capture(message);
    }

    void Capture(SoupServerMessage* message) {
        // Answered already from its headers.
        if (soup_server_message_get_status(message) != 0) return;
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        // The body's real size is checked again for a body that reached here anyway.
        if (body->length > kMaxBodyBytes) {
            Answer(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, ServiceErrorBody("the body is too large"));
            return;
        }
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // The body is copied together with its size, so a NUL inside it does not cut it short, and
        // a null pointer for an empty body becomes "".
        auto request = ParseServiceRequest(std::string(text ? text : "", size), defaults_, options_.scale,
                                           RequestLimits{options_.maxTimeoutSeconds, options_.maxDelaySeconds});
        g_bytes_unref(bytes);
        if (!request) {
            Answer(message, SOUP_STATUS_BAD_REQUEST, ServiceErrorBody(request.error().message));
            return;
        }
        Info(message).pageHost = HostOf(request.value().uri);
        // Full only when the queue has reached --queue and running() is at least the number of
        // views.
        if (engine_->queued() >= options_.queue && engine_->running() >= engine_->views()) {
            // Full: the client is told when a view is likely to be free.
            const double wait = averageSeconds_ * (engine_->queued() + 1) / engine_->views();
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After",
                                         std::to_string(std::max(1, int(std::ceil(wait)))).c_str());
            Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, ServiceErrorBody("too many requests are waiting"));
            return;
        }

        auto pending = std::make_shared<Pending>();
        // The signal and watch callbacks hold only a raw pointer, so they use self to take a
        // strong reference while they run.
        pending->self = pending;
        pending->engine = engine_;
        // The reference is held until Finished has answered the message.
        pending->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
        pending->format = request.value().format;
        pending->address = request.value().address;
        // Files are numbered by request in the temporary folder: the seventh is folder/7 with the
        // format's extension, and its baseline is that name plus ".baseline".
        pending->path = folder_ + "/" + std::to_string(++requests_) + ExtensionFor(pending->format);
        if (!request.value().baseline.empty()) {
            pending->baselinePath = pending->path + ".baseline";
            if (!g_file_set_contents(pending->baselinePath.c_str(), request.value().baseline.data(),
                                     gssize(request.value().baseline.size()), nullptr)) {
                // Nothing is submitted and the message is not paused yet, so libsoup sends this
                // answer at once.
                Answer(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, ServiceErrorBody("cannot keep the baseline"));
                return;
            }
        }
        // Paused so that libsoup sends nothing until Finished has set the answer and unpauses it.
        soup_server_message_pause(message);
        // A client that goes away takes its capture with it.
        pending->disconnected =
            g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                 const std::shared_ptr<Pending> pending = static_cast<Pending*>(data)->self.lock();
                                 if (!pending) return;
                                 pending->gone = true;
                                 // Cancel may call Finished at once for a queued job, which is why
                                 // the pending was locked first.
                                 pending->engine->Cancel(pending->id);
                             }),
                             pending.get());
        // libsoup reads nothing from a paused request's connection, so it
        // would not see the client close it: the connection is watched here.
        if (GSocket* socket = listener_->SocketOf(message)) {
            pending->hangUpWatch = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
            g_source_set_callback(pending->hangUpWatch, G_SOURCE_FUNC(&CaptureService::OnClientReadable), pending.get(),
                                  nullptr);
            g_source_attach(pending->hangUpWatch, nullptr);
        }
        CaptureJob job{request.value().address, request.value().uri, pending->path, request.value().options};
        CaptureEngine::JobCalls calls;
        // The lambda's copy of the shared pointer keeps the pending alive for as long as the
        // engine holds the done call.
        calls.done = [this, pending](const JobResult& result, const JobFacts& facts) {
            Finished(*pending, result, facts);
        };
        pending->id = engine_->Submit(std::move(job), std::move(calls));
    }

    static std::string HostOf(const std::string& uri) {
        OwnedUri parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
        const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
        // An address that does not parse, or that has no host, is logged as "-".
        return host && *host ? host : "-";
    }

    // The client's side of a paused request's connection has something to
    // read: the end of the connection (the client went away), or more
    // requests sent ahead, which say nothing either way.
    static gboolean OnClientReadable(GSocket* socket, GIOCondition, gpointer data) {
        // Held while it runs: Cancel may end the request's last other reference.
        const std::shared_ptr<Pending> pending = static_cast<Pending*>(data)->self.lock();
        if (!pending) return G_SOURCE_REMOVE;
        char byte;
        // Peeks at one byte without taking it, so requests sent ahead stay in place for libsoup.
        const gssize got = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // EAGAIN means nothing is there to read yet and EINTR means the call was interrupted; both
        // mean keep watching.
        const bool waiting = got < 0 && (errno == EAGAIN || errno == EINTR);
        // 0 bytes is the client's orderly close, and any other error counts as the client having
        // gone.
        if (got == 0 || (got < 0 && !waiting)) {
            pending->gone = true;
            pending->engine->Cancel(pending->id);
        }
        // Finished (called by Cancel for a queued job) has destroyed the watch.
        if (!pending->hangUpWatch) return G_SOURCE_REMOVE;
        // When bytes were sent ahead (got > 0) the watch ends, since the peeked data stays and
        // would fire it again at once.
        if (waiting) return G_SOURCE_CONTINUE;
        g_source_unref(pending->hangUpWatch);
        pending->hangUpWatch = nullptr;
        return G_SOURCE_REMOVE;
    }

    void Finished(Pending& pending, const JobResult& result, const JobFacts& facts) {
        // The disconnect handler and the watch are removed first, so neither can reach this
        // pending once it has been answered.
        g_signal_handler_disconnect(pending.message, pending.disconnected);
        if (pending.hangUpWatch) {
            g_source_destroy(pending.hangUpWatch);
            g_source_unref(pending.hangUpWatch);
            pending.hangUpWatch = nullptr;
        }
        if (result.ok()) {
            // An exponential average that gives the newest capture a weight of 0.2: from 2 s, a 7
            // s capture gives 0.8×2 + 0.2×7 = 3 s.
            averageSeconds_ = 0.8 * averageSeconds_ + 0.2 * facts.seconds;
            captureSeconds_.Observe(facts.seconds);
        }
        // Connections refused while the page loaded, plus one when the job itself ended refused.
        refusedAddresses_ += facts.refused + (!result.ok() && result.error().kind == ErrorKind::Refused ? 1 : 0);
        RequestInfo& info = Info(pending.message);
        if (facts.seconds > 0) {
            // It ran: how long it waited for a view tells a saturated
            // service (requests queue) from slow pages (captures take long).
            info.queued = facts.queuedSeconds;
            queueSeconds_.Observe(facts.queuedSeconds);
        }
        if (pending.gone) {
            // Still answered: libsoup then finds the connection closed and
            // lets the request go.
            info.note = "client went away";
            // The client left, so 503 with "cancelled" is set only so that libsoup can finish the
            // message.
            Answer(pending.message, SOUP_STATUS_SERVICE_UNAVAILABLE, ServiceErrorBody("cancelled"));
        } else if (!result.ok()) {
            info.note = result.error().message;
            Answer(pending.message, ServiceStatusFor(result.error().kind), ServiceErrorBody(result.error().message));
        } else {
            SendPicture(pending, result.value(), facts);
        }
        // Unpaused only after the answer is set, so libsoup sends it whole.
        soup_server_message_unpause(pending.message);
        // The picture is unlinked here; SendPicture's mapped bytes stay readable after the unlink.
        g_unlink(pending.path.c_str());
        if (!pending.baselinePath.empty()) g_unlink(pending.baselinePath.c_str());
        // Drops the reference taken in Capture, and a null message marks the request as answered.
        g_object_unref(pending.message);
        pending.message = nullptr;
    }

    void SendPicture(Pending& pending, const PageWritten& page, const JobFacts& facts) {
        GError* error = nullptr;
        // The GBytes from the mapping keep it alive after the GMappedFile's own reference is
        // dropped below.
        GMappedFile* mapped = g_mapped_file_new(page.path.c_str(), FALSE, &error);
        if (!mapped) {
            Answer(pending.message, SOUP_STATUS_INTERNAL_SERVER_ERROR,
                   ServiceErrorBody(std::string("cannot read the picture: ") + error->message));
            g_error_free(error);
            return;
        }
        GBytes* bytes = g_mapped_file_get_bytes(mapped);
        g_mapped_file_unref(mapped);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(pending.message);
        soup_message_headers_replace(headers, "Content-Type", MimeType(pending.format));
        soup_message_headers_replace(headers, "X-Picture-Width", std::to_string(page.width).c_str());
        soup_message_headers_replace(headers, "X-Picture-Height", std::to_string(page.height).c_str());
        if (facts.httpStatus > 0)
            soup_message_headers_replace(headers, "X-Page-Status", std::to_string(facts.httpStatus).c_str());
        if (!page.wentOnTo.empty()) soup_message_headers_replace(headers, "X-Went-On-To", page.wentOnTo.c_str());
        // What the address policy kept out of the picture.
        soup_message_headers_replace(headers, "X-Refused-Connections", std::to_string(facts.refused).c_str());
        if (!pending.baselinePath.empty())
            soup_message_headers_replace(headers, "X-Comparison",
                                         ServiceComparison(pending.baselinePath, page.path, options_).c_str());
        soup_server_message_set_status(pending.message, SOUP_STATUS_OK, nullptr);
        soup_message_body_append_bytes(soup_server_message_get_response_body(pending.message), bytes);
        g_bytes_unref(bytes);
        // For the log line, as in "1280x4000, 2 refused".
        Info(pending.message).note = std::to_string(page.width) + "x" + std::to_string(page.height) +
                                     (facts.refused ? ", " + std::to_string(facts.refused) + " refused" : "");
    }

    void Answer(SoupServerMessage* message, int status, const std::string& json) {
        soup_server_message_set_status(message, status, nullptr);
        // The body is copied, so json may be a temporary.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, json.data(), json.size());
        // Refusals are told in the log line too.
        if (status >= 400 && Info(message).note.empty()) {
            const auto parsed = nlohmann::json::parse(json, nullptr, false);
            if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
                Info(message).note = parsed["error"].get<std::string>();
        }
    }

    // The GError's text has already been copied into message, so it can be freed before printing.
    int Problem(const std::string& message, GError* error = nullptr) {
        if (error) g_error_free(error);
        std::fprintf(err_, "kw52-snap: %s\n", message.c_str());
        return kExitFailed;
    }

    const SnapOptions& options_;
    std::FILE* err_;
    const PageOptions defaults_;
    std::string token_;
    std::string folder_;
    CaptureEngine* engine_ = nullptr;
    SoupServer* server_ = nullptr;
    std::unique_ptr<ServiceListener> listener_;
    unsigned long requests_ = 0;
    int open_ = 0;               // requests begun and not yet answered
    double averageSeconds_ = 2;  // of a capture, for Retry-After
    bool stopping_ = false;
    bool warm_ = false;
    // Request ids: a number of this process, after a random part that
    // tells this run's apart from another's.
    const guint32 idSalt_ = g_random_int();
    unsigned long requestIds_ = 0;
    // For /metrics.
    std::map<int, unsigned long long> answers_;
    // Bucket bounds in seconds.
    MetricHistogram captureSeconds_{{0.25, 0.5, 1, 2, 5, 10, 30, 60, 120, 300}};
    MetricHistogram queueSeconds_{{0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60}};
    unsigned long long refusedAddresses_ = 0;
    unsigned long long bytesSent_ = 0;
};

}  // namespace

// The service lives on this stack frame for the whole run.
int RunService(const SnapOptions& options, std::FILE* err) { return CaptureService(options, err).Run(); }

}  // namespace kw52
