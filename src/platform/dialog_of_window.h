// A dialog that belongs to one window of the program: modal to that window
// alone, and gone with it.
#pragma once

#include <sigc++/sigc++.h>

namespace Gtk {
class Dialog;
class Window;
}  // namespace Gtk

namespace kw52 {

// For as long as it lives, makes `dialog` the dialog of `owner`: transient
// for it, so in its window group (GiveOwnWindowGroup) and modal to it
// alone; and once the owner is hidden (its window closed), the dialog is
// answered with Gtk::RESPONSE_DELETE_EVENT and OwnerClosed() turns true.
// With no owner, or one not on view, the dialog stands alone.
// Shows `dialog` modal and waits for its answer as gtk_dialog_run does
// (closing it without a button answers Gtk::RESPONSE_DELETE_EVENT, hiding
// it Gtk::RESPONSE_NONE), but by TurnMainLoopUntil: run inside a fiber, the
// wait hands the thread back to the main loop, so the dialogs of several
// windows wait side by side and each returns as soon as it is answered
// (gtk_dialog_run's own loop would keep an earlier dialog's answer waiting
// until a later one is answered).
int RunDialog(Gtk::Dialog& dialog);

class DialogOfWindow {
public:
    DialogOfWindow(Gtk::Dialog& dialog, Gtk::Window* owner);
    ~DialogOfWindow();
    DialogOfWindow(const DialogOfWindow&) = delete;
    DialogOfWindow& operator=(const DialogOfWindow&) = delete;

    // The owner was closed while the dialog was its own: whatever the
    // dialog answers, nothing it was asked for is to be done.
    bool OwnerClosed() const { return ownerClosed_; }

private:
    sigc::connection ownerHidden_;
    bool ownerClosed_ = false;
};

}  // namespace kw52
