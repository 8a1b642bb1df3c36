// The update window against the test site: whole runs with signed
// downloads, refused and cut-off downloads, closing during a download, the
// automatic run from the tray menu's question, a program with no update
// key, and the window's states.
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui_support.h"
#include "net/http_get.h"
#include "pages_update.h"
#include "platform/message_box.h"
#include "scoped_hooks.h"
#include "shell/tray_menu.h"
#include "system/program_end.h"
#include "system/site_endpoints.h"
#include "system/version.h"
#include "system/window_openers.h"
#include "update/update_sequence.h"
#include "update/update_window.h"

namespace kw52 {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

const std::string kProgramBytes = "new build of kw52\n" + std::string(300000, 'k');
// The script records where it runs and what lies beside it.
const std::string kScript = "#!/bin/sh\nls -a > listing.tmp\nmv listing.tmp update-ran\n";

class UpdateWindowGui : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        boxShown_ = SignalMessageBoxShown().connect([this](Gtk::MessageDialog& box) {
            boxes.push_back(box.get_title() + "|" + box.property_text().get_value());
            // What the window shows at the moment the question is asked.
            if (auto* w = CurrentUpdateWindow()) {
                logAtQuestion = w->LogText();
                visibleAtQuestion = w->get_visible();
            }
            const bool yes = answerYes;
            Glib::signal_idle().connect_once([&box, yes] { box.response(yes ? Gtk::RESPONSE_YES : Gtk::RESPONSE_NO); });
        });
        SetEndProgramForUpdate([this] { ++ended; });
        // The program trusts no key by default; these runs trust the test site's.
        setenv("KW52_UPDATE_KEY", test::TestUpdatePublicKey().c_str(), 1);
        Openers().showUpdate = [](const std::string& action) { ShowUpdate(action); };
    }
    void TearDown() override {
        SetEndProgramForUpdate({});
        if (auto* w = CurrentUpdateWindow()) {
            w->close();
            EXPECT_TRUE(test::WaitUntilDestroyed(*w));
        }
        boxShown_.disconnect();
        GuiTest::TearDown();
    }

    test::OpenersRestorer openers_;
    test::ScopedConnection boxShown_;

    // The site offers a new build with a signed program file and a script
    // (signed unless `forgedScript`).
    void Offer(bool forgedScript = false) {
        site().setSignedFile("/dl/kw52.bin", kProgramBytes, "application/octet-stream");
        if (forgedScript) {
            site().setFile("/dl/update.sh", kScript, "text/plain");
            site().setFile("/dl/update.sh.sig", test::SignatureOf("#!/bin/sh\necho the genuine one\n"), "text/plain");
        } else {
            site().setSignedFile("/dl/update.sh", kScript, "text/plain");
        }
        site().setUpdateAnswer("1.02.0001||" + site().address() + "/dl/kw52.bin||" + site().address() +
                               "/dl/update.sh");
    }
    UpdateFiles Files() const { return UpdateFilesFor(workFolder(), SelfPath()); }
    std::vector<std::string> WorkNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(workFolder()))
            if (e.path().filename() != "webdata") names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    int Requests(const std::string& path) const {
        int n = 0;
        for (const auto& r : const_cast<UpdateWindowGui*>(this)->site().requests()) n += r.path == path;
        return n;
    }

    std::vector<std::string> boxes;
    std::string logAtQuestion;
    bool visibleAtQuestion = true;
    bool answerYes = true;
    int ended = 0;
};

const std::string kHead = "版本号: 1.01.0023\r\n正在检测更新...\r\n";
const std::string kDownloaded =
    "正在下载更新文件...\r\n下载更新文件成功！\r\n正在下载更新脚本...\r\n下载更新脚本成功！\r\n"
    "应用程序即将关闭，正在启动更新脚本....\r\n";

TEST_F(UpdateWindowGui, WindowStatesAnswerZeroAndTheManualPage) {
    std::vector<std::string> opened;
    Openers().openBrowser = [&](const std::string& url) { opened.push_back(url); };
    UpdateWindow& window = ShowUpdate("");
    EXPECT_EQ(window.get_title(), "自动更新");
    EXPECT_TRUE(window.get_visible());
    EXPECT_EQ(window.LogText(), "");
    EXPECT_EQ(Requests("/KWSoft/Update/check.php"), 0);  // idle: nothing asked
    int width = 0, height = 0;
    window.get_size(width, height);
    EXPECT_EQ(width, 7755 / 15);
    EXPECT_EQ(height, 3090 / 15);
    EXPECT_EQ(&ShowUpdate(""), &window);  // one at a time

    // The user may type up to 36000 characters into the log box.
    auto buffer = window.logBox.get_buffer();
    EXPECT_TRUE(buffer->insert_interactive_at_cursor(std::string(35990, 'a')));
    buffer->insert_interactive_at_cursor("0123456789");
    EXPECT_EQ(buffer->get_char_count(), 36000);
    buffer->insert_interactive_at_cursor("b");
    EXPECT_EQ(buffer->get_char_count(), 36000);

    window.autoCheckButton.clicked();
    EXPECT_EQ(window.LogText(), kHead + "已是最新版本，无需更新！");
    const auto seen = site().requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/KWSoft/Update/check.php");
    EXPECT_EQ(seen.back().query, "v=" + VersionText() + "&type=auto");

    window.manualCheckButton.clicked();
    EXPECT_EQ(opened, std::vector<std::string>{site().address() + "/KWSoft/Update/check.php?v=1.01.0023"});
    EXPECT_EQ(window.LogText(), kHead + "已是最新版本，无需更新！");  // nothing logged

    // Automatic mode set while the window is open: it is only brought forward.
    Offer();
    const int checks = Requests("/KWSoft/Update/check.php");
    EXPECT_EQ(&ShowUpdate("update"), &window);
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Requests("/KWSoft/Update/check.php"), checks);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(UpdateWindow::Action, "update");
}

TEST_F(UpdateWindowGui, WholeRunHandsOverToTheVerifiedScript) {
    Offer();
    UpdateWindow& window = ShowUpdate("");
    window.autoCheckButton.clicked();
    ASSERT_EQ(boxes, std::vector<std::string>{"更新确认|升级程序将退出本程序，现在就要升级吗？"});
    EXPECT_EQ(logAtQuestion, kHead + kDownloaded);
    EXPECT_EQ(ended, 1);
    // The script ran in the work folder, beside the program file, which stays.
    const fs::path marker = fs::path(workFolder()) / "update-ran";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, 10000));
    const std::string listing = Read(marker);
    const UpdateFiles files = Files();
    EXPECT_NE(listing.find(fs::path(files.programDownload).filename().string()), std::string::npos) << listing;
    EXPECT_EQ(Read(files.programDownload), kProgramBytes);
    EXPECT_EQ(Read(files.script), kScript);
}

TEST_F(UpdateWindowGui, NoToTheQuestionKeepsTheFilesAndStartsNothing) {
    Offer();
    answerYes = false;
    UpdateWindow& window = ShowUpdate("");
    window.autoCheckButton.clicked();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(window.LogText(), kHead + kDownloaded);
    EXPECT_TRUE(window.get_visible());
    WaitFor([] { return false; }, 500);
    EXPECT_FALSE(fs::exists(fs::path(workFolder()) / "update-ran"));
    EXPECT_EQ(Read(Files().script), kScript);
}

TEST_F(UpdateWindowGui, ForgedScriptIsRefusedAndNothingIsStarted) {
    Offer(true);
    // A script left from an earlier run is never started either.
    fs::create_directories(workFolder());
    std::ofstream(Files().script) << "#!/bin/sh\ntouch update-ran\n";
    UpdateWindow& window = ShowUpdate("");
    window.autoCheckButton.clicked();
    EXPECT_EQ(window.LogText(), kHead +
                                    "正在下载更新文件...\r\n下载更新文件成功！\r\n正在下载更新脚本...\r\n"
                                    "更新文件校验失败，已停止更新！");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ended, 0);
    WaitFor([] { return false; }, 500);
    EXPECT_FALSE(fs::exists(fs::path(workFolder()) / "update-ran"));
    // Only the verified program file is kept: no script, no part files.
    EXPECT_EQ(WorkNames(), std::vector<std::string>{fs::path(Files().programDownload).filename().string()});
}

TEST_F(UpdateWindowGui, DownloadCutOffHalfWayKeepsNothing) {
    Offer();
    site().setCutFile("/dl/kw52.bin", kProgramBytes);
    UpdateWindow& window = ShowUpdate("");
    window.autoCheckButton.clicked();
    EXPECT_EQ(window.LogText(), kHead + "正在下载更新文件...\r\n下载更新文件失败，已停止更新！");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(WorkNames().empty());
    EXPECT_EQ(Requests("/dl/update.sh"), 0);
}

TEST_F(UpdateWindowGui, ClosingDuringADownloadStopsTheRun) {
    site().setUpdateAnswer("x||" + site().address() + "/never||" + site().address() + "/dl/update.sh");
    UpdateWindow& window = ShowUpdate("");
    // The window is closed from inside the download's wait (the main loop
    // turns there), as soon as the site has the request.
    std::string logDuringWait;
    bool closed = false;
    Glib::signal_timeout().connect(
        [&] {
            if (Requests("/never") == 0) return true;
            logDuringWait = window.LogText();
            closed = true;
            window.close();
            return false;
        },
        20);
    const auto start = std::chrono::steady_clock::now();
    window.autoCheckButton.clicked();  // returns once the run has stopped
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(closed);
    EXPECT_LT(took, std::chrono::seconds(20));  // not the download's time limit
    EXPECT_EQ(logDuringWait, kHead + "正在下载更新文件...\r\n");
    EXPECT_EQ(window.LogText(), logDuringWait);  // nothing written after the close
    EXPECT_TRUE(WaitFor([] { return CurrentUpdateWindow() == nullptr; }, 5000));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Requests("/dl/update.sh"), 0);
    EXPECT_TRUE(WorkNames().empty());
    // The next opening starts afresh, idle.
    UpdateWindow& again = ShowUpdate("");
    EXPECT_EQ(CurrentUpdateWindow(), &again);
    EXPECT_EQ(again.LogText(), "");
}

TEST_F(UpdateWindowGui, AutomaticRunFromTheTrayQuestion) {
    Offer();
    TrayMenu::SetTimerIntervalMs(5);
    TrayMenu& menu = TrayMenu::Instance();
    ASSERT_TRUE(WaitFor([&] { return boxes.size() >= 2; }, 30000));
    EXPECT_EQ(boxes[0], "更新程序|KW推出最新版本，现在更新吗？");
    EXPECT_EQ(boxes[1], "更新确认|升级程序将退出本程序，现在就要升级吗？");
    // The run belongs to the window's loading: it is not on view yet.
    EXPECT_FALSE(visibleAtQuestion);
    EXPECT_EQ(logAtQuestion, kHead + kDownloaded);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(menu.UpdateTimer().running());
    EXPECT_TRUE(WaitFor([&] { return fs::exists(fs::path(workFolder()) / "update-ran"); }, 10000));
    // The periodic check and the window's check: both carry the version.
    for (const auto& r : site().requests())
        if (r.path == "/KWSoft/Update/check.php") {
            EXPECT_EQ(r.query, "v=1.01.0023&type=auto");
        }
    EXPECT_EQ(Requests("/KWSoft/Update/check.php"), 2);
}

// With no key configured, the offer the tray's check found is refused in
// the window, before anything is downloaded or started; the button does
// the same.
TEST_F(UpdateWindowGui, WithoutAKeyNothingIsFetchedOrStarted) {
    unsetenv("KW52_UPDATE_KEY");
    Offer();
    TrayMenu::SetTimerIntervalMs(5);
    TrayMenu& menu = TrayMenu::Instance();
    ASSERT_TRUE(WaitFor([] { return CurrentUpdateWindow() && CurrentUpdateWindow()->get_visible(); }, 30000));
    UpdateWindow& window = *CurrentUpdateWindow();
    const std::string refused = "版本号: 1.01.0023\r\n未配置更新签名公钥，已停止更新！";
    EXPECT_EQ(boxes, std::vector<std::string>{"更新程序|KW推出最新版本，现在更新吗？"});
    EXPECT_EQ(window.LogText(), refused);
    EXPECT_FALSE(menu.UpdateTimer().running());
    EXPECT_EQ(Requests("/KWSoft/Update/check.php"), 1);  // the tray's check only

    window.autoCheckButton.clicked();
    EXPECT_EQ(window.LogText(), refused);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Requests("/KWSoft/Update/check.php"), 1);
    for (const auto& r : site().requests()) EXPECT_NE(r.path.rfind("/dl/", 0), 0u) << r.path;
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(fs::exists(Files().programDownload));
    EXPECT_FALSE(fs::exists(Files().script));
}

}  // namespace
}  // namespace kw52
