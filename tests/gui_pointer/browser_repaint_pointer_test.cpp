// A browser window's page under a window manager (openbox) is drawn again
// wherever another window covered it: another X client's window is put over
// the page and taken away, and the screen there, read back from the X
// server as a user's eyes see it, shows the page again.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "browser_pointer_fixture.h"

// Xlib after gtkmm, whose names its macros clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kw52 {
namespace {

using test::Eventually;

// The rectangle of the screen that a test looks at.
struct Area {
    int x, y, width, height;
};

// The screen's pixels in `area` as 0xRRGGBB values, read from the X server.
std::vector<std::uint32_t> ScreenPixels(Display* display, const Area& area) {
    std::vector<std::uint32_t> pixels;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(std::size_t(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

// Pixels that differ between two readings of the same area.
std::size_t Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return a.size() + b.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// A plain window of another X client (a connection of its own), in one
// colour, asked for at `area` (the window manager adds its frame), as
// another program's window or a dialog covers the page.
class CoveringWindow {
public:
    CoveringWindow(const Area& area, unsigned long colour) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), area.x, area.y, area.width, area.height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = area.x;
        hints.y = area.y;
        hints.width = area.width;
        hints.height = area.height;
        XSetWMNormalHints(display_, window_, &hints);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~CoveringWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

private:
    Display* display_;
    Window window_ = 0;
};

class BrowserRepaintPointer : public test::BrowserPointerTest {
protected:
    void SetUp() override {
        BrowserPointerTest::SetUp();
        ASSERT_TRUE(Eventually([] { return test::WindowManagerRunning(); }, 10000));
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        BrowserPointerTest::TearDown();
    }

    test::Child openbox_{{"openbox", "--sm-disable"}};
    Display* display_ = nullptr;
};

TEST_F(BrowserRepaintPointer, PageIsDrawnAgainWhereAnotherWindowCoveredIt) {
    WebView* window = test::OpenBrowserWindow(site_.address() + "/article", {WebViewPlace::Kind::At, 40, 40});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Eventually([&] { return window->is_active(); }, 10000));
    // A piece of the page with text on it, well inside the view.
    Area area{};
    PagePointOnScreen(*window, 60, 60, area.x, area.y);
    area.width = 400;
    area.height = 300;
    // The page as drawn once it has settled: not all one colour, and the
    // same in two readings a while apart.
    const auto uniform = [](const std::vector<std::uint32_t>& pixels) {
        return Differing(pixels, std::vector<std::uint32_t>(pixels.size(), pixels.front())) < pixels.size() / 100;
    };
    std::vector<std::uint32_t> page;
    ASSERT_TRUE(Eventually(
        [&] {
            auto now = ScreenPixels(display_, area);
            const bool settled = !now.empty() && !uniform(now) && Differing(now, page) == 0;
            page = std::move(now);
            if (!settled) test::Settle(300);
            return settled;
        },
        20000))
        << "the page did not come on screen";

    const std::vector<std::uint32_t> covered(page.size(), 0xff00ff);
    {
        // Larger than the area: the window manager's frame may shift it.
        const CoveringWindow cover({area.x - 50, area.y - 50, area.width + 100, area.height + 100}, 0xff00ff);
        ASSERT_TRUE(cover.ok());
        ASSERT_TRUE(Eventually([&] { return Differing(ScreenPixels(display_, area), covered) == 0; }))
            << "the covering window did not come on screen";
    }
    // Gone: the page is there again, not a blank patch.
    std::size_t left = 0;
    const bool redrawn = Eventually(
        [&] {
            left = Differing(ScreenPixels(display_, area), page);
            return left == 0;
        },
        5000);
    EXPECT_TRUE(redrawn) << left << " of " << page.size() << " pixels are not the page's";
}

}  // namespace
}  // namespace kw52
