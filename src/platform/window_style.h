// Style sheets of the program's windows, given to the whole screen.
#pragma once

namespace Gtk {
class Window;
}

namespace kw52 {

// Adds `sheet` (CSS text with a lifetime of the program, such as a string
// literal) to the default screen the first time it is passed; a window
// opened again asks again and nothing more happens.
void AddScreenStyleOnce(const char* sheet);

// A fixed single border for a realized window: it can be moved and closed,
// not resized, maximised or minimised. Openbox takes the missing resize
// (and so offers no maximise: its default theme draws the disabled button
// as it draws an enabled one) but keeps minimise on every normal window.
void SetFixedBorder(Gtk::Window& window);

}  // namespace kw52
