/*
 * Gives CSS sheets to the default screen once each, and limits a realized window's frame to moving
 * and closing.
 */
#include "platform/window_style.h"

#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <set>

namespace kw52 {

void AddScreenStyleOnce(const char* sheet) {
    static std::set<const char*> added;
    // Keyed by pointer: equal text at another address is added again.
    if (!added.insert(sheet).second) return;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(sheet);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void SetFixedBorder(Gtk::Window& window) {
    auto gdkWindow = window.get_window();
    // Unrealized windows have no GDK window yet; nothing changes.
    if (!gdkWindow) return;
    gdkWindow->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
    gdkWindow->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
}

}  // namespace kw52
