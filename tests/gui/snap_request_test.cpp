// What kw52-snap sends with a page's requests: --user-agent to every
// server, --cookie to the page's host only, --auth answered to the server
// that asks and never printed. Checked by what the site fixture received.
#include <string>

#include <glib.h>
#include <vector>

#include "gui_support.h"
#include "pages_robust.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

class SnapRequestTest : public SnapFolderTest {
protected:
    std::string Header(const std::string& path, const std::string& name) {
        for (const ReceivedRequest& r : site().requests())
            if (r.path == path) {
                const auto found = r.headers.find(name);
                return found == r.headers.end() ? "" : found->second;
            }
        return "(not asked for)";
    }
};

TEST_F(SnapRequestTest, TheUserAgentGoesEverywhereAndTheCookieOnlyToThePagesHost) {
    // The same fixture under another host name is another site.
    const std::string other = "http://localhost:" + site().address().substr(site().address().rfind(':') + 1);
    gchar* src = g_uri_escape_string((other + "/swatch?c=ff0000").c_str(), nullptr, FALSE);
    const std::string page = site().address() + "/embed?src=" + src;
    g_free(src);
    SnapChild run({"-q", "--user-agent", "kw52-test-agent/1.0", "--cookie", "session=abc123", "--cookie", "lang=zh",
                   "-o", "embed.png", page},
                  folder_, logs_ + "/run");
    ASSERT_EQ(run.Wait(60000), 0) << run.err();
    EXPECT_EQ(Header("/embed", "user-agent"), "kw52-test-agent/1.0");
    EXPECT_EQ(Header("/swatch", "user-agent"), "kw52-test-agent/1.0");
    const std::string cookie = Header("/embed", "cookie");
    EXPECT_NE(cookie.find("session=abc123"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("lang=zh"), std::string::npos) << cookie;
    EXPECT_EQ(Header("/swatch", "cookie"), "");
    EXPECT_EQ(Probe(folder_ + "/embed.png", 50, 50).rgb, 0xff0000u);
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
