// Modal message boxes with a text, a title, an icon and buttons.
#pragma once

#include <string>

#include <sigc++/sigc++.h>

namespace Gtk {
class MessageDialog;
class Window;
}  // namespace Gtk

namespace kw52 {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

// Shows a modal box and waits for the answer (the main loop keeps turning).
// Closing the box without a button counts as Ok, or No for a Yes/No box.
// A box with a parent on view is centred on that window, modal to it alone
// and closed (No for a Yes/No box) when the window is; without one it
// stands alone in the screen's middle.
MsgResult ShowMessageBox(const std::string& text, const std::string& title, MsgIcon icon = MsgIcon::None,
                         MsgButtons buttons = MsgButtons::Ok, Gtk::Window* parent = nullptr);

// The theme icon shown for `icon` (nullptr for none).
const char* MessageBoxIconName(MsgIcon icon);
// The box's width (pixels) for a title `titleWidth` pixels wide in the
// dialog's font: at least kMessageBoxMinWidth, and room for the whole title
// beside the window manager's buttons.
inline constexpr int kMessageBoxMinWidth = 260;
int MessageBoxWidth(int titleWidth);

// Emitted with each box once it is on screen; tests read the box and answer
// it with dialog.response(...).
sigc::signal<void(Gtk::MessageDialog&)>& SignalMessageBoxShown();

}  // namespace kw52
