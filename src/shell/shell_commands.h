// Windows that the launcher and the tray menu open but that live elsewhere:
// each window plugs its opener in here. An opener that is not set makes its
// command do nothing.
#pragma once

#include <functional>
#include <string>

namespace kw52 {

class WebBrowser;

struct ShellCommands {
    // A new screenshot browser window, shown; "" opens it with no address.
    std::function<void(const std::string& url)> openBrowser;
    // A new screenshot browser window for a page that asked for one from
    // `related`: the window is centred and shown, and its browser returned.
    std::function<WebBrowser*(WebBrowser& related)> openBrowserForNewWindow;
    // The one update window, shown; `action` "update" starts the update.
    std::function<void(const std::string& action)> showUpdate;
    // The one About window, shown.
    std::function<void()> showAbout;
};

ShellCommands& Commands();

}  // namespace kw52
