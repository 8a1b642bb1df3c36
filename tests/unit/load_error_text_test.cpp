// The engine's reasons for a failed load, as the user reads them.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/load_error_text.h"

namespace kw52 {
namespace {

TEST(LoadErrorText, KnownReasonsInChineseOthersKeepTheEnginesMessage) {
    const std::string resolver = g_quark_to_string(G_RESOLVER_ERROR), io = g_quark_to_string(G_IO_ERROR),
                      policy = g_quark_to_string(WEBKIT_POLICY_ERROR);
    const struct {
        std::string domain;
        int code;
        std::string text;
    } cases[] = {
        // What the engine reports for an unknown host and a closed port (measured).
        {"g-resolver-error-quark", 0, "找不到服务器 (无法解析网址中的主机名)"},
        {"g-io-error-quark", 39, "服务器拒绝连接"},
        {resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, "找不到服务器 (无法解析网址中的主机名)"},
        {io, G_IO_ERROR_TIMED_OUT, "连接服务器超时"},
        {io, G_IO_ERROR_NETWORK_UNREACHABLE, "无法连接到服务器 (网络不通)"},
        {policy, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "无法打开这种网址"},
        {policy, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, kBlockedPortText},
        {io, G_IO_ERROR_PERMISSION_DENIED, "无法打开网页 (the message)"},
        {"some-other-quark", 1, "无法打开网页 (the message)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        EXPECT_EQ(LoadErrorText(c.domain, c.code, "the message"), c.text);
    }
}

}  // namespace
}  // namespace kw52
