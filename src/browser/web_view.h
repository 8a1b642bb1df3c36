// The screenshot browser window ("截图浏览器"): toolbar, browser and status
// bar. Any number of them live at once; each captures its own page (the
// toolbar's capture button or Alt+C) and saves it through the Save As flow
// with the shutter sound. Pages that ask for a new window get a new one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "browser/status_bar.h"
#include "browser/wb_toolbar.h"
#include "platform/picture.h"
#include "platform/program_window.h"
#include "platform/sound_player.h"
#include "platform/web_browser.h"

namespace kw52 {

// Where a new window goes: the window manager's choice, the screen's
// middle, or a place given in pixels (the outer window's top-left).
struct WebViewPlace {
    enum class Kind { Default, Centre, At };
    Kind kind = Kind::Default;
    int x = 0, y = 0;
};

class WebView : public ProgramWindow {
public:
    // The address every window opened without one starts on: the
    // program's command line (all its arguments joined by blanks).
    static void SetCommandLine(const std::string& text);
    static const std::string& CommandLine();

    // A new window, not yet shown; with `related`, a window for a page that
    // asked for one from that browser (the page is loaded into it by the
    // engine). Closing the window destroys it.
    explicit WebView(WebBrowser* related = nullptr);
    ~WebView() override;

    // The address to open when the window loads; "" means the command line,
    // or the site's home page when there is none.
    std::string strUrl;

    // Runs the window's load steps and shows it.
    void ShowWindow(const WebViewPlace& place = {});

    // Lays the toolbar, browser and status bar out for a window `widthPx`
    // wide (the window's last configured width when not given) and puts the
    // Alt+C hint back.
    void BrowserNormalSize(int widthPx = 0);

    // The toolbar events' handlers (also reached by the window's keys).
    void OnStop();
    void OnRefresh();
    void OnGo();
    void OnBack();
    void OnForward();
    void OnCapture();
    void OnResolution();

    // For the openers, tests and the benchmark.
    WebBrowser& browser() { return *browser_; }
    WBToolBar& toolbar() { return toolbar_; }
    StatusBarHandle statusBar() const { return statusBar_; }
    // The last capture; empty before the first.
    std::shared_ptr<Picture> lastCapture() const { return lastCapture_; }

    // Every window not yet destroyed, oldest first (those closing included).
    static std::vector<WebView*> Windows();

private:
    void Build();
    void Load();
    void ConnectBrowser();
    void PlaceWindow(const WebViewPlace& place);
    bool OnKey(GdkEventKey* event);
    std::string AskDownloadDestination(const std::string& suggestedName);

    std::unique_ptr<WebBrowser> browser_;
    const bool forNewWindow_;
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL};
    WBToolBar toolbar_;
    bool errorPageNext_ = false;   // the next page shown is the engine's error page
    bool capturing_ = false;       // a capture of this window's page is running
    bool camAfterCapture_ = true;  // the capture button's state once it is over
    class CaptureFeedback;
    // The capture button's (and Alt+C's) state, held back while a capture runs.
    void CamEnabled(bool enabled);
    void ShowCaption();
    StatusBarHandle statusBar_ = nullptr;
    std::unique_ptr<SoundPlayer> shutter_;
    std::shared_ptr<Picture> lastCapture_;  // the capture canvas: the last capture
    int laidOutWidth_ = -1, laidOutHeight_ = -1;
    std::string hoveredLink_;
};

// Opens a new window on `url` ("" for the start address) and shows it.
WebView& OpenWebView(const std::string& url, const WebViewPlace& place = {});
// Opens a new window for a page that asked for one from `related`, shows it
// at `place`, and returns the browser that receives the page.
WebBrowser* OpenWebViewForNewWindow(WebBrowser& related, const WebViewPlace& place);

}  // namespace kw52
