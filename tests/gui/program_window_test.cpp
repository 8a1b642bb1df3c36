// The window base every program window uses: a close hides the window,
// stops what it waits for through its cancellable, and destroys it once;
// the list of a kind's windows follows them by itself.
#include <gtest/gtest.h>

#include <glibmm/main.h>

#include "gui_support.h"
#include "platform/instance_list.h"
#include "platform/program_window.h"
#include "platform/web_browser.h"

namespace kw52 {
namespace {

class PlainWindow : public ProgramWindow {
public:
    explicit PlainWindow(int* destroyed) : destroyed_(destroyed) {
        browser.SetCancellable(Cancellable());
        add(browser.widget());
        set_default_size(400, 300);
    }
    ~PlainWindow() override { ++*destroyed_; }
    WebBrowser browser;

private:
    int* destroyed_;
};

using ProgramWindowTest = test::GuiTest;
using test::WaitFor;

TEST_F(ProgramWindowTest, TheWindowManagersCloseHidesTheWindowThenDestroysItOnce) {
    int destroyed = 0;
    InstanceList<PlainWindow> windows;
    PlainWindow& window = windows.Add(new PlainWindow(&destroyed));
    window.show_all();
    ASSERT_TRUE(WaitFor([&] { return window.get_mapped(); }));

    // What the window manager's close button sends.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    gtk_main_do_event(event);
    gdk_event_free(event);

    EXPECT_EQ(windows.Open(), nullptr);   // no longer the open one
    EXPECT_EQ(windows.All().size(), 1u);  // until it is destroyed
    EXPECT_FALSE(window.get_visible());
    EXPECT_TRUE(g_cancellable_is_cancelled(window.Cancellable()));
    EXPECT_TRUE(WaitFor([&] { return destroyed == 1; }, 5000));
    TurnMainLoopUntil([] { return false; }, 200);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(windows.All().empty());
}

TEST_F(ProgramWindowTest, ClosingMidScriptEndsTheWaitAtOnceAndTheWindowOutlivesIt) {
    int destroyed = 0;
    auto* window = new PlainWindow(&destroyed);
    window->show_all();
    window->browser.Navigate(site().address() + "/");
    ASSERT_TRUE(WaitFor([&] { return !window->browser.IsLoading(); }));

    {
        const WindowLife::Busy busy = window->Life().EnterWait();
        Glib::signal_timeout().connect_once([window] { window->Close(); }, 300);
        const gint64 start = g_get_monotonic_time();
        // A promise that never settles: only the close can end this wait early.
        const auto answer = window->browser.CallAsyncFunction("return new Promise(() => {});", 60000);
        const double seconds = (g_get_monotonic_time() - start) / 1e6;
        EXPECT_FALSE(answer.has_value());
        EXPECT_LT(seconds, 30) << "the wait ran to its own time limit instead of ending with the window";
        EXPECT_TRUE(busy.Closing());
        TurnMainLoopUntil([] { return false; }, 200);
        EXPECT_EQ(destroyed, 0);  // the wait still holds it
    }
    EXPECT_TRUE(WaitFor([&] { return destroyed == 1; }, 5000));
}

// A kind that opens one window at a time: an opening brings the open one
// forward; while a closed one still unwinds its wait, the next opening makes
// a new one, and each leaves the list when it is destroyed, closed or not.
TEST_F(ProgramWindowTest, OpeningShowsTheOpenWindowAndMakesANewOneOnlyWhenNoneIsOpen) {
    int destroyed = 0, made = 0;
    InstanceList<PlainWindow> windows;
    const auto open = [&]() -> PlainWindow& {
        return windows.Present([&] {
            ++made;
            return new PlainWindow(&destroyed);
        });
    };
    PlainWindow& first = open();
    EXPECT_EQ(&open(), &first);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(first.get_visible());

    PlainWindow* second = nullptr;
    {
        const WindowLife::Busy busy = first.Life().EnterWait();
        first.Close();
        second = &open();
        EXPECT_NE(second, &first);
        EXPECT_EQ(windows.Open(), second);
        EXPECT_EQ(windows.All(), (std::vector<PlainWindow*>{&first, second}));  // the first still unwinds
    }
    ASSERT_TRUE(WaitFor([&] { return destroyed == 1; }, 5000));
    EXPECT_EQ(windows.All(), std::vector<PlainWindow*>{second});
    delete second;  // destroyed without a close
    EXPECT_TRUE(windows.All().empty());
    EXPECT_EQ(windows.Open(), nullptr);
    EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace kw52
