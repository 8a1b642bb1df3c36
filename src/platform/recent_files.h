// GTK's file dialogs add every file they open or save to the desktop's list
// of recent files (~/.local/share/recently-used.xbel). The program writes
// nothing outside its work folder and the folders the user saves to, so
// its dialogs keep no such list.
#pragma once

namespace kw52 {

// Turns the list off for the whole process; call before a file dialog opens.
void TurnOffRecentFiles();

}  // namespace kw52
