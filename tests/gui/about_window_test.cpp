// The About window against the test site: its text and layout, the site
// link, and the account binding through its hidden browser, which shares
// the cookies of a member centre log-in made in another browser.
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>

#include "about/about_window.h"
#include "about/check_number.h"
#include "gui_support.h"
#include "pages.h"
#include "pages_update.h"
#include "platform/message_box.h"
#include "scoped_hooks.h"
#include "system/disk_id.h"
#include "system/window_openers.h"

namespace kw52 {
namespace {

using test::WaitFor;

class AboutWindowGui : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        boxShown_ = SignalMessageBoxShown().connect([this](Gtk::MessageDialog& box) {
            boxes.push_back(box.get_title() + "|" + box.property_text().get_value());
            Glib::signal_idle().connect_once([&box] { box.response(Gtk::RESPONSE_OK); });
        });
    }
    void TearDown() override {
        if (auto* w = CurrentAbout()) {
            w->close();
            EXPECT_TRUE(test::WaitUntilDestroyed(*w));
        }
        boxShown_.disconnect();
        GuiTest::TearDown();
    }
    // Presses "账号绑定" and waits for the answer's message box.
    std::string Bind(About& about) {
        const std::size_t before = boxes.size();
        about.bindButton.clicked();
        if (!WaitFor([&] { return boxes.size() > before; }, 20000)) return "(no message)";
        return boxes.back();
    }
    std::vector<std::string> boxes;
    test::OpenersRestorer openers_;
    test::ScopedConnection boxShown_;
};

TEST_F(AboutWindowGui, TextLayoutAndSiteLink) {
    std::vector<std::string> opened;
    Openers().openBrowser = [&](const std::string& url) { opened.push_back(url); };
    About& about = ShowAbout();
    EXPECT_EQ(about.get_title(), "关于览拾");
    int width = 0, height = 0;
    about.get_size(width, height);
    EXPECT_EQ(width, 5520 / 15);
    EXPECT_EQ(height, 5040 / 15);
    EXPECT_NE(about.Text().find("127.0.0.1:" + std::to_string(site().port())), std::string::npos);
    // The browser that carries the binding is not in the window.
    EXPECT_NE(about.bindingBrowser.widget().get_toplevel(), static_cast<Gtk::Widget*>(&about));
    ASSERT_TRUE(WaitFor([&] { return about.bindingBrowser.Url() == "about:blank"; }, 10000));
    EXPECT_EQ(&ShowAbout(), &about);  // one at a time, brought forward

    about.siteButton.clicked();
    EXPECT_EQ(opened, std::vector<std::string>{site().address() + "/about.php"});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AboutWindowGui, BindingWithoutAndWithALogIn) {
    About& about = ShowAbout();
    const std::string diskId = GetDiskID();

    EXPECT_EQ(Bind(about), "KW52|绑定失败!请先登录会员系统，再绑定");
    std::vector<test::ReceivedRequest> bindings;
    for (const auto& r : site().requests())
        if (r.path == "/Member/do.php") bindings.push_back(r);
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].query, "act=checkDiskID&diskID=" + diskId + "&checkNum=" + CheckNumberText(diskId));

    // Log in on the member centre in a browser of the program's own: the
    // form sets the site's cookie, which the hidden browser then sends.
    test::HiddenBrowser member(800, 600);
    ASSERT_TRUE(member.Load(site().address() + "/Member/"));
    bool loggedIn = false;
    sigc::connection connection = member.browser.signalTitleChange.connect(
        [&](const std::string& title) { loggedIn = loggedIn || title == test::kLoggedInTitle; });
    member.browser.EvaluateScript(
        "document.querySelector('input[name=user]').value='li';"
        "document.querySelector('input[name=pass]').value='secret';"
        "document.forms[0].submit(); true");
    ASSERT_TRUE(WaitFor([&] { return loggedIn; }, 20000));
    connection.disconnect();

    EXPECT_EQ(Bind(about), "KW52|绑定成功！");
    EXPECT_EQ(Bind(about), "KW52|绑定成功,增加2点威望！");  // the same binding again
    EXPECT_EQ(boxes.size(), 3u);
    for (const auto& r : site().requests())
        if (r.path == "/Member/do.php" && r.headers.count("cookie")) {
            EXPECT_NE(r.headers.at("cookie").find("kw52_member=li"), std::string::npos);
        }
}

TEST_F(AboutWindowGui, AnswersOtherThanOneOrTwoFail) {
    About& about = ShowAbout();
    struct Case {
        std::string body, message;
    } cases[] = {
        {test::BindAnswerPage("12"), "KW52|绑定失败!请先登录会员系统，再绑定"},
        {test::BindAnswerPage(" 1"), "KW52|绑定失败!请先登录会员系统，再绑定"},
        {test::BindAnswerPage("2"), "KW52|绑定成功,增加2点威望！"},
        {test::MemberPage(), "KW52|绑定失败!请先登录会员系统，再绑定"},  // a log-in page
    };
    for (const auto& c : cases) {
        site().setFile("/Member/do.php", c.body, "text/html; charset=utf-8");
        EXPECT_EQ(Bind(about), c.message) << c.body;
    }
    // Pages elsewhere on the site are not answers.
    const std::size_t before = boxes.size();
    about.bindingBrowser.Navigate(site().address() + "/about.php");
    ASSERT_TRUE(WaitFor(
        [&] {
            return about.bindingBrowser.Url() == site().address() + "/about.php" && !about.bindingBrowser.IsLoading();
        },
        10000));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(boxes.size(), before);
}

}  // namespace
}  // namespace kw52
