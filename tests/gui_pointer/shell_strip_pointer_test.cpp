// The launcher strip under the real pointer: looks on hover, press and
// release, the 100 ms check, and the four events.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <array>

#include "platform/units.h"
#include "pointer_support.h"
#include "shell/launcher_strip.h"

namespace kw52 {
namespace {

using test::Eventually;
using test::PointerTo;
using test::Settle;
using test::Xdo;

class ShellStripPointer : public testing::Test {
protected:
    static constexpr int kX = 100, kY = 100;  // the window's place on screen

    void SetUp() override {
        window_.set_decorated(false);
        window_.add(strip_);
        window_.move(kX, kY);
        window_.show_all();
        strip_.signalBrowser.connect([this] { events_.push_back(1); });
        strip_.signalQuickSnapshot.connect([this] { events_.push_back(2); });
        strip_.signalUpdate.connect([this] { events_.push_back(3); });
        strip_.signalMemberCentre.connect([this] { events_.push_back(4); });
        ASSERT_TRUE(Eventually([this] { return window_.get_mapped(); }));
        PointerTo(kX + 400, kY + 300);
        Settle(200);
    }
    void TearDown() override { Xdo("mouseup 1"); }

    // Screen position of a point of button i, in pixels from its top-left.
    int ButtonX(int i, int dx = 24) const { return kX + TwipsToPx(strip_.ButtonLeftTwips(i)) + dx; }
    int ButtonY(int dy = 18) const { return kY + TwipsToPx(LauncherStrip::kImageTop) + dy; }

    bool Looks(const std::array<const char*, 4>& expected) {
        for (int i = 0; i < 4; ++i)
            if (strip_.CurrentBitmap(i) != expected[i]) return false;
        return true;
    }
    std::string Describe() {
        std::string s;
        for (int i = 0; i < 4; ++i) s += strip_.CurrentBitmap(i) + " ";
        return s;
    }

    Gtk::Window window_;
    LauncherStrip strip_;
    std::vector<int> events_;
};

TEST_F(ShellStripPointer, LayoutAndTooltips) {
    const std::array<int, 4> lefts = {0, 810, 1620, 2430};
    const std::array<const char*, 4> tips = {"截图浏览器", "简览拾图助手", "在线升级", "会员中心，上传收藏审核交流"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strip_.ButtonLeftTwips(i), lefts[i]);
        EXPECT_EQ(strip_.ButtonWidget(i).get_tooltip_text(), tips[i]);
        auto pixbuf = strip_.ImageWidget(i).get_pixbuf();
        ASSERT_TRUE(pixbuf);
        EXPECT_EQ(pixbuf->get_width(), 49);
        EXPECT_EQ(pixbuf->get_height(), 37);
        int x = 0, y = 0;
        strip_.ButtonWidget(i).translate_coordinates(strip_, 0, 0, x, y);
        EXPECT_EQ(x, TwipsToPx(lefts[i]));
        EXPECT_EQ(y, 5);
    }
    EXPECT_TRUE(Looks({"PWeb", "PCam", "PUpdate", "PAbout"})) << Describe();
}

TEST_F(ShellStripPointer, HoverFollowsThePointerAndTheTickRestores) {
    PointerTo(ButtonX(0), ButtonY());
    EXPECT_TRUE(Eventually([&] { return Looks({"PWebS", "PCam", "PUpdate", "PAbout"}); })) << Describe();
    // Straight to the next button: the first goes back on the next tick.
    PointerTo(ButtonX(1), ButtonY());
    EXPECT_TRUE(Eventually([&] { return Looks({"PWeb", "PCamS", "PUpdate", "PAbout"}); })) << Describe();
    // The gap between buttons 2 and 3 belongs to neither.
    PointerTo(ButtonX(1, 51), ButtonY());
    EXPECT_TRUE(Eventually([&] { return Looks({"PWeb", "PCam", "PUpdate", "PAbout"}); })) << Describe();

    // Edges are inclusive: one pixel past the image's last column (its right
    // edge in twips) still counts as over it, the next one does not.
    PointerTo(ButtonX(2), ButtonY());
    ASSERT_TRUE(Eventually([&] { return strip_.CurrentBitmap(2) == "PUpdateS"; }));
    PointerTo(ButtonX(2, 49), ButtonY(37));
    Settle(400);
    EXPECT_EQ(strip_.CurrentBitmap(2), "PUpdateS");
    PointerTo(ButtonX(2, 50), ButtonY(37));
    EXPECT_TRUE(Eventually([&] { return strip_.CurrentBitmap(2) == "PUpdate"; }));
    // Leaving the strip altogether. The pointer comes to the last button
    // from below the strip, where the tooltip of the button it rested on
    // may lie: it goes round it, so that it moves over the button itself.
    PointerTo(kX + 400, kY + 300);
    ASSERT_TRUE(Eventually([] { return !test::TooltipShown(); }));
    PointerTo(ButtonX(3), ButtonY());
    ASSERT_TRUE(Eventually([&] { return strip_.CurrentBitmap(3) == "PAboutS"; }));
    PointerTo(ButtonX(3), ButtonY() + 200);
    EXPECT_TRUE(Eventually([&] { return Looks({"PWeb", "PCam", "PUpdate", "PAbout"}); })) << Describe();
    EXPECT_TRUE(events_.empty());
}

TEST_F(ShellStripPointer, PressMoveReleaseRaisesTheEventOnce) {
    PointerTo(ButtonX(2), ButtonY());
    ASSERT_TRUE(Eventually([&] { return strip_.CurrentBitmap(2) == "PUpdateS"; }));
    Xdo("mousedown 1");
    EXPECT_TRUE(Eventually([&] { return strip_.CurrentBitmap(2) == "PUpdateD"; }));
    PointerTo(ButtonX(2, 26), ButtonY(20));
    EXPECT_TRUE(Eventually([&] { return strip_.CurrentBitmap(2) == "PUpdateS"; }));
    Xdo("mouseup 1");
    EXPECT_TRUE(Eventually([&] { return events_.size() == 1; }));
    EXPECT_EQ(events_, std::vector<int>{3});
    // Normal after the click although the pointer is still over the button.
    Settle(300);
    EXPECT_TRUE(Looks({"PWeb", "PCam", "PUpdate", "PAbout"})) << Describe();
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(ShellStripPointer, ReleaseOffTheButtonStillRaisesItsEvent) {
    PointerTo(ButtonX(0), ButtonY());
    Xdo("mousedown 1");
    ASSERT_TRUE(Eventually([&] { return strip_.CurrentBitmap(0) == "PWebD"; }));
    PointerTo(ButtonX(0) + 300, ButtonY() + 250);
    Xdo("mouseup 1");
    EXPECT_TRUE(Eventually([&] { return !events_.empty(); }));
    Settle(200);
    EXPECT_EQ(events_, std::vector<int>{1});
}

TEST_F(ShellStripPointer, OtherButtonsNeitherPressNorRaise) {
    for (int button : {3, 2}) {
        PointerTo(ButtonX(3), ButtonY());
        Xdo("mousedown " + std::to_string(button));
        Settle(200);
        EXPECT_EQ(strip_.CurrentBitmap(3), "PAboutS") << "button " << button;
        Xdo("mouseup " + std::to_string(button));
        Settle(200);
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(ShellStripPointer, EachButtonRaisesItsOwnEvent) {
    for (int i = 0; i < 4; ++i) {
        PointerTo(ButtonX(i), ButtonY());
        Xdo("click 1");
        ASSERT_TRUE(Eventually([&] { return events_.size() == size_t(i + 1); })) << "button " << i + 1;
    }
    EXPECT_EQ(events_, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kw52
