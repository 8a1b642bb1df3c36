/*
 * Follows a URI's redirects one hop at a time with a libsoup session that is told not to follow
 * them itself, reading each hop's status and Location. It stops at the first file: target, at any
 * address that is not http or https, at a response without a usable Location, or after ten hops.
 */
#include "snap/redirect_check.h"

#include <libsoup/soup.h>

namespace kw52 {

std::optional<std::string> LocalRedirectTarget(const std::string& uri, int timeoutMs) {
    // The session timeout is in whole seconds: 5000 ms gives 5, and 500 ms is raised to the
    // minimum of 1.
    SoupSession* session = soup_session_new_with_options("timeout", std::max(1, timeoutMs / 1000), nullptr);
    std::string current = uri;
    std::optional<std::string> local;
    for (int hop = 0; hop < 10 && !local; ++hop) {
        if (g_ascii_strncasecmp(current.c_str(), "http:", 5) != 0 && g_ascii_strncasecmp(current.c_str(), "https:", 6) != 0)
            break;
        SoupMessage* message = soup_message_new("GET", current.c_str());
        if (!message) break;
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        GInputStream* body = soup_session_send(session, message, nullptr, nullptr);
        if (body) {
            g_input_stream_close(body, nullptr, nullptr);
            g_object_unref(body);
        }
        const guint status = soup_message_get_status(message);
        const char* location = SOUP_STATUS_IS_REDIRECTION(status)
            ? soup_message_headers_get_one(soup_message_get_response_headers(message), "Location")
            : nullptr;
        std::string next;
        if (location) {
            // A relative Location is resolved against the URI of the hop that sent it, so it keeps
            // that hop's scheme and host.
            GUri* resolved = g_uri_parse_relative(soup_message_get_uri(message), location, G_URI_FLAGS_NONE, nullptr);
            if (resolved) {
                char* text = g_uri_to_string(resolved);
                next = text;
                g_free(text);
                g_uri_unref(resolved);
            }
        }
        g_object_unref(message);
        if (next.empty()) break;
        if (g_ascii_strncasecmp(next.c_str(), "file:", 5) == 0) local = next;
        current = next;
    }
    g_object_unref(session);
    return local;
}

}  // namespace kw52
