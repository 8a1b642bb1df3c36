// The reason phrase that follows an HTTP status in kw52-snap's messages.
#include <gtest/gtest.h>

#include "platform/web_browser.h"

namespace kw52 {
namespace {

TEST(HttpStatusReason, EveryStatusAPageMayAnswerHasItsPhraseOrNone) {
    const struct {
        int status;
        const char* reason;
    } cases[] = {
        {404, "Not Found"},
        {503, "Service Unavailable"},
        // Statuses libsoup itself calls "Unknown Error".
        {429, "Too Many Requests"},
        {451, "Unavailable For Legal Reasons"},
        {511, "Network Authentication Required"},
        // No phrase is better than a wrong one.
        {499, ""},
        {599, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WebBrowser::HttpStatusReason(c.status), c.reason) << c.status;
}

}  // namespace
}  // namespace kw52
