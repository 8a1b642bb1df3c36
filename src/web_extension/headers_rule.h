// Which requests of a page carry the extra headers its view gave it: those
// to the page's own host, and never over plain http when the page came over
// https. Shared by the web-process module and its tests.
#pragma once

#include <glib.h>

#include <string>

namespace kw52 {

inline bool HeadersGoTo(const char* uri, const std::string& pageScheme, const std::string& pageHost) {
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!parsed) return false;
    const char* host = g_uri_get_host(parsed);
    const char* scheme = g_uri_get_scheme(parsed);
    const bool downgrade = g_ascii_strcasecmp(pageScheme.c_str(), "https") == 0 &&
                           g_ascii_strcasecmp(scheme ? scheme : "", "https") != 0;
    const bool own = host && !pageHost.empty() && g_ascii_strcasecmp(host, pageHost.c_str()) == 0 && !downgrade;
    g_uri_unref(parsed);
    return own;
}

}  // namespace kw52
