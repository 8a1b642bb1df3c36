// The program's windows under a window manager (openbox), with the real
// pointer and keys, as a desktop user meets them: the update and About
// windows stack like any other window (a browser window they open comes to
// the front, and a click brings either up again); a message box opens over
// the middle of its own window; Tab reaches the browser toolbar's check
// boxes; the About text can be selected but not changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include "about/about_window.h"
#include "browser_pointer_fixture.h"
#include "platform/message_box.h"
#include "scoped_hooks.h"
#include "system/window_openers.h"
#include "update/update_window.h"
#include "widget_gone.h"

// Xlib after gtkmm, whose names its macros clash with.
#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kw52 {
namespace {

using test::ClickWidget;
using test::Eventually;
using test::Xdo;

// The X window of a GTK window on view.
unsigned long XidOf(Gtk::Window& window) { return GDK_WINDOW_XID(window.get_window()->gobj()); }

// The window manager's topmost managed window (_NET_CLIENT_LIST_STACKING
// lists them bottom to top); 0 when it cannot be read.
unsigned long TopmostClient() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) != Success ||
        !data)
        return 0;
    const unsigned long top = count > 0 ? reinterpret_cast<unsigned long*>(data)[count - 1] : 0;
    XFree(data);
    return top;
}

class WindowsDesktopPointer : public test::BrowserPointerTest {
protected:
    void SetUp() override {
        BrowserPointerTest::SetUp();
        ASSERT_TRUE(Eventually([] { return test::WindowManagerRunning(); }, 10000));
        Openers().openBrowser = [](const std::string& url) { OpenWebView(url, {WebViewPlace::Kind::At, 0, 0}); };
    }
    void TearDown() override {
        for (Gtk::Window* window :
             {static_cast<Gtk::Window*>(CurrentAbout()), static_cast<Gtk::Window*>(CurrentUpdateWindow())})
            if (window) {
                window->close();
                test::WaitUntilDestroyed(*window);
            }
        BrowserPointerTest::TearDown();
    }
    static bool OnTop(Gtk::Window& window) {
        return Eventually([&] { return window.get_mapped() && TopmostClient() == XidOf(window); }, 10000);
    }

    test::Child openbox_{{"openbox", "--sm-disable"}};
    test::OpenersRestorer openers_;
};

TEST_F(WindowsDesktopPointer, UpdateAndAboutWindowsStackLikeAnyOther) {
    // Each window, and its button that opens a browser window.
    struct Case {
        const char* name;
        std::function<Gtk::Window&()> show;
        std::function<Gtk::Button&(Gtk::Window&)> opener;
    };
    const Case cases[] = {
        {"About", []() -> Gtk::Window& { return ShowAbout(); },
         [](Gtk::Window& w) -> Gtk::Button& { return static_cast<About&>(w).siteButton; }},
        {"update", []() -> Gtk::Window& { return ShowUpdate(""); },
         [](Gtk::Window& w) -> Gtk::Button& { return static_cast<UpdateWindow&>(w).manualCheckButton; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gtk::Window& window = c.show();
        ASSERT_TRUE(OnTop(window));
        const std::size_t before = WebView::Windows().size();
        ClickWidget(c.opener(window));
        ASSERT_TRUE(Eventually([&] { return WebView::Windows().size() == before + 1; }, 10000));
        WebView& browser = *WebView::Windows().back();
        // The browser window it opened comes to the front ...
        EXPECT_TRUE(OnTop(browser));
        // ... a click on the window brings it up again, and one on the
        // browser window brings that up.
        ClickWidget(window, window.get_width() - 4, window.get_height() - 4);  // a corner the browser leaves free
        EXPECT_TRUE(OnTop(window));
        ClickWidget(browser.toolbar().AddressBox().TextBox());
        EXPECT_TRUE(OnTop(browser));
        window.close();
        test::WaitUntilDestroyed(window);
    }
}

TEST_F(WindowsDesktopPointer, MessageBoxIsCentredOnItsWindow) {
    WebView* window = test::OpenBrowserWindow(site_.address() + "/article", {WebViewPlace::Kind::At, 0, 0});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Eventually([&] { return window->is_active(); }, 10000));
    // Where the box's middle lies against its window's, once it is on view.
    int boxX = -1, boxY = -1;
    test::ScopedConnection read = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
        if (!Eventually([&] { return box.is_active(); }, 5000)) return;
        Gdk::Rectangle frame;
        box.get_window()->get_frame_extents(frame);
        boxX = frame.get_x() + frame.get_width() / 2;
        boxY = frame.get_y() + frame.get_height() / 2;
        box.response(Gtk::RESPONSE_OK);
    });
    ShowMessageBox("保存成功", "系统提示", MsgIcon::Information, MsgButtons::Ok, window);
    Gdk::Rectangle frame;
    window->get_window()->get_frame_extents(frame);
    // The window lies in the screen's top-left corner: the screen's middle
    // is far from its own.
    EXPECT_NEAR(boxX, frame.get_x() + frame.get_width() / 2.0, 30);
    EXPECT_NEAR(boxY, frame.get_y() + frame.get_height() / 2.0, 30);
}

TEST_F(WindowsDesktopPointer, KeysReachTheCheckBoxesAndTheAboutTextStaysAsItIs) {
    WebView* window = test::OpenBrowserWindow(site_.address() + "/article", {WebViewPlace::Kind::At, 0, 0});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Eventually([&] { return window->is_active(); }, 10000));
    // Tab from the address box, then Space, ticks each check box.
    for (Gtk::CheckButton* box : {&window->toolbar().ScrollCheck(), &window->toolbar().AddHeightCheck()}) {
        SCOPED_TRACE(box->get_label());
        ClickWidget(window->toolbar().AddressBox().TextBox());
        ASSERT_TRUE(Eventually([&] { return window->toolbar().AddressBox().TextBox().has_focus(); }));
        for (int presses = 0; presses < 12 && !box->has_focus(); ++presses) {
            // Each Tab is let move the focus before the next is pressed.
            Gtk::Widget* was = window->get_focus();
            Xdo("key Tab");
            Eventually([&] { return window->get_focus() != was; }, 2000);
        }
        ASSERT_TRUE(box->has_focus()) << "Tab did not reach it";
        const bool before = box->get_active();
        Xdo("key space");
        EXPECT_TRUE(Eventually([&] { return box->get_active() != before; }));
    }

    About& about = ShowAbout();
    ASSERT_TRUE(OnTop(about));
    const std::string text = about.Text();
    ClickWidget(about.aboutText, 20, 10);
    ASSERT_TRUE(Eventually([&] { return about.aboutText.has_focus(); }));
    Xdo("type QQ");
    Xdo("key ctrl+a");
    // Selected, not changed.
    EXPECT_TRUE(Eventually([&] { return about.aboutText.get_buffer()->get_has_selection(); }));
    EXPECT_EQ(about.Text(), text);
}

}  // namespace
}  // namespace kw52
