// HttpGet against the test site: answers, time limits, failures, nesting.
#include "net/http_get.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "pages.h"
#include "site_fixture.h"

namespace kw52 {
namespace {

using test::SiteFixture;

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = HttpGetConfig();
        // Short limits: answers from the local site come in milliseconds,
        // and the cases that must time out do not hold the suite for minutes.
        HttpGetConfig().textLimitMs = 1500;
        HttpGetConfig().bytesLimitMs = 1500;
    }
    void TearDown() override { HttpGetConfig() = saved_; }

    std::string Url(const std::string& path) const { return site_.address() + path; }

    SiteFixture site_;
    HttpGetSettings saved_;
};

TEST_F(HttpGetTest, TextAnswers) {
    site_.setUpdateAnswer("1.02.0001|http://127.0.0.1/a.bin|http://127.0.0.1/u.sh");
    site_.setFile("/gbk.txt", std::string("\xC0\xC0\xCA\xB0", 4), "text/plain; charset=GBK");
    site_.setFile("/plain.txt", "览拾", "text/plain");
    site_.setFile("/bom.txt", "\xEF\xBB\xBF览拾", "text/plain; charset=iso-8859-1");
    site_.setFile("/utf16.txt", std::string("\xFF\xFE\xC8\x89", 4), "text/plain");
    site_.setFile("/broken.txt", "a\xFFz", "text/plain");
    site_.setFile("/empty.txt", "", "text/plain");

    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {"/KWSoft/Update/check.php?v=1.01.0023&type=auto", "1.02.0001|http://127.0.0.1/a.bin|http://127.0.0.1/u.sh"},
        {"/status?code=404", "not here"},  // an error page's body, as is
        {"/status?code=500", "not here"},
        {"/gbk.txt", "览拾"},    // charset of the answer
        {"/plain.txt", "览拾"},  // no charset: UTF-8
        {"/bom.txt", "览拾"},    // a byte order mark wins over the charset
        {"/utf16.txt", "览"},    // UTF-16LE by its byte order mark
        {"/broken.txt", "a\xEF\xBF\xBDz"},
        {"/Member/do.php?act=checkDiskID&diskID=1&checkNum=2", test::BindAnswerPage("0")},  // no log-in
        {"/empty.txt", ""},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = HttpGet(Url(c.path), false);
        ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error().message;
        EXPECT_TRUE(answer.value().bytes.empty()) << c.path;
        EXPECT_EQ(answer.value().text, c.text) << c.path;
        EXPECT_EQ(AnswerText(answer), c.text) << c.path;
    }
}

TEST_F(HttpGetTest, BytesAnswersAreExact) {
    struct Case {
        std::string path;
        std::string bytes;
    } cases[] = {
        {"/bytes?n=300000", test::DeterministicBytes(300000)},
        {"/bytes?n=0", ""},
        {"/status?code=404", "not here"},
        {"/bigtext?n=5000", test::BigText(5000)},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = HttpGet(Url(c.path), true);
        ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error().message;
        EXPECT_TRUE(answer.value().text.empty()) << c.path;
        const std::vector<uint8_t>& bytes = answer.value().bytes;
        ASSERT_EQ(bytes.size(), c.bytes.size()) << c.path;
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == c.bytes) << c.path;
    }
}

TEST_F(HttpGetTest, SendsAPlainGetOfTheAddressAsGiven) {
    (void)HttpGet(Url("/KWSoft/Update/check.php?v=1.01.0023&type=auto&q=%E8%A7%88"), false);
    (void)HttpGet(Url("/bytes?n=10"), true);
    auto seen = site_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/KWSoft/Update/check.php");
    EXPECT_EQ(seen[0].query, "v=1.01.0023&type=auto&q=%E8%A7%88");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].query, "n=10");
    // Only what the HTTP client itself sends; nothing of the program's own.
    const std::set<std::string> client = {"host", "accept-encoding", "connection"};
    for (const auto& request : seen)
        for (const auto& [name, value] : request.headers) EXPECT_TRUE(client.count(name)) << name << ": " << value;
}

TEST_F(HttpGetTest, NoAnswerGivesNoBody) {
    int closedPort;
    {
        SiteFixture gone;
        closedPort = gone.port();
    }
    struct Case {
        std::string address;
        bool asBytes;
    } cases[] = {
        {Url("/never"), false},  // accepted, never answered: the limit runs out
        {Url("/never"), true},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", false},  // connection refused
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", true},
        {"not an address", false},  // no request starts; the limit runs out
        {"http://127.0.0.1:99999999/", true},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = HttpGet(c.address, c.asBytes);
        ASSERT_FALSE(answer.ok()) << c.address;  // and so neither text nor bytes
        EXPECT_EQ(AnswerText(answer), "") << c.address;
    }
    EXPECT_EQ(site_.requests().size(), 2u);  // the two /never requests
}

// A cancelled call ends at once with no answer, in both modes, whether the
// cancellable was cancelled before the call or while it waits; the limits
// are longer than the suite's own, so a call that kept waiting would fail it.
TEST_F(HttpGetTest, CancelledCallEndsWithNoAnswer) {
    HttpGetConfig().textLimitMs = 600'000;
    HttpGetConfig().bytesLimitMs = 600'000;
    for (const bool asBytes : {false, true})
        for (const bool before : {true, false}) {
            GCancellable* cancellable = g_cancellable_new();
            if (before)
                g_cancellable_cancel(cancellable);
            else
                g_idle_add(
                    [](gpointer c) {
                        g_cancellable_cancel(G_CANCELLABLE(c));
                        return G_SOURCE_REMOVE;
                    },
                    cancellable);
            HttpAnswer answer = HttpGet(Url("/never"), asBytes, cancellable);
            ASSERT_FALSE(answer.ok()) << asBytes << before;
            EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled) << asBytes << before;
            g_object_unref(cancellable);
        }
}

TEST_F(HttpGetTest, NoRequestObjectGivesTheSentinel) {
    HttpGetConfig().newSession = [] { return static_cast<SoupSession*>(nullptr); };
    for (bool asBytes : {false, true}) {
        HttpAnswer answer = HttpGet(Url("/KWSoft/Update/check.php?v=1.01.0023"), asBytes);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().kind, ErrorKind::Unavailable);
        EXPECT_EQ(AnswerText(answer), "no xmlhttp");
    }
    EXPECT_TRUE(site_.requests().empty());
}

// A second call started from a main-loop callback while the first waits:
// the inner call runs to its end inside the outer wait, and both get their
// answers, whichever the server answers first.
// Text answers are bounded: up to textMaxBytes is an answer, one byte more
// is none (a huge or endless answer never fills memory).
TEST_F(HttpGetTest, TextAnswersAreBounded) {
    HttpGetConfig().textLimitMs = 10000;
    const std::size_t max = HttpGetConfig().textMaxBytes;
    EXPECT_EQ(max, 64u * 1024);
    struct Case {
        std::size_t n;
        bool answered;
    } cases[] = {{max, true}, {max + 1, false}, {std::size_t(1) << 30, false}};
    for (const auto& c : cases) {
        HttpAnswer answer = HttpGet(Url("/bigtext?n=" + std::to_string(c.n)), false);
        ASSERT_EQ(answer.ok(), c.answered) << c.n;
        if (c.answered) {
            EXPECT_EQ(answer.value().text, test::BigText(c.n));
        } else {
            EXPECT_EQ(answer.error().kind, ErrorKind::TooLarge) << c.n;
            EXPECT_EQ(AnswerText(answer), "") << c.n;
        }
    }
}

TEST_F(HttpGetTest, NestedCalls) {
    HttpGetConfig().textLimitMs = 20000;
    HttpGetConfig().bytesLimitMs = 20000;
    struct Case {
        std::string outer, inner;
    } cases[] = {
        {"/slow?ms=800", "/bytes?n=4096"},  // inner answers first
        {"/slow?ms=100", "/slow?ms=900"},   // outer's answer arrives during the inner wait
    };
    for (const auto& c : cases) {
        struct Nested {
            std::string url;
            std::optional<HttpAnswer> answer;
        } nested{Url(c.inner), std::nullopt};
        g_timeout_add(
            30,
            [](gpointer data) -> gboolean {
                auto* n = static_cast<Nested*>(data);
                n->answer = HttpGet(n->url, n->url.find("/bytes") != std::string::npos);
                return G_SOURCE_REMOVE;
            },
            &nested);

        HttpAnswer outer = HttpGet(Url(c.outer), false);
        ASSERT_TRUE(nested.answer) << c.inner;  // finished before the outer call returned
        ASSERT_TRUE(outer.ok()) << outer.error().message;
        EXPECT_EQ(outer.value().text, test::SlowPage(std::stoll(c.outer.substr(c.outer.find('=') + 1))));
        ASSERT_TRUE(nested.answer->ok()) << c.inner << ": " << nested.answer->error().message;
        if (c.inner.find("/bytes") != std::string::npos)
            EXPECT_EQ(AnswerText(*nested.answer), test::DeterministicBytes(4096));
        else
            EXPECT_EQ(nested.answer->value().text, test::SlowPage(900));
    }
}

}  // namespace
}  // namespace kw52
