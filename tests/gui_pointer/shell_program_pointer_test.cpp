// The program itself (build/kw52) in processes of its own, each with a
// private home folder: the second start refused, and "退出" from the tray
// menu answered No and Yes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "pointer_support.h"
#include "site_fixture.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::Eventually;
using test::PointerTo;
using test::Settle;
using test::Xdo;
using test::XdoOutput;

class ShellProgram : public testing::Test {
protected:
    std::vector<std::string> Env() const { return {"HOME=" + home_.path(), "KW52_SITE=" + site_.address()}; }
    // The first visible window with exactly this title, or "".
    static std::string WindowNamed(const std::string& title) {
        return XdoOutput("search --onlyvisible --name '^" + title + "$' | head -1");
    }
    static bool Focus(const std::string& window) { return Xdo("windowfocus --sync " + window); }

    test::SiteFixture site_;
    test::TempFolder home_;
    const std::string program_ = std::string(KW52_BINARY_DIR) + "/kw52";
    const std::string caption_ = "览拾(127.0.0.1:" + std::to_string(site_.port()) + ")";
};

TEST_F(ShellProgram, SecondStartIsRefused) {
    Child first({program_}, Env());
    ASSERT_TRUE(Eventually([&] { return !WindowNamed("览拾\\(.*\\)").empty(); }, 20000));

    Child second({program_}, Env());
    std::string box;
    ASSERT_TRUE(Eventually([&] { return !(box = WindowNamed("警告")).empty(); }, 20000));
    // The second copy shows the warning and nothing else: one launcher.
    EXPECT_EQ(XdoOutput("search --onlyvisible --name '^览拾\\(' | wc -l"), "1");
    ASSERT_TRUE(Focus(box));
    Xdo("key Return");
    ASSERT_TRUE(Eventually([&] { return second.Exited(); }, 10000));
    EXPECT_TRUE(WIFEXITED(second.status()));
    EXPECT_EQ(WEXITSTATUS(second.status()), 0);
    Settle(500);
    EXPECT_FALSE(first.Exited());
}

TEST_F(ShellProgram, ExitAskedAnsweredNoThenYes) {
    test::TrayHost host;
    const fs::path work = fs::path(home_.path()) / "KW52";
    fs::create_directories(work / "~folder");
    for (const char* name : {"~temp.bmp", "~kw52.tmp", "saved.png"}) std::ofstream(work / name) << "x";

    Child program({program_}, Env());
    ASSERT_TRUE(Eventually([&] { return !WindowNamed("览拾\\(.*\\)").empty(); }, 20000));
    // The tray icon is the tray host's only client: at the panel's centre.
    std::string panel;
    ASSERT_TRUE(Eventually([&] { return !(panel = XdoOutput("search --class trayer | tail -1")).empty(); }));
    const int iconX = 13, iconY = 12;
    ASSERT_TRUE(test::WaitForTrayIconAt(caption_, iconX, iconY));

    auto chooseExit = [&]() -> std::string {
        PointerTo(iconX, iconY);
        Xdo("click 3");
        if (!test::WaitForPopupMenuOfAnotherProcess()) return "";
        // The popup menu has the keyboard: the last entry is "退出".
        Xdo("key Up");
        Xdo("key Return");
        std::string box;
        Eventually([&] { return !(box = WindowNamed("关闭程序")).empty(); }, 10000);
        // Keys typed at the box reach it once the menu has let the keyboard go.
        if (!Eventually([] { return !test::KeyboardGrabbedElsewhere(); }, 10000)) return "";
        return box;
    };

    std::string box = chooseExit();
    ASSERT_FALSE(box.empty());
    ASSERT_TRUE(Focus(box));
    Xdo("key alt+n");
    ASSERT_TRUE(Eventually([&] { return WindowNamed("关闭程序").empty(); }, 10000));
    Settle(500);
    EXPECT_FALSE(program.Exited());
    EXPECT_TRUE(fs::exists(work / "~temp.bmp"));

    box = chooseExit();
    ASSERT_FALSE(box.empty());
    ASSERT_TRUE(Focus(box));
    Xdo("key alt+y");
    ASSERT_TRUE(Eventually([&] { return program.Exited(); }, 10000));
    EXPECT_TRUE(WIFEXITED(program.status()));
    EXPECT_EQ(WEXITSTATUS(program.status()), 0);
    EXPECT_FALSE(fs::exists(work / "~temp.bmp"));
    EXPECT_FALSE(fs::exists(work / "~kw52.tmp"));
    EXPECT_TRUE(fs::exists(work / "saved.png"));
    EXPECT_TRUE(fs::is_directory(work / "~folder"));
    // The tray is empty again.
    EXPECT_TRUE(Eventually([&] { return XdoOutput("search --name '^览拾\\('").empty(); }, 5000));
}

}  // namespace
}  // namespace kw52
