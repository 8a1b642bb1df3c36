// Which pages a capture scrolls through: those that could change when
// scrolled, told by what their scripts and markup ask for. A page the
// watch takes for still while it is not would come out without what
// scrolling brings in.
#include <glib.h>

#include <string>

#include "gui_support.h"
#include "platform/web_browser.h"

namespace kw52::test {
namespace {

class ScrollWatchTest : public GuiTest {};

std::string DataUrl(const std::string& body) {
    gchar* escaped =
        g_uri_escape_string(("<!DOCTYPE html><html><body>" + body + "</body></html>").c_str(), nullptr, FALSE);
    std::string url = std::string("data:text/html;charset=utf-8,") + escaped;
    g_free(escaped);
    return url;
}

TEST_F(ScrollWatchTest, PagesThatCouldReactToScrollingAreToldFromStillOnes) {
    const std::string tall = "<div style=\"height:5000px\">text</div>";
    struct Case {
        const char* name;
        std::string body;
        bool reacts;
    } cases[] = {
        {"plain", tall, false},
        {"plain image", tall + "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">", false},
        {"one-shot timer", tall + "<script>setTimeout(function(){ document.title = 'x'; }, 10);</script>", false},
        {"other listener", tall + "<script>addEventListener('click', function(){});</script>", false},
        {"observer", tall + "<script>new IntersectionObserver(function(){});</script>", true},
        {"scroll listener", tall + "<script>window.addEventListener('scroll', function(){});</script>", true},
        {"element wheel listener",
         tall + "<script>document.body.addEventListener('wheel', function(){}, {passive: true});</script>", true},
        {"onscroll property", tall + "<script>window.onscroll = function(){};</script>", true},
        {"onscroll attribute", "<div onscroll=\"void 0\">" + tall + "</div>", true},
        {"interval", tall + "<script>setInterval(function(){}, 1000);</script>", true},
        {"timer chain", tall + "<script>setTimeout(function(){ setTimeout(function(){}, 50); }, 0);</script>", true},
        {"frame loop", tall + "<script>requestAnimationFrame(function(){});</script>", true},
        {"lazy image", tall + "<img loading=\"LAZY\" src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">", true},
        {"frame", tall + "<iframe src=\"about:blank\"></iframe>", true},
    };
    HiddenBrowser hidden(1024, 768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hidden.Load(DataUrl(c.body)));
        // The page's own short timers have run.
        ASSERT_TRUE(WaitFor([&] { return hidden.browser.PendingPageTimers() == 0; }));
        EXPECT_EQ(hidden.browser.MayReactToScrolling(), c.reacts);
    }
}

// Which pages could still change by themselves once their short timers
// have run and nothing is on its way: a capture watches only those for
// stillness, and takes the others as done.
TEST_F(ScrollWatchTest, PagesThatCouldChangeLaterAreToldFromDoneOnes) {
    const std::string text = "<p>text</p>";
    struct Case {
        const char* name;
        std::string body;
        bool later;
    } cases[] = {
        {"plain", text, false},
        {"one-shot timer that ran", text + "<script>setTimeout(function(){ document.title = 'x'; }, 10);</script>",
         false},
        {"listener", text + "<script>addEventListener('click', function(){});</script>", false},
        {"long timer", text + "<script>setTimeout(function(){}, 60000);</script>", true},
        {"timer chain", text + "<script>setTimeout(function(){ setTimeout(function(){}, 50); }, 0);</script>", true},
        {"interval", text + "<script>setInterval(function(){}, 1000);</script>", true},
        {"frame loop", text + "<script>requestAnimationFrame(function(){});</script>", true},
        {"message channel", text + "<script>new MessageChannel().port2.postMessage(0);</script>", true},
        {"message to itself", text + "<script>postMessage(0, '*');</script>", true},
        {"worker", text + "<script>new Worker('data:text/javascript,');</script>", true},
        {"socket", text + "<script>try { new WebSocket('ws://127.0.0.1:9/'); } catch (e) {}</script>", true},
        {"running animation",
         "<style>@keyframes k{to{opacity:0.5}}p{animation:k 60s infinite}</style>" + text, true},
        {"frame", text + "<iframe src=\"about:blank\"></iframe>", true},
    };
    HiddenBrowser hidden(1024, 768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hidden.Load(DataUrl(c.body)));
        ASSERT_TRUE(WaitFor([&] { return hidden.browser.PendingPageTimers() == 0; }));
        EXPECT_EQ(hidden.browser.MayWorkLater(), c.later);
    }
}

}  // namespace
}  // namespace kw52::test
