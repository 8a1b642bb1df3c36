// Texts that must not be cut off, measured on the windows as they lie on
// the screen in the fonts they get (CJK fallback fonts included): the
// update log follows its last line, the About text has a scroll bar that
// reaches its end, and the browser window shows the Alt+C hint and every
// capture resolution whole.
#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrollbar.h>

#include "about/about_window.h"
#include "browser_window_support.h"
#include "gui_support.h"
#include "pages_update.h"
#include "platform/message_box.h"
#include "scoped_hooks.h"
#include "update/update_window.h"

namespace kw52 {
namespace {

using test::WaitFor;

// Whether the end of `view`'s text lies inside its visible area.
bool EndOnView(Gtk::TextView& view) {
    Gdk::Rectangle visible, end;
    view.get_visible_rect(visible);
    view.get_iter_location(view.get_buffer()->end(), end);
    return end.get_y() >= visible.get_y() && end.get_y() + end.get_height() <= visible.get_y() + visible.get_height();
}

// Whether `view`'s text is taller than the part of it on view (so that its
// end could be hidden at all).
bool TallerThanView(Gtk::TextView& view) {
    auto adjustment = view.get_vadjustment();
    return adjustment->get_upper() > adjustment->get_page_size();
}

// Whether `view`'s scroll bar is on view beside the text (not one laid
// over it that shows only on hover).
bool BarBesideText(Gtk::TextView& view) {
    auto* frame = dynamic_cast<Gtk::ScrolledWindow*>(view.get_parent());
    if (!frame) return false;
    Gtk::Widget& bar = *frame->get_vscrollbar();
    return bar.get_mapped() && bar.get_allocated_width() > 1 &&
           view.get_allocated_width() + bar.get_allocated_width() <= frame->get_allocated_width();
}

class TextsOnView : public test::GuiTest {
protected:
    void TearDown() override {
        if (auto* w = CurrentUpdateWindow()) {
            w->close();
            test::WaitUntilDestroyed(*w);
        }
        if (auto* w = CurrentAbout()) {
            w->close();
            test::WaitUntilDestroyed(*w);
        }
        test::CloseBrowserWindows();
        GuiTest::TearDown();
    }
    test::OpenersRestorer openers_;
};

TEST_F(TextsOnView, UpdateLogFollowsItsLastLine) {
    // A whole run answered No writes the longest log a run can leave.
    setenv("KW52_UPDATE_KEY", test::TestUpdatePublicKey().c_str(), 1);
    site().setSignedFile("/dl/kw52.bin", "new build\n", "application/octet-stream");
    site().setSignedFile("/dl/update.sh", "#!/bin/sh\n", "text/plain");
    site().setUpdateAnswer("1.02.0001||" + site().address() + "/dl/kw52.bin||" + site().address() + "/dl/update.sh");
    test::ScopedConnection no = SignalMessageBoxShown().connect(
        [](Gtk::MessageDialog& box) { Glib::signal_idle().connect_once([&box] { box.response(Gtk::RESPONSE_NO); }); });
    UpdateWindow& window = ShowUpdate("");
    ASSERT_TRUE(WaitFor([&] { return window.get_mapped(); }));
    window.RunUpdate();
    ASSERT_NE(window.LogText().find("应用程序即将关闭"), std::string::npos) << window.LogText();
    ASSERT_TRUE(WaitFor([&] { return TallerThanView(window.logBox); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return EndOnView(window.logBox); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return BarBesideText(window.logBox); }, 5000));
}

TEST_F(TextsOnView, AboutTextScrollsToItsEndWithABar) {
    About& about = ShowAbout();
    ASSERT_TRUE(WaitFor([&] { return about.get_mapped() && about.aboutText.get_height() > 1; }));
    auto* frame = dynamic_cast<Gtk::ScrolledWindow*>(about.aboutText.get_parent());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] { return TallerThanView(about.aboutText); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return BarBesideText(about.aboutText); }, 5000));
    EXPECT_FALSE(EndOnView(about.aboutText));
    // The bar's far end shows the text's last line.
    auto adjustment = frame->get_vadjustment();
    EXPECT_TRUE(WaitFor(
        [&] {
            // Lines are measured as they come on view: the end moves until all are.
            adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
            return EndOnView(about.aboutText);
        },
        5000));
}

TEST_F(TextsOnView, BrowserHintAndResolutionsShowWhole) {
    WebView* window = test::OpenBrowserWindow(site().address() + "/KWSoft/Show/start.htm");
    ASSERT_NE(window, nullptr);
    StatusBar& bar = *window->statusBar();
    const Gtk::Label& hint = bar.PartLabel(1);
    ASSERT_TRUE(WaitFor([&] { return bar.PartVisible(1) && hint.get_width() > 1; }));
    EXPECT_EQ(hint.get_text(), "Alt+C 可以帮助您截出鼠标经过的网页效果，试试吧!");
    EXPECT_FALSE(const_cast<Gtk::Label&>(hint).get_layout()->is_ellipsized());

    Gtk::ComboBoxText& resolution = window->toolbar().ResolutionBox();
    Gtk::Entry& entry = *resolution.get_entry();
    for (const char* text : {"分辨率", "800*600", "1024*768", "1280*800", "1440*900"}) {
        SCOPED_TRACE(text);
        entry.set_text(text);
        entry.set_position(0);  // the entry scrolls to its cursor: keep the text's start in view
        TurnMainLoopPending();
        GdkRectangle area{};
        gtk_entry_get_text_area(entry.gobj(), &area);
        int textWidth = 0, textHeight = 0;
        entry.get_layout()->get_pixel_size(textWidth, textHeight);
        EXPECT_LE(textWidth, area.width);
    }
}

}  // namespace
}  // namespace kw52
