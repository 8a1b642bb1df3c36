// Each top-level window of the program in a window group of its own, so
// that a modal dialog it shows (a Save dialog, a message box) holds that
// window alone: GTK confines a modal dialog's hold to its window group, and
// windows left in the default group would all be held by any one dialog.
#pragma once

namespace Gtk {
class Window;
}

namespace kw52 {

// Puts `window` in a new window group of its own. Dialogs made transient
// for it join that group (DialogOfWindow). While such a dialog holds the
// group GTK drops the window manager's close of the window itself; a
// window given its own group here hears that close all the same, so its
// delete handler can close the dialog with it.
void GiveOwnWindowGroup(Gtk::Window& window);

}  // namespace kw52
