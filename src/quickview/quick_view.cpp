#include "quickview/quick_view_window.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <system_error>

#include <gdkmm/cursor.h>
#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>

#include "capture/image_file_writer.h"
#include "capture/page_capture.h"
#include "capture/save_flow.h"
#include "platform/instance_list.h"
#include "platform/load_error_text.h"
#include "platform/message_box.h"
#include "platform/picture_viewer.h"
#include "platform/resources.h"
#include "platform/units.h"
#include "quickview/quick_view_logic.h"
#include "system/combo_lists.h"
#include "system/site_endpoints.h"
#include "system/system_helpers.h"
#include "system/window_openers.h"

namespace kw52 {

namespace {

InstanceList<QuickView> g_window;

constexpr int kClientWidth = 7065, kClientHeight = 3105;  // twips
constexpr int kBrowserWidth = 15120, kBrowserHeight = 11520;
constexpr int kFrameWidth = 3030, kFrameHeight = 2280;
constexpr int kStatusChars = 40;

// Compact controls at the window's fixed positions, the system window colour,
// and the coloured buttons.
constexpr const char* kStyle = R"CSS(
#quickview { background-color: #ffffff; font-size: 9pt; }
#quickview entry { min-height: 0; padding: 0 3px; }
#quickview combobox entry { min-width: 0; }
#quickview combobox button { min-height: 0; min-width: 0; padding: 0 2px; }
#quickview button { min-height: 0; min-width: 0; padding: 0 4px; background-image: none; }
#quickview button.white { background-color: #ffffff; }
#quickview button.yellow { background-color: #ffffc0; }
#quickview button.red { background-color: #ffc0c0; }
#quickview checkbutton { min-height: 0; padding: 0; }
#quickview label.page-status { background-color: #ffffff; }
)CSS";

// The work folder's bitmap; "" when the work folder cannot be made (the
// write then fails and the preview finds nothing).
std::string TempBitmapPath() {
    const auto work = GetWorkPath();
    return work ? work.value() + "/~temp.bmp" : "";
}

// Writes the preview bitmap on a worker thread while the window turns. A
// capture taken while the one before is still being written (the window
// turns meanwhile) is written after it, never before, and the older write
// is skipped once a newer one has begun: the file ends up holding the newest.
Status WritePreviewBitmap(const Picture& picture, const std::string& path) {
    static std::mutex order;
    static std::atomic<unsigned long> newest{0};
    const unsigned long mine = ++newest;
    return WriteTurning([&]() -> Status {
        const std::lock_guard lock(order);
        if (mine != newest) return Done{};
        return WriteImageFile(picture, path, ImageFormat::Bmp, 100);
    });
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string FirstCharacters(const std::string& text, long count) {
    const Glib::ustring u(text);
    return u.substr(0, count);
}

// The list buttons inside a combo box (internal children, at any depth)
// take no keyboard focus.
void NoFocusOnListButtons(GtkWidget* widget) {
    if (GTK_IS_TOGGLE_BUTTON(widget)) gtk_widget_set_can_focus(widget, FALSE);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { NoFocusOnListButtons(child); }, nullptr);
}

}  // namespace

QuickView& ShowQuickView() {
    // A window that is closing is no longer the one window: a new one opens.
    return g_window.Present([] { return new QuickView(); });
}

QuickView* CurrentQuickView() { return g_window.Open(); }

sigc::signal<void()>& SignalQuickViewClosed() {
    static sigc::signal<void()> signal;
    return signal;
}

QuickView::QuickView() {
    signalDestroyed.connect([] { SignalQuickViewClosed().emit(); });
    Build();
    // Opening: the lists filled, the browser out of view, the home page loaded.
    ticks_ = 0;
    FillResolutionList(resolutionBox, kResolutionPrompt);
    FillDelayList(delayBox, kDelayPrompt);
    hiddenBrowser.SetSilent(true);
    hiddenBrowser.SetCancellable(Cancellable());
    hiddenBrowser.RequestViewSize(TwipsToPx(kBrowserWidth), TwipsToPx(kBrowserHeight));
    UpdateButtons();
    show_all();
    addressBox.grab_focus();
    requested_ = HomePageUrl();
    hiddenBrowser.Navigate(requested_);
}

QuickView::~QuickView() {
    timer_.disconnect();
    captureStart_.disconnect();
}

void QuickView::Build() {
    // The preview and the program's other windows can come in front of it.
    OpenFixedSize({"quickview", "简易快照", kStyle, kClientWidth, kClientHeight}, layout_);

    addressBox.set_tooltip_text("请输入网址，回车直接加载并拍照");
    resolutionBox.set_tooltip_text("请选择分辨率");
    delayBox.set_tooltip_text("请选择延时时间，加载网页之后的延时时间");
    for (auto* box : {&resolutionBox, &delayBox}) {
        box->get_entry()->set_width_chars(1);
        // One tab stop per combo box, its text: the list button is for the mouse.
        NoFocusOnListButtons(GTK_WIDGET(box->gobj()));
    }
    addressBox.set_width_chars(1);
    keepScrollbarCheck.set_tooltip_text("用于框架无滚动条的网页");
    raiseBottomCheck.set_tooltip_text("有些网页截图底部过低，挡到字体，如出现请勾选此选项");
    thumbnailFrame.set_tooltip_text("双击预览");
    thumbnail.set_tooltip_text("双击预览");
    for (auto* b : {&captureButton, &previewButton, &saveButton, &browserViewButton})
        b->get_style_context()->add_class("white");
    loadButton.get_style_context()->add_class("yellow");
    stopButton.get_style_context()->add_class("red");
    statusLabel.set_xalign(0);
    pageStatus.set_xalign(0);
    pageStatus.get_style_context()->add_class("page-status");
    for (auto* label : {&statusLabel, &pageStatus}) label->set_ellipsize(Pango::ELLIPSIZE_END);

    Place(addressBox, 120, 120, 5175, 270);
    Place(resolutionBox, 120, 480, 1815, 300);
    Place(delayBox, 120, 840, 1815, 300);
    Place(keepScrollbarCheck, 120, 1200, 1695, 375);
    Place(raiseBottomCheck, 120, 1560, 1575, 255);
    Place(browserViewButton, 120, 1920, 1815, 495);
    Place(thumbnailFrame, 2280, 480, kFrameWidth, kFrameHeight);
    Place(loadButton, 5640, 0, 1335, 495);
    Place(captureButton, 5640, 480, 1335, 495);
    Place(previewButton, 5640, 960, 1335, 495);
    Place(saveButton, 5640, 1440, 1335, 495);
    Place(stopButton, 5640, 1920, 1335, 495);
    Place(statusLabel, 120, 2520, 2055, 255);
    Place(pageStatus, 120, 2800, 6855, 255);

    // The thumbnail frame: the placeholder, and the capture fitted over it.
    placeholder_.set(LoadBitmap("Placeholder"));
    frame_.put(placeholder_, 0, 0);
    frame_.put(thumbnail, TwipsToPx(240), TwipsToPx(240));
    thumbnailFrame.add(frame_);
    thumbnailFrame.add_events(Gdk::BUTTON_PRESS_MASK);
    thumbnailFrame.signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_2BUTTON_PRESS && event->button == 1) Preview();
        return false;
    });

    // The browser lives in a window that is never shown on screen.
    offscreen_.add(hiddenBrowser.widget());
    offscreen_.show_all();

    loadButton.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::LoadAndCapture));
    addressBox.signal_key_release_event().connect([this](GdkEventKey* key) {
        if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter) LoadAndCapture();
        return false;
    });
    captureButton.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::CapturePage));
    previewButton.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::Preview));
    saveButton.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::Save));
    stopButton.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::StopLoading));
    // The typed address in a screenshot browser; this window stays open.
    browserViewButton.signal_clicked().connect([this] { OpenBrowser(addressBox.get_text()); });

    hiddenBrowser.signalNavigateComplete.connect([this](const std::string&) { OnNavigateComplete(); });
    hiddenBrowser.signalDocumentComplete.connect([this](const std::string&) { OnDocumentComplete(); });
    hiddenBrowser.signalStatusTextChange.connect(
        [this](const std::string& text) { pageStatus.set_text(FirstCharacters(text, kStatusChars)); });
    // Pages in this window never open windows of their own.
    hiddenBrowser.newWindowHandler = nullptr;

    // Tab goes by place: the address and its button, the left column down,
    // then the buttons on the right down.
    layout_.set_focus_chain({&addressBox, &loadButton, &resolutionBox, &delayBox, &keepScrollbarCheck,
                             &raiseBottomCheck, &browserViewButton, &captureButton, &previewButton, &saveButton,
                             &stopButton});

    hiddenBrowser.signalNavigateError.connect([this](const std::string&, const std::string&) {
        const WebBrowser::LoadError& error = hiddenBrowser.LastLoadError();
        OnNavigateError(LoadErrorText(error.domain, error.code, error.message));
    });
    // The engine's error page is no page to capture: the failure is told instead.
    hiddenBrowser.SetShowErrorPages(false);
    SignalSaveFlowChanged().connect(sigc::mem_fun(*this, &QuickView::UpdateButtons));

    // Closing discards the window; the next opening starts afresh.
    Life().signalClosing.connect(sigc::mem_fun(*this, &QuickView::OnClosing));
}

void QuickView::OnClosing() {
    timer_.disconnect();
    captureStart_.disconnect();
    hiddenBrowser.Stop();
}

void QuickView::UpdateButtons() {
    if (Closing()) return;
    // Preview and save follow what there is to preview and save.
    captureButton.set_sensitive(captureOffered_);
    previewButton.set_sensitive(capture_ != nullptr && bitmapWrites_ == 0);
    saveButton.set_sensitive(capture_ != nullptr && !SaveFlowRunning(Life()));
}

void QuickView::ClearThumbnail() {
    thumbnail.clear();
    capture_.reset();
}

void QuickView::LoadAndCapture() {
    if (Closing()) return;
    ticks_ = 0;
    ClearThumbnail();
    captureOffered_ = false;
    UpdateButtons();
    requested_ = NormalizeTypedAddress(addressBox.get_text());
    hiddenBrowser.Navigate(addressBox.get_text());
    statusLabel.set_text("开始...");
}

void QuickView::OnNavigateError(const std::string& reason) {
    // Nothing is captured; the address box keeps what the user typed.
    timer_.disconnect();
    ticks_ = 0;
    captureOffered_ = false;
    UpdateButtons();
    statusLabel.set_text("拍照失败: " + reason);
}

// The engine answers an address whose port it refuses with an empty page
// and no error.
bool QuickView::PortRefused() const { return hiddenBrowser.Url() == "about:blank" && requested_ != "about:blank"; }

void QuickView::OnNavigateComplete() {
    if (PortRefused()) return;  // the typed address stays
    addressBox.set_text(RealUrl(hiddenBrowser.Url()));
    statusLabel.set_text("正在处理...");
}

void QuickView::OnDocumentComplete() {
    if (PortRefused()) {
        OnNavigateError(kBlockedPortText);
        return;
    }
    delaySeconds_ = GetDelaySeconds(delayBox.get_entry()->get_text());
    statusLabel.set_text(CountdownText(delaySeconds_));
    if (!timer_.connected()) timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &QuickView::OnTick), 1000);
}

bool QuickView::OnTick() {
    if (ticks_ < delaySeconds_) {
        ++ticks_;
        statusLabel.set_text(CountdownText(delaySeconds_ - ticks_));
        return true;
    }
    ticks_ = 0;
    captureOffered_ = true;  // the buttons show it once the capture is over
    timer_.disconnect();
    // As if "拍照(&V)" were pressed in the active window.
    present();
    captureStart_ = Glib::signal_idle().connect([this] {
        CapturePage();
        return false;
    });
    return false;
}

void QuickView::CapturePage() {
    if (Closing()) return;
    const auto width = GetResolutionWidth(resolutionBox.get_entry()->get_text());
    if (!width) {
        statusLabel.set_text("拍照失败: 分辨率无效");
        UpdateButtons();
        return;
    }
    // The capture turns the main loop: the window may be closed meanwhile.
    // It then stops, and nothing of the window is touched afterwards.
    const WindowLife::Busy busy = Life().EnterWait();
    RunCapture(*width, busy);
    if (!busy.Closing()) UpdateButtons();
}

void QuickView::RunCapture(int width, const WindowLife::Busy& busy) {
    const Glib::ustring before = statusLabel.get_text();
    statusLabel.set_text("正在拍照...");
    if (!hiddenBrowser.SetViewSize(TwipsToPx(width), hiddenBrowser.widget().get_allocated_height()).ok()) {
        if (busy.Closing()) return;
        statusLabel.set_text("拍照失败: 网页未能调整大小");
        return;
    }
    if (busy.Closing()) return;
    CaptureOptions options;
    options.keepScrollbar = keepScrollbarCheck.get_active();
    options.raiseBottom = raiseBottomCheck.get_active();
    options.loadLazy = true;  // as the user would see it scrolling down
    CaptureHooks hooks;
    hooks.cancelled = [&busy] { return busy.Closing(); };
    // The waits before the first rows count too: the share moves from the start.
    int shown = -1;
    const auto show = [this, &busy, &shown](int percent) {
        if (busy.Closing() || percent <= shown) return;
        shown = percent;
        statusLabel.set_text("正在拍照... " + std::to_string(percent) + "%");
    };
    hooks.setupProgress = [&show](int elapsedMs) { show(SetupPercent(elapsedMs)); };
    hooks.progress = [&show](int done, int rows) { show(RowsPercent(done, rows)); };
    CaptureResult result = CaptureDocument(hiddenBrowser, options, hooks);
    if (busy.Closing()) return;
    if (!result) {
        if (result.error().kind == ErrorKind::Cancelled) return;
        if (result.error().kind == ErrorKind::Busy)
            statusLabel.set_text(before);  // the running capture goes on and tells its own end
        else
            statusLabel.set_text("拍照失败: " + result.error().message);
        return;
    }
    capture_ = result.value().picture;
    ShowThumbnail(*capture_);
    // The preview opens this file: the older capture's goes at once, so
    // neither a preview meanwhile nor a failed write (which leaves nothing)
    // shows it. The preview waits for the new one; the capture's last
    // progress stays on view meanwhile.
    const std::string path = TempBitmapPath();
    ::unlink(path.c_str());
    ++bitmapWrites_;
    UpdateButtons();
    const std::shared_ptr<const Picture> written = capture_;
    (void)WritePreviewBitmap(*written, path);  // a failed write leaves no file, as said above
    --bitmapWrites_;
    if (busy.Closing()) return;
    statusLabel.set_text("拍照完毕!");
}

void QuickView::ShowThumbnail(const Picture& picture) {
    const ThumbnailPlace place = FitThumbnail(PxToTwips(picture.width()), PxToTwips(picture.height()), kFrameWidth - 30,
                                              kFrameHeight - 30, kFrameWidth, kFrameHeight);
    const int w = std::max(TwipsToPx(place.width), 1), h = std::max(TwipsToPx(place.height), 1);
    thumbnail.set(PictureToPixbuf(ScalePicture(picture, w, h)));
    frame_.move(thumbnail, TwipsToPx(place.left), TwipsToPx(place.top));
}

void QuickView::Preview() {
    if (Closing()) return;
    const std::string path = TempBitmapPath();
    // A tall capture takes seconds to read in: the window shows it is busy.
    bool shown = false;
    {
        const Glib::RefPtr<Gdk::Window> window = get_window();
        if (window) {
            window->set_cursor(Gdk::Cursor::create(get_display(), "wait"));
            get_display()->flush();
        }
        shown = FileExists(path) && ShowPictureFullScreen(path);
        if (window) window->set_cursor();
    }
    if (!shown) {
        const WindowLife::Busy busy = Life().EnterWait();  // the box waits while the main loop turns
        ShowMessageBox("不存在图片查看器或文件", "警告", MsgIcon::None, MsgButtons::Ok, this);
    }
}

void QuickView::Save() {
    if (!capture_ || Closing()) return;
    auto keep = capture_;  // stays alive while handlers run nested in the flow
    RunSaveFlow(*this, Life(), *keep);
}

void QuickView::StopLoading() {
    if (Closing()) return;
    hiddenBrowser.Stop();
    timer_.disconnect();
    ClearThumbnail();
    captureOffered_ = false;
    UpdateButtons();
    ticks_ = 0;
    statusLabel.set_text("已停止!");
}

}  // namespace kw52
