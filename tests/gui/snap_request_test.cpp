// What kw52-snap sends with a page's requests: --user-agent to every
// server, --cookie and --header to the page's host only, --auth answered to
// the server that asks; neither the password nor a header's value printed.
// Checked by what the site fixture received.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <glib.h>

#include "gui_support.h"
#include "pages_robust.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

class SnapRequestTest : public SnapFolderTest {
protected:
    // The header `name` of the first request for `path` (with `query`, when given).
    std::string Header(const std::string& path, const std::string& name, const std::string& query = "") {
        for (const ReceivedRequest& r : site().requests())
            if (r.path == path && (query.empty() || r.query == query)) {
                const auto found = r.headers.find(name);
                return found == r.headers.end() ? "" : found->second;
            }
        return "(not asked for)";
    }
};

TEST_F(SnapRequestTest, TheUserAgentGoesEverywhereCookiesAndHeadersOnlyToThePagesHost) {
    // The same fixture under another host name is another site. The page
    // shows a picture of its own host, one of the other and one its own
    // host redirects to the other.
    const std::string other = "http://localhost:" + site().address().substr(site().address().rfind(':') + 1);
    gchar* across = g_uri_escape_string((other + "/swatch?c=0000ff").c_str(), nullptr, TRUE);
    site().setFile("/mixed",
                   std::string("<!DOCTYPE html><body style=\"margin:0\">") +
                       "<img src=\"/swatch?c=00ff00\" style=\"display:block;width:100px;height:100px\">"
                       "<img src=\"" + other + "/swatch?c=ff0000\" style=\"display:block;width:100px;height:100px\">"
                       "<img src=\"/redirect?to=" + across + "\" style=\"display:block;width:100px;height:100px\">",
                   "text/html");
    g_free(across);
    const std::string secret = "s3cret-h3ader-value";
    SnapChild run({"-q", "--user-agent", "kw52-test-agent/1.0", "--cookie", "session=abc123", "--cookie", "lang=zh",
                   "--header", "X-Kw52-Key: " + secret, "--header=X-Kw52-Two:2", "-o", "mixed.png",
                   site().address() + "/mixed"},
                  folder_, logs_ + "/run");
    // The value is blanked in the process list as soon as the arguments are read.
    const std::string cmdline = "/proc/" + std::to_string(run.pid()) + "/cmdline";
    EXPECT_TRUE(PollFor(
        [&] {
            std::ifstream file(cmdline);
            const std::string arguments((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            return arguments.find("X-Kw52-Key:" + std::string(secret.size() + 1, 'x')) != std::string::npos;
        },
        10000));
    ASSERT_EQ(run.Wait(60000), 0) << run.err();
    EXPECT_EQ(Probe(folder_ + "/mixed.png", 50, 50).rgb, 0x00ff00u);
    EXPECT_EQ(Probe(folder_ + "/mixed.png", 50, 150).rgb, 0xff0000u);
    EXPECT_EQ(Probe(folder_ + "/mixed.png", 50, 250).rgb, 0x0000ffu);
    EXPECT_EQ(Header("/mixed", "user-agent"), "kw52-test-agent/1.0");
    EXPECT_EQ(Header("/swatch", "user-agent", "c=ff0000"), "kw52-test-agent/1.0");
    const std::string cookie = Header("/mixed", "cookie");
    EXPECT_NE(cookie.find("session=abc123"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("lang=zh"), std::string::npos) << cookie;
    EXPECT_EQ(Header("/swatch", "cookie", "c=ff0000"), "");
    const struct {
        const char* path;
        const char* query;
        bool own;
    } requests[] = {
        {"/mixed", "", true},
        {"/swatch", "c=00ff00", true},
        {"/redirect", "", true},
        {"/swatch", "c=ff0000", false},
        {"/swatch", "c=0000ff", false},  // after the redirect
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(std::string(r.path) + "?" + r.query);
        EXPECT_EQ(Header(r.path, "x-kw52-key", r.query), r.own ? secret : "");
        EXPECT_EQ(Header(r.path, "x-kw52-two", r.query), r.own ? "2" : "");
    }
    EXPECT_EQ(run.err().find(secret), std::string::npos);
}

TEST_F(SnapRequestTest, CredentialsAnswerTheChallengeAndAreNeverShown) {
    const std::string page = site().address() + "/robust/auth";
    const std::string right = std::string(kAuthUser) + ":" + kAuthPassword;
    SnapChild granted({"--auth", right, "-o", "in.png", page}, folder_, logs_ + "/granted");
    ASSERT_EQ(granted.Wait(60000), 0) << granted.err();
    EXPECT_EQ(Probe(folder_ + "/in.png", 500, kRobustPageHeight / 2).rgb, kRobustPageColor);

    SnapChild refused({"--auth", std::string(kAuthUser) + ":not-the-password", "-o", "out.png", page}, folder_,
                      logs_ + "/refused");
    EXPECT_EQ(refused.Wait(60000), 1);
    EXPECT_NE(refused.err().find(page + ": the server refused the credentials (--auth)\n"), std::string::npos)
        << refused.err();
    EXPECT_FALSE(fs::exists(folder_ + "/out.png"));
    for (const std::string& secret : {std::string(kAuthPassword), std::string("not-the-password")}) {
        EXPECT_EQ(granted.err().find(secret), std::string::npos);
        EXPECT_EQ(refused.err().find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace kw52::test
