// 览拾: whole-page web screenshots.
#include <cstdio>
#include <cstdlib>

#include <gdkmm/display.h>
#include <gtkmm/main.h>

#include "about/about_window.h"
#include "platform/resources.h"
#include "shell/single_instance.h"
#include "shell/start_form.h"
#include "shell/tray_menu.h"
#include "system/program_end.h"
#include "system/window_openers.h"
#include "update/update_window.h"

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    // The window class matches the desktop entry's StartupWMClass.
    kw52::SetProgramWindowClass();
    kw52::UseProgramIconByDefault();
    // A second copy is refused before it creates anything.
    kw52::GuardSingleInstance();

    kw52::Openers().showUpdate = [](const std::string& action) { kw52::ShowUpdate(action); };
    kw52::Openers().showAbout = [] { kw52::ShowAbout(); };
    // The update hand-over ends the program at once: the tray icon goes, the
    // work folder's "~" files stay for the update script.
    kw52::SetEndProgramForUpdate([] {
        if (auto* menu = kw52::TrayMenu::Current()) menu->Tray().Remove();
        if (auto display = Gdk::Display::get_default()) display->flush();
        std::fflush(nullptr);
        std::_Exit(0);
    });

    // The launcher loads the tray menu and its icon; from then on the
    // program runs until "退出" in the tray menu (or an update) ends it.
    kw52::StartForm::Show();
    Gtk::Main::run();
    return 0;
}
