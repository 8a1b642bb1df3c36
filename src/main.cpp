// 览拾: whole-page web screenshots.
#include <gtkmm/main.h>

#include <string>

#include "platform/message_box.h"
#include "quickview/quick_view.h"
#include "shell/single_instance.h"
#include "shell/start_form.h"
#include "system/system_helpers.h"
#include "system/window_openers.h"

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    // Everything of the program lives in its work folder, its instance lock
    // included: without it the program does not start.
    if (const std::string problem = kw52::WorkFolderProblem(); !problem.empty()) {
        kw52::ShowMessageBox(problem, "错误", kw52::MsgIcon::Error);
        return 1;
    }
    // A second copy is refused before it creates anything.
    kw52::GuardSingleInstance();
    // The windows open each other through the openers only.
    kw52::Openers().showQuickView = [] { kw52::ShowQuickView(); };
    // The launcher loads the tray menu and its icon; from then on the
    // program runs until "退出" in the tray menu (or an update) ends it.
    kw52::StartForm::Show();
    Gtk::Main::run();
    return 0;
}
