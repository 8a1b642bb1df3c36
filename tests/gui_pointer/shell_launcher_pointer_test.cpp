// The launcher and the tray icon under the real pointer, in this process:
// the close image, the four buttons, the balloon, left and right presses on
// the tray icon.
#include <gtest/gtest.h>
#include <gtkmm/separatormenuitem.h>

#include <cstdlib>

#include "platform/tray_icon.h"
#include "platform/units.h"
#include "platform/web_browser.h"
#include "pointer_support.h"
#include "shell/start_form.h"
#include "shell/tray_menu.h"
#include "site_fixture.h"
#include "system/site_endpoints.h"
#include "system/window_openers.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

using test::Eventually;
using test::PointerTo;
using test::Settle;
using test::Xdo;

// Each test starts with HOME in a temporary folder, the site address pointing at the fixture, and
// the launcher shown with its start page requested.
class ShellLauncherPointer : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("KW52_SITE", site_.address().c_str(), 1);
        PointerTo(5, 1100);
        form_ = &StartForm::Show();
        // SetUp returns only after the launcher is mapped and the fixture has seen the start page
        // request.
        ASSERT_TRUE(Eventually([this] { return form_->get_mapped(); }));
        ASSERT_TRUE(Eventually([this] {
            for (const auto& r : site_.requests())
                if (r.path == "/KWSoft/Show/start.htm") return true;
            return false;
        }));
    }
    void TearDown() override {
        // Releases button 1 in case a test ended with it held, and restores the default openers so
        // recorders don't leak into the next test.
        Xdo("mouseup 1");
        Openers() = WindowOpeners{};
    }

    // Screen position of a launcher point given in twips.
    void PointerToTwips(int xTwips, int yTwips) {
        // Twips are converted to pixels and added to the launcher's loaded position, not to its
        // live position.
        PointerTo(form_->LoadedX() + TwipsToPx(xTwips), form_->LoadedY() + TwipsToPx(yTwips));
    }
    void ClickStripButton(int i) {
        // Aims 360 twips right and 270 twips down from the top-left of button i's image, in strip
        // then launcher coordinates.
        PointerToTwips(StartForm::kStripLeft + form_->Strip().ButtonLeftTwips(i) + 360,
                       StartForm::kStripTop + LauncherStrip::kImageTop + 270);
        Xdo("click 1");
    }
    // Closing leaves no current launcher.
    bool Closed() { return StartForm::Current() == nullptr; }

    test::SiteFixture site_;
    test::TempFolder home_;
    StartForm* form_ = nullptr;
};

TEST_F(ShellLauncherPointer, StartsCentredBorderlessWithTheTrayIcon) {
    auto screen = form_->get_screen();
    // On a 1920×1080 screen this gives (718,390).
    EXPECT_EQ(form_->LoadedX(), (screen->get_width() - 484) / 2);
    EXPECT_EQ(form_->LoadedY(), (screen->get_height() - 300) / 2);
    int x = 0, y = 0;
    form_->get_position(x, y);
    EXPECT_EQ(x, form_->LoadedX());
    EXPECT_EQ(y, form_->LoadedY());
    EXPECT_EQ(form_->get_width(), 484);
    EXPECT_EQ(form_->get_height(), 300);
    EXPECT_FALSE(form_->get_decorated());
    EXPECT_TRUE(form_->get_skip_taskbar_hint());
    EXPECT_EQ(form_->get_title(), ProductCaption());
    ASSERT_NE(TrayMenu::Current(), nullptr);
    EXPECT_TRUE(TrayMenu::Current()->Tray().Exists());
    EXPECT_EQ(TrayMenu::Current()->Tray().Tip(), ProductCaption());
    EXPECT_EQ(form_->Browser().Url(), StartPageUrl());
    // A second tray icon is refused.
    EXPECT_FALSE(TrayMenu::Current()->Tray().Add("x", {}));
}

TEST_F(ShellLauncherPointer, CloseImageHoversAndClosesWithTheBalloon) {
    // Created before the close, so the balloon sent on closing lands here.
    test::FakeNotifications notifications;
    EXPECT_EQ(form_->CloseBitmap(), "PClose");
    PointerToTwips(StartForm::kCloseLeft + 75, StartForm::kCloseTop + 75);
    ASSERT_TRUE(Eventually([this] { return form_->CloseBitmap() == "PCloseS"; }));
    // The hovered close image is 16 pixels wide and the plain one 11.
    EXPECT_TRUE(Eventually([this] { return form_->CloseBox().get_allocated_width() == 16; }));
    // Moving 600 twips left and down takes the pointer off the close image.
    PointerToTwips(StartForm::kCloseLeft - 600, StartForm::kCloseTop + 600);
    ASSERT_TRUE(Eventually([this] { return form_->CloseBitmap() == "PClose"; }));
    EXPECT_TRUE(Eventually([this] { return form_->CloseBox().get_allocated_width() == 11; }));

    PointerToTwips(StartForm::kCloseLeft + 75, StartForm::kCloseTop + 75);
    ASSERT_TRUE(Eventually([this] { return form_->CloseBitmap() == "PCloseS"; }));
    Xdo("click 1");
    ASSERT_TRUE(Eventually([this] { return Closed(); }));
    EXPECT_TRUE(TrayMenu::Current()->Tray().Exists());
    // The skip comes after the close checks, so those still run without a bus.
    if (!notifications.ready()) GTEST_SKIP() << "no session bus for the balloon";
    ASSERT_TRUE(Eventually([&] { return !notifications.received().empty(); }));
    EXPECT_EQ(notifications.received()[0].summary, "提示");
    EXPECT_EQ(notifications.received()[0].body, "欢迎使用览拾(" + SiteDomain() + ")！");
}

TEST_F(ShellLauncherPointer, FourButtonsOpenTheirWindows) {
    std::vector<std::string> browsers, updates;
    int quickViews = 0;
    // Recorders replace the openers, so no real window opens; TearDown restores them.
    Openers().openBrowser = [&](const std::string& url) { browsers.push_back(url); };
    Openers().showQuickView = [&] { ++quickViews; };
    Openers().showUpdate = [&](const std::string& action) { updates.push_back(action); };

    // 4: the member centre; the launcher stays.
    ClickStripButton(3);
    ASSERT_TRUE(Eventually([&] { return browsers.size() == 1; }));
    EXPECT_EQ(browsers[0], MemberCentreUrl());
    // Gives a late close 200 ms to happen before the check that the launcher stayed.
    Settle(200);
    EXPECT_FALSE(Closed());

    // 1: a browser with no address, then the launcher closes.
    ClickStripButton(0);
    ASSERT_TRUE(Eventually([&] { return browsers.size() == 2 && Closed(); }));
    EXPECT_EQ(browsers[1], "");

    // 3: the update window without an action, then the launcher closes.
    form_ = &StartForm::Show();
    ASSERT_TRUE(Eventually([this] { return form_->get_mapped(); }));
    ClickStripButton(2);
    ASSERT_TRUE(Eventually([&] { return updates.size() == 1 && Closed(); }));
    EXPECT_EQ(updates[0], "");

    // 2: the one quick snapshot window, then the launcher closes.
    form_ = &StartForm::Show();
    ASSERT_TRUE(Eventually([this] { return form_->get_mapped(); }));
    ClickStripButton(1);
    ASSERT_TRUE(Eventually([&] { return quickViews == 1 && Closed(); }));
    // Still two: the quick snapshot button opened no browser.
    EXPECT_EQ(browsers.size(), 2u);
}

TEST_F(ShellLauncherPointer, TrayLeftPressShowsTheLauncherRightPressPopsUpTheMenu) {
    test::TrayHost host;
    TrayIcon& tray = TrayMenu::Current()->Tray();
    // Without an embedding tray host the test stops here.
    ASSERT_TRUE(Eventually([&] { return tray.IsEmbedded(); }, 10000)) << "no tray host";
    form_->CloseAction();
    ASSERT_TRUE(Closed());

    // trayer sizes and places itself as the icon arrives: the icon's place
    // counts once it has stayed put for a moment.
    int ax = 0, ay = 0, aw = 0, ah = 0;
    // Each look stores the area and succeeds only after two looks agree and a third, 300 ms later,
    // agrees too.
    ASSERT_TRUE(Eventually(
        [&] {
            int x = 0, y = 0, w = 0, h = 0;
            if (!tray.ScreenArea(x, y, w, h) || w <= 0) return false;
            const bool same = x == ax && y == ay && w == aw && h == ah;
            ax = x, ay = y, aw = w, ah = h;
            if (!same) return false;
            Settle(300);
            return tray.ScreenArea(x, y, w, h) && x == ax && y == ay && w == aw && h == ah;
        },
        10000));
    // The icon is clicked at its centre.
    const int iconX = ax + aw / 2, iconY = ay + ah / 2;

    PointerTo(iconX, iconY);
    Xdo("click 1");
    ASSERT_TRUE(Eventually([] { return StartForm::Current() && StartForm::Current()->get_mapped(); }))
        << "clicked the icon at " << iconX << "," << iconY;
    form_ = StartForm::Current();
    int x = 0, y = 0;
    form_->get_position(x, y);
    EXPECT_EQ(x, (form_->get_screen()->get_width() - 484) / 2);
    EXPECT_EQ(y, (form_->get_screen()->get_height() - 300) / 2);
    // The start page is loaded again.
    EXPECT_TRUE(Eventually([this] {
        int loads = 0;
        for (const auto& r : site_.requests()) loads += r.path == "/KWSoft/Show/start.htm";
        // Two loads: one from SetUp, one from reopening through the icon.
        return loads == 2;
    }));

    Gtk::Menu& menu = TrayMenu::Current()->PopupMenu();
    EXPECT_FALSE(menu.get_mapped());
    PointerTo(iconX, iconY);
    Xdo("click 3");
    ASSERT_TRUE(Eventually([&] { return menu.get_mapped(); }));
    int mx = 0, my = 0;
    menu.get_toplevel()->get_window()->get_origin(mx, my);
    // The menu pops up within 2 pixels of the click point.
    EXPECT_LE(std::abs(mx - iconX), 2);
    EXPECT_LE(std::abs(my - iconY), 2);
    std::vector<std::string> labels;
    for (auto* child : menu.get_children()) {
        auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        // Separators are recorded as "-" so the whole layout compares at once.
        labels.push_back(dynamic_cast<Gtk::SeparatorMenuItem*>(child) ? "-" : item->get_label());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"显示导航", "截图浏览器", "快速截图", "会员中心", "-", "升级更新",
                                                "关于", "-", "退出"}));
    Xdo("key Escape");
    EXPECT_TRUE(Eventually([&] { return !menu.get_mapped(); }));
}

}  // namespace
}  // namespace kw52
