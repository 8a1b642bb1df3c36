// The Save As dialog offering the four image types.
#pragma once

#include <string>

namespace Gtk {
class Window;
}

namespace kw52 {

// The dialog's types, in the order offered: description and pattern.
struct SaveFileType {
    const char* description;
    const char* pattern;
    const char* extension;
};
extern const SaveFileType kSaveFileTypes[4];

// Adds the extension of the chosen type when the typed name has none.
std::string CompleteSavePath(const std::string& path, int typeIndex);

// The folder the dialog opens in: the folder of the last save while the
// program runs (`lastFolder`), else the user's Pictures folder, else the
// home folder, each only when it is a folder; "" when none is.
std::string ChooseSaveFolder(const std::string& lastFolder, const std::string& picturesFolder,
                             const std::string& homeFolder);

// Where the Save dialogs open now: ChooseSaveFolder with the folder of the
// last save or download the user confirmed, the Pictures folder and home.
std::string SaveDialogStartFolder();

// The browser's dialog for a download: titled "另存为", opened in the same
// folder as the capture's, with the page's name for the file, no types;
// modal to `owner` alone, as below.
// Returns the chosen full path, or "" when the user cancels.
std::string ShowDownloadDialog(Gtk::Window* owner, const std::string& suggestedName);

// Shows the dialog (opened in the folder above, the first type selected, a
// question before an existing file is replaced) and waits for it while the
// main loop turns. Returns the chosen full path, or "" when the user
// cancels. Both dialogs are modal to `owner` alone (when it is on view) and
// close with it, answering "".
std::string ShowSaveDialog(const std::string& title, Gtk::Window* owner = nullptr);

}  // namespace kw52
