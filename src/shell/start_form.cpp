#include "shell/start_form.h"

#include <gdkmm/general.h>
#include <gdkmm/screen.h>
#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include "platform/instance_list.h"
#include "platform/notification.h"
#include "platform/resources.h"
#include "platform/units.h"
#include "platform/web_browser.h"
#include "shell/hover_picture.h"
#include "shell/single_instance.h"
#include "shell/tray_menu.h"
#include "system/site_endpoints.h"
#include "system/window_openers.h"

namespace kw52 {
namespace {

InstanceList<StartForm> g_form;

}  // namespace

StartForm& StartForm::Load() {
    return g_form.OpenOrMake([] { return new StartForm(); }, [](StartForm& form) { form.StartUp(); });
}

StartForm& StartForm::Show() {
    StartForm& form = Load();
    form.show();
    form.present();
    return form;
}

StartForm* StartForm::Current() { return g_form.Open(); }

Glib::RefPtr<Gdk::Pixbuf> StartForm::LauncherIcon() { return Load().get_icon(); }

std::string StartForm::WelcomeText() { return "欢迎使用览拾(" + SiteDomain() + ")！"; }

StartForm::StartForm() : background_(LoadBitmap("StartBack")), browser_(std::make_unique<WebBrowser>()) {
    set_decorated(false);
    set_skip_taskbar_hint(true);
    set_resizable(false);
    set_size_request(TwipsToPx(kWidth), TwipsToPx(kHeight));
    set_default_size(TwipsToPx(kWidth), TwipsToPx(kHeight));
    override_background_color(Gdk::RGBA("white"));
    set_title(ProductCaption());
    if (auto icon = LoadProgramIcon()) set_icon(icon);
    add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    signal_motion_notify_event().connect(sigc::mem_fun(*this, &StartForm::OnMotion));

    add(fixed_);
    PlaceOn(fixed_);
    fixed_.signal_draw().connect(sigc::mem_fun(*this, &StartForm::OnBackgroundDraw), false);

    // The frame clips the browser, which overhangs it at the left, the top
    // and the right (hiding the view's edges and its vertical scroll bar).
    Place(frame_, kFrameLeft, kFrameTop, kFrameWidth, kFrameHeight);
    frame_.set_size(TwipsToPx(kFrameWidth), TwipsToPx(kFrameHeight));
    frame_.put(browser_->widget(), 0, 0);

    Place(strip_, kStripLeft, kStripTop, kStripWidth, kStripHeight);
    strip_.signalBrowser.connect(sigc::mem_fun(*this, &StartForm::OnBrowserButton));
    strip_.signalQuickSnapshot.connect(sigc::mem_fun(*this, &StartForm::OnQuickSnapshotButton));
    strip_.signalUpdate.connect(sigc::mem_fun(*this, &StartForm::OnUpdateButton));
    strip_.signalMemberCentre.connect(sigc::mem_fun(*this, &StartForm::OnMemberCentreButton));

    closeBox_.set_visible_window(true);
    // A window of its own on the X server, so that holding the pointer for
    // it also brings the moves made outside the launcher.
    closeBox_.signal_realize().connect([this] { closeBox_.get_window()->ensure_native(); });
    closeBox_.add(closeImage_);
    closeBox_.add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    Place(closeBox_, kCloseLeft, kCloseTop);  // as large as its picture
    closeBox_.signal_motion_notify_event().connect([this](GdkEventMotion* event) {
        closeBitmap_ = HoverPicture(closeBox_, closeImage_, event->state, kTwipsPerPixel * event->x,
                                    kTwipsPerPixel * event->y, "PClose", "PCloseS");
        return true;
    });
    closeBox_.signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 1) closePressed_ = true;
        return true;
    });
    // A click: press and release of the left button, released over the image.
    closeBox_.signal_button_release_event().connect([this](GdkEventButton* event) {
        if (event->button != 1 || !closePressed_) return true;
        closePressed_ = false;
        const auto pixbuf = closeImage_.get_pixbuf();
        if (pixbuf && HoverInside(event->x, event->y, pixbuf->get_width(), pixbuf->get_height())) CloseAction();
        return true;
    });

    browser_->SetCancellable(Cancellable());
    browser_->newWindowHandler = [this]() -> WebBrowser* {
        if (Closing() || !Openers().openBrowserForNewWindow) return nullptr;
        return Openers().openBrowserForNewWindow(*browser_);
    };
    Life().signalClosing.connect(sigc::mem_fun(*this, &StartForm::OnClosing));
    fixed_.show_all();
}

StartForm::~StartForm() = default;

void StartForm::StartUp() {
    GuardSingleInstance();
    TrayMenu& menu = TrayMenu::Instance();
    menu.Tray().Add(menu.Caption(), menu.Icon());

    // Centred on the screen, computed in twips.
    auto screen = get_screen();
    const double leftTwips = (PxToTwips(screen->get_width()) - kWidth) / 2.0;
    const double topTwips = (PxToTwips(screen->get_height()) - kHeight) / 2.0;
    loadedX_ = static_cast<int>(leftTwips / kTwipsPerPixel);
    loadedY_ = static_cast<int>(topTwips / kTwipsPerPixel);
    move(loadedX_, loadedY_);

    browser_->Navigate(StartPageUrl());
    browser_->widget().set_size_request(TwipsToPx(kFrameWidth + 300), TwipsToPx(kFrameHeight + 30));
    frame_.move(browser_->widget(), TwipsToPx(-30), TwipsToPx(-30));
    SetCloseBitmap("PClose");
}

void StartForm::SetCloseBitmap(const std::string& name) {
    closeBitmap_ = name;
    closeImage_.set(LoadBitmap(name));
}

bool StartForm::OnBackgroundDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (background_) {
        Gdk::Cairo::set_source_pixbuf(cr, background_, 0, 0);
        cr->paint();
    }
    return false;  // the children draw over it
}

// Dragging by the background: only with exactly the left button held, and
// only over the window's own surface, not over a child with a window.
bool StartForm::OnMotion(GdkEventMotion* event) {
    const auto buttons =
        event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
    if (event->window != get_window()->gobj() || buttons != GDK_BUTTON1_MASK) return false;
    begin_move_drag(1, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
    return true;
}

// Unloaded: gone for every caller now (Current() is null), destroyed once
// the event or the wait that led here has unwound.
void StartForm::CloseAction() { Close(); }

void StartForm::OnClosing() {
    if (TrayMenu* menu = TrayMenu::Current()) {
        menu->Tray().Modify(menu->Caption(), get_icon());
        ShowNotification("提示", WelcomeText());
    }
    browser_->Stop();
}

// The windows a button opens may turn the main loop while they load (the
// update window runs its update at once when asked to): each handler holds a
// wait, so a click on the close image meanwhile closes the launcher without
// destroying it under the handler.

void StartForm::OnBrowserButton() {
    const WindowLife::Busy busy = Life().EnterWait();
    hide();
    OpenBrowser("");
    CloseAction();
}

void StartForm::OnQuickSnapshotButton() {
    const WindowLife::Busy busy = Life().EnterWait();
    ShowQuickViewWindow();
    CloseAction();
}

void StartForm::OnUpdateButton() {
    const WindowLife::Busy busy = Life().EnterWait();
    ShowUpdateWindow("");
    CloseAction();
}

void StartForm::OnMemberCentreButton() {
    const WindowLife::Busy busy = Life().EnterWait();
    OpenBrowser(MemberCentreUrl());
}

}  // namespace kw52
