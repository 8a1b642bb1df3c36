// Which requests carry a page's extra headers: only those to its own host,
// never over plain http from a page that came over https.
#include <gtest/gtest.h>

#include "web_extension/headers_rule.h"

namespace kw52 {
namespace {

TEST(HeadersRule, OwnHostOnlyAndNoDowngrade) {
    const struct {
        const char* request;
        const char* pageScheme;
        const char* pageHost;
        bool carries;
    } cases[] = {
        {"http://127.0.0.1:8052/img.png", "http", "127.0.0.1", true},
        {"http://127.0.0.1:9999/api", "http", "127.0.0.1", true},  // another port of the same host
        {"https://Example.ORG/a", "https", "example.org", true},   // hosts compare without case
        {"https://example.org/a", "http", "example.org", true},    // an upgrade keeps them
        {"http://example.org/a", "https", "example.org", false},   // never down to plain http
        {"ws://example.org/socket", "https", "example.org", false},
        {"http://localhost:8052/img.png", "http", "127.0.0.1", false},
        {"http://evil.example.org/", "http", "example.org", false},  // a subdomain is another host
        {"data:text/plain,x", "http", "127.0.0.1", false},
        {"not an address", "http", "127.0.0.1", false},
        {"http://127.0.0.1/", "http", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadersGoTo(c.request, c.pageScheme, c.pageHost), c.carries)
            << c.request << " from a " << c.pageScheme << " page of " << c.pageHost;
}

}  // namespace
}  // namespace kw52
