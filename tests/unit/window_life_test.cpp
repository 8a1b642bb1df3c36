// A window that closes while one of its waits runs is destroyed only after
// the wait has unwound, and never twice.
#include <gtest/gtest.h>

#include <memory>

#include "platform/main_loop.h"
#include "platform/window_life.h"

namespace kw52 {
namespace {

struct FakeWindow {
    int* destroyed;
    int closingSignals = 0;
    WindowLife life{[this] {
        (*destroyed)++;
        delete this;
    }};
    explicit FakeWindow(int* d) : destroyed(d) {
        life.signalClosing.connect([this] { closingSignals++; });
    }
};

TEST(WindowLife, ClosedWithNoWaitIsDestroyedAtTheNextIdleMoment) {
    int destroyed = 0;
    auto* window = new FakeWindow(&destroyed);
    window->life.Close();
    EXPECT_TRUE(window->life.Closing());
    EXPECT_EQ(window->closingSignals, 1);
    EXPECT_EQ(destroyed, 0);  // not from inside the close itself
    TurnMainLoopPending();
    EXPECT_EQ(destroyed, 1);
}

TEST(WindowLife, ClosedDuringAWaitOutlivesTheWaitAndGoesAfterwards) {
    int destroyed = 0;
    auto* window = new FakeWindow(&destroyed);
    {
        WindowLife::Busy outer = window->life.EnterWait();
        {
            WindowLife::Busy inner = window->life.EnterWait();  // a nested wait
            window->life.Close();
            window->life.Close();  // a second close changes nothing
            TurnMainLoopPending();
            EXPECT_EQ(destroyed, 0);
            EXPECT_TRUE(inner.Closing());
        }
        TurnMainLoopPending();
        EXPECT_EQ(destroyed, 0);  // the outer wait still runs
        EXPECT_TRUE(outer.Closing());
        EXPECT_EQ(window->closingSignals, 1);
    }
    EXPECT_EQ(destroyed, 0);  // not from the wait's own frame
    TurnMainLoopPending();
    EXPECT_EQ(destroyed, 1);
    TurnMainLoopPending();
    EXPECT_EQ(destroyed, 1);
}

TEST(WindowLife, WaitsOfAnOpenWindowNeitherCloseNorDestroyIt) {
    int destroyed = 0;
    auto* window = new FakeWindow(&destroyed);
    {
        WindowLife::Busy busy = window->life.EnterWait();
        EXPECT_TRUE(window->life.Waiting());
        EXPECT_FALSE(busy.Closing());
        WindowLife::Busy moved = std::move(busy);
        EXPECT_TRUE(window->life.Waiting());
    }
    EXPECT_FALSE(window->life.Waiting());
    TurnMainLoopPending();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(window->closingSignals, 0);
    delete window;
}

}  // namespace
}  // namespace kw52
