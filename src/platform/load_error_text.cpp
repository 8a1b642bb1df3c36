/*
 * Turns a failed load's GError, given as domain name, code and message, into a short Chinese
 * reason, and wraps such a reason with its address in a plain HTML page. LoadErrorText compares
 * the domain string with the names of GLib's resolver and I/O error quarks and the engine's policy
 * and network error quarks; a domain or code it does not match falls through to a general sentence
 * that keeps the engine's message.
 */
#include "platform/load_error_text.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace kw52 {

std::string LoadErrorText(const std::string& domain, int code, const std::string& message) {
    // Any resolver error gets this reason, whatever its code.
    if (domain == g_quark_to_string(G_RESOLVER_ERROR)) return "找不到服务器 (无法解析网址中的主机名)";
    if (domain == g_quark_to_string(G_IO_ERROR)) {
        switch (code) {
            case G_IO_ERROR_CONNECTION_REFUSED: return "服务器拒绝连接";
            case G_IO_ERROR_TIMED_OUT: return "连接服务器超时";
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return "无法连接到服务器 (网络不通)";
            case G_IO_ERROR_CONNECTION_CLOSED: return "服务器中断了连接";
            default: break;
        }
    }
    if (domain == g_quark_to_string(WEBKIT_POLICY_ERROR)) {
        switch (code) {
            case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI: return "无法打开这种网址";
            case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE: return "这种文件不能作为网页显示";
            case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return kBlockedPortText;
            default: break;
        }
    }
    if (domain == g_quark_to_string(WEBKIT_NETWORK_ERROR)) {
        switch (code) {
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return "不支持这种网址";
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return "文件不存在";
            default: break;
        }
    }
    return "无法打开网页 (" + message + ")";
}

std::string LoadErrorPage(const std::string& reason, const std::string& address) {
    // Both texts are escaped, so markup characters in an address or message show as text instead
    // of shaping the page.
    const auto escaped = [](const std::string& text) {
        gchar* markup = g_markup_escape_text(text.c_str(), -1);
        std::string out = markup;
        g_free(markup);
        return out;
    };
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
           "<body style=\"font-family:sans-serif;margin:40px;color:#333\">"
           "<h2 style=\"font-weight:normal\">无法打开网页</h2><p>" +
           escaped(reason) + "</p><p style=\"color:#888\">" + escaped(address) + "</p></body></html>";
}

}  // namespace kw52
