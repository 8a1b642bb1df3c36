// Which pages a capture scrolls through: those that could change when
// scrolled, told by what their scripts and markup ask for. A page the
// watch takes for still while it is not would come out without what
// scrolling brings in.
#include <glib.h>

#include <cstdlib>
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

// Loads a page made of `body` and waits until its own short timers have run.
::testing::AssertionResult LoadSettled(HiddenBrowser& hidden, const std::string& body) {
    if (!hidden.Load(DataUrl(body))) return ::testing::AssertionFailure() << "the page did not load";
    if (!WaitFor([&] { return hidden.browser.PendingPageTimers() == 0; }))
        return ::testing::AssertionFailure() << "the page's timers did not run";
    return ::testing::AssertionSuccess();
}

TEST_F(ScrollWatchTest, PagesThatCouldReactToScrollingAreToldFromStillOnes) {
    const std::string tall = "<div style=\"height:5000px\">text</div>";
    // `late`: the page could answer a scroll only a while after it, so the
    // scroll-through learns how long to wait at each stop.
    struct Case {
        const char* name;
        std::string body;
        bool reacts, late;
    } cases[] = {
        {"plain", tall, false, false},
        {"plain image", tall + "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">", false, false},
        {"one-shot timer", tall + "<script>setTimeout(function(){ document.title = 'x'; }, 10);</script>", false,
         false},
        {"other listener", tall + "<script>addEventListener('click', function(){});</script>", false, false},
        {"observer", tall + "<script>new IntersectionObserver(function(){});</script>", true, false},
        {"scroll listener", tall + "<script>window.addEventListener('scroll', function(){});</script>", true, true},
        {"element wheel listener",
         tall + "<script>document.body.addEventListener('wheel', function(){}, {passive: true});</script>", true, true},
        {"onscroll property", tall + "<script>window.onscroll = function(){};</script>", true, true},
        {"onscroll attribute", "<div onscroll=\"void 0\">" + tall + "</div>", true, true},
        {"interval", tall + "<script>setInterval(function(){}, 1000);</script>", true, true},
        {"timer chain", tall + "<script>setTimeout(function(){ setTimeout(function(){}, 50); }, 0);</script>", true,
         true},
        {"frame loop", tall + "<script>requestAnimationFrame(function(){});</script>", true, true},
        {"lazy image", tall + "<img loading=\"LAZY\" src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">", true, false},
        {"frame", tall + "<iframe src=\"about:blank\"></iframe>", true, true},
    };
    HiddenBrowser hidden(1024, 768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadSettled(hidden, c.body));
        EXPECT_EQ(hidden.browser.MayReactToScrolling(), c.reacts);
        EXPECT_EQ(hidden.browser.MayAnswerScrollingLate(), c.late);
    }
}

// Which pages could still change by themselves once their short timers
// have run and nothing is on its way (`later`), and which could answer the
// engine's next rendering update (`rendering`): a capture watches the
// first for stillness, waits one rendering update for the second, and
// takes the others as done.
TEST_F(ScrollWatchTest, PagesThatCouldChangeLaterAreToldFromDoneOnes) {
    const std::string text = "<p>text</p>";
    struct Case {
        const char* name;
        std::string body;
        bool later, rendering;
    } cases[] = {
        {"plain", text, false, false},
        {"one-shot timer that ran", text + "<script>setTimeout(function(){ document.title = 'x'; }, 10);</script>",
         false, false},
        {"click listener", text + "<script>addEventListener('click', function(){});</script>", false, false},
        {"observer", text + "<script>new IntersectionObserver(function(){});</script>", false, true},
        {"size observer", text + "<script>new ResizeObserver(function(){});</script>", false, true},
        {"resize listener", text + "<script>addEventListener('resize', function(){});</script>", false, true},
        {"onresize property", text + "<script>onresize = function(){};</script>", false, true},
        {"media query", text + "<script>matchMedia('(min-width: 1px)').addListener(function(){});</script>", false,
         true},
        {"long timer", text + "<script>setTimeout(function(){}, 60000);</script>", true, true},
        {"timer chain", text + "<script>setTimeout(function(){ setTimeout(function(){}, 50); }, 0);</script>", true,
         true},
        {"interval", text + "<script>setInterval(function(){}, 1000);</script>", true, true},
        {"frame loop", text + "<script>requestAnimationFrame(function(){});</script>", true, true},
        {"message channel", text + "<script>new MessageChannel().port2.postMessage(0);</script>", true, true},
        {"message to itself", text + "<script>postMessage(0, '*');</script>", true, true},
        {"worker", text + "<script>new Worker('data:text/javascript,');</script>", true, true},
        {"socket", text + "<script>try { new WebSocket('ws://127.0.0.1:9/'); } catch (e) {}</script>", true, true},
        {"running animation", "<style>@keyframes k{to{opacity:0.5}}p{animation:k 60s infinite}</style>" + text, true,
         true},
        {"frame", text + "<iframe src=\"about:blank\"></iframe>", true, true},
    };
    HiddenBrowser hidden(1024, 768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadSettled(hidden, c.body));
        EXPECT_EQ(hidden.browser.MayWorkLater(), c.later);
        EXPECT_EQ(hidden.browser.MayAnswerRendering(), c.rendering);
    }
}

// A page scrolled through before it was waited for is scrolled through
// again only when its mark of what answers scrolling has changed: what it
// set up meanwhile changes the mark, anything else leaves it.
TEST_F(ScrollWatchTest, WhatAPageSetsUpForScrollingChangesItsMark) {
    struct Case {
        const char* name;
        const char* script;  // run in the page once it has loaded
        bool changes;
    } cases[] = {
        {"a plain element", "document.body.appendChild(document.createElement('div'))", false},
        {"a click listener", "addEventListener('click', function(){})", false},
        {"an element no longer watched", "seen.unobserve(document.body)", false},
        {"an element watched", "seen.observe(document.body.firstChild)", true},
        {"a scroll listener", "document.body.addEventListener('scroll', function(){})", true},
        {"an interval", "setInterval(function(){}, 60000)", true},
        {"a lazy image",
         "var i = document.createElement('img'); i.loading = 'lazy'; i.src = "
         "'data:image/gif;base64,R0lGODlhAQABAAAAACw=';"
         " document.body.appendChild(i)",
         true},
        {"a frame", "document.body.appendChild(document.createElement('iframe'))", true},
        {"an animation frame asked for", "requestAnimationFrame(function(){})", true},
    };
    HiddenBrowser hidden(1024, 768);
    // The page runs a frame loop throughout: its next frames are no new
    // set-up, whatever else the case does.
    const auto frames = [&] {
        return std::atoi(hidden.browser.EvaluateScript("frames").value_or("0").c_str());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadSettled(hidden,
                                "<p>text</p><script>var seen = new IntersectionObserver(function(){});"
                                " seen.observe(document.body);"
                                " var frames = 0; (function loop(){ frames++; requestAnimationFrame(loop); })();"
                                "</script>"));
        const auto before = hidden.browser.ScrollHooks();
        ASSERT_TRUE(before.has_value());
        const int framesBefore = frames();
        ASSERT_TRUE(hidden.browser.EvaluateScript(std::string(c.script) + "; true").has_value());
        ASSERT_TRUE(WaitFor([&] { return frames() >= framesBefore + 3; })) << "the frame loop stopped";
        const auto after = hidden.browser.ScrollHooks();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after != *before, c.changes) << *before << " -> " << *after;
    }
}

}  // namespace
}  // namespace kw52::test
