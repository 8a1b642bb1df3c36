// The test site's page generators and the server that serves them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <thread>

#include "pages.h"
#include "site_fixture.h"

namespace kw52::test {
namespace {

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

// Each case is a comma-separated list and the heights expected back. Spaces around an entry are
// trimmed. Entries that are not plain positive whole numbers are dropped: "abc", "-5", "0", the
// empty entry and "1e3". In "1999999,1,1" the first two entries bring the running total to
// 2,000,000 and the third is dropped, so entries stop once one would push the total past the cap.
// A number too large to read, as in the last case, gives no heights at all.
TEST(SitePages, ParseHeights) {
    struct Case {
        const char* text;
        std::vector<int> expected;
    } cases[] = {
        {"800,5000", {800, 5000}},         {"300000", {300000}},          {"", {}}, {" 7 , 8 ", {7, 8}},
        {"10,abc,-5,0,,1e3,20", {10, 20}}, {"1999999,1,1", {1999999, 1}},  // stops at the document height cap
        {"99999999999999999999", {}},
    };
    // Streaming the case's text into the assertion names the failing input in the test output.
    for (const auto& c : cases) EXPECT_EQ(ParseHeights(c.text), c.expected) << c.text;
}

// Colours may carry a leading '#', may use three-digit shorthand ("0f0" widens to 0x00ff00) and
// may be in either case. Every entry in the third case is malformed (non-hex digits, five digits,
// empty, a colour name), and the result is empty.
TEST(SitePages, ParseColours) {
    struct Case {
        const char* text;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"ff0000,00ff00", {0xff0000, 0x00ff00}},
        {"#3366cc,0f0,ABCDEF", {0x3366cc, 0x00ff00, 0xabcdef}},
        {"zz0000,12345,,red", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseColours(c.text), c.expected) << c.text;
    // CssColour zero-pads to six hex digits, so 0xff becomes "#0000ff" and not "#ff".
    EXPECT_EQ(CssColour(0x3366cc), "#3366cc");
    EXPECT_EQ(CssColour(0xff), "#0000ff");
}

// Band i takes colour i modulo the palette size. Five heights over two colours give red, blue,
// red, blue, red, and each height is kept as given.
TEST(SitePages, BandsCycleThroughColours) {
    auto bands = LayoutBands({1, 2, 3, 4, 5}, {0xff0000, 0x0000ff});
    ASSERT_EQ(bands.size(), 5u);
    const uint32_t expected[] = {0xff0000, 0x0000ff, 0xff0000, 0x0000ff, 0xff0000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bands[i].height, i + 1);
        EXPECT_EQ(bands[i].colour, expected[i]);
    }

    // An empty colour list falls back to the default palette of six distinct colours. Eight bands
    // cycle through it, so bands 6 and 7 reuse palette entries 0 and 1.
    const auto& palette = DefaultBandPalette();
    EXPECT_EQ(std::set<uint32_t>(palette.begin(), palette.end()).size(), 6u);
    auto defaults = LayoutBands(std::vector<int>(8, 10), {});
    for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(defaults[i].colour, palette[i % 6]);
}

TEST(SitePages, BandsPageListsEveryBandInOrder) {
    // The second argument becomes the body margin in pixels. Bands are written in order as inline
    // styles of height and background.
    std::string page = BandsPage(LayoutBands({800, 5000, 300}, {0xff0000, 0x00ff00}), 8);
    EXPECT_NE(page.find("body{margin:8px}"), std::string::npos);
    auto a = page.find("height:800px;background:#ff0000");
    auto b = page.find("height:5000px;background:#00ff00");
    // The third band is red again because two colours cycle over three bands.
    auto c = page.find("height:300px;background:#ff0000");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    // 300,000 px as many bands: one element per band.
    std::string tall = BandsPage(LayoutBands(std::vector<int>(3000, 100), {}), 0);
    // 3000 bands of 100 px make a 300,000 px page. Counting the div openings proves no bands are
    // merged or dropped.
    EXPECT_EQ(Count(tall, "<div style=\"height:100px;"), 3000u);
}

TEST(SitePages, HeaderPages) {
    // Both header kinds share a 60 px header, a full-viewport "#screen" block and a filler. The
    // filler's calc() subtracts the header and one viewport from the requested height, so the page
    // totals 5000 px.
    for (bool sticky : {false, true}) {
        std::string page = HeaderPage(5000, sticky);
        EXPECT_NE(page.find(sticky ? "position:sticky" : "position:fixed"), std::string::npos);
        EXPECT_NE(page.find("height:60px;background:#ff00ff"), std::string::npos);
        EXPECT_NE(page.find("#screen{height:100vh;background:#00ffff}"), std::string::npos);
        EXPECT_NE(page.find("calc(5000px - 60px - 100vh)"), std::string::npos);
        // Enough bands to fill the rest whatever the viewport.
        EXPECT_EQ(Count(page, "<div style=\"background:"), 6u);
    }
}

TEST(SitePages, GeneratedBodies) {
    // 5 full blocks of 256 plus a 17-byte tail, so the last block is partial.
    std::string bytes = DeterministicBytes(256 * 5 + 17);
    ASSERT_EQ(bytes.size(), 256u * 5 + 17);
    for (int block = 0; block < 5; ++block) {
        // Each 256-byte block holds every byte value exactly once.
        std::set<unsigned char> values(bytes.begin() + block * 256, bytes.begin() + (block + 1) * 256);
        EXPECT_EQ(values.size(), 256u) << "block " << block;
    }
    // The first two blocks differ, so the pattern does not simply repeat every 256 bytes.
    EXPECT_NE(bytes.substr(0, 256), bytes.substr(256, 256));
    // DeterministicByte(i) gives the same byte as the whole body, so a client can check any offset
    // alone.
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(bytes[i]), DeterministicByte(i));

    // The sizes cover empty, one byte and both sides of 64. The newline count n/64 gives 0 for 63,
    // 1 for 64 and 65, and 15 for 1000.
    for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 1000u}) {
        std::string text = BigText(n);
        ASSERT_EQ(text.size(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(text[i], BigTextByte(i));
        EXPECT_EQ(Count(text, "\n"), n / 64);
    }
}

// The server itself, through a plain HTTP client.
TEST(SiteFixture, ServesThePages) {
    // The fixture starts listening when constructed. Its address is the loopback host and the port
    // it chose.
    SiteFixture site;
    EXPECT_EQ(site.address(), "http://127.0.0.1:" + std::to_string(site.port()));
    httplib::Client client("127.0.0.1", site.port());

    // An empty contentType skips the header check. Expected bodies come from the same page
    // generators, so the server must send their output byte for byte.
    struct Case {
        std::string path;
        int status;
        std::string contentType;
        std::string body;  // exact body, or "" to check `contains`
        std::string contains;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "", "<title>览拾测试首页</title>"},
        {"/KWSoft/Show/start.htm", 200, "text/html; charset=utf-8", "", "href=\"/\" target=\"_blank\""},
        {"/Member/", 200, "text/html; charset=utf-8", "", std::string(kMemberTitle)},
        {"/about.php", 200, "text/html; charset=utf-8", "", std::string(kAboutTitle)},
        {"/Member/do.php?act=checkDiskID&diskID=12AB&checkNum=99", 200, "text/html; charset=utf-8", BindAnswerPage("0"),
         ""},  // no log-in
        {"/KWSoft/Update/check.php?v=1.01.0023&type=auto", 200, "text/plain; charset=utf-8", "0", ""},
        {"/bands?h=300000", 200, "text/html; charset=utf-8", "", "height:300000px;background:#ff0000"},
        {"/bands?h=10,20&c=123456&margin=5", 200, "text/html; charset=utf-8",
         BandsPage(LayoutBands({10, 20}, {0x123456}), 5), ""},
        {"/fixed?h=7000", 200, "text/html; charset=utf-8", HeaderPage(7000, false), ""},
        {"/sticky", 200, "text/html; charset=utf-8", HeaderPage(kFixedDefaultHeight, true), ""},
        {"/article", 200, "text/html; charset=utf-8", ArticlePage(), ""},
        {"/frames", 200, "text/html; charset=utf-8", "", "<iframe id=\"f2\" src=\"/about.php\""},
        {"/newwin", 200, "text/html; charset=utf-8", "", "window.open("},
        {"/slow?ms=50", 200, "text/html; charset=utf-8", SlowPage(50), ""},
        {"/status?code=404", 404, "text/plain; charset=utf-8", "not here", ""},
        {"/status?code=500", 500, "text/plain; charset=utf-8", "not here", ""},
        {"/bytes?n=70000", 200, "application/octet-stream", DeterministicBytes(70000), ""},
        {"/bigtext?n=100000", 200, "text/plain; charset=utf-8", BigText(100000), ""},
        {"/no/such/page", 404, "", "", ""},
    };
    for (const auto& c : cases) {
        auto res = client.Get(c.path);
        // ASSERT stops the test on a failed connection, since res would otherwise be dereferenced
        // below.
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        if (!c.contentType.empty()) {
            EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType) << c.path;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body) << c.path;
        }
        if (!c.contains.empty()) {
            EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path;
        }
    }
}

TEST(SiteFixture, RecordsRequestsAndServesSetAnswers) {
    SiteFixture site;
    // setUpdateAnswer replaces the default "0" answer of the update check.
    site.setUpdateAnswer("1.02.0001|/dl/kw52.bin|/dl/update.sh");
    site.setFile("/dl/update.sh", "#!/bin/sh\necho hi\n", "text/plain");
    // setFile also replaces a built-in page at the same path, here the log-in check.
    site.setFile("/Member/do.php", BindAnswerPage("2"), "text/html; charset=utf-8");  // overrides the page

    httplib::Client client("127.0.0.1", site.port());
    httplib::Headers extra = {{"X-Probe", "one"}};
    auto check = client.Get("/KWSoft/Update/check.php?v=1.01.0023&type=auto", extra);
    // The file is found even with a query string, so stored files match on the path alone.
    auto script = client.Get("/dl/update.sh?x=1");
    auto bind = client.Get("/Member/do.php?act=checkDiskID&diskID=1&checkNum=2");
    ASSERT_TRUE(check && script && bind);
    EXPECT_EQ(check->body, "1.02.0001|/dl/kw52.bin|/dl/update.sh");
    EXPECT_EQ(script->body, "#!/bin/sh\necho hi\n");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/plain");
    EXPECT_EQ(bind->body, BindAnswerPage("2"));

    // Requests are recorded in arrival order. The path is stored without its query, and the query
    // without its '?'.
    auto seen = site.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/KWSoft/Update/check.php");
    EXPECT_EQ(seen[0].query, "v=1.01.0023&type=auto");
    // Header names are looked up in lower case, and the Host header the client sent is recorded
    // too.
    EXPECT_EQ(seen[0].headers["x-probe"], "one");
    EXPECT_EQ(seen[0].headers["host"], "127.0.0.1:" + std::to_string(site.port()));
    EXPECT_EQ(seen[1].path, "/dl/update.sh");
    EXPECT_EQ(seen[1].query, "x=1");
    EXPECT_EQ(seen[2].query, "act=checkDiskID&diskID=1&checkNum=2");

    // clearRequests empties the log without stopping the server.
    site.clearRequests();
    EXPECT_TRUE(site.requests().empty());
}

TEST(SiteFixture, StoppingReleasesHeldRequests) {
    // The status stays 0 unless some response arrives.
    int status = 0;  // 0: the request failed
    std::thread client;
    {
        SiteFixture site;
        // The port is copied into the thread because the fixture is destroyed before the thread
        // ends.
        client = std::thread([&status, port = site.port()] {
            httplib::Client c("127.0.0.1", port);
            // The long read timeout means the client can only return soon if the stopping server
            // ends the held request.
            c.set_read_timeout(600, 0);
            if (auto res = c.Get("/never")) status = res->status;
        });
        // Wait until the server holds the request, then stop the fixture.
        while (site.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // join returns only once the client has been released by the fixture's destructor.
    client.join();
    // Either the request failed or it got an answer other than 200; /never must not succeed.
    EXPECT_NE(status, 200);
}

TEST(SiteFixture, FixedPortInUseThrows) {
    SiteFixture first;
    // A fixture asked for a port already bound by another throws std::runtime_error rather than
    // serving nothing.
    EXPECT_THROW(SiteFixture second(first.port()), std::runtime_error);
}

}  // namespace
}  // namespace kw52::test
