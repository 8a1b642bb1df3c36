/*
 * Serves a callback's text over HTTP through libsoup. Listen creates the server, installs one
 * handler for every path and binds the address, and the handler calls the callback afresh for each
 * request for /metrics. The handler gets this object as its data, so the object must outlive the
 * server; the destructor disconnects the server and releases it.
 */
#include "snap/metrics_server.h"

#include <cstring>

#include <libsoup/soup.h>

#include "snap/metrics.h"

namespace kw52 {

MetricsServer::MetricsServer(std::function<std::string()> text) : text_(std::move(text)) {}

MetricsServer::~MetricsServer() {
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

Status MetricsServer::Listen(const std::string& host, int port) {
    // A server header that ends in a space has libsoup append its own product token.
    server_ = soup_server_new("server-header", "kw52-snap ", nullptr);
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            auto* self = static_cast<MetricsServer*>(data);
            // Each answer closes its connection: a kept-alive one that the
            // scraper closes would stay open here for good.
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
            const char* method = soup_server_message_get_method(message);
            if (std::strcmp(path, "/metrics") != 0 ||
                (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)) {
                soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
                return;
            }
            const std::string text = self->text_();
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
            // The body is copied because text goes out of scope when the handler returns.
            soup_server_message_set_response(message, kMetricsContentType, SOUP_MEMORY_COPY, text.data(),
                                             text.size());
        },
        this, nullptr);
    GError* error = nullptr;
    GInetAddress* inet = g_inet_address_new_from_string(host.c_str());
    // An unparsable host leaves the server created but not listening; the destructor still frees
    // it.
    if (!inet) return Fail(ErrorKind::BadInput, "cannot listen on " + host + ": not an IP address");
    GSocketAddress* address = g_inet_socket_address_new(inet, static_cast<guint16>(port));
    g_object_unref(inet);
    const bool listening = soup_server_listen(server_, address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    if (!listening) {
        const std::string why = error->message;
        g_error_free(error);
        return Fail(ErrorKind::CannotWrite, "cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
    }
    return Done{};
}

}  // namespace kw52
