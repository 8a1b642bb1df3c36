// The quick snapshot window and the real keyboard: Tab walks its controls
// by their place. Keys go to the window under the pointer (no window
// manager), so this runs alone, with the pointer on the window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "pointer_support.h"
#include "quickview/quick_view_window.h"
#include "site_fixture.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

using test::Eventually;
using test::PointerTo;
using test::Xdo;

class QuickViewKeys : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("KW52_SITE", site_.address().c_str(), 1);
    }
    void TearDown() override {
        if (QuickView* view = CurrentQuickView()) delete view;
        TurnMainLoopPending();
    }
    test::TempFolder home_;
    test::SiteFixture site_;
};

TEST_F(QuickViewKeys, TabGoesByPlace) {
    QuickView& view = ShowQuickView();
    ASSERT_TRUE(Eventually([&] { return view.statusLabel.get_text() == "拍照完毕!"; }, 30000));
    int x = 0, y = 0;
    view.get_window()->get_origin(x, y);
    PointerTo(x + 20, y + 20);
    ASSERT_TRUE(Eventually([&] { return view.has_toplevel_focus(); }));
    view.addressBox.grab_focus();
    const std::vector<Gtk::Widget*> expected = {&view.loadButton,          view.resolutionBox.get_entry(),
                                                view.delayBox.get_entry(), &view.keepScrollbarCheck,
                                                &view.raiseBottomCheck,    &view.browserViewButton,
                                                &view.captureButton,       &view.previewButton,
                                                &view.saveButton,          &view.stopButton};
    for (Gtk::Widget* next : expected) {
        Xdo("key Tab");
        EXPECT_TRUE(Eventually([&] { return view.get_focus() == next; }))
            << (view.get_focus() ? G_OBJECT_TYPE_NAME(view.get_focus()->gobj()) : "none") << " instead of "
            << G_OBJECT_TYPE_NAME(next->gobj());
    }
}

}  // namespace
}  // namespace kw52
