#include "platform/dialog_of_window.h"

#include <gtkmm/dialog.h>
#include <gtkmm/window.h>

namespace kw52 {

DialogOfWindow::DialogOfWindow(Gtk::Dialog& dialog, Gtk::Window* owner) {
    // A window already closed (or never shown) owns no dialog.
    if (!owner || !owner->get_visible()) return;
    // GTK adds a transient dialog to its parent's window group.
    dialog.set_transient_for(*owner);
    ownerHidden_ = owner->signal_hide().connect([this, &dialog] {
        ownerClosed_ = true;
        dialog.response(Gtk::RESPONSE_DELETE_EVENT);
    });
}

DialogOfWindow::~DialogOfWindow() { ownerHidden_.disconnect(); }

}  // namespace kw52
