#include "snap/capture_service.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/capture_engine.h"
#include "platform/main_loop.h"
#include "snap/graceful_stop.h"
#include "snap/service_comparison.h"
#include "snap/service_request.h"

namespace kw52 {

namespace {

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
    return "application/octet-stream";
}


// The token of --token-file: its first line, without surrounding blanks.
Result<std::string> ReadToken(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return Fail(ErrorKind::BadInput, "cannot read the token from " + path + ": " + std::strerror(errno));
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) return Fail(ErrorKind::BadInput, path + " holds no token");
    return line.substr(first, last - first + 1);
}

class CaptureService {
public:
    CaptureService(const SnapOptions& options, std::FILE* err)
        : options_(options), err_(err), defaults_(PageOptionsOf(options)) {}

    int Run() {
        if (!options_.tokenFile.empty()) {
            auto token = ReadToken(options_.tokenFile);
            if (!token) return Problem(token.error().message);
            token_ = token.value();
        }
        GError* error = nullptr;
        gchar* folder = g_dir_make_tmp("kw52-serve-XXXXXX", &error);
        if (!folder) return Problem(std::string("cannot make a temporary folder: ") + error->message, error);
        folder_ = folder;
        g_free(folder);

        EngineSettings settings;
        settings.views = options_.jobs;
        settings.maxMemoryMb = options_.maxMemoryMb;
        int status = 0;
        {
            CaptureEngine engine(settings);
            engine_ = &engine;
            engine.Warm();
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
        gulong disconnected = 0;
        GSource* hangUpWatch = nullptr;
        CaptureEngine::JobId id = 0;
        ImageFormat format = ImageFormat::Png;
        std::string address, path;
        std::string baselinePath;  // the request's "baseline", "" when none
        bool gone = false;  // the client went away
    };

    int Serve() {
        server_ = soup_server_new("server-header", "kw52-snap ", nullptr);
        soup_server_add_handler(server_, "/capture", &CaptureService::OnCapture, this, nullptr);
        soup_server_add_handler(server_, "/health", &CaptureService::OnHealth, this, nullptr);
        soup_server_add_handler(server_, nullptr, &CaptureService::OnOther, this, nullptr);
        g_signal_connect(server_, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage*, gpointer self) {
                             ++static_cast<CaptureService*>(self)->open_;
                         }),
                         this);
        for (const char* ended : {"request-finished", "request-aborted"})
            g_signal_connect(server_, ended, G_CALLBACK(+[](SoupServer*, SoupServerMessage*, gpointer self) {
                                 --static_cast<CaptureService*>(self)->open_;
                             }),
                             this);
        GError* error = nullptr;
        GInetAddress* host = g_inet_address_new_from_string(options_.serveHost.c_str());
        GSocketAddress* address = g_inet_socket_address_new(host, options_.servePort);
        g_object_unref(host);
        const bool listening = soup_server_listen(server_, address, SoupServerListenOptions(0), &error);
        g_object_unref(address);
        if (!listening) {
            const int status = Problem("cannot listen on " + options_.serveHost + ":" +
                                           std::to_string(options_.servePort) + ": " + error->message,
                                       error);
            g_object_unref(server_);
            return status;
        }
        GSList* uris = soup_server_get_uris(server_);
        char* uri = uris ? g_uri_to_string(static_cast<GUri*>(uris->data)) : g_strdup("?");
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        std::fprintf(err_, "kw52-snap: serving on %s with %d views\n", uri, engine_->views());
        std::fflush(err_);
        g_free(uri);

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
        // The last answers go out (a client that reads slowly is not waited for long).
        TurnMainLoopUntil([this] { return open_ <= 0; }, 10000);
        soup_server_disconnect(server_);
        g_object_unref(server_);
        server_ = nullptr;
        if (!options_.quiet) std::fprintf(err_, "kw52-snap: stopped\n");
        return kExitOk;
    }

    bool Admitted(SoupServerMessage* message) {
        if (stopping_) {
            Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, ServiceErrorBody("the service is stopping"));
            return false;
        }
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
        const std::string body = "{\"status\":\"ready\",\"views\":" + std::to_string(self->engine_->views()) +
                                 ",\"running\":" + std::to_string(self->engine_->running() + self->engine_->finishing()) +
                                 ",\"queued\":" + std::to_string(self->engine_->queued()) + "}";
        self->Answer(message, SOUP_STATUS_OK, body);
    }

    static void OnOther(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<CaptureService*>(data);
        if (!self->Admitted(message)) return;
        self->Answer(message, SOUP_STATUS_NOT_FOUND, ServiceErrorBody(std::string("no ") + path + " here"));
    }

    static void OnCapture(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        static_cast<CaptureService*>(data)->Capture(message);
    }

    void Capture(SoupServerMessage* message) {
        if (!Admitted(message)) return;
        if (std::strcmp(soup_server_message_get_method(message), "POST") != 0) {
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "POST");
            Answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, ServiceErrorBody("POST a JSON body to /capture"));
            return;
        }
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        if (body->length > kMaxBodyBytes) {
            Answer(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, ServiceErrorBody("the body is too large"));
            return;
        }
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto request = ParseServiceRequest(std::string(text ? text : "", size), defaults_, options_.scale);
        g_bytes_unref(bytes);
        if (!request) {
            Answer(message, SOUP_STATUS_BAD_REQUEST, ServiceErrorBody(request.error().message));
            return;
        }
        if (engine_->queued() >= options_.queue && engine_->running() >= engine_->views()) {
            // Full: the client is told when a view is likely to be free.
            const double wait = averageSeconds_ * (engine_->queued() + 1) / engine_->views();
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After",
                                         std::to_string(std::max(1, int(std::ceil(wait)))).c_str());
            Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, ServiceErrorBody("too many requests are waiting"));
            return;
        }

        auto pending = std::make_shared<Pending>();
        pending->engine = engine_;
        pending->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
        pending->format = request.value().format;
        pending->address = request.value().address;
        pending->path = folder_ + "/" + std::to_string(++requests_) + ExtensionFor(pending->format);
        if (!request.value().baseline.empty()) {
            pending->baselinePath = pending->path + ".baseline";
            if (!g_file_set_contents(pending->baselinePath.c_str(), request.value().baseline.data(),
                                     gssize(request.value().baseline.size()), nullptr)) {
                Answer(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, ServiceErrorBody("cannot keep the baseline"));
                return;
            }
        }
        soup_server_message_pause(message);
        // A client that goes away takes its capture with it.
        pending->disconnected =
            g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                 auto* pending = static_cast<Pending*>(data);
                                 pending->gone = true;
                                 pending->engine->Cancel(pending->id);
                             }),
                             pending.get());
        // libsoup reads nothing from a paused request's connection, so it
        // would not see the client close it: the connection is watched here.
        if (GSocket* socket = soup_server_message_get_socket(message)) {
            pending->hangUpWatch = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
            g_source_set_callback(pending->hangUpWatch, G_SOURCE_FUNC(&CaptureService::OnClientReadable),
                                  pending.get(), nullptr);
            g_source_attach(pending->hangUpWatch, nullptr);
        }
        CaptureJob job{request.value().address, request.value().uri, pending->path, request.value().options};
        CaptureEngine::JobCalls calls;
        calls.done = [this, pending](const JobResult& result, const JobFacts& facts) {
            Finished(*pending, result, facts);
        };
        pending->id = engine_->Submit(std::move(job), std::move(calls));
    }

    // The client's side of a paused request's connection has something to
    // read: the end of the connection (the client went away), or more
    // requests sent ahead, which say nothing either way.
    static gboolean OnClientReadable(GSocket* socket, GIOCondition, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        char byte;
        const gssize got = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            pending->gone = true;
            pending->engine->Cancel(pending->id);
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        g_source_unref(pending->hangUpWatch);
        pending->hangUpWatch = nullptr;
        return G_SOURCE_REMOVE;
    }

    void Finished(Pending& pending, const JobResult& result, const JobFacts& facts) {
        g_signal_handler_disconnect(pending.message, pending.disconnected);
        if (pending.hangUpWatch) {
            g_source_destroy(pending.hangUpWatch);
            g_source_unref(pending.hangUpWatch);
            pending.hangUpWatch = nullptr;
        }
        if (result.ok()) averageSeconds_ = 0.8 * averageSeconds_ + 0.2 * facts.seconds;
        if (pending.gone) {
            // Still answered: libsoup then finds the connection closed and
            // lets the request go.
            Log(pending.address, "client went away");
            Answer(pending.message, SOUP_STATUS_SERVICE_UNAVAILABLE, ServiceErrorBody("cancelled"));
        } else if (!result.ok()) {
            Log(pending.address, result.error().message);
            Answer(pending.message, ServiceStatusFor(result.error().kind), ServiceErrorBody(result.error().message));
        } else {
            SendPicture(pending, result.value(), facts);
        }
        soup_server_message_unpause(pending.message);
        g_unlink(pending.path.c_str());
        if (!pending.baselinePath.empty()) g_unlink(pending.baselinePath.c_str());
        g_object_unref(pending.message);
        pending.message = nullptr;
    }

    void SendPicture(Pending& pending, const PageWritten& page, const JobFacts& facts) {
        GError* error = nullptr;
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
        if (!pending.baselinePath.empty())
            soup_message_headers_replace(headers, "X-Comparison",
                                         ServiceComparison(pending.baselinePath, page.path, options_).c_str());
        soup_server_message_set_status(pending.message, SOUP_STATUS_OK, nullptr);
        soup_message_body_append_bytes(soup_server_message_get_response_body(pending.message), bytes);
        g_bytes_unref(bytes);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", facts.seconds);
        Log(pending.address, std::to_string(page.width) + "x" + std::to_string(page.height) + "  " + seconds);
    }

    void Answer(SoupServerMessage* message, int status, const std::string& json) {
        soup_server_message_set_status(message, status, nullptr);
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, json.data(), json.size());
    }

    void Log(const std::string& address, const std::string& what) {
        if (options_.quiet) return;
        std::fprintf(err_, "kw52-snap: %s: %s\n", address.c_str(), what.c_str());
        std::fflush(err_);
    }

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
    unsigned long requests_ = 0;
    int open_ = 0;              // requests begun and not yet answered
    double averageSeconds_ = 2;  // of a capture, for Retry-After
    bool stopping_ = false;
};

}  // namespace

int RunService(const SnapOptions& options, std::FILE* err) { return CaptureService(options, err).Run(); }

}  // namespace kw52
