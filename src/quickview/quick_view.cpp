#include "quickview/quick_view_window.h"

#include <sys/stat.h>

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "capture/image_file_writer.h"
#include "capture/page_capture.h"
#include "capture/save_flow.h"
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

std::string TempBitmapPath() { return GetWorkPath() + "/~temp.bmp"; }

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string FirstCharacters(const std::string& text, long count) {
    const Glib::ustring u(text);
    return u.substr(0, count);
}

}  // namespace

QuickView& ShowQuickView() {
    if (!g_instance) g_instance = new QuickView();
    g_instance->present();
    return *g_instance;
}

QuickView* CurrentQuickView() { return g_instance; }

sigc::signal<void()>& SignalQuickViewClosed() {
    static sigc::signal<void()> signal;
    return signal;
}

QuickView::QuickView() {
    Build();
    // Opening: centred, the lists filled, the browser out of view, the home page loaded.
    mlngTicks = 0;
    set_position(Gtk::WIN_POS_CENTER);
    FillResolutionList(Combo1, kResolutionPrompt);
    FillDelayList(Combo2, kDelayPrompt);
    WebBrowser1.SetSilent(true);
    WebBrowser1.SetViewSize(TwipsToPx(kBrowserWidth), TwipsToPx(kBrowserHeight), 0);
    Command2.set_sensitive(false);
    Command3.set_sensitive(false);
    show_all();
    WebBrowser1.Navigate(HomePageUrl());
}

QuickView::~QuickView() {
    timer_.disconnect();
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
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    if (auto icon = LoadProgramIcon()) set_icon(icon);
    static bool styled = false;  // the style sheet serves every opening of the window
    if (!styled) {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(kStyle);
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        styled = true;
    }

    layout_.set_size_request(TwipsToPx(kClientWidth), TwipsToPx(kClientHeight));
    add(layout_);

    Text1.set_tooltip_text("请输入网址，回车直接加载并拍照");
    Combo1.set_tooltip_text("请选择分辨率");
    Combo2.set_tooltip_text("请选择延时时间，加载网页之后的延时时间");
    for (auto* box : {&Combo1, &Combo2}) box->get_entry()->set_width_chars(1);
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

    signal_delete_event().connect([this](GdkEventAny*) {
        // Closing discards the window; the next opening starts afresh.
        Glib::signal_idle().connect_once([this] {
            delete this;
            SignalQuickViewClosed().emit();
        });
        hide();
        return true;
    });
}

void QuickView::SetCaptureButtons(bool enabled) {
    Command1.set_sensitive(enabled);
    Command2.set_sensitive(enabled);
    Command3.set_sensitive(enabled);
}

void QuickView::ClearThumbnail() {
    Image1.clear();
    capture_.reset();
}

void QuickView::LoadAndCapture() {
    mlngTicks = 0;
    ClearThumbnail();
    SetCaptureButtons(false);
    WebBrowser1.Navigate(Text1.get_text());
    lbStatus.set_text("开始...");
}

void QuickView::OnNavigateComplete() {
    Text1.set_text(RealUrl(WebBrowser1.Url()));
    lbStatus.set_text("正在处理...");
}

void QuickView::OnDocumentComplete() {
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
    SetCaptureButtons(true);
    timer_.disconnect();
    // As if "拍照(&V)" were pressed in the active window.
    present();
    Glib::signal_idle().connect_once([this] { CapturePage(); });
    return false;
}

void QuickView::CapturePage() {
    const auto width = GetResolutionWidth(Combo1.get_entry()->get_text());
    if (!width) {
        lbStatus.set_text("拍照失败: 分辨率无效");
        return;
    }
    if (!WebBrowser1.SetViewSize(TwipsToPx(*width), WebBrowser1.widget().get_allocated_height())) {
        lbStatus.set_text("拍照失败: 网页未能调整大小");
        return;
    }
    CaptureOptions options;
    options.keepScrollbar = chkScroll.get_active();
    options.raiseBottom = chkAddHeight.get_active();
    options.loadLazy = true;  // as the user would see it scrolling down
    CaptureResult result = CaptureDocument(WebBrowser1, options);
    if (result.status == CaptureResult::Status::Busy) return;  // the running capture goes on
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
    const ThumbnailPlace place =
        FitThumbnail(PxToTwips(picture.width()), PxToTwips(picture.height()), kFrameWidth - 30, kFrameHeight - 30,
                     kFrameWidth, kFrameHeight);
    const int w = std::max(TwipsToPx(place.width), 1), h = std::max(TwipsToPx(place.height), 1);
    Image1.set(PictureToPixbuf(ScalePicture(picture, w, h)));
    frame_.move(Image1, TwipsToPx(place.left), TwipsToPx(place.top));
}

void QuickView::Preview() {
    const std::string path = TempBitmapPath();
    if (!FileExists(path) || !ShowPictureFullScreen(path))
        ShowMessageBox("不存在图片查看器或文件", "警告", MsgIcon::None, MsgButtons::Ok, this);
}

void QuickView::Save() {
    if (!capture_) return;
    auto keep = capture_;  // stays alive while handlers run nested in the flow
    RunSaveFlow(*this, *keep);
}

void QuickView::StopLoading() {
    WebBrowser1.Stop();
    timer_.disconnect();
    ClearThumbnail();
    SetCaptureButtons(false);
    mlngTicks = 0;
    lbStatus.set_text("已停止!");
}

}  // namespace kw52
