// The browser window under a real window manager (openbox): the toolbar row
// is laid out for the size the window has now, after a maximise, a restore
// and a picked capture resolution, not for the size it had before.
#include <gtest/gtest.h>

#include <string>

#include "browser_window_support.h"
#include "pointer_support.h"
#include "site_fixture.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

using test::Child;
using test::Eventually;

class BrowserResizePointer : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("KW52_SITE", site_.address().c_str(), 1);
        ASSERT_TRUE(Eventually([] { return test::WindowManagerRunning(); }, 10000));
        window_ = test::OpenBrowserWindow(site_.address() + "/KWSoft/Show/start.htm");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(Eventually([&] { return window_->get_mapped() && window_->toolbar().get_width() > 1; }));
    }
    void TearDown() override { test::CloseBrowserWindows(); }

    // Every item of the row ends inside the toolbar as it is allocated now,
    // and the address box takes what the others leave.
    void ExpectRowFits(const std::string& when) {
        SCOPED_TRACE(when);
        WBToolBar& bar = window_->toolbar();
        const int width = bar.get_width();
        EXPECT_EQ(width, window_->get_width());
        auto rightEdge = [&](Gtk::Widget& w) {
            int x = 0, y = 0;
            w.translate_coordinates(bar, 0, 0, x, y);
            return x + w.get_width();
        };
        for (WBButton b : {WBButton::Go, WBButton::Stop, WBButton::Cam})
            EXPECT_LE(rightEdge(bar.ButtonWidget(b)), width) << "button " << int(b);
        EXPECT_LE(rightEdge(bar.ResolutionBox()), width);
        EXPECT_LE(rightEdge(bar.ScrollCheck()), width);
        EXPECT_LE(rightEdge(bar.AddHeightCheck()), width);
        // The check boxes end 210 twips (14 px) before the right edge.
        EXPECT_NEAR(rightEdge(bar.ScrollCheck()), width - 14, 2);
    }
    // Turns the main loop until the window is `width` px wide and its
    // toolbar has been allocated that width.
    bool WaitForWidth(int width) {
        return Eventually([&] { return window_->get_width() == width && window_->toolbar().get_width() == width; },
                          10000);
    }

    Child openbox_{{"openbox", "--sm-disable"}};
    test::TempFolder home_;
    test::SiteFixture site_;
    WebView* window_ = nullptr;
};

TEST_F(BrowserResizePointer, RowFollowsMaximiseRestoreAndAResolution) {
    const int normal = window_->get_width();
    ExpectRowFits("as opened");

    window_->maximize();
    const int screen = window_->get_screen()->get_width();
    ASSERT_TRUE(Eventually([&] { return window_->get_width() > normal; }, 10000));
    ASSERT_TRUE(WaitForWidth(window_->get_width()));
    EXPECT_GT(window_->get_width(), screen / 2);
    ExpectRowFits("maximised");

    window_->unmaximize();
    ASSERT_TRUE(WaitForWidth(normal));
    ExpectRowFits("restored");

    // "800*600": the window takes 800 px with its frame.
    Gtk::ComboBoxText& resolution = window_->toolbar().ResolutionBox();
    resolution.set_active_text("800*600");
    ASSERT_TRUE(Eventually([&] { return window_->get_width() < normal && window_->get_width() > 700; }, 10000));
    ASSERT_TRUE(WaitForWidth(window_->get_width()));
    ExpectRowFits("800*600");
}

}  // namespace
}  // namespace kw52
