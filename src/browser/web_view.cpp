#include "browser/web_view.h"

#include <algorithm>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include "browser/resolution_text.h"
#include "capture/page_capture.h"
#include "capture/png_in_advance.h"
#include "capture/save_dialog.h"
#include "capture/save_flow.h"
#include "platform/instance_list.h"
#include "platform/load_error_text.h"
#include "platform/main_loop.h"
#include "platform/resources.h"
#include "platform/units.h"
#include "system/site_endpoints.h"
#include "system/system_helpers.h"

namespace kw52 {

namespace {

// The window's design size, its toolbar and the room below the browser.
constexpr int kDesignWidth = 13680, kDesignHeight = 8910;  // twips
constexpr int kToolbarHeight = 495;
constexpr int kStatusBarId = 8197;
// Pixels between part 0's right edge and the window's, at least: part 1
// is made wide enough for the whole Alt+C hint.
constexpr int kStatusFirstPartGap = 300;
// A page asking for a new window gets it this far right of and below its own.
constexpr int kNewWindowRight = 300, kNewWindowDown = 450;  // twips

constexpr const char* kAltCHint = "Alt+C 可以帮助您截出鼠标经过的网页效果，试试吧!";
constexpr const char* kCancelled = "已取消";
constexpr const char* kWebProcessGone = "网页进程已崩溃，请刷新";

std::string& CommandLineText() {
    static std::string text;
    return text;
}

InstanceList<WebView>& OpenWindows() {
    static InstanceList<WebView> windows;
    return windows;
}

}  // namespace

void WebView::SetCommandLine(const std::string& text) { CommandLineText() = text; }
const std::string& WebView::CommandLine() { return CommandLineText(); }

std::vector<WebView*> WebView::Windows() { return OpenWindows().All(); }

WebView::WebView(WebBrowser* related)
    : browser_(related ? std::make_unique<WebBrowser>(*related) : std::make_unique<WebBrowser>()),
      forNewWindow_(related != nullptr) {
    OpenWindows().Add(this);
    Build();
}

WebView::~WebView() {
    // The browser goes before the widgets that hold it.
    browser_.reset();
}

void WebView::Build() {
    browser_->SetCancellable(Cancellable());
    set_title(ProductCaption());
    set_default_size(TwipsToPx(kDesignWidth), TwipsToPx(kDesignHeight));
    override_background_color(Gdk::RGBA("#ffffff"));
    toolbar_.set_size_request(-1, TwipsToPx(kToolbarHeight));
    box_.pack_start(toolbar_, Gtk::PACK_SHRINK);
    box_.pack_start(browser_->widget(), Gtk::PACK_EXPAND_WIDGET);
    add(box_);
    // The view draws into an X window of its own. Sharing the window's with
    // the toolbar above it, the engine repaints an uncovered part of the
    // page (where a tooltip, a list, a dialog or another program's window
    // lay) from the wrong place of its picture: a white patch stayed there.
    browser_->widget().signal_realize().connect(
        [this] {
            if (auto window = browser_->widget().get_window()) window->ensure_native();
        },
        true);

    toolbar_.WBEStop.connect(sigc::mem_fun(*this, &WebView::OnStop));
    toolbar_.WBEFresh.connect(sigc::mem_fun(*this, &WebView::OnRefresh));
    toolbar_.WBEGo.connect(sigc::mem_fun(*this, &WebView::OnGo));
    toolbar_.WBEPre.connect(sigc::mem_fun(*this, &WebView::OnBack));
    toolbar_.WBENext.connect(sigc::mem_fun(*this, &WebView::OnForward));
    toolbar_.WBECam.connect(sigc::mem_fun(*this, &WebView::OnCapture));
    toolbar_.WBEFBL.connect(sigc::mem_fun(*this, &WebView::OnResolution));
    ConnectBrowser();

    // Keys a browser answers, before the page sees them.
    signal_key_press_event().connect(sigc::mem_fun(*this, &WebView::OnKey), false);
    signal_configure_event().connect(
        [this](GdkEventConfigure* event) {
            if (event->width != laidOutWidth_ || event->height != laidOutHeight_) {
                laidOutWidth_ = event->width;
                laidOutHeight_ = event->height;
                // Minimised windows keep their layout.
                // The allocation still has the old size here: lay out for the new one.
                if (!(get_window() && (get_window()->get_state() & Gdk::WINDOW_STATE_ICONIFIED)))
                    BrowserNormalSize(event->width);
            }
            return false;
        },
        false);
    Life().signalClosing.connect([this] { browser_->Stop(); });
}

void WebView::ConnectBrowser() {
    WebBrowser& b = *browser_;
    b.signalBeforeNavigate.connect([this] {
        toolbar_.BWGo(false);
        CamEnabled(false);
    });
    b.signalNavigateComplete.connect([this](const std::string&) {
        const std::string url = browser_->Url();
        if (!url.empty()) toolbar_.Url(RealUrl(url));
        if (browser_->Title().empty()) ShowCaption();
        // A new page: what part 0 said of the one before (a failure, a
        // crashed process) is no longer true. The error page that follows a
        // failure keeps the failure's reason.
        if (errorPageNext_) {
            errorPageNext_ = false;
        } else {
            hoveredLink_.clear();
            SetStatusText(statusBar_, 0, "");
        }
    });
    b.signalDocumentComplete.connect([this](const std::string&) {
        CamEnabled(true);
        toolbar_.BWFresh(true);
        toolbar_.BWGo(true);
    });
    b.signalCommandStateChange.connect([this](int command, bool enable) {
        if (command == 2) toolbar_.BWPre(enable);
        if (command == 1) toolbar_.BWNext(enable);
    });
    // The engine tells every change of what lies under the pointer; only a
    // change of the hovered link's address replaces part 0's text.
    b.signalStatusTextChange.connect([this](const std::string& text) {
        if (text == hoveredLink_) return;
        hoveredLink_ = text;
        SetStatusText(statusBar_, 0, text);
    });
    b.signalTitleChange.connect([this](const std::string&) { ShowCaption(); });
    // A failed load: the reason here, in the words the quick snapshot
    // window uses too; the engine's error page in the view.
    b.signalNavigateError.connect([this](const std::string&, const std::string&) {
        const WebBrowser::LoadError& error = browser_->LastLoadError();
        SetStatusText(statusBar_, 0, LoadErrorText(error.domain, error.code, error.message));
        errorPageNext_ = true;
    });
    // The page's process is gone: say so and let refresh bring the page back.
    b.signalWebProcessTerminated.connect([this](const std::string&) {
        SetStatusText(statusBar_, 0, kWebProcessGone);
        toolbar_.BWFresh(true);
        toolbar_.BWGo(true);
        CamEnabled(false);
    });
    b.newWindowHandler = [this]() -> WebBrowser* {
        if (Closing()) return nullptr;
        int x = 0, y = 0;
        get_position(x, y);
        return OpenWebViewForNewWindow(
            *browser_, {WebViewPlace::Kind::At, x + TwipsToPx(kNewWindowRight), y + TwipsToPx(kNewWindowDown)});
    };
    b.downloadDestinationHandler = [this](const std::string& name) { return AskDownloadDestination(name); };
}

void WebView::ShowWindow(const WebViewPlace& place) {
    Load();
    PlaceWindow(place);
    show_all();
    present();
}

void WebView::PlaceWindow(const WebViewPlace& place) {
    switch (place.kind) {
        case WebViewPlace::Kind::Centre: set_position(Gtk::WIN_POS_CENTER); break;
        case WebViewPlace::Kind::At: move(place.x, place.y); break;
        case WebViewPlace::Kind::Default: break;
    }
}

void WebView::Load() {
    if (strUrl.empty()) strUrl = CommandLine().empty() ? HomePageUrl() : CommandLine();
    CamEnabled(false);
    toolbar_.BWPre(false);
    toolbar_.BWNext(false);
    toolbar_.BWFresh(false);
    // The shutter sound is this window's own copy.
    shutter_ = std::make_unique<SoundPlayer>(LoadResourceBytes(kShutterSoundPath));
    // A window made for a page's request receives that page from the engine.
    if (!forNewWindow_) browser_->Navigate(strUrl);
    const int hintPart = std::max(kStatusFirstPartGap, StatusBar::PartWidthFor(kAltCHint));
    CreateStatusBar(box_, kStatusBarId, statusBar_, "", TwipsToPx(kDesignWidth) - hintPart);
    if (auto icon = LoadProgramIcon()) set_icon(icon);
    browser_->SetSilent(true);
    BrowserNormalSize();
}

void WebView::BrowserNormalSize(int widthPx) {
    SizeStatusBar(statusBar_);
    if (widthPx <= 1) widthPx = laidOutWidth_ > 1 ? laidOutWidth_ : get_width();
    const int width = widthPx > 1 ? widthPx : TwipsToPx(kDesignWidth);
    // A window too wide for the toolbar's 16-bit widths keeps its address
    // box as it is, as a too narrow one does.
    static_cast<void>(toolbar_.TWidth(PxToTwips(width)));
    SetStatusText(statusBar_, 1, kAltCHint);
}

void WebView::OnStop() {
    // Only a load under way is cancelled.
    if (!browser_->IsLoading()) return;
    browser_->Stop();
    SetStatusText(statusBar_, 0, kCancelled);
    toolbar_.BWGo(true);
    CamEnabled(true);
}

void WebView::OnRefresh() { browser_->Refresh(); }

void WebView::OnGo() {
    browser_->Navigate(toolbar_.Url());
    CamEnabled(false);
}

void WebView::OnBack() { browser_->GoBack(); }
void WebView::OnForward() { browser_->GoForward(); }

// The page's title; a page without one (plain text, the engine's error
// page) is named by its address, not by the page shown before it.
void WebView::ShowCaption() {
    const std::string title = browser_->Title(), url = browser_->Url();
    if (!title.empty())
        set_title(title);
    else if (!url.empty())
        set_title(RealUrl(url));
}

void WebView::CamEnabled(bool enabled) {
    if (capturing_)
        camAfterCapture_ = enabled;  // takes effect once the capture is over
    else
        toolbar_.BWCam(enabled);
}

// While a capture runs, the window shows it: the part done in the status
// bar, the capture button and Alt+C off (a second press would be lost),
// and the busy pointer. All of it is put back however the capture ends.
class WebView::CaptureFeedback {
public:
    explicit CaptureFeedback(WebView& window) : window_(window) {
        window_.camAfterCapture_ = window_.toolbar_.BWCam();
        window_.toolbar_.BWCam(false);
        window_.capturing_ = true;
        if (auto gdkWindow = window_.get_window())
            gdkWindow->set_cursor(Gdk::Cursor::create(window_.get_display(), "wait"));
        Show(0);
    }
    ~CaptureFeedback() {
        window_.capturing_ = false;
        window_.toolbar_.BWCam(window_.camAfterCapture_);
        if (auto gdkWindow = window_.get_window()) gdkWindow->set_cursor();
        SetStatusText(window_.statusBar_, 0, "");
    }
    // The page readied for so long (its waits count from the start), or so
    // many of the picture's rows done.
    void ShowSetup(int elapsedMs) { Show(SetupPercent(elapsedMs)); }
    void ShowRows(long long done, long long total) { Show(RowsPercent(done, total)); }
    void Show(int percent) {
        if (percent <= shown_) return;
        shown_ = percent;
        SetStatusText(window_.statusBar_, 0, "正在截图... " + std::to_string(percent) + "%");
    }

private:
    WebView& window_;
    int shown_ = -1;
};

void WebView::OnCapture() {
    if (Closing() || capturing_) return;
    WindowLife::Busy busy = Life().EnterWait();
    CaptureOptions options;
    options.keepScrollbar = toolbar_.Check() == 1;
    options.raiseBottom = toolbar_.ChkWBHeight() == 1;
    // What waits to come into view (lazy images, boxes an observer fades
    // in) is in the picture, not only what the user has scrolled past.
    options.loadLazy = true;
    // The picture is encoded as PNG, the Save dialog's first type, while
    // the capture still runs.
    PictureWithPngSink sink;
    const CaptureResult result = [&] {
        CaptureFeedback feedback(*this);
        // Closing the window stops the capture between its pieces.
        CaptureHooks hooks;
        hooks.cancelled = [&busy] { return busy.Closing(); };
        hooks.setupProgress = [&feedback](int elapsedMs) { feedback.ShowSetup(elapsedMs); };
        hooks.progress = [&feedback](int done, int rows) { feedback.ShowRows(done, rows); };
        return CaptureDocument(*browser_, options, hooks, sink);
    }();
    if (busy.Closing() || (!result && result.error().kind == ErrorKind::Busy)) return;
    BrowserNormalSize();
    if (!result) {
        // No picture: nothing to save, and the user is told why.
        SetStatusText(statusBar_, 0, "截图失败: " + result.error().message);
        return;
    }
    lastCapture_ = sink.picture();
    const std::shared_ptr<Picture> picture = lastCapture_;  // unchanged by a nested capture
    RunSaveFlow(
        *this, Life(), *picture,
        [this] {
            if (shutter_) shutter_->Play();
        },
        sink.TakePng());
}

void WebView::OnResolution() {
    Glib::RefPtr<Gdk::Window> window = get_window();
    if (!window) return;
    if (window->get_state() & (Gdk::WINDOW_STATE_ICONIFIED | Gdk::WINDOW_STATE_MAXIMIZED)) {
        if (Closing()) return;
        // The main loop turns here: a close meanwhile must find the window alive.
        WindowLife::Busy busy = Life().EnterWait();
        deiconify();
        unmaximize();
        TurnMainLoopPending();
        if (busy.Closing()) return;
        if (window->get_state() & (Gdk::WINDOW_STATE_ICONIFIED | Gdk::WINDOW_STATE_MAXIMIZED)) return;
    }
    const auto placement = PlacementForResolution(toolbar_.WBFBLValue());
    if (!placement) return;
    // The sizes are the outer window's: take the frame the window manager
    // adds off before asking for the inner size.
    Gdk::Rectangle frame;
    window->get_frame_extents(frame);
    const int extraWidth = std::max(frame.get_width() - get_width(), 0);
    const int extraHeight = std::max(frame.get_height() - get_height(), 0);
    move(placement->x, placement->y);
    resize(std::max(placement->width - extraWidth, 1), std::max(placement->height - extraHeight, 1));
}

bool WebView::OnKey(GdkEventKey* event) {
    const guint mods = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
    switch (event->keyval) {
        case GDK_KEY_F5:
            if (mods == 0 && toolbar_.BWFresh()) OnRefresh();
            return mods == 0;
        case GDK_KEY_Escape:
            if (mods == 0 && toolbar_.BWStop()) OnStop();
            return false;  // the address box and the page may use it too
        case GDK_KEY_Left:
            if (mods != GDK_MOD1_MASK) return false;
            if (toolbar_.BWPre()) OnBack();
            return true;
        case GDK_KEY_Right:
            if (mods != GDK_MOD1_MASK) return false;
            if (toolbar_.BWNext()) OnForward();
            return true;
        case GDK_KEY_l:
        case GDK_KEY_L:
            if (mods != GDK_CONTROL_MASK) return false;
            toolbar_.AddressBox().TextBox().grab_focus();  // focusing an entry selects its text
            return true;
        default: return false;
    }
}

std::string WebView::AskDownloadDestination(const std::string& suggestedName) {
    if (Closing()) return "";
    WindowLife::Busy busy = Life().EnterWait();
    const std::string path = ShowDownloadDialog(this, suggestedName);
    if (busy.Closing()) return "";
    return path;
}

WebView& OpenWebView(const std::string& url, const WebViewPlace& place) {
    auto* window = new WebView();
    window->strUrl = url;
    window->ShowWindow(place);
    return *window;
}

WebBrowser* OpenWebViewForNewWindow(WebBrowser& related, const WebViewPlace& place) {
    auto* window = new WebView(&related);
    window->ShowWindow(place);
    return &window->browser();
}

}  // namespace kw52
