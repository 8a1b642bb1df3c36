// The fixture of the pointer tests on browser windows: a home folder and
// the site of their own, the pointer out of the way at the start, every
// browser window closed at the end; and where a point of a window's page
// lies on the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "browser/web_view.h"
#include "browser_window_support.h"
#include "pointer_support.h"
#include "site_fixture.h"
#include "temp_folder.h"

namespace kw52::test {

class BrowserPointerTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("KW52_SITE", site_.address().c_str(), 1);
        PointerTo(5, 1150);
    }
    void TearDown() override { CloseBrowserWindows(); }

    // The screen point of page point (x, y) in the window's view.
    static void PagePointOnScreen(WebView& window, int x, int y, int& screenX, int& screenY) {
        Gtk::Widget& view = window.browser().widget();
        int originX = 0, originY = 0;
        view.get_window()->get_origin(originX, originY);
        // The view has a window of its own or draws into the toplevel's.
        const bool ownWindow = view.get_has_window();
        screenX = originX + (ownWindow ? 0 : view.get_allocation().get_x()) + x;
        screenY = originY + (ownWindow ? 0 : view.get_allocation().get_y()) + y;
    }

    SiteFixture site_;
    TempFolder home_;
};

}  // namespace kw52::test
