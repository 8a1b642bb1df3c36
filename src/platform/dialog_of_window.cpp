#include "platform/dialog_of_window.h"

#include <gtkmm/dialog.h>
#include <gtkmm/window.h>

namespace kw52 {

Gtk::Window* DialogOwner(Gtk::Window* window) { return window && window->get_visible() ? window : nullptr; }

DialogOfWindow::DialogOfWindow(Gtk::Dialog& dialog, Gtk::Window* owner) {
    owner = DialogOwner(owner);
    if (!owner) return;
    // GTK adds a transient dialog to its parent's window group.
    dialog.set_transient_for(*owner);
    ownerHidden_ = owner->signal_hide().connect([this, &dialog] {
        ownerClosed_ = true;
        dialog.response(Gtk::RESPONSE_DELETE_EVENT);
    });
}

DialogOfWindow::~DialogOfWindow() { ownerHidden_.disconnect(); }

}  // namespace kw52
