#include "platform/message_box.h"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/messagedialog.h>

#include "platform/dialog_of_window.h"

namespace kw52 {

sigc::signal<void(Gtk::MessageDialog&)>& SignalMessageBoxShown() {
    static sigc::signal<void(Gtk::MessageDialog&)> signal;
    return signal;
}

const char* MessageBoxIconName(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::None: return nullptr;
        case MsgIcon::Information: return "dialog-information";
        case MsgIcon::Warning: return "dialog-warning";
        case MsgIcon::Error: return "dialog-error";
        case MsgIcon::Question: return "dialog-question";
    }
    return nullptr;
}

int MessageBoxWidth(int titleWidth) {
    // The title bar also holds the window manager's icon and buttons, and
    // its font may be larger and bold.
    return std::max(kMessageBoxMinWidth, titleWidth * 3 / 2 + 120);
}

MsgResult ShowMessageBox(const std::string& text, const std::string& title, MsgIcon icon, MsgButtons buttons,
                         Gtk::Window* parent) {
    Gtk::MessageType type = Gtk::MESSAGE_OTHER;
    switch (icon) {
        case MsgIcon::None: type = Gtk::MESSAGE_OTHER; break;
        case MsgIcon::Information: type = Gtk::MESSAGE_INFO; break;
        case MsgIcon::Warning: type = Gtk::MESSAGE_WARNING; break;
        case MsgIcon::Error: type = Gtk::MESSAGE_ERROR; break;
        case MsgIcon::Question: type = Gtk::MESSAGE_QUESTION; break;
    }
    const bool yesNo = buttons == MsgButtons::YesNo;
    Gtk::MessageDialog dialog(text, false, type, Gtk::BUTTONS_NONE, true);
    // Modal to its window alone, and closed with it.
    const DialogOfWindow ownedBy(dialog, parent);
    dialog.set_title(title);
    // GTK 3 message dialogs show no icon of their own: the box gets the
    // theme's icon for its kind.
    if (const char* iconName = MessageBoxIconName(icon)) {
        auto* image = Gtk::manage(new Gtk::Image());
        image->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
        image->show();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(dialog.gobj(), GTK_WIDGET(image->gobj()));
        G_GNUC_END_IGNORE_DEPRECATIONS
        dialog.property_message_type() = type;  // setting the image made it "other"
    }
    // Wide enough that the window manager shows the whole title.
    int titleWidth = 0, titleHeight = 0;
    dialog.create_pango_layout(title)->get_pixel_size(titleWidth, titleHeight);
    dialog.set_size_request(MessageBoxWidth(titleWidth), -1);
    // Over the middle of its window; a box standing alone, the screen's.
    dialog.set_position(dialog.get_transient_for() ? Gtk::WIN_POS_CENTER_ON_PARENT : Gtk::WIN_POS_CENTER);
    dialog.set_keep_above(true);
    if (yesNo) {
        dialog.add_button("是(_Y)", Gtk::RESPONSE_YES);
        dialog.add_button("否(_N)", Gtk::RESPONSE_NO);
        dialog.set_default_response(Gtk::RESPONSE_YES);
    } else {
        dialog.add_button("确定", Gtk::RESPONSE_OK);
        dialog.set_default_response(Gtk::RESPONSE_OK);
    }
    // Announced once the box's own loop runs, so that an answer given by a
    // listener right away is not lost.
    sigc::connection announce;
    dialog.signal_map().connect([&] {
        announce = Glib::signal_idle().connect([&dialog] {
            SignalMessageBoxShown().emit(dialog);
            return false;
        });
    });
    const int response = RunDialog(dialog);
    announce.disconnect();
    if (yesNo) return response == Gtk::RESPONSE_YES ? MsgResult::Yes : MsgResult::No;
    return MsgResult::Ok;
}

}  // namespace kw52
