// 览拾: whole-page web screenshots.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gdkmm/display.h>
#include <gtkmm/main.h>

#include <string>

#include "about/about_window.h"
#include "browser/web_view.h"
#include "capture/save_flow.h"
#include "capture/stop_signals.h"
#include "capture/temporary_files.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "quickview/quick_view.h"
#include "shell/program_exit.h"
#include "shell/single_instance.h"
#include "shell/start_form.h"
#include "shell/tray_menu.h"
#include "system/program_end.h"
#include "system/system_helpers.h"
#include "system/window_openers.h"
#include "update/update_window.h"

namespace {

// The whole argument text as one string: the arguments joined by blanks.
std::string JoinArguments(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // GTK takes its own options (--display and the like) out first.
    Gtk::Main kit(argc, argv);
    // The window class matches the desktop entry's StartupWMClass.
    kw52::SetProgramWindowClass();
    kw52::UseProgramIconByDefault();
    // Everything of the program lives in its work folder, its instance lock
    // included: without it the program does not start.
    if (const kw52::Status usable = kw52::CheckWorkFolder(); !usable) {
        kw52::ShowMessageBox(usable.error().message, "错误", kw52::MsgIcon::Error);
        return 1;
    }
    // A second copy is refused before it creates anything.
    kw52::GuardSingleInstance();
    // Killed or cut off from its display, it ends without leftovers.
    kw52::EndCleanlyOnStopSignals();
    // Ended so, it leaves no "~" file in the work folder either, as 退出 does.
    kw52::RemoveFolderFilesWithTemporaries(kw52::GetWorkPath().value(), '~');  // checked above
    kw52::EndCleanlyOnDisplayLoss(1);

    // The windows open each other through the openers only.
    kw52::Openers().showQuickView = [] { kw52::ShowQuickView(); };
    kw52::WebView::SetCommandLine(JoinArguments(argc, argv));
    kw52::Openers().openBrowser = [](const std::string& url) { kw52::OpenWebView(url); };
    kw52::Openers().openBrowserForNewWindow = [](kw52::WebBrowser& related) {
        return kw52::OpenWebViewForNewWindow(related, {kw52::WebViewPlace::Kind::Centre});
    };
    kw52::Openers().showUpdate = [](const std::string& action) { kw52::ShowUpdate(action); };
    kw52::Openers().showAbout = [] { kw52::ShowAbout(); };
    // The update hand-over ends the program at once: the tray icon goes, the
    // work folder's "~" files stay for the update script.
    kw52::SetEndProgramForUpdate([] {
        if (auto* menu = kw52::TrayMenu::Current()) menu->Tray().Remove();
        // Like the tray's exit: no save's temporary file is left behind.
        kw52::FinishSavesBeforeExit(kw52::kExitSaveWaitMs);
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
