// The table of functions that open the program's windows. Windows sit on one
// floor and never include each other; each one that needs another window
// (the launcher's buttons, the tray menu, "截图浏览器查看" in the quick
// snapshot window, the About window's site link, the update window's manual
// check) calls it through this table. main.cpp fills it in once, before the
// first window opens. An opener that is not set makes its command do nothing.
#pragma once

#include <functional>
#include <string>

namespace kw52 {

class WebBrowser;

struct WindowOpeners {
    // A new screenshot browser window, shown; "" opens it on the program's
    // start address (the command line), or with no address.
    std::function<void(const std::string& url)> openBrowser;
    // A new screenshot browser window, centred and shown, for a page that
    // asked for one from `related`; returns the browser that receives it.
    std::function<WebBrowser*(WebBrowser& related)> openBrowserForNewWindow;
    // The one quick snapshot window, shown.
    std::function<void()> showQuickView;
    // The one update window, shown; `action` "update" starts the update.
    std::function<void(const std::string& action)> showUpdate;
    // The one About window, shown.
    std::function<void()> showAbout;
};

WindowOpeners& Openers();

// Calls an opener when it is set; returns whether it was.
bool OpenBrowser(const std::string& url);
bool ShowQuickViewWindow();
bool ShowUpdateWindow(const std::string& action);
bool ShowAboutWindow();

}  // namespace kw52
