#include "platform/window_group.h"
#include "quickview/quick_view_window.h"

#include <sys/stat.h>

#include <system_error>

#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>

#include "capture/image_file_writer.h"
#include "capture/page_capture.h"
#include "capture/save_flow.h"
#include "platform/load_error_text.h"
#include "platform/message_box.h"
#include "platform/picture_viewer.h"
#include "platform/resources.h"
#include "platform/units.h"
#include "platform/window_style.h"
#include "quickview/quick_view_logic.h"
#include "system/combo_lists.h"
#include "system/site_endpoints.h"
#include "system/system_helpers.h"
#include "system/window_openers.h"

namespace kw52 {

namespace {

QuickView* g_instance = nullptr;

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
    try {
        return GetWorkPath() + "/~temp.bmp";
    } catch (const std::system_error&) {
        return "";
    }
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
    if (!g_instance) g_instance = new QuickView();
    g_instance->present();
    return *g_instance;
}

QuickView* CurrentQuickView() { return g_instance; }

sigc::signal<void()>& SignalQuickViewClosed() {
    static sigc::signal<void()> signal;
    return signal;
}

QuickView::QuickView()
    : life_([this] {
          delete this;
          SignalQuickViewClosed().emit();
      }) {
    GiveOwnWindowGroup(*this);  // its Save dialog and messages hold this window alone
    Build();
    // Opening: centred, the lists filled, the browser out of view, the home page loaded.
    mlngTicks = 0;
    set_position(Gtk::WIN_POS_CENTER);
    FillResolutionList(Combo1, kResolutionPrompt);
    FillDelayList(Combo2, kDelayPrompt);
    WebBrowser1.SetSilent(true);
    WebBrowser1.RequestViewSize(TwipsToPx(kBrowserWidth), TwipsToPx(kBrowserHeight));
    UpdateButtons();
    show_all();
    Text1.grab_focus();
    requested_ = HomePageUrl();
    WebBrowser1.Navigate(requested_);
}

QuickView::~QuickView() {
    timer_.disconnect();
    captureStart_.disconnect();
    if (g_instance == this) g_instance = nullptr;
}

void QuickView::Place(Gtk::Widget& widget, int left, int top, int width, int height) {
    widget.set_size_request(TwipsToPx(width), TwipsToPx(height));
    layout_.put(widget, TwipsToPx(left), TwipsToPx(top));
}

void QuickView::Build() {
    set_name("quickview");
    set_title("简易快照");
    set_resizable(false);
    // A normal top-level window: the preview and the program's other
    // windows can come in front of it.
    if (auto icon = LoadProgramIcon()) set_icon(icon);
    AddScreenStyleOnce(kStyle);

    layout_.set_size_request(TwipsToPx(kClientWidth), TwipsToPx(kClientHeight));
    add(layout_);

    Text1.set_tooltip_text("请输入网址，回车直接加载并拍照");
    Combo1.set_tooltip_text("请选择分辨率");
    Combo2.set_tooltip_text("请选择延时时间，加载网页之后的延时时间");
    for (auto* box : {&Combo1, &Combo2}) {
        box->get_entry()->set_width_chars(1);
        // One tab stop per combo box, its text: the list button is for the mouse.
        NoFocusOnListButtons(GTK_WIDGET(box->gobj()));
    }
    Text1.set_width_chars(1);
    chkScroll.set_tooltip_text("用于框架无滚动条的网页");
    chkAddHeight.set_tooltip_text("有些网页截图底部过低，挡到字体，如出现请勾选此选项");
    Picture2.set_tooltip_text("双击预览");
    Image1.set_tooltip_text("双击预览");
    for (auto* b : {&Command1, &Command2, &Command3, &Command6}) b->get_style_context()->add_class("white");
    Command5.get_style_context()->add_class("yellow");
    Command4.get_style_context()->add_class("red");
    lbStatus.set_xalign(0);
    Label1.set_xalign(0);
    Label1.get_style_context()->add_class("page-status");
    for (auto* label : {&lbStatus, &Label1}) label->set_ellipsize(Pango::ELLIPSIZE_END);

    Place(Text1, 120, 120, 5175, 270);
    Place(Combo1, 120, 480, 1815, 300);
    Place(Combo2, 120, 840, 1815, 300);
    Place(chkScroll, 120, 1200, 1695, 375);
    Place(chkAddHeight, 120, 1560, 1575, 255);
    Place(Command6, 120, 1920, 1815, 495);
    Place(Picture2, 2280, 480, kFrameWidth, kFrameHeight);
    Place(Command5, 5640, 0, 1335, 495);
    Place(Command1, 5640, 480, 1335, 495);
    Place(Command2, 5640, 960, 1335, 495);
    Place(Command3, 5640, 1440, 1335, 495);
    Place(Command4, 5640, 1920, 1335, 495);
    Place(lbStatus, 120, 2520, 2055, 255);
    Place(Label1, 120, 2800, 6855, 255);

    // The thumbnail frame: the placeholder, and the capture fitted over it.
    placeholder_.set(LoadBitmap("Placeholder"));
    frame_.put(placeholder_, 0, 0);
    frame_.put(Image1, TwipsToPx(240), TwipsToPx(240));
    Picture2.add(frame_);
    Picture2.add_events(Gdk::BUTTON_PRESS_MASK);
    Picture2.signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_2BUTTON_PRESS && event->button == 1) Preview();
        return false;
    });

    // The browser lives in a window that is never shown on screen.
    offscreen_.add(WebBrowser1.widget());
    offscreen_.show_all();

    Command5.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::LoadAndCapture));
    Text1.signal_key_release_event().connect([this](GdkEventKey* key) {
        if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter) LoadAndCapture();
        return false;
    });
    Command1.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::CapturePage));
    Command2.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::Preview));
    Command3.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::Save));
    Command4.signal_clicked().connect(sigc::mem_fun(*this, &QuickView::StopLoading));
    // The typed address in a screenshot browser; this window stays open.
    Command6.signal_clicked().connect([this] { OpenBrowser(Text1.get_text()); });

    WebBrowser1.signalNavigateComplete.connect([this](const std::string&) { OnNavigateComplete(); });
    WebBrowser1.signalDocumentComplete.connect([this](const std::string&) { OnDocumentComplete(); });
    WebBrowser1.signalStatusTextChange.connect(
        [this](const std::string& text) { Label1.set_text(FirstCharacters(text, kStatusChars)); });
    // Pages in this window never open windows of their own.
    WebBrowser1.newWindowHandler = nullptr;

    // Tab goes by place: the address and its button, the left column down,
    // then the buttons on the right down.
    layout_.set_focus_chain({&Text1, &Command5, &Combo1, &Combo2, &chkScroll, &chkAddHeight, &Command6, &Command1,
                             &Command2, &Command3, &Command4});

    WebBrowser1.signalNavigateError.connect([this](const std::string&, const std::string&) {
        const WebBrowser::LoadError& error = WebBrowser1.LastLoadError();
        OnNavigateError(LoadErrorText(error.domain, error.code, error.message));
    });
    // The engine's error page is no page to capture: the failure is told instead.
    WebBrowser1.SetShowErrorPages(false);
    SignalSaveFlowChanged().connect(sigc::mem_fun(*this, &QuickView::UpdateButtons));

    // Closing discards the window; the next opening starts afresh.
    life_.signalClosing.connect(sigc::mem_fun(*this, &QuickView::OnClosing));
    signal_delete_event().connect([this](GdkEventAny*) {
        life_.Close();
        return true;
    });
}

void QuickView::OnClosing() {
    if (g_instance == this) g_instance = nullptr;
    timer_.disconnect();
    captureStart_.disconnect();
    WebBrowser1.Stop();
    hide();
}

void QuickView::UpdateButtons() {
    if (life_.Closing()) return;
    // Preview and save follow what there is to preview and save.
    Command1.set_sensitive(captureOffered_);
    Command2.set_sensitive(capture_ != nullptr);
    Command3.set_sensitive(capture_ != nullptr && !SaveFlowRunning());
}

void QuickView::ClearThumbnail() {
    Image1.clear();
    capture_.reset();
}

void QuickView::LoadAndCapture() {
    if (life_.Closing()) return;
    mlngTicks = 0;
    ClearThumbnail();
    captureOffered_ = false;
    UpdateButtons();
    requested_ = NormalizeTypedAddress(Text1.get_text());
    WebBrowser1.Navigate(Text1.get_text());
    lbStatus.set_text("开始...");
}

void QuickView::OnNavigateError(const std::string& reason) {
    // Nothing is captured; the address box keeps what the user typed.
    timer_.disconnect();
    mlngTicks = 0;
    captureOffered_ = false;
    UpdateButtons();
    lbStatus.set_text("拍照失败: " + reason);
}

// The engine answers an address whose port it refuses with an empty page
// and no error.
bool QuickView::PortRefused() const { return WebBrowser1.Url() == "about:blank" && requested_ != "about:blank"; }

void QuickView::OnNavigateComplete() {
    if (PortRefused()) return;  // the typed address stays
    Text1.set_text(RealUrl(WebBrowser1.Url()));
    lbStatus.set_text("正在处理...");
}

void QuickView::OnDocumentComplete() {
    if (PortRefused()) {
        OnNavigateError(kBlockedPortText);
        return;
    }
    mlngDelay = GetDelaySeconds(Combo2.get_entry()->get_text());
    lbStatus.set_text(CountdownText(mlngDelay));
    if (!timer_.connected()) timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &QuickView::OnTick), 1000);
}

bool QuickView::OnTick() {
    if (mlngTicks < mlngDelay) {
        ++mlngTicks;
        lbStatus.set_text(CountdownText(mlngDelay - mlngTicks));
        return true;
    }
    mlngTicks = 0;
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
    if (life_.Closing()) return;
    const auto width = GetResolutionWidth(Combo1.get_entry()->get_text());
    if (!width) {
        lbStatus.set_text("拍照失败: 分辨率无效");
        UpdateButtons();
        return;
    }
    // The capture turns the main loop: the window may be closed meanwhile.
    // It then stops, and nothing of the window is touched afterwards.
    const WindowLife::Busy busy = life_.EnterWait();
    RunCapture(*width, busy);
    if (!busy.Closing()) UpdateButtons();
}

void QuickView::RunCapture(int width, const WindowLife::Busy& busy) {
    const Glib::ustring before = lbStatus.get_text();
    lbStatus.set_text("正在拍照...");
    if (!WebBrowser1.SetViewSize(TwipsToPx(width), WebBrowser1.widget().get_allocated_height())) {
        if (busy.Closing()) return;
        lbStatus.set_text("拍照失败: 网页未能调整大小");
        return;
    }
    if (busy.Closing()) return;
    CaptureOptions options;
    options.keepScrollbar = chkScroll.get_active();
    options.raiseBottom = chkAddHeight.get_active();
    options.loadLazy = true;  // as the user would see it scrolling down
    CaptureHooks hooks;
    hooks.cancelled = [&busy] { return busy.Closing(); };
    hooks.progress = [this, &busy](int done, int rows) {
        if (!busy.Closing() && rows > 0)
            lbStatus.set_text("正在拍照... " + std::to_string(int(100LL * done / rows)) + "%");
    };
    CaptureResult result = CaptureDocument(WebBrowser1, options, hooks);
    if (busy.Closing() || result.status == CaptureResult::Status::Cancelled) return;
    if (result.status == CaptureResult::Status::Busy) {
        lbStatus.set_text(before);  // the running capture goes on and tells its own end
        return;
    }
    if (result.status != CaptureResult::Status::Ok) {
        lbStatus.set_text("拍照失败: " + result.error);
        return;
    }
    capture_ = result.picture;
    ShowThumbnail(*capture_);
    lbStatus.set_text("拍照完毕!");
    // The preview opens this file; a failed write must not leave an older capture there.
    const std::string path = TempBitmapPath();
    if (WriteImageFile(*capture_, path, ImageFormat::Bmp, 100)) ::unlink(path.c_str());
}

void QuickView::ShowThumbnail(const Picture& picture) {
    const ThumbnailPlace place = FitThumbnail(PxToTwips(picture.width()), PxToTwips(picture.height()), kFrameWidth - 30,
                                              kFrameHeight - 30, kFrameWidth, kFrameHeight);
    const int w = std::max(TwipsToPx(place.width), 1), h = std::max(TwipsToPx(place.height), 1);
    Image1.set(PictureToPixbuf(ScalePicture(picture, w, h)));
    frame_.move(Image1, TwipsToPx(place.left), TwipsToPx(place.top));
}

void QuickView::Preview() {
    if (life_.Closing()) return;
    const std::string path = TempBitmapPath();
    if (!FileExists(path) || !ShowPictureFullScreen(path)) {
        const WindowLife::Busy busy = life_.EnterWait();  // the box waits while the main loop turns
        ShowMessageBox("不存在图片查看器或文件", "警告", MsgIcon::None, MsgButtons::Ok, this);
    }
}

void QuickView::Save() {
    if (!capture_ || life_.Closing()) return;
    auto keep = capture_;  // stays alive while handlers run nested in the flow
    RunSaveFlow(*this, life_, *keep);
}

void QuickView::StopLoading() {
    if (life_.Closing()) return;
    WebBrowser1.Stop();
    timer_.disconnect();
    ClearThumbnail();
    captureOffered_ = false;
    UpdateButtons();
    mlngTicks = 0;
    lbStatus.set_text("已停止!");
}

}  // namespace kw52
