/*
 * Builds the resident tray menu once and wires its items to commands that open windows or exit.
 * Clicks on the tray icon go through DecideTrayAction, which picks either the popup menu or the
 * launcher. The constructor creates the update check with the interval in force at that moment.
 */
#include "shell/tray_menu.h"

#include "platform/instance_list.h"
#include "platform/resources.h"
#include "shell/program_exit.h"
#include "shell/start_form.h"
#include "system/site_endpoints.h"
#include "system/window_openers.h"

namespace kw52 {
namespace {

// The menu lives until the process ends.
InstanceList<TrayMenu> g_menu;
// Only the constructor reads this, so SetTimerIntervalMs affects menus made after the call, not
// one already loaded.
int g_intervalMs = UpdateCheckTimer::kIntervalMs;

}  // namespace

// A right press pops up the menu and a left press shows the launcher; any other message number
// does nothing.
TrayAction DecideTrayAction(int trayMessage) {
    switch (trayMessage) {
        case kTrayRightPress: return TrayAction::PopupMenu;
        case kTrayLeftPress: return TrayAction::ShowLauncher;
        default: return TrayAction::None;
    }
}

TrayMenu& TrayMenu::Instance() {
    return g_menu.OpenOrMake([] { return new TrayMenu(); });
}

TrayMenu* TrayMenu::Current() { return g_menu.Open(); }

void TrayMenu::SetTimerIntervalMs(int ms) { g_intervalMs = ms; }

TrayMenu::TrayMenu() : icon_(LoadProgramIcon()) {
    AddItem(launcherItem_, "显示导航", &TrayMenu::ShowLauncher);
    AddItem(browserItem_, "截图浏览器", &TrayMenu::OpenBrowser);
    AddItem(quickSnapshotItem_, "快速截图", &TrayMenu::ShowQuickSnapshot);
    AddItem(member_, "会员中心", &TrayMenu::OpenMemberCentre);
    // Items appear in the order they are appended: four window commands, a separator, update and
    // about, a separator, then exit.
    menu_.append(line0_);
    AddItem(update_, "升级更新", &TrayMenu::ShowUpdate);
    AddItem(about_, "关于", &TrayMenu::ShowAbout);
    menu_.append(line1_);
    AddItem(exit_, "退出", &TrayMenu::Exit);
    menu_.show_all();

    tray_.signalNotify.connect(sigc::mem_fun(*this, &TrayMenu::OnTrayNotify));

    updateCheck_ = std::make_unique<AutoUpdateCheck>(g_intervalMs);
}

void TrayMenu::AddItem(Gtk::MenuItem& item, const char* caption, void (TrayMenu::*command)()) {
    item.set_label(caption);
    // The closure stores the member pointer and calls it on this menu each time the item is
    // activated.
    item.signal_activate().connect([this, command] { (this->*command)(); });
    menu_.append(item);
}

std::string TrayMenu::Caption() const { return ProductCaption(); }

void TrayMenu::OnTrayNotify(int message, const GdkEventButton* event) {
    // An X tray needs no foreground switch: the popup menu grabs the pointer
    // and closes on a click elsewhere by itself.
    switch (DecideTrayAction(message)) {
        // GdkEventButton is one member of the GdkEvent union, so its pointer can stand for the
        // whole event.
        case TrayAction::PopupMenu: menu_.popup_at_pointer(reinterpret_cast<const GdkEvent*>(event)); break;
        case TrayAction::ShowLauncher: ShowLauncher(); break;
        case TrayAction::None: break;
    }
}

void TrayMenu::ShowLauncher() { StartForm::Show(); }

void TrayMenu::OpenBrowser() { kw52::OpenBrowser(""); }

void TrayMenu::ShowQuickSnapshot() { ShowQuickViewWindow(); }

void TrayMenu::OpenMemberCentre() { kw52::OpenBrowser(MemberCentreUrl()); }

void TrayMenu::ShowUpdate() { ShowUpdateWindow(""); }

void TrayMenu::ShowAbout() { ShowAboutWindow(); }

void TrayMenu::Exit() {
    // EndProgram does not return, so on Yes nothing after this call runs.
    if (ConfirmExit()) EndProgram(tray_);
}

}  // namespace kw52
