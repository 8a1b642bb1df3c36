/*
 * Follows an address's redirects one hop at a time with libsoup, never letting the session follow
 * them itself, to find the first target outside http: and https:, and words the error for it. Each
 * hop sends a GET, closes any body, reads Location only on a redirection status and resolves it
 * against the message's address; the walk stops on no next address, a non-web current address, a
 * found target, or ten hops.
 */
#include "engine/redirect_check.h"

#include <libsoup/soup.h>

#include "platform/owned.h"

namespace kw52 {

std::optional<std::string> NonWebRedirectTarget(const std::string& uri, int timeoutMs, const std::string& proxyUri) {
    // The session timeout is in whole seconds: 1500 ms gives 1 s, and 500 ms gives 1 s rather than
    // 0.
    Owned<SoupSession> session(soup_session_new_with_options("timeout", std::max(1, timeoutMs / 1000), nullptr));
    if (!proxyUri.empty()) {
        // An empty list of hosts to bypass, so every host is reached through the proxy.
        const char* const direct[] = {nullptr};
        Owned<GProxyResolver> resolver(g_simple_proxy_resolver_new(proxyUri.c_str(), const_cast<char**>(direct)));
        soup_session_set_proxy_resolver(session.get(), resolver.get());
    }
    std::string current = uri;
    std::optional<std::string> outside;
    for (int hop = 0; hop < 10 && !outside; ++hop) {
        if (g_ascii_strncasecmp(current.c_str(), "http:", 5) != 0 &&
            g_ascii_strncasecmp(current.c_str(), "https:", 6) != 0)
            break;
        Owned<SoupMessage> message(soup_message_new("GET", current.c_str()));
        if (!message) break;
        // Without this flag the session would follow the redirect, and this hop's status and
        // Location would be lost.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        if (Owned<GInputStream> body{soup_session_send(session.get(), message.get(), nullptr, nullptr)})
            g_input_stream_close(body.get(), nullptr, nullptr);
        const guint status = soup_message_get_status(message.get());
        const char* location =
            SOUP_STATUS_IS_REDIRECTION(status)
                ? soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location")
                : nullptr;
        std::string next;
        if (location) {
            OwnedUri resolved(
                g_uri_parse_relative(soup_message_get_uri(message.get()), location, G_URI_FLAGS_NONE, nullptr));
            if (resolved) next = OwnedText(g_uri_to_string(resolved.get())).get();
        }
        if (next.empty()) break;
        // Setting `outside` ends the loop through its condition, so the non-web address is never
        // requested.
        if (g_ascii_strncasecmp(next.c_str(), "http:", 5) != 0 && g_ascii_strncasecmp(next.c_str(), "https:", 6) != 0)
            outside = next;
        current = next;
    }
    return outside;
}

std::string NonWebRedirectError(const std::string& target) {
    if (g_ascii_strncasecmp(target.c_str(), "file:", 5) == 0)
        return "the server redirected to a local file (" + target + "), which is not loaded";
    // A data: address may be long and carries the whole page: its scheme says enough.
    const auto colon = target.find(':');
    // For "data:text/html,..." this keeps "data:"; with no colon, npos + 1 wraps to 0 and the
    // scheme is empty.
    return "the server redirected to a " + target.substr(0, colon + 1) + " address, which is not loaded";
}

}  // namespace kw52
