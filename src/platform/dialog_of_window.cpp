/*
 * RunDialog shows a dialog modally and turns the main loop until a response, a delete or an unmap
 * gives the first answer, then drops its handlers. DialogOfWindow makes the dialog transient for a
 * visible owner, and when the owner is hidden marks it closed and answers the dialog with
 * RESPONSE_DELETE_EVENT, which ends a RunDialog wait.
 */
#include "platform/dialog_of_window.h"

#include <gtkmm/dialog.h>
#include <gtkmm/window.h>

#include "platform/main_loop.h"

namespace kw52 {

int RunDialog(Gtk::Dialog& dialog) {
    bool answered = false;
    int response = Gtk::RESPONSE_NONE;
    // Only the first answer counts, so a later signal, such as an unmap that follows a response,
    // cannot overwrite it.
    const auto answer = [&](int r) {
        if (answered) return;
        answered = true;
        response = r;
    };
    sigc::connection connections[] = {
        dialog.signal_response().connect(answer),
        dialog.signal_delete_event().connect([&](GdkEventAny*) {
            // Returning true stops the default handling of the close request, leaving the dialog
            // to the caller.
            answer(Gtk::RESPONSE_DELETE_EVENT);
            return true;
        }),
        dialog.signal_unmap().connect([&] { answer(Gtk::RESPONSE_NONE); }),
    };
    dialog.set_modal(true);
    dialog.show();
    TurnMainLoopUntil([&] { return answered; });
    // The handlers refer to this call's locals, so they must not run after it returns.
    for (auto& connection : connections) connection.disconnect();
    return response;
}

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

// The handler captures this and the dialog, so it must not run once this object is gone.
DialogOfWindow::~DialogOfWindow() { ownerHidden_.disconnect(); }

}  // namespace kw52
