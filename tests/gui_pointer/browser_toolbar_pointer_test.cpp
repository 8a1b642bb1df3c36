// The browser toolbar under the real pointer and keyboard: its row at a
// window's width, the looks on hover, press and release, the 100 ms check,
// the events, the host's enabling, Alt+C, Enter in the address box, the
// options and the resolution combo.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "browser/status_bar.h"
#include "browser/wb_toolbar.h"
#include "platform/units.h"
#include "pointer_support.h"

namespace kw52 {
namespace {

using test::Eventually;
using test::PointerTo;
using test::Settle;
using test::Xdo;
using test::XdoOutput;

class BrowserToolbarPointer : public testing::Test {
protected:
    static constexpr int kX = 100, kY = 100;  // the window's place on screen
    static constexpr int kWidth = 1000, kHeight = 300;

    void SetUp() override {
        window_.set_decorated(false);
        window_.set_title("WBToolBarPointerTest");
        window_.set_default_size(kWidth, kHeight);
        window_.add(column_);
        column_.pack_start(toolbar_, Gtk::PACK_SHRINK);
        column_.pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
        // The host's part: the row fits the client width.
        ASSERT_TRUE(toolbar_.TWidth(PxToTwips(kWidth)).ok());
        window_.move(kX, kY);
        window_.show_all();
        const std::map<std::string, sigc::signal<void()>*> events = {
            {"Pre", &toolbar_.WBEPre}, {"Next", &toolbar_.WBENext}, {"Fresh", &toolbar_.WBEFresh},
            {"Go", &toolbar_.WBEGo},   {"Stop", &toolbar_.WBEStop}, {"Cam", &toolbar_.WBECam},
            {"FBL", &toolbar_.WBEFBL}};
        for (const auto& [name, signal] : events) signal->connect([this, name = name] { events_.push_back(name); });
        ASSERT_TRUE(Eventually([this] { return window_.get_mapped(); }));
        PointerTo(kX + 500, kY + 250);
        Settle(200);
    }
    void TearDown() override { Xdo("mouseup 1"); }

    // Screen position of a point of a button, in pixels from its top-left.
    int ButtonX(WBButton b, int dx = 16) const { return kX + TwipsToPx(Rect(b).left) + dx; }
    int ButtonY(int dy = 16) const { return kY + dy; }
    const TwipRect& Rect(WBButton b) const {
        const auto& it = toolbar_.Items();
        switch (b) {
            case WBButton::Pre: return it.pre;
            case WBButton::Next: return it.next;
            case WBButton::Fresh: return it.fresh;
            case WBButton::Go: return it.go;
            case WBButton::Stop: return it.stop;
            case WBButton::Cam: return it.cam;
        }
        return it.pre;
    }
    std::string Shows(WBButton b) const { return toolbar_.CurrentBitmap(b); }
    bool Focus() {
        const auto id = XdoOutput("search --onlyvisible --name '^WBToolBarPointerTest$' | head -1");
        return !id.empty() && Xdo("windowfocus --sync " + id);
    }
    // Where a widget of the row lies, in pixels from the toolbar's corner.
    std::pair<int, int> PlaceOf(Gtk::Widget& widget) {
        int x = 0, y = 0;
        widget.translate_coordinates(toolbar_, 0, 0, x, y);
        return {x, y};
    }

    Gtk::Window window_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    WBToolBar toolbar_;
    Gtk::DrawingArea page_;
    std::vector<std::string> events_;
};

TEST_F(BrowserToolbarPointer, RowAtTheWindowWidth) {
    // The combo and the check boxes have their design widths (1215, 1695)
    // or more, as their texts need in the screen's fonts; the address box
    // gives up what they take beyond them.
    const int combo = toolbar_.Items().resolution.width, check = toolbar_.Items().scroll.width;
    EXPECT_GE(combo, 1215);
    EXPECT_GE(check, 1695);
    EXPECT_EQ(toolbar_.ResolutionBox().get_allocated_width(), TwipsToPx(combo));
    EXPECT_EQ(toolbar_.ScrollCheck().get_allocated_width(), TwipsToPx(check));
    const int beyond = combo - 1215 + check - 1695;
    // 15000 twips: the address box takes 15000 - 7095 (less beyond), the rest follows.
    struct Place {
        Gtk::Widget* widget;
        int leftTwips, topTwips;
    };
    const std::vector<Place> places = {
        {&toolbar_.ButtonWidget(WBButton::Pre), 75, 0},
        {&toolbar_.ButtonWidget(WBButton::Next), 630, 0},
        {&toolbar_.ButtonWidget(WBButton::Fresh), 1185, 0},
        {&toolbar_.AddressBox(), 1740, 30},
        {&toolbar_.ButtonWidget(WBButton::Go), 9720 - beyond, 0},
        {&toolbar_.ButtonWidget(WBButton::Stop), 10275 - beyond, 0},
        {&toolbar_.ButtonWidget(WBButton::Cam), 10830 - beyond, 0},
        {&toolbar_.ResolutionBox(), 11805 - beyond, -1},
        {&toolbar_.ScrollCheck(), 15000 - 210 - check, 30},
        {&toolbar_.AddHeightCheck(), 15000 - 210 - check, 240},
    };
    for (const auto& p : places) {
        const auto [x, y] = PlaceOf(*p.widget);
        EXPECT_EQ(x, TwipsToPx(p.leftTwips)) << p.widget->get_name() << " at " << p.leftTwips;
        if (p.topTwips >= 0) EXPECT_EQ(y, TwipsToPx(p.topTwips)) << p.widget->get_name() << " at " << p.leftTwips;
    }
    EXPECT_EQ(toolbar_.AddressBox().FrameWidth(), 15000 - 7095 - beyond);
    EXPECT_EQ(toolbar_.AddressBox().get_allocated_width(), TwipsToPx(15000 - 7095 - beyond));
    EXPECT_EQ(toolbar_.Items().scroll.right(), 15000 - 210);
    EXPECT_EQ(toolbar_.get_allocated_height(), 33);
    EXPECT_EQ(toolbar_.get_allocated_width(), kWidth);

    // Texts, tooltips and the first looks.
    EXPECT_EQ(toolbar_.ScrollCheck().get_label(), "保留网页滚动条");
    EXPECT_EQ(toolbar_.AddHeightCheck().get_label(), "拉高截图底部");
    EXPECT_EQ(toolbar_.AddHeightCheck().get_tooltip_text(), "有些网页截出的图底部过底，此选项用于修正底部过低情况");
    EXPECT_EQ(toolbar_.ButtonWidget(WBButton::Cam).get_tooltip_text(),
              "拍照(Alt+C),可以使用快捷键截取鼠标经过的网页特效");
    EXPECT_EQ(toolbar_.ButtonWidget(WBButton::Pre).get_tooltip_text(), "后退");
    EXPECT_EQ(toolbar_.WBFBLValue(), "分辨率");
    EXPECT_EQ(toolbar_.Check(), 0);
    EXPECT_EQ(toolbar_.ChkWBHeight(), 0);
    for (WBButton b : {WBButton::Pre, WBButton::Next, WBButton::Fresh, WBButton::Go, WBButton::Stop, WBButton::Cam})
        EXPECT_EQ(Shows(b), WBBitmapName(b, WBLook::Normal));

    // A narrower window: the box shrinks and the row still ends 210 twips
    // before the right edge; too narrow, and the box keeps its width.
    ASSERT_TRUE(toolbar_.TWidth(PxToTwips(600)).ok());
    window_.resize(600, kHeight);
    ASSERT_TRUE(Eventually([&] { return toolbar_.get_allocated_width() == 600; }));
    EXPECT_EQ(toolbar_.AddressBox().FrameWidth(), 9000 - 7095 - beyond);
    EXPECT_TRUE(Eventually([&] { return PlaceOf(toolbar_.AddHeightCheck()).first == TwipsToPx(9000 - 210 - check); }));
    EXPECT_TRUE(toolbar_.TWidth(PxToTwips(400)).ok());
    window_.resize(400, kHeight);
    ASSERT_TRUE(Eventually([&] { return toolbar_.get_allocated_width() == 400; }));
    EXPECT_EQ(toolbar_.AddressBox().FrameWidth(), 9000 - 7095 - beyond);
    // Past 16 bits: refused, nothing moves.
    EXPECT_FALSE(toolbar_.TWidth(PxToTwips(2200)).ok());
    EXPECT_EQ(toolbar_.AddressBox().FrameWidth(), 9000 - 7095 - beyond);
    EXPECT_EQ(toolbar_.Items().go.left, 1740 + 9000 - 7095 - beyond + 75);
}

TEST_F(BrowserToolbarPointer, HoverPressReleaseAndTheTick) {
    PointerTo(ButtonX(WBButton::Go), ButtonY());
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Go) == "WBGoM"; }));
    Xdo("mousedown 1");
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Go) == "WBGoD"; }));
    PointerTo(ButtonX(WBButton::Go, 18), ButtonY(17));
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Go) == "WBGoM"; }));
    Xdo("mouseup 1");
    EXPECT_TRUE(Eventually([&] { return !events_.empty(); }));
    EXPECT_EQ(Shows(WBButton::Go), "WBGo");
    // Straight to the next button: the first stays normal, the second lights.
    PointerTo(ButtonX(WBButton::Stop), ButtonY());
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Stop) == "WBStopM"; }));
    // Edges count as over: the last pixel column is the right edge in twips.
    PointerTo(ButtonX(WBButton::Stop, 32), ButtonY(32));
    Settle(400);
    EXPECT_EQ(Shows(WBButton::Stop), "WBStopM");
    PointerTo(ButtonX(WBButton::Stop, 33), ButtonY(20));
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Stop) == "WBStop"; }));
    Settle(200);
    EXPECT_EQ(events_, std::vector<std::string>{"Go"});
}

TEST_F(BrowserToolbarPointer, EveryButtonRaisesItsEventEvenWhenReleasedElsewhere) {
    const std::vector<std::pair<WBButton, std::string>> buttons = {{WBButton::Pre, "Pre"},     {WBButton::Next, "Next"},
                                                                   {WBButton::Fresh, "Fresh"}, {WBButton::Go, "Go"},
                                                                   {WBButton::Stop, "Stop"},   {WBButton::Cam, "Cam"}};
    std::vector<std::string> expected;
    for (const auto& [b, name] : buttons) {
        PointerTo(ButtonX(b), ButtonY());
        Xdo("click 1");
        expected.push_back(name);
        ASSERT_TRUE(Eventually([&] { return events_ == expected; })) << name;
    }
    // Dragged off and released over the page: still the pressed button's.
    PointerTo(ButtonX(WBButton::Fresh), ButtonY());
    Xdo("mousedown 1");
    ASSERT_TRUE(Eventually([&] { return Shows(WBButton::Fresh) == "WBFreshD"; }));
    // Away from it, the next check gives the normal look while the press holds.
    PointerTo(ButtonX(WBButton::Fresh) + 300, ButtonY() + 150);
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Fresh) == "WBFresh"; }));
    Xdo("mouseup 1");
    expected.push_back("Fresh");
    EXPECT_TRUE(Eventually([&] { return events_ == expected; }));
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Fresh) == "WBFresh"; }));
    // Right and middle buttons neither press nor raise.
    for (int button : {3, 2}) {
        PointerTo(ButtonX(WBButton::Next), ButtonY());
        ASSERT_TRUE(Eventually([&] { return Shows(WBButton::Next) == "WBNextM"; }));
        Xdo("mousedown " + std::to_string(button));
        Settle(200);
        EXPECT_EQ(Shows(WBButton::Next), "WBNextM") << "button " << button;
        Xdo("mouseup " + std::to_string(button));
    }
    Settle(300);
    EXPECT_EQ(events_, expected);
}

TEST_F(BrowserToolbarPointer, DisabledButtonsAndAltC) {
    ASSERT_TRUE(Focus());
    toolbar_.BWCam(false);
    toolbar_.BWGo(false);
    EXPECT_EQ(Shows(WBButton::Cam), "WBCamN");
    EXPECT_EQ(Shows(WBButton::Go), "WBGoN");
    EXPECT_FALSE(toolbar_.BWCam());
    // Grey buttons ignore the pointer, and Alt+C raises nothing.
    PointerTo(ButtonX(WBButton::Cam), ButtonY());
    Xdo("click 1");
    PointerTo(ButtonX(WBButton::Go), ButtonY());
    Xdo("click 1");
    Xdo("key alt+c");
    Settle(400);
    EXPECT_EQ(Shows(WBButton::Cam), "WBCamN");
    EXPECT_EQ(Shows(WBButton::Go), "WBGoN");
    EXPECT_TRUE(events_.empty());

    // Enabled again with the pointer over go: both stay grey until the tick
    // finds the pointer elsewhere (the capture button) or it moves (go).
    toolbar_.BWCam(true);
    toolbar_.BWGo(true);
    EXPECT_EQ(Shows(WBButton::Go), "WBGoN");
    EXPECT_EQ(Shows(WBButton::Cam), "WBCamN");
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Cam) == "WBCam"; }));
    Settle(300);
    EXPECT_EQ(Shows(WBButton::Go), "WBGoN");
    PointerTo(ButtonX(WBButton::Go, 17), ButtonY());
    EXPECT_TRUE(Eventually([&] { return Shows(WBButton::Go) == "WBGoM"; }));

    // Alt+C raises the capture event once, with the pointer where it was.
    PointerTo(kX + 400, kY + 200);
    const auto before = XdoOutput("getmouselocation");
    Xdo("key alt+c");
    EXPECT_TRUE(Eventually([&] { return events_ == std::vector<std::string>{"Cam"}; }));
    EXPECT_EQ(XdoOutput("getmouselocation"), before);
    // C without Alt, or with Ctrl too, is no capture.
    Xdo("key c ctrl+alt+c");
    Settle(300);
    EXPECT_EQ(events_, std::vector<std::string>{"Cam"});
}

TEST_F(BrowserToolbarPointer, AddressBoxOptionsAndResolution) {
    ASSERT_TRUE(Focus());
    // Typing in the address box raises nothing; Enter raises go once.
    auto& entry = toolbar_.AddressBox().TextBox();
    PointerTo(kX + TwipsToPx(1740) + 60, kY + 16);
    Xdo("click 1");
    ASSERT_TRUE(Eventually([&] { return entry.has_focus(); }));
    Xdo("type --delay 20 abc.test");
    ASSERT_TRUE(Eventually([&] { return toolbar_.Url() == "abc.test"; }));
    Settle(200);
    EXPECT_TRUE(events_.empty());
    Xdo("key Return");
    EXPECT_TRUE(Eventually([&] { return !events_.empty(); }));
    Settle(300);
    EXPECT_EQ(events_, std::vector<std::string>{"Go"});
    toolbar_.Url("http://example.test/");
    EXPECT_EQ(entry.get_text(), "http://example.test/");

    // The options tick with the pointer.
    auto clickOn = [&](Gtk::Widget& w) {
        const auto [x, y] = PlaceOf(w);
        PointerTo(kX + x + 6, kY + y + w.get_allocated_height() / 2);
        Xdo("click 1");
    };
    clickOn(toolbar_.ScrollCheck());
    EXPECT_TRUE(Eventually([&] { return toolbar_.Check() == 1; }));
    EXPECT_EQ(toolbar_.ChkWBHeight(), 0);
    clickOn(toolbar_.AddHeightCheck());
    EXPECT_TRUE(Eventually([&] { return toolbar_.ChkWBHeight() == 1; }));
    clickOn(toolbar_.ScrollCheck());
    EXPECT_TRUE(Eventually([&] { return toolbar_.Check() == 0; }));
    EXPECT_EQ(toolbar_.ChkWBHeight(), 1);

    // Typing a resolution raises nothing but is what the toolbar reports.
    auto* fbl = toolbar_.ResolutionBox().get_entry();
    ASSERT_TRUE(fbl);
    const auto [fx, fy] = PlaceOf(*fbl);
    PointerTo(kX + fx + 10, kY + fy + fbl->get_allocated_height() / 2);
    Xdo("click --repeat 3 1");
    ASSERT_TRUE(Eventually([&] { return fbl->has_focus(); }));
    Xdo("type --delay 20 1280*720");
    EXPECT_TRUE(Eventually([&] { return toolbar_.WBFBLValue() == "1280*720"; })) << toolbar_.WBFBLValue();
    Settle(200);
    EXPECT_EQ(events_, std::vector<std::string>{"Go"});
    // Picking an entry of the list raises WBEFBL.
    std::vector<std::string> list;
    auto model = toolbar_.ResolutionBox().get_model();
    for (const auto& row : model->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        list.push_back(text);
    }
    EXPECT_EQ(list, (std::vector<std::string>{"800*600", "1024*768", "1280*800", "1440*900"}));
    // The list opens from the combo's arrow; Down and Enter pick an entry.
    auto& combo = toolbar_.ResolutionBox();
    const auto [cx, cy] = PlaceOf(combo);
    PointerTo(kX + cx + combo.get_allocated_width() - 6, kY + cy + combo.get_allocated_height() / 2);
    Xdo("click 1");
    ASSERT_TRUE(Eventually([&] { return combo.property_popup_shown().get_value() && test::PopupMenuShown(); }));
    Xdo("key Down");
    Xdo("key Return");
    EXPECT_TRUE(Eventually([&] { return events_.size() == 2; }));
    EXPECT_EQ(events_, (std::vector<std::string>{"Go", "FBL"}));
    const std::string picked = toolbar_.WBFBLValue();
    EXPECT_NE(std::find(list.begin(), list.end(), picked), list.end()) << picked;
    // The same entry picked again raises the event again.
    PointerTo(kX + cx + combo.get_allocated_width() - 6, kY + cy + combo.get_allocated_height() / 2);
    Xdo("click 1");
    ASSERT_TRUE(Eventually([&] { return combo.property_popup_shown().get_value() && test::PopupMenuShown(); }));
    Xdo("key Down");
    Xdo("key Up");
    Xdo("key Return");
    EXPECT_TRUE(Eventually([&] { return events_.size() == 3; }));
    EXPECT_EQ(events_, (std::vector<std::string>{"Go", "FBL", "FBL"}));
    EXPECT_EQ(toolbar_.WBFBLValue(), picked);
}

}  // namespace
}  // namespace kw52
