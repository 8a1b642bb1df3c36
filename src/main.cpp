// 览拾: whole-page web screenshots.
#include <gtkmm/main.h>

#include "platform/resources.h"
#include "shell/single_instance.h"
#include "shell/start_form.h"

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    // The window class matches the desktop entry's StartupWMClass.
    kw52::SetProgramWindowClass();
    kw52::UseProgramIconByDefault();
    // A second copy is refused before it creates anything.
    kw52::GuardSingleInstance();
    // The launcher loads the tray menu and its icon; from then on the
    // program runs until "退出" in the tray menu (or an update) ends it.
    kw52::StartForm::Show();
    Gtk::Main::run();
    return 0;
}
