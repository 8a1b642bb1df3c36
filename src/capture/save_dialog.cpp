#include "capture/save_dialog.h"

#include <cstdlib>

#include <glib.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/button.h>
#include <gtkmm/filechooserdialog.h>

#include "capture/image_file_writer.h"
#include "platform/dialog_of_window.h"
#include "platform/message_box.h"

namespace kw52 {

const SaveFileType kSaveFileTypes[4] = {
    {"png格式(*.png)", "*.png", ".png"},
    {"jpg格式(*.jpg)", "*.jpg", ".jpg"},
    {"gif格式(*.gif)", "*.gif", ".gif"},
    {"bmp格式(*.bmp)", "*.bmp", ".bmp"},
};

std::string CompleteSavePath(const std::string& path, int typeIndex) {
    if (path.empty() || !ExtensionOf(path).empty()) return path;
    if (typeIndex < 0 || typeIndex >= 4) typeIndex = 0;
    return path + kSaveFileTypes[typeIndex].extension;
}

std::string ChooseSaveFolder(const std::string& lastFolder, const std::string& picturesFolder,
                             const std::string& homeFolder) {
    for (const std::string* folder : {&lastFolder, &picturesFolder, &homeFolder})
        if (!folder->empty() && Glib::file_test(*folder, Glib::FILE_TEST_IS_DIR)) return *folder;
    return "";
}

namespace {

// The folder of the last confirmed save, for the program's run.
std::string g_lastSaveFolder;

std::string StartFolder() {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    const char* home = std::getenv("HOME");
    return ChooseSaveFolder(g_lastSaveFolder, pictures ? pictures : "", home ? home : "");
}

}  // namespace

std::string SaveDialogStartFolder() { return StartFolder(); }

namespace {

// The dialog's Save button. GTK's file chooser answers Save only after it
// has checked the chosen name asynchronously, and then by activating its
// default button, which a plain button does by showing itself pressed for
// a quarter of a second before it clicks. This one clicks at once.
//
// It also stays available. GTK greys Save out while the name box is empty
// and gives it back only 150 ms after the last key typed there, so an
// Enter typed sooner activated nothing and a quick typist had to press it
// twice. The dialog's own check of the name (an empty one just keeps the
// dialog open) decides what Save does.
class SaveButton : public Gtk::Button {
public:
    SaveButton() : Gtk::Button("保存(_S)", true) {
        property_sensitive().signal_changed().connect([this] {
            if (!get_sensitive()) set_sensitive(true);
        });
    }

protected:
    void on_activate() override { clicked(); }
};

// What every Save dialog of the program has: the buttons with their
// mnemonics, Save as the default, a question before a file is replaced,
// the screen's middle, and the start folder above.
void SetUpSaveDialog(Gtk::FileChooserDialog& dialog) {
    dialog.add_button("取消(_C)", Gtk::RESPONSE_CANCEL);
    auto* save = Gtk::manage(new SaveButton);
    save->set_can_default(true);
    save->show();
    dialog.add_action_widget(*save, Gtk::RESPONSE_ACCEPT);
    dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
    dialog.set_do_overwrite_confirmation(true);
    dialog.set_position(Gtk::WIN_POS_CENTER);
    if (const std::string folder = StartFolder(); !folder.empty()) dialog.set_current_folder(folder);
}

}  // namespace

std::string ShowDownloadDialog(Gtk::Window* owner, const std::string& suggestedName) {
    Gtk::FileChooserDialog dialog("另存为", Gtk::FILE_CHOOSER_ACTION_SAVE);
    const DialogOfWindow ownedBy(dialog, owner);
    SetUpSaveDialog(dialog);
    dialog.set_current_name(suggestedName.empty() ? "download" : suggestedName);
    if (RunDialog(dialog) != Gtk::RESPONSE_ACCEPT || ownedBy.OwnerClosed()) return "";
    const std::string path = dialog.get_filename();
    if (!path.empty()) g_lastSaveFolder = Glib::path_get_dirname(path);
    return path;
}

std::string ShowSaveDialog(const std::string& title, Gtk::Window* owner) {
    Gtk::FileChooserDialog dialog(title, Gtk::FILE_CHOOSER_ACTION_SAVE);
    const DialogOfWindow ownedBy(dialog, owner);
    SetUpSaveDialog(dialog);

    Glib::RefPtr<Gtk::FileFilter> filters[4];
    for (int i = 0; i < 4; ++i) {
        filters[i] = Gtk::FileFilter::create();
        filters[i]->set_name(kSaveFileTypes[i].description);
        filters[i]->add_pattern(kSaveFileTypes[i].pattern);
        dialog.add_filter(filters[i]);
    }
    dialog.set_filter(filters[0]);

    for (;;) {
        // A window closed meanwhile (also under the question below) keeps nothing.
        if (ownedBy.OwnerClosed() || RunDialog(dialog) != Gtk::RESPONSE_ACCEPT || ownedBy.OwnerClosed()) return "";
        const std::string chosen = dialog.get_filename();
        if (chosen.empty()) return "";
        int typeIndex = 0;
        const auto current = dialog.get_filter();
        for (int i = 0; i < 4; ++i)
            if (current == filters[i]) typeIndex = i;
        const std::string path = CompleteSavePath(chosen, typeIndex);
        // The dialog asked about the name as typed; a name that the added
        // extension turns into an existing file is asked about here.
        if (path == chosen || !Glib::file_test(path, Glib::FILE_TEST_EXISTS) ||
            ShowMessageBox(Glib::path_get_basename(path) + " 已存在。\n要替换它吗?", "确认另存为", MsgIcon::Warning,
                           MsgButtons::YesNo, owner) == MsgResult::Yes) {
            if (ownedBy.OwnerClosed()) return "";
            g_lastSaveFolder = Glib::path_get_dirname(path);
            return path;
        }
    }
}

}  // namespace kw52
