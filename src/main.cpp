// 览拾: whole-page web screenshots.
#include <gtkmm/main.h>

#include "quickview/quick_view.h"

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    kw52::ShowQuickView();
    kw52::SignalQuickViewClosed().connect([] { Gtk::Main::quit(); });
    Gtk::Main::run();
    return 0;
}
