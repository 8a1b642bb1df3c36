// The update window under a window manager, with the real pointer and keys,
// while a run waits on a site that does not answer its check: both buttons
// are off (clicks on them start nothing and open nothing), the log still
// takes typing, and closing the window (Alt+F4) ends the run and its
// request at once instead of after the check's 60-second limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pages_update.h"
#include "pointer_support.h"
#include "scoped_hooks.h"
#include "site_fixture.h"
#include "system/window_openers.h"
#include "temp_folder.h"
#include "update/update_window.h"
#include "widget_gone.h"

namespace kw52 {
namespace {

using test::ClickWidget;
using test::Eventually;
using test::Xdo;

const std::string kHead = "版本号: 1.01.0023\r\n正在检测更新...\r\n";

class UpdateWindowPointer : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("KW52_SITE", site_.address().c_str(), 1);
        setenv("KW52_UPDATE_KEY", test::TestUpdatePublicKey().c_str(), 1);
        ASSERT_TRUE(Eventually([] { return test::WindowManagerRunning(); }, 10000));
        Openers().openBrowser = [this](const std::string& url) { opened_.push_back(url); };
    }
    void TearDown() override {
        if (auto* window = CurrentUpdateWindow()) {
            window->close();
            test::WaitUntilDestroyed(*window);
        }
    }
    // Mapped by the window manager and given the focus: where it stays.
    static bool OnScreen(Gtk::Window& window) {
        return Eventually([&] { return window.get_mapped() && window.is_active(); }, 10000);
    }
    int Checks() const {
        int n = 0;
        for (const auto& r : site_.requests()) n += r.path == "/KWSoft/Update/check.php";
        return n;
    }

    test::Child openbox_{{"openbox", "--sm-disable"}};
    test::TempFolder home_;
    test::SiteFixture site_;
    test::OpenersRestorer openers_;
    std::vector<std::string> opened_;
};

TEST_F(UpdateWindowPointer, ButtonsAreOffWhileARunWaitsAndClosingEndsItsRequest) {
    site_.holdUpdateAnswer();
    UpdateWindow& window = ShowUpdate("");
    ASSERT_TRUE(OnScreen(window));

    // The run waits inside the click on "自动检测更新", with the main loop
    // turning: what the user does meanwhile is done from there.
    bool offDuringRun[2] = {false, false};
    std::string logBeforeClose;
    int checksBeforeClose = 0;
    test::StepsInLoop user([] {
        if (auto* open = CurrentUpdateWindow(); open && open->get_visible()) open->close();
    });
    user.Then([&] { return Checks() == 1; },
              [&] {
                  offDuringRun[0] = !window.autoCheckButton.get_sensitive();
                  offDuringRun[1] = !window.manualCheckButton.get_sensitive();
                  ClickWidget(window.autoCheckButton);
                  ClickWidget(window.manualCheckButton);
                  // Typing at the log's end: once it shows, the clicks before
                  // it have been handled too.
                  ClickWidget(window.logBox, window.logBox.get_width() - 10, window.logBox.get_height() - 10);
                  Xdo("type x");
              })
        .Then([&] { return !window.LogText().empty() && window.LogText().back() == 'x'; },
              [&] {
                  logBeforeClose = window.LogText();
                  checksBeforeClose = Checks();
                  Xdo("key alt+F4");
              });

    ClickWidget(window.autoCheckButton);
    // The window goes once the run has unwound: long before the check's
    // limit, which the held answer would otherwise run out.
    const bool gone = test::WaitUntilDestroyed(window, 20000);
    ASSERT_TRUE(user.Done()) << "step " << user.FailedStep();
    ASSERT_TRUE(gone);
    EXPECT_TRUE(offDuringRun[0]);
    EXPECT_TRUE(offDuringRun[1]);
    EXPECT_EQ(checksBeforeClose, 1);  // the second click started no run
    EXPECT_TRUE(opened_.empty());     // and "手动检测更新" opened nothing
    EXPECT_EQ(logBeforeClose, kHead + "x");
    EXPECT_EQ(CurrentUpdateWindow(), nullptr);
}

// A run that has stopped gives both buttons back.
TEST_F(UpdateWindowPointer, ButtonsComeBackWhenTheRunStops) {
    UpdateWindow& window = ShowUpdate("");
    ASSERT_TRUE(OnScreen(window));
    ClickWidget(window.autoCheckButton);
    ASSERT_TRUE(Eventually([&] { return window.LogText() == kHead + "已是最新版本，无需更新！"; }, 10000));
    EXPECT_TRUE(window.autoCheckButton.get_sensitive());
    EXPECT_TRUE(window.manualCheckButton.get_sensitive());
    ClickWidget(window.manualCheckButton);
    ASSERT_TRUE(Eventually([&] { return !opened_.empty(); }, 5000));
    EXPECT_EQ(opened_, std::vector<std::string>{site_.address() + "/KWSoft/Update/check.php?v=1.01.0023"});
}

}  // namespace
}  // namespace kw52
