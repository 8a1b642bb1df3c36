#include "capture/save_dialog.h"

#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/filechooserdialog.h>

#include "capture/image_file_writer.h"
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

std::string ShowSaveDialog(const std::string& title) {
    Gtk::FileChooserDialog dialog(title, Gtk::FILE_CHOOSER_ACTION_SAVE);
    dialog.add_button("取消(_C)", Gtk::RESPONSE_CANCEL);
    dialog.add_button("保存(_S)", Gtk::RESPONSE_ACCEPT);
    dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
    dialog.set_do_overwrite_confirmation(true);
    dialog.set_position(Gtk::WIN_POS_CENTER);

    Glib::RefPtr<Gtk::FileFilter> filters[4];
    for (int i = 0; i < 4; ++i) {
        filters[i] = Gtk::FileFilter::create();
        filters[i]->set_name(kSaveFileTypes[i].description);
        filters[i]->add_pattern(kSaveFileTypes[i].pattern);
        dialog.add_filter(filters[i]);
    }
    dialog.set_filter(filters[0]);

    for (;;) {
        if (dialog.run() != Gtk::RESPONSE_ACCEPT) return "";
        const std::string chosen = dialog.get_filename();
        if (chosen.empty()) return "";
        int typeIndex = 0;
        const auto current = dialog.get_filter();
        for (int i = 0; i < 4; ++i)
            if (current == filters[i]) typeIndex = i;
        const std::string path = CompleteSavePath(chosen, typeIndex);
        // The dialog asked about the name as typed; a name that the added
        // extension turns into an existing file is asked about here.
        if (path == chosen || !Glib::file_test(path, Glib::FILE_TEST_EXISTS)) return path;
        const std::string name = Glib::path_get_basename(path);
        if (ShowMessageBox(name + " 已存在。\n要替换它吗?", "确认另存为", MsgIcon::Warning, MsgButtons::YesNo) ==
            MsgResult::Yes)
            return path;
    }
}

}  // namespace kw52
