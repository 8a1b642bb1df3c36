// A module of the engine's web processes: it adds the headers a view gave
// its page (page_headers_message.h) to the requests the page sends to its
// own host. Requests to other hosts go without them, redirects included,
// and so do plain-http requests of a page that came over https.
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit-web-extension.h>

#include "web_extension/headers_rule.h"
#include "web_extension/page_headers_message.h"

namespace {

struct PageHeaders {
    std::string scheme, host;
    std::vector<std::pair<std::string, std::string>> headers;
};

constexpr const char* kKey = "kw52-page-headers";

PageHeaders* HeadersOf(WebKitWebPage* page) {
    return static_cast<PageHeaders*>(g_object_get_data(G_OBJECT(page), kKey));
}

gboolean OnMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kw52::kPageHeadersMessage) != 0) return FALSE;
    auto* headers = new PageHeaders;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kw52::kPageHeadersType))) {
        const char* scheme = nullptr;
        const char* host = nullptr;
        GVariantIter* list = nullptr;
        g_variant_get(parameters, "(&s&sa(ss))", &scheme, &host, &list);
        headers->scheme = scheme;
        headers->host = host;
        const char* name = nullptr;
        const char* value = nullptr;
        while (g_variant_iter_next(list, "(&s&s)", &name, &value)) headers->headers.emplace_back(name, value);
        g_variant_iter_free(list);
    }
    g_object_set_data_full(G_OBJECT(page), kKey, headers,
                           [](gpointer data) { delete static_cast<PageHeaders*>(data); });
    // The view waits for this before it loads the page.
    webkit_user_message_send_reply(message, webkit_user_message_new(kw52::kPageHeadersMessage, nullptr));
    return TRUE;
}

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirectedResponse,
                       gpointer) {
    const PageHeaders* headers = HeadersOf(page);
    if (!headers || headers->headers.empty()) return FALSE;
    SoupMessageHeaders* sent = webkit_uri_request_get_http_headers(request);
    if (!sent) return FALSE;
    const bool ownHost = kw52::HeadersGoTo(webkit_uri_request_get_uri(request), headers->scheme, headers->host);
    // A redirect's request starts as a copy of the one redirected, with the
    // headers added to it: they are taken off before it goes on, and added
    // again only for the page's own host.
    if (ownHost || redirectedResponse)
        for (const auto& [name, value] : headers->headers) soup_message_headers_remove(sent, name.c_str());
    if (ownHost)
        for (const auto& [name, value] : headers->headers)
            soup_message_headers_append(sent, name.c_str(), value.c_str());
    return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnMessage), nullptr);
    g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
