// What every view is given before a page's own scripts run: the scroll bar
// style, and the watches a capture asks about (the page's pending timers,
// whether it could react to scrolling or change later by itself, when its
// document last changed).
#include "platform/page_world.h"

#include "platform/page_script.h"

namespace kw52 {

namespace {

// Every page gets a classic vertical scroll bar 16 px wide that is always
// there, so a page is laid out 16 px narrower than its view.
constexpr const char* kScrollbarStyle =
    "html{overflow-y:scroll !important}"
    "::-webkit-scrollbar{width:16px !important;height:16px !important;background:#f0f0f0}"
    "::-webkit-scrollbar-thumb{background:#c1c1c1;border:2px solid #f0f0f0}"
    "::-webkit-scrollbar-corner{background:#f0f0f0}";

}  // namespace

WebKitUserContentManager* NewContentManager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kScrollbarStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    webkit_user_style_sheet_unref(sheet);
    // The watches run in the page's world, before the page's own scripts;
    // the clock of the document's changes runs in the program's own.
    for (const char* watch : {"timer_count", "scroll_watch", "later_work"}) {
        WebKitUserScript* script =
            webkit_user_script_new(PageScript(watch).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    WebKitUserScript* clock =
        webkit_user_script_new_for_world(PageScript("change_clock").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kIsolatedWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, clock);
    webkit_user_script_unref(clock);
    return manager;
}

}  // namespace kw52
