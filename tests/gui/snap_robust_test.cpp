// kw52-snap against pages and conditions that used to hang it, leave files
// or processes behind, or fail slowly: run as a child process against the
// site fixture, every wait bounded so that a hang fails the test instead of
// holding it.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <csetjmp>

#include "gui_support.h"
#include "pages.h"
#include "pages_robust.h"
#include "snap/virtual_display.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

class SnapRobustTest : public SnapFolderTest {
protected:
};

TEST_F(SnapRobustTest, MisbehavingPagesFailAtOnceAndTheBatchGoesOn) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* path;
        std::string error;  // "" when the page is captured
        int seconds;        // the whole run's bound, well under every --timeout that would otherwise pass
    } cases[] = {
        {"print() from the load handler", {}, "/robust/print", "", 40},
        {"a script that never ends after the load",
         {"--timeout", "10"},
         "/robust/busy",
         "the page stopped answering for 10 s (--timeout); its web process was ended",
         50},
        {"memory without end",
         {"--max-memory", "512", "--timeout", "120"},
         "/robust/memory",
         "the page needed more than 512 MB of memory (--max-memory) while the page loaded",
         90},
        {"memory in a loop that never yields",
         {"--max-memory", "300", "--timeout", "120"},
         "/robust/tight-memory",
         "the page needed more than 300 MB of memory (--max-memory) while the page loaded",
         40},
        {"HTTP 401", {"--timeout", "120"}, "/robust/auth", "authentication required", 40},
        {"redirect to a local file",
         {"--timeout", "120"},
         "/robust/to-file",
         std::string("the server redirected to a local file (") + kLocalFileAddress + "), which is not loaded",
         40},
        {"redirect to a data: address",
         {"--timeout", "120"},
         "/robust/to-data",
         "the server redirected to a data: address, which is not loaded",
         40},
        {"a 30-second unload handler before the next page", {"--timeout", "120"}, "/robust/unload", "", 25},
        {"a beforeunload handler before the next page", {"--timeout", "10"}, "/robust/beforeunload", "", 25},
    };
    const std::string next = site().address() + "/bands?h=300";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = site().address() + c.path;
        // One view: the next page follows this one in the same view.
        std::vector<std::string> args = c.options;
        for (const std::string& a : {std::string("-j1"), std::string("-o"), std::string("shot-{n}.png"), page, next})
            args.push_back(a);
        SnapChild run(args, folder_, logs_ + "/run");
        const int status = run.Wait(c.seconds * 1000);
        EXPECT_EQ(status, c.error.empty() ? 0 : 1) << run.err();
        if (c.error.empty()) {
            const PixelProbe shot = Probe(folder_ + "/shot-1.png", 500, kRobustPageHeight / 2);
            EXPECT_EQ(shot.width, 1008);
            EXPECT_EQ(shot.height, 768);  // the page, shorter, comes out one view tall
            EXPECT_EQ(shot.rgb, kRobustPageColor);
        } else {
            EXPECT_NE(run.err().find("kw52-snap: " + page + ": " + c.error + "\n"), std::string::npos) << run.err();
            EXPECT_FALSE(fs::exists(folder_ + "/shot-1.png"));
        }
        // The next page of the batch comes out whole.
        const PixelProbe after = Probe(folder_ + "/shot-2.png", 500, 150);
        EXPECT_EQ(after.height, 768) << run.err();  // one view tall
        EXPECT_EQ(after.rgb, DefaultBandPalette()[0]);
        for (const std::string& name : Names(folder_)) fs::remove(folder_ + "/" + name);
    }
}

TEST_F(SnapRobustTest, AWebProcessThatDiesWhileThePageLoadsFailsAtOnce) {
    const std::string slow = site().address() + "/slow?ms=100000";
    const std::string next = site().address() + "/bands?h=300";
    // One view, so the one web process is the slow page's.
    SnapChild run({"-j1", "--timeout", "200", "-o", "shot-{n}.png", slow, next}, folder_, logs_ + "/run");
    auto asked = [&] {
        for (const ReceivedRequest& r : site().requests())
            if (r.path == "/slow") return true;
        return false;
    };
    ASSERT_TRUE(PollFor(asked, 60000)) << run.err();
    pid_t webProcess = 0;
    for (const auto& [pid, name] : Descendants(run.pid()))
        if (name.rfind("WebKitWebProces", 0) == 0) webProcess = pid;
    ASSERT_GT(webProcess, 0);
    kill(webProcess, SIGKILL);
    EXPECT_EQ(run.Wait(40000), 1);
    EXPECT_NE(run.err().find("kw52-snap: " + slow + ": the page's web process crashed while the page loaded\n"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(Probe(folder_ + "/shot-2.png", 500, 150).rgb, DefaultBandPalette()[0]) << run.err();
}

TEST_F(SnapRobustTest, StopSignalsRemoveTheFileBeingWritten) {
    // Narrow, so the million rows cost little while the signal comes.
    const std::string tall = site().address() + "/bands?h=1000000";
    const struct {
        int signal;
        const char* name;
        int status;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnapChild run({"-w", "200", "-o", "tall.png", tall}, folder_, logs_ + "/run");
        ASSERT_TRUE(PollFor([&] { return HasTemporary(folder_) || !run.running(); }, 90000)) << run.err();
        kill(run.pid(), c.signal);
        EXPECT_EQ(run.Wait(20000), c.status) << run.err();
        EXPECT_NE(run.err().find(std::string("kw52-snap: stopped by ") + c.name), std::string::npos) << run.err();
        EXPECT_TRUE(Names(folder_).empty());
    }
}

// A process's CPU time in clock ticks and whether it has not ended; 0 and
// false once it has gone (or only waits to be reaped).
struct ProcessState {
    long ticks = 0;
    bool alive = false;
};
ProcessState StateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    ProcessState state;
    if (close == std::string::npos) return state;
    char letter = 0;
    long user = 0, system = 0;
    // After the name: state, then 10 fields before utime and stime.
    if (std::sscanf(text.c_str() + close + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &letter, &user,
                    &system) != 3)
        return state;
    state.alive = letter != 'Z' && letter != 'X';
    state.ticks = user + system;
    return state;
}

TEST_F(SnapRobustTest, AStopSignalEndsTheEngineProcessesOfAPageThatNeverYields) {
    const std::string busy = site().address() + "/robust/busy";
    // One view: the second page waits behind the first, so nothing is written.
    SnapChild run({"-j1", "--timeout", "120", "-o", "shot-{n}.png", busy, site().address() + "/bands?h=300"}, folder_,
                  logs_ + "/run");
    // The engine's processes once the page's endless script has run for a second.
    std::map<pid_t, std::string> engine;
    auto spinning = [&] {
        engine.clear();
        bool busyWebProcess = false;
        for (const auto& [pid, name] : Descendants(run.pid()))
            if (name.rfind("WebKit", 0) == 0) {
                engine[pid] = name;
                if (name.rfind("WebKitWebProces", 0) == 0 && StateOf(pid).ticks >= sysconf(_SC_CLK_TCK))
                    busyWebProcess = true;
            }
        return busyWebProcess || !run.running();
    };
    ASSERT_TRUE(PollFor(spinning, 90000)) << run.err();
    ASSERT_TRUE(run.running()) << run.err();
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.Wait(20000), 143) << run.err();
    std::vector<std::string> left;
    auto allEnded = [&] {
        left.clear();
        for (const auto& [pid, name] : engine)
            if (StateOf(pid).alive) left.push_back(name + " " + std::to_string(pid));
        return left.empty();
    };
    // Killed before the program ends: they are gone as soon as they are reaped.
    EXPECT_TRUE(PollFor(allEnded, 3000)) << "still running: " << testing::PrintToString(left);
    EXPECT_TRUE(Names(folder_).empty());
}

TEST_F(SnapRobustTest, ATwoMillionPixelPageComesOutWholeAsPngInFlatMemory) {
    // Four bands of 500,000 px, narrow so that the engine paints little.
    constexpr int kBand = 500'000, kWidth = 200;
    const std::string page = site().address() + "/bands?h=500000,500000,500000,500000";
    SnapChild run({"-q", "-w", std::to_string(kWidth), "-o", "tall.png", page}, folder_, logs_ + "/run");
    ASSERT_EQ(run.Wait(280000), 0) << run.err();
    // The whole picture would take (200 - 16) x 2,000,000 x 4 bytes, 1.47 GB.
    EXPECT_LT(run.peakKb(), 600L * 1024) << "peak resident kB of kw52-snap";
    int width = 0, height = 0;
    long long wrongRows = 0;
    int firstWrong = -1;
    ASSERT_TRUE(ReadPngRows(folder_ + "/tall.png", width, height, [&](int y, const png_byte* rgb) {
        const uint32_t expected = DefaultBandPalette()[y / kBand];
        for (int x : {0, width / 2, width - 1}) {
            const png_byte* p = rgb + x * 3;
            if (((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) != expected) {
                if (firstWrong < 0) firstWrong = y;
                ++wrongRows;
                break;
            }
        }
    }));
    EXPECT_EQ(width, kWidth - 16);
    EXPECT_EQ(height, 4 * kBand);
    EXPECT_EQ(wrongRows, 0) << "first wrong row " << firstWrong;
}

TEST_F(SnapRobustTest, ADisplayThatGoesAwayIsReportedWithEveryPageLeft) {
    const std::string ownDisplay = std::getenv("DISPLAY");
    VirtualDisplay display;
    const Status started = display.Start();
    ASSERT_TRUE(started.ok()) << started.error().message;
    setenv("DISPLAY", ownDisplay.c_str(), 1);  // this test's own windows stay where they are
    const std::vector<std::string> pages = {site().address() + "/bands?h=1000000", site().address() + "/bands?h=300",
                                            site().address() + "/article"};
    SnapChild run({"-w", "200", "-o", "p-{n}.png", pages[0], pages[1], pages[2]}, folder_, logs_ + "/run",
                  {"DISPLAY=" + display.display()});
    ASSERT_TRUE(PollFor([&] { return HasTemporary(folder_) || !run.running(); }, 90000)) << run.err();
    display.Stop();
    EXPECT_EQ(run.Wait(30000), 1);
    const std::string err = run.err();
    EXPECT_NE(err.find("kw52-snap: the display " + display.display() + " went away"), std::string::npos) << err;
    for (const std::string& page : pages)
        EXPECT_NE(err.find("kw52-snap: " + page + ": not captured: the display went away\n"), std::string::npos) << err;
    EXPECT_TRUE(Names(folder_).empty());
}

TEST_F(SnapRobustTest, ARunOnADisplayWithoutASessionBusLeavesNoProcessBehind) {
    // Whatever the run starts inherits its environment, and with it this mark.
    const std::string mark = "KW52_RUN_MARK=" + std::to_string(getpid()) + "-" + std::to_string(g_random_int());
    SnapChild run({"-q", "-o", "shot.png", site().address() + "/bands?h=300"}, folder_, logs_ + "/run",
                  {mark, "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"});
    EXPECT_EQ(run.Wait(60000), 0) << run.err();
    auto marked = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (environ.find(mark + '\0') == std::string::npos) continue;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            found.push_back(name);
        }
        return found;
    };
    // The engine's own processes end a moment after the program.
    std::vector<std::string> left;
    PollFor([&] { return (left = marked()).empty(); }, 10000);
    EXPECT_TRUE(left.empty()) << "still running: " << testing::PrintToString(left);
}

}  // namespace
}  // namespace kw52::test
