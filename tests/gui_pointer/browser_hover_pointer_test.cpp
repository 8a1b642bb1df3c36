// Alt+C in the browser window with the real pointer resting on a hover
// effect: the saved picture shows the page as the pointer left it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "browser_pointer_fixture.h"
#include "pages_browser.h"
#include "platform/picture_viewer.h"

// From gdk/gdkx.h, whose X11 headers cannot come before gtkmm's.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace kw52 {
namespace {

using test::Eventually;
using test::PointerTo;
using test::Xdo;

class BrowserHoverPointer : public test::BrowserPointerTest {};

TEST_F(BrowserHoverPointer, AltCCapturesTheHoverStateUnderThePointer) {
    WebView* window = test::OpenBrowserWindow(site_.address() + "/hover", {WebViewPlace::Kind::At, 30, 40});
    ASSERT_TRUE(window);
    ASSERT_TRUE(Eventually([&] { return window->get_mapped(); }));
    const int boxX = test::kHoverBoxLeft + test::kHoverBoxWidth / 2,
              boxY = test::kHoverBoxTop + test::kHoverBoxHeight / 2;
    int screenX = 0, screenY = 0;
    PagePointOnScreen(*window, boxX, boxY, screenX, screenY);
    PointerTo(screenX, screenY);
    ASSERT_TRUE(Eventually(
        [&] { return window->browser().EvaluateScript("document.querySelector('#box:hover') !== null") == "true"; },
        10000));

    const std::filesystem::path file = std::filesystem::path(home_.path()) / "hover.png";
    test::FileDialogAnswerer dialog(file);
    test::MessageBoxAnswerer boxes;
    // The keyboard goes to the browser window, as after a click into it
    // (a click would move the pointer's hover state out of the test's hands).
    ASSERT_TRUE(Xdo("windowfocus --sync " + std::to_string(gdk_x11_window_get_xid(window->get_window()->gobj()))));
    ASSERT_TRUE(Xdo("key alt+c"));
    ASSERT_TRUE(Eventually([&] { return boxes.texts.size() == 1; }, 60000));
    EXPECT_EQ(boxes.texts.front(), "保存成功");
    const auto picture = LoadPictureFile(file.string());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixel(boxX, boxY), 0xFF000000u | test::kHoverActive);
    EXPECT_EQ(picture->pixel(test::kHoverBoxLeft + 2, test::kHoverBoxTop + 2), 0xFF000000u | test::kHoverActive);
    EXPECT_EQ(picture->pixel(test::kHoverBoxLeft - 5, boxY), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kw52
