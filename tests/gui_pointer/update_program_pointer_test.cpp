// The program itself (build/kw52) updating from the test site: "升级更新"
// from the tray menu, "自动检测更新", Yes to the question; the program ends,
// its tray icon goes, and the verified script runs in a session of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pages_update.h"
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

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The script writes its /proc stat line (pid, session) and what lies
// beside it, then renames the result into place in one step.
const std::string kScript = "#!/bin/sh\ncat /proc/$$/stat > ran.tmp\nls -a >> ran.tmp\nmv ran.tmp update-ran\n";

class UpdateProgram : public testing::Test {
protected:
    // The program trusts no key by default: it is given the test site's.
    std::vector<std::string> Env() const {
        return {"HOME=" + home_.path(), "KW52_SITE=" + site_.address(),
                "KW52_UPDATE_KEY=" + test::TestUpdatePublicKey()};
    }
    static std::string WindowNamed(const std::string& title) {
        return XdoOutput("search --onlyvisible --name '^" + title + "$' | head -1");
    }
    // The tray host's width: it follows the icons it holds.
    static std::string TrayWidth(const test::TrayHost& host) {
        return XdoOutput("getwindowgeometry --shell " + host.panel() + " | grep WIDTH");
    }
    // Opens the update window from the tray menu and presses its first button.
    void RunUpdateFromTheTray() {
        ASSERT_TRUE(test::WaitForTrayIconAt(caption_, 13, 12));
        PointerTo(13, 12);
        Xdo("click 3");
        ASSERT_TRUE(test::WaitForPopupMenuOfAnotherProcess());
        // From the bottom: "退出", "关于", "升级更新".
        Xdo("key Up Up Up");
        Xdo("key Return");
        std::string window;
        ASSERT_TRUE(Eventually([&] { return !(window = WindowNamed("自动更新")).empty(); }, 10000));
        // "自动检测更新" fills the top-left of the window.
        Xdo("mousemove --window " + window + " 100 20 click 1");
    }

    test::SiteFixture site_;
    test::TempFolder home_;
    const std::string program_ = std::string(KW52_BINARY_DIR) + "/kw52";
    const fs::path work_ = fs::path(home_.path()) / "KW52";
    const std::string caption_ = "览拾(127.0.0.1:" + std::to_string(site_.port()) + ")";
};

TEST_F(UpdateProgram, HandsOverToTheVerifiedScriptAndEnds) {
    test::TrayHost host;
    const std::string emptyTray = TrayWidth(host);
    site_.setSignedFile("/dl/kw52.bin", "the new build\n", "application/octet-stream");
    site_.setSignedFile("/dl/update.sh", kScript, "text/plain");
    site_.setUpdateAnswer("1.02.0001||" + site_.address() + "/dl/kw52.bin||" + site_.address() + "/dl/update.sh");

    Child program({program_}, Env());
    ASSERT_TRUE(Eventually([&] { return !WindowNamed("览拾\\(.*\\)").empty(); }, 20000));
    ASSERT_TRUE(Eventually([&] { return TrayWidth(host) != emptyTray; }, 10000));  // the icon is in
    RunUpdateFromTheTray();

    std::string box;
    ASSERT_TRUE(Eventually([&] { return !(box = WindowNamed("更新确认")).empty(); }, 20000));
    ASSERT_TRUE(Xdo("windowfocus --sync " + box));
    Xdo("key alt+y");

    ASSERT_TRUE(Eventually([&] { return program.Exited(); }, 10000));
    EXPECT_TRUE(WIFEXITED(program.status()));
    EXPECT_EQ(WEXITSTATUS(program.status()), 0);
    const fs::path marker = work_ / "update-ran";
    ASSERT_TRUE(Eventually([&] { return fs::exists(marker); }, 10000));
    const std::string ran = Read(marker);
    // /proc/PID/stat: "pid (comm) state ppid pgrp session ...": the script
    // leads a session of its own.
    std::istringstream stat(ran.substr(ran.find(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    stat >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, std::stol(ran)) << ran;
    // The "~" files stay for the script: the program file and the script.
    const std::string download = "~" + std::string("___") + [&] {
        std::string encoded;
        for (char c : fs::path(program_).parent_path().string().substr(1) + "/kw52")
            encoded += c == '/' ? std::string("___") : std::string(1, c);
        return encoded;
    }() + ".tmp";
    EXPECT_NE(ran.find(download), std::string::npos) << ran;
    EXPECT_EQ(Read(work_ / download), "the new build\n");
    EXPECT_EQ(Read(work_ / "~temp.sh"), kScript);
    // The tray is empty again.
    EXPECT_TRUE(Eventually([&] { return TrayWidth(host) == emptyTray; }, 5000));
}

TEST_F(UpdateProgram, ForgedScriptStartsNothingAndTheProgramRunsOn) {
    test::TrayHost host;
    site_.setSignedFile("/dl/kw52.bin", "the new build\n", "application/octet-stream");
    site_.setFile("/dl/update.sh", kScript, "text/plain");
    site_.setFile("/dl/update.sh.sig", test::SignatureOf("#!/bin/sh\n"), "text/plain");
    site_.setUpdateAnswer("1.02.0001||" + site_.address() + "/dl/kw52.bin||" + site_.address() + "/dl/update.sh");

    Child program({program_}, Env());
    ASSERT_TRUE(Eventually([&] { return !WindowNamed("览拾\\(.*\\)").empty(); }, 20000));
    RunUpdateFromTheTray();
    auto fetched = [&] {
        for (const auto& r : site_.requests())
            if (r.path == "/dl/update.sh.sig") return true;
        return false;
    };
    ASSERT_TRUE(Eventually(fetched, 20000));
    Settle(1500);
    EXPECT_TRUE(WindowNamed("更新确认").empty());
    EXPECT_FALSE(program.Exited());
    EXPECT_FALSE(fs::exists(work_ / "update-ran"));
    EXPECT_FALSE(fs::exists(work_ / "~temp.sh"));
}

}  // namespace
}  // namespace kw52
