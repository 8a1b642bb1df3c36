// The program's resident part: the tray icon and its popup command menu.
// It also holds the automatic update check (auto_update_check.h) and runs
// the exit (program_exit.h). It is never on view; it is loaded with the
// launcher's first load and stays until the program ends.
#pragma once

#include <memory>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include "platform/tray_icon.h"
#include "shell/auto_update_check.h"

namespace kw52 {

// What a mouse event over the tray icon leads to.
enum class TrayAction { None, ShowLauncher, PopupMenu };
TrayAction DecideTrayAction(int trayMessage);

class TrayMenu {
public:
    // The one instance, loaded (with its update timer started) on first use.
    static TrayMenu& Instance();
    static TrayMenu* Current();
    // Timer interval for instances loaded from now on (tests shorten it).
    static void SetTimerIntervalMs(int ms);

    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // The caption (the tray tip) and the icon (the tray icon).
    std::string Caption() const;
    Glib::RefPtr<Gdk::Pixbuf> Icon() const { return icon_; }

    TrayIcon& Tray() { return tray_; }
    Gtk::Menu& PopupMenu() { return menu_; }
    UpdateCheckTimer& UpdateTimer() { return updateCheck_->Timer(); }

    // A mouse event over the tray icon, as a message number.
    void OnTrayNotify(int message, const GdkEventButton* event);

    // The menu's commands.
    void ShowLauncher();
    void OpenBrowser();
    void ShowQuickSnapshot();
    void OpenMemberCentre();
    void ShowUpdate();
    void ShowAbout();
    // Asks "真的退出吗？"; on Yes ends the program (EndProgram).
    void Exit();

private:
    TrayMenu();
    void AddItem(Gtk::MenuItem& item, const char* caption, void (TrayMenu::*command)());

    Glib::RefPtr<Gdk::Pixbuf> icon_;
    TrayIcon tray_;
    Gtk::Menu menu_;
    Gtk::MenuItem launcherItem_, browserItem_, quickSnapshotItem_, member_, update_, about_, exit_;
    Gtk::SeparatorMenuItem line0_, line1_;
    std::unique_ptr<AutoUpdateCheck> updateCheck_;
};

}  // namespace kw52
