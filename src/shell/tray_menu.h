// The program's resident part: the tray icon, its popup command menu, the
// exit command and the automatic update check. It is never on view; it is
// loaded with the launcher's first load and stays until the program ends.
#pragma once

#include <memory>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include "platform/tray_icon.h"
#include "shell/update_timer.h"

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
    UpdateCheckTimer& UpdateTimer() { return *timer_; }

    // A mouse event over the tray icon, as a message number.
    void OnTrayNotify(int message, const GdkEventButton* event);

    // The menu's commands.
    void ShowLauncher();
    void OpenBrowser();
    void ShowQuickSnapshot();
    void OpenMemberCentre();
    void ShowUpdate();
    void ShowAbout();
    // Asks "真的退出吗？"; on Yes removes the tray icon, deletes the work
    // folder's "~" files and ends the process at once.
    void Exit();

private:
    TrayMenu();
    bool OnTimer();
    void AddItem(Gtk::MenuItem& item, const char* caption, void (TrayMenu::*command)());

    Glib::RefPtr<Gdk::Pixbuf> icon_;
    TrayIcon tray_;
    Gtk::Menu menu_;
    Gtk::MenuItem showV_, webV_, picV_, member_, update_, about_, exit_;
    Gtk::SeparatorMenuItem line0_, line1_;
    std::unique_ptr<UpdateCheckTimer> timer_;
    sigc::connection timerConnection_;
};

}  // namespace kw52
