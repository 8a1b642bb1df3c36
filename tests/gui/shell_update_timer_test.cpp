// The tray menu's automatic update check against the test site, with the
// timer's 10-second period shortened: the 61st tick asks the site, and an
// offer is put to the user once.
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>

#include <cstdlib>
#include <filesystem>

#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "scoped_hooks.h"
#include "shell/tray_menu.h"
#include "site_fixture.h"
#include "system/version.h"
#include "system/window_openers.h"

namespace kw52 {
namespace {

TEST(ShellUpdateTimerGui, SixtyFirstTickAsksTheSiteAndAnOfferIsAskedOnce) {
    test::SiteFixture site;
    site.setUpdateAnswer("0");
    // HOME points at a fresh folder named after the process id, so whatever the menu keeps on disk
    // stays apart from the user's and from other runs; the folder is removed at the end.
    const auto home = std::filesystem::temp_directory_path() / ("kw52-upd-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("KW52_SITE", site.address().c_str(), 1);

    std::vector<std::string> boxes;
    // Each box shown is recorded as "title|text" and answered Yes on a later idle turn, so the
    // loop never waits on a person.
    test::ScopedConnection boxShown = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
        boxes.push_back(box.get_title() + "|" + box.property_text().get_value());
        Glib::signal_idle().connect_once([&box] { box.response(Gtk::RESPONSE_YES); });
    });
    std::vector<std::string> updates;
    test::OpenersRestorer openers;
    // The update opener only records its action, so the expected list after a Yes is exactly
    // {"update"}.
    Openers().showUpdate = [&](const std::string& action) { updates.push_back(action); };

    auto checks = [&] {
        int n = 0;
        for (const auto& r : site.requests()) n += r.path == "/KWSoft/Update/check.php";
        return n;
    };
    // With a 5 ms period the 60 silent ticks take about 300 ms.
    TrayMenu::SetTimerIntervalMs(5);
    TrayMenu& menu = TrayMenu::Instance();
    ASSERT_TRUE(TurnMainLoopUntil([&] { return menu.UpdateTimer().ticks() == 60; }, 20000));
    EXPECT_EQ(checks(), 0);
    // "0": asked again on every tick, nothing shown.
    ASSERT_TRUE(TurnMainLoopUntil([&] { return checks() >= 3; }, 20000));
    EXPECT_TRUE(boxes.empty());
    for (const auto& r : site.requests()) {
        if (r.path == "/KWSoft/Update/check.php") {
            EXPECT_EQ(r.query, "v=" + VersionText() + "&type=auto");
        }
    }

    site.setUpdateAnswer("1");
    ASSERT_TRUE(TurnMainLoopUntil([&] { return !boxes.empty(); }, 20000));
    const int asked = checks();
    // The condition never holds, so the loop turns for the full 300 ms; a timer still running
    // would add requests.
    TurnMainLoopUntil([] { return false; }, 300);
    EXPECT_EQ(checks(), asked);  // no request after the question
    EXPECT_FALSE(menu.UpdateTimer().running());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "更新程序|KW推出最新版本，现在更新吗？");
    EXPECT_EQ(updates, std::vector<std::string>{"update"});
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kw52
