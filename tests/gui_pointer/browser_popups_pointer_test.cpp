// A page that asks for windows again and again: without the user's click
// it gets none; a click that asks for many gets a few.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "browser_pointer_fixture.h"
#include "pages_hostile.h"
#include "platform/popup_budget.h"

namespace kw52 {
namespace {

using test::Eventually;
using test::PointerTo;
using test::Xdo;

class BrowserPopupsPointer : public test::BrowserPointerTest {
protected:
    int PageCount(const char* name, WebView& window) {
        const auto answer = window.browser().EvaluateScript(std::string("window.") + name);
        return answer ? std::atoi(answer->c_str()) : -1;
    }
};

TEST_F(BrowserPopupsPointer, ScriptsGetNoWindowsAndAClickGetsAFew) {
    WebView* window = test::OpenBrowserWindow(site_.address() + "/hostile/popups", {WebViewPlace::Kind::At, 30, 40});
    ASSERT_TRUE(window);
    ASSERT_TRUE(Eventually([&] { return window->get_mapped(); }));
    const std::size_t before = WebView::Windows().size();
    // The page's load and its timer have asked many times over: nothing opened.
    ASSERT_TRUE(Eventually([&] { return PageCount("tries", *window) >= 100; }, 20000));
    EXPECT_EQ(PageCount("opened", *window), 0);
    EXPECT_EQ(WebView::Windows().size(), before);

    // A real click on the page's button asks for kStormWindows at once.
    int screenX = 0, screenY = 0;
    PagePointOnScreen(*window, test::kStormButton / 2, test::kStormButton / 2, screenX, screenY);
    PointerTo(screenX, screenY);
    ASSERT_TRUE(Xdo("click 1"));
    ASSERT_TRUE(Eventually([&] { return PageCount("opened", *window) > 0; }, 10000));
    const int opened = PageCount("opened", *window);
    EXPECT_LE(opened, PopupBudget::kWindows);
    ASSERT_TRUE(Eventually([&] { return WebView::Windows().size() == before + opened; }, 10000));
    // The windows it got show what it asked for.
    for (std::size_t i = before; i < WebView::Windows().size(); ++i)
        EXPECT_TRUE(Eventually([&] { return WebView::Windows()[i]->browser().Url() == site_.address() + "/about.php"; },
                               10000));
    // The timer goes on asking, without a click: still no more windows.
    const int tries = PageCount("tries", *window);
    ASSERT_TRUE(Eventually([&] { return PageCount("tries", *window) >= tries + 50; }, 20000));
    EXPECT_EQ(PageCount("opened", *window), opened);
    EXPECT_EQ(WebView::Windows().size(), before + opened);
}

}  // namespace
}  // namespace kw52
