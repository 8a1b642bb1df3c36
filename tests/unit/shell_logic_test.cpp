// The shell's decisions without a display: tray events, the update timer,
// the launcher strip's looks, the hover test and the instance lock.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.h"
#include "shell/hover_picture.h"
#include "shell/launcher_strip_logic.h"
#include "shell/single_instance.h"
#include "shell/tray_menu.h"
#include "shell/update_timer.h"

namespace kw52 {
namespace {

// Button 1 and button 3 each have a press, release and double-press message, and button 2 has a
// press and release message, but only a single press of button 1 or button 3 leads to an action;
// button 8, a triple press and motion give message 0.
TEST(ShellTray, EventDecoding) {
    struct Case {
        int type;
        unsigned button;
        int message;
        TrayAction action;
    };
    const Case cases[] = {
        {GDK_BUTTON_PRESS, 1, 513, TrayAction::ShowLauncher}, {GDK_BUTTON_RELEASE, 1, 514, TrayAction::None},
        {GDK_2BUTTON_PRESS, 1, 515, TrayAction::None},        {GDK_BUTTON_PRESS, 3, 516, TrayAction::PopupMenu},
        {GDK_BUTTON_RELEASE, 3, 517, TrayAction::None},       {GDK_2BUTTON_PRESS, 3, 518, TrayAction::None},
        {GDK_BUTTON_PRESS, 2, 519, TrayAction::None},         {GDK_BUTTON_RELEASE, 2, 520, TrayAction::None},
        {GDK_BUTTON_PRESS, 8, 0, TrayAction::None},           {GDK_3BUTTON_PRESS, 1, 0, TrayAction::None},
        {GDK_MOTION_NOTIFY, 1, 0, TrayAction::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " button " << c.button);
        const int message = TrayMessageFromButtonEvent(c.type, c.button);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(DecideTrayAction(message), c.action);
    }
    EXPECT_EQ(DecideTrayAction(512), TrayAction::None);  // a pointer move
}

// A timer with a fake site: records each request and answers from a script.
struct FakeSite {
    // Request n gets answers[n-1] until the list runs out, after which the last answer repeats;
    // the list must hold at least one entry.
    std::vector<std::string> answers;  // one per request; the last repeats
    std::vector<std::string> requested;
    // How many times the timer asked whether to update, answered by sayYes.
    int asked = 0;
    bool sayYes = false;
    // How many times the update action ran after a yes.
    int updates = 0;

    // The three lambdas capture this, so the FakeSite must stay in place and outlive the timer it
    // made.
    UpdateCheckTimer MakeTimer() {
        return UpdateCheckTimer(
            "http://site.test/KWSoft/Update/check.php?v=1.01.0023&type=auto",
            [this](const std::string& url) {
                requested.push_back(url);
                // With answers {"0", "", "no xmlhttp"}, requests 1, 2 and 3 use indexes 0, 1 and
                // 2, and request 4 uses min(4, 3) - 1 = 2 again.
                const size_t i = std::min(requested.size(), answers.size()) - 1;
                return answers.at(i);
            },
            [this] {
                ++asked;
                return sayYes;
            },
            [this] { ++updates; });
    }
};

// The first 60 ticks only count; the 61st sends the request to the address exactly as the timer
// was given it.
TEST(ShellUpdateTimer, CountsSixtyTicksBeforeTheFirstRequest) {
    FakeSite site;
    site.answers = {"0"};
    auto timer = site.MakeTimer();
    for (int i = 1; i <= 60; ++i) {
        EXPECT_EQ(timer.Tick(), UpdateCheckTimer::TickResult::Counted);
        EXPECT_EQ(timer.ticks(), i);
    }
    EXPECT_TRUE(site.requested.empty());
    EXPECT_EQ(timer.Tick(), UpdateCheckTimer::TickResult::NoUpdate);
    ASSERT_EQ(site.requested.size(), 1u);
    EXPECT_EQ(site.requested[0], "http://site.test/KWSoft/Update/check.php?v=1.01.0023&type=auto");
}

// Both the empty answer and "0" mean no offer: every further tick fetches again, no question is
// asked, the timer keeps running and its count stays at 60.
TEST(ShellUpdateTimer, NoOfferKeepsAskingEveryTick) {
    for (const std::string answer : {"", "0"}) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        FakeSite site;
        site.answers = {answer};
        auto timer = site.MakeTimer();
        for (int i = 0; i < 60; ++i) timer.Tick();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(timer.Tick(), UpdateCheckTimer::TickResult::NoUpdate);
        EXPECT_EQ(site.requested.size(), 5u);
        EXPECT_EQ(site.asked, 0);
        EXPECT_TRUE(timer.running());
        EXPECT_EQ(timer.ticks(), 60);
    }
}

TEST(ShellUpdateTimer, AnOfferIsAskedOnceThenTheTimerStops) {
    struct Case {
        std::vector<std::string> answers;
        bool yes;
        size_t requestsBeforeOffer;
    };
    // Any answer other than "" or "0" is an offer, even a failure text or an HTML page;
    // requestsBeforeOffer counts the no-offer answers plus the offer, so {"0", "", "no xmlhttp"}
    // needs 3.
    const Case cases[] = {
        {{"1.02.0001"}, true, 1},
        {{"1.02.0001"}, false, 1},
        {{"0", "", "no xmlhttp"}, true, 3},  // the fetch's failure text counts as an offer
        {{"0", "<html>error</html>"}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answers.back() << " yes=" << c.yes);
        FakeSite site;
        site.answers = c.answers;
        site.sayYes = c.yes;
        auto timer = site.MakeTimer();
        for (int i = 0; i < 60; ++i) timer.Tick();
        std::optional<UpdateCheckTimer::TickResult> last;
        while (timer.running()) last = timer.Tick();
        // The loop ends as soon as the timer stops, so the last result is that of the tick that
        // made the offer.
        EXPECT_EQ(last, UpdateCheckTimer::TickResult::Offered);
        EXPECT_EQ(site.requested.size(), c.requestsBeforeOffer);
        EXPECT_EQ(site.asked, 1);
        // The update runs only on a yes, but the timer stops after the question either way.
        EXPECT_EQ(site.updates, c.yes ? 1 : 0);
        // No request after the question, whatever the answer.
        EXPECT_EQ(timer.Tick(), UpdateCheckTimer::TickResult::Stopped);
        EXPECT_EQ(site.requested.size(), c.requestsBeforeOffer);
    }
}

// The timer lives in an optional so the fetch lambda can reach it after construction and tick it
// again from inside a fetch.
TEST(ShellUpdateTimer, ATickDuringAWaitingCheckStartsNoSecondOne) {
    std::optional<UpdateCheckTimer> timer;
    int fetches = 0;
    std::optional<UpdateCheckTimer::TickResult> nested;
    timer.emplace(
        "u",
        [&](const std::string&) {
            ++fetches;
            // Only the first fetch re-enters, so the nested tick cannot recurse without end.
            if (!nested) nested = timer->Tick();  // a tick while the answer is awaited
            return std::string("0");
        },
        [] { return false; }, [] {});
    // Sixty ticks count and the 61st fetches; the tick made inside that fetch answers Busy and
    // starts no second fetch.
    for (int i = 0; i < 61; ++i) timer->Tick();
    EXPECT_EQ(nested, UpdateCheckTimer::TickResult::Busy);
    EXPECT_EQ(fetches, 1);
}

// The hover look appends "S" and the pressed look "D" to the base name, and the normal look keeps
// it.
TEST(ShellStripLooks, BitmapNamesAndInclusiveBounds) {
    EXPECT_EQ(LookBitmapName("PWeb", ButtonLook::Normal), "PWeb");
    EXPECT_EQ(LookBitmapName("PCam", ButtonLook::Hover), "PCamS");
    EXPECT_EQ(LookBitmapName("PUpdate", ButtonLook::Pressed), "PUpdateD");

    struct Case {
        double x, y;
        bool over;
    };
    // The second button: left 810, top 75, 735 x 555 twips.
    const Case cases[] = {{810, 75, true},   {1545, 630, true},  {1545.5, 300, false}, {809.9, 300, false},
                          {1000, 74, false}, {1000, 631, false}, {1200, 400, true}};
    // Both edges count as inside: the right edge is 810 + 735 = 1545 and the bottom 75 + 555 =
    // 630, so 1545.5 and 631 fall outside.
    for (const auto& c : cases) EXPECT_EQ(PointOverRect(c.x, c.y, 810, 75, 735, 555), c.over) << c.x << "," << c.y;

    // The hover area runs from 0 to width and height inclusive; any negative coordinate is
    // outside.
    const Case hover[] = {{0, 0, true}, {165, 150, true}, {165.1, 0, false}, {0, 150.1, false}, {-0.1, 3, false}};
    for (const auto& c : hover) EXPECT_EQ(HoverInside(c.x, c.y, 165, 150), c.over) << c.x << "," << c.y;
}

// Only button 1 changes a look: a press with button 3 leaves it normal and its release reports no
// button.
TEST(ShellStripLooks, PressMoveReleaseAndTicks) {
    StripLooks looks;
    looks.LoadPic();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(looks.bitmap(i), StripLooks::kBaseNames[i]);

    looks.Press(2, 3);  // right button: nothing
    EXPECT_EQ(looks.look(2), ButtonLook::Normal);
    EXPECT_EQ(looks.Release(2, 3), std::nullopt);

    looks.Move(2);
    EXPECT_EQ(looks.bitmap(2), "PUpdateS");
    looks.Press(2, 1);
    EXPECT_EQ(looks.bitmap(2), "PUpdateD");
    // A move over the held button shows the hover look; the press that follows makes it pressed
    // again.
    looks.Move(2);  // a move while held shows the hover look
    EXPECT_EQ(looks.bitmap(2), "PUpdateS");
    looks.Press(2, 1);
    // The pointer moves to another button while button 2 is held, then the tick says it is over
    // button 2 again, so the pressed look stays.
    looks.Move(0);
    looks.Tick(2, true);  // still over: kept
    EXPECT_EQ(looks.look(2), ButtonLook::Pressed);
    // Releasing over the held button reports its index, 2, and every button returns to the normal
    // look.
    EXPECT_EQ(looks.Release(2, 1), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(looks.look(i), ButtonLook::Normal);

    // A tick reporting the pointer no longer over button 1 takes away its hover look.
    looks.Move(1);
    looks.Tick(1, false);
    EXPECT_EQ(looks.look(1), ButtonLook::Normal);
}

// The lock is tried from two processes: the child takes it, reports through one pipe and holds it
// until the parent writes to the other, then exits.
TEST(ShellInstanceLock, HeldByOneProcessAtATime) {
    const auto dir = std::filesystem::temp_directory_path() / ("kw52-lock-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "kw52.lock").string();

    // Another process takes the lock first and holds it until told to stop.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto lock = AcquireInstanceLock(path);
        // The child reports 'y' only when it got the lock for itself.
        const char ok = lock && lock.value() == LockHolder::ThisProcess ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        // _exit leaves the child without running the exit handlers and test teardown it shares
        // with the parent.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    // A lock held elsewhere is a normal result, Another, not an error.
    EXPECT_EQ(AcquireInstanceLock(path).value(), LockHolder::Another);

    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    // Once the child has exited its lock is released, so the parent now gets it.
    EXPECT_EQ(AcquireInstanceLock(path).value(), LockHolder::ThisProcess);
    // A second attempt in the holding process answers ThisProcess again rather than Another.
    EXPECT_EQ(AcquireInstanceLock(path).value(), LockHolder::ThisProcess);  // held by this process already

    // A lock file that cannot be opened guards nothing: a failure, with its reason.
    const std::string missingPath = (dir / "missing/kw52.lock").string();
    // The parent directory does not exist, so the lock file cannot be opened and the error carries
    // ENOENT.
    const auto missing = AcquireInstanceLock(missingPath);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    // The message is the fixed text, the path, a newline, then the system's text for the error
    // code.
    EXPECT_EQ(missing.error().message, "无法锁定 " + missingPath + "\n" + std::generic_category().message(ENOENT));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kw52
