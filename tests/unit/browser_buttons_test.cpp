// The toolbar's image buttons without a display: the looks that pointer
// moves, presses, releases, the periodic check and the host's enabling
// give, the events a release raises, and the 24 bitmaps.
#include <gdkmm/wrap_init.h>
#include <glibmm/init.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/toolbar_buttons.h"
#include "platform/resources.h"

namespace kw52 {
namespace {

TEST(BrowserButtons, BitmapNamesAndTooltips) {
    EXPECT_EQ(WBBitmapName(WBButton::Pre, WBLook::Normal), "WBPre");
    EXPECT_EQ(WBBitmapName(WBButton::Next, WBLook::Hover), "WBNextM");
    EXPECT_EQ(WBBitmapName(WBButton::Fresh, WBLook::Pressed), "WBFreshD");
    EXPECT_EQ(WBBitmapName(WBButton::Go, WBLook::Disabled), "WBGoN");
    EXPECT_EQ(WBBitmapName(WBButton::Stop, WBLook::Hover), "WBStopM");
    EXPECT_EQ(WBBitmapName(WBButton::Cam, WBLook::Disabled), "WBCamN");
    EXPECT_STREQ(WBTooltip(WBButton::Pre), "后退");
    EXPECT_STREQ(WBTooltip(WBButton::Next), "前进");
    EXPECT_STREQ(WBTooltip(WBButton::Fresh), "刷新");
    EXPECT_STREQ(WBTooltip(WBButton::Go), "转到");
    EXPECT_STREQ(WBTooltip(WBButton::Stop), "停止");
    EXPECT_STREQ(WBTooltip(WBButton::Cam), "拍照(Alt+C),可以使用快捷键截取鼠标经过的网页特效");
}

// A step on one button and the look and raised event it should give.
struct Step {
    enum Kind { Move, Press, Release, TickAway, TickOver, Disable, Enable, LoadPic } kind;
    unsigned mouse = 1;
    WBLook look;
    bool raised = false;
};

void RunSteps(const std::vector<Step>& steps) {
    ToolbarButtons buttons;
    const WBButton b = WBButton::Go;
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        std::optional<WBButton> raised;
        switch (s.kind) {
            case Step::Move: buttons.Move(b); break;
            case Step::Press: buttons.Press(b, s.mouse); break;
            case Step::Release: raised = buttons.Release(b, s.mouse); break;
            case Step::TickAway: buttons.Tick(b, false); break;
            case Step::TickOver: buttons.Tick(b, true); break;
            case Step::Disable: buttons.SetEnabled(b, false); break;
            case Step::Enable: buttons.SetEnabled(b, true); break;
            case Step::LoadPic: buttons.LoadPic(); break;
        }
        EXPECT_EQ(buttons.look(b), s.look);
        EXPECT_EQ(raised.has_value(), s.raised);
        if (raised) EXPECT_EQ(*raised, b);
    }
}

TEST(BrowserButtons, LooksThroughAClick) {
    using S = Step;
    // Hover, press, move (hover again), release: normal, then the event.
    RunSteps({{S::Move, 1, WBLook::Hover},
              {S::Press, 1, WBLook::Pressed},
              {S::Move, 1, WBLook::Hover},
              {S::Release, 1, WBLook::Normal, true},
              {S::TickOver, 1, WBLook::Normal},
              {S::Move, 1, WBLook::Hover},
              {S::TickOver, 1, WBLook::Hover},
              {S::TickAway, 1, WBLook::Normal}});
    // A press held while the pointer leaves: the tick restores the look and
    // the release still raises the event.
    RunSteps({{S::Press, 1, WBLook::Pressed}, {S::TickAway, 1, WBLook::Normal}, {S::Release, 1, WBLook::Normal, true}});
    // Right and middle buttons: no pressed look, nothing raised.
    RunSteps({{S::Move, 1, WBLook::Hover},
              {S::Press, 3, WBLook::Hover},
              {S::Release, 3, WBLook::Hover},
              {S::Press, 2, WBLook::Hover},
              {S::Release, 2, WBLook::Hover}});
}

TEST(BrowserButtons, HostEnabling) {
    using S = Step;
    // Disabled: grey, deaf to the pointer, untouched by the tick.
    RunSteps({{S::Disable, 1, WBLook::Disabled},
              {S::Move, 1, WBLook::Disabled},
              {S::Press, 1, WBLook::Disabled},
              {S::Release, 1, WBLook::Disabled},
              {S::TickAway, 1, WBLook::Disabled},
              // Enabling loads nothing: grey until the tick finds the pointer away.
              {S::Enable, 1, WBLook::Disabled},
              {S::TickOver, 1, WBLook::Disabled},
              {S::TickAway, 1, WBLook::Normal}});
    // ...or until the pointer moves over it.
    RunSteps({{S::Disable, 1, WBLook::Disabled}, {S::Enable, 1, WBLook::Disabled}, {S::Move, 1, WBLook::Hover}});
    // Disabling from any look, and enabling an enabled button changes nothing.
    RunSteps({{S::Press, 1, WBLook::Pressed}, {S::Disable, 1, WBLook::Disabled}});
    RunSteps({{S::Move, 1, WBLook::Hover}, {S::Enable, 1, WBLook::Hover}});
    // LoadPic gives every button its normal bitmap, enabled or not.
    RunSteps({{S::Disable, 1, WBLook::Disabled}, {S::LoadPic, 1, WBLook::Normal}});
}

TEST(BrowserButtons, ButtonsAreIndependent) {
    ToolbarButtons buttons;
    buttons.SetEnabled(WBButton::Cam, false);
    buttons.Move(WBButton::Pre);
    buttons.Press(WBButton::Stop, 1);
    EXPECT_EQ(buttons.look(WBButton::Pre), WBLook::Hover);
    EXPECT_EQ(buttons.look(WBButton::Stop), WBLook::Pressed);
    EXPECT_EQ(buttons.look(WBButton::Cam), WBLook::Disabled);
    EXPECT_EQ(buttons.look(WBButton::Next), WBLook::Normal);
    EXPECT_FALSE(buttons.enabled(WBButton::Cam));
    EXPECT_TRUE(buttons.enabled(WBButton::Go));
    EXPECT_EQ(buttons.bitmap(WBButton::Stop), "WBStopD");
}

TEST(BrowserButtons, BitmapsHaveTheirSizes) {
    Glib::init();
    Gdk::wrap_init();
    for (WBButton b : {WBButton::Pre, WBButton::Next, WBButton::Fresh, WBButton::Go, WBButton::Stop, WBButton::Cam}) {
        for (WBLook look : {WBLook::Normal, WBLook::Hover, WBLook::Pressed, WBLook::Disabled}) {
            const auto name = WBBitmapName(b, look);
            SCOPED_TRACE(name);
            auto pixbuf = LoadBitmap(name);
            ASSERT_TRUE(pixbuf);
            EXPECT_EQ(pixbuf->get_width(), b == WBButton::Cam ? 60 : 32);
            EXPECT_EQ(pixbuf->get_height(), 32);
            EXPECT_FALSE(pixbuf->get_has_alpha());
        }
    }
}

}  // namespace
}  // namespace kw52
