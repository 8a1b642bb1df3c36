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
