/*
 * Wraps a GtkStatusIcon: Add() creates it, Modify() updates it and Remove() or the destructor
 * drops it. Its press and release events go through OnButton, which turns each into a classic
 * mouse message number with TrayMessageFromButtonEvent and emits signalNotify. Events that map to
 * no number are swallowed without a signal.
 */
#include "platform/tray_icon.h"

#include <gtk/gtk.h>

// GtkStatusIcon is the XEMBED tray icon; GTK 3 marks it deprecated but it is
// the only tray icon it has.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace kw52 {

// Each button's base is its press number, and release and double click follow at +1 and +2.
// Example: the right button (3) in a GDK_2BUTTON_PRESS gives 516 + 2 = 518.
int TrayMessageFromButtonEvent(int gdkEventType, unsigned button) {
    int base = 0;
    switch (button) {
        case 1: base = kTrayLeftPress; break;
        case 3: base = kTrayRightPress; break;
        case 2: base = kTrayMiddlePress; break;
        default: return 0;
    }
    switch (gdkEventType) {
        case GDK_BUTTON_PRESS: return base;
        case GDK_BUTTON_RELEASE: return base + 1;
        case GDK_2BUTTON_PRESS: return base + 2;
        default: return 0;
    }
}

TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::Add(const std::string& tip, const Glib::RefPtr<Gdk::Pixbuf>& icon) {
    // An existing icon is left as it is, tip included.
    if (icon_) return false;
    icon_ = icon ? gtk_status_icon_new_from_pixbuf(icon->gobj()) : gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(icon_, tip.c_str());
    gtk_status_icon_set_title(icon_, tip.c_str());
    // A double click also arrives as a button-press-event, with type GDK_2BUTTON_PRESS.
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&TrayIcon::OnButton), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&TrayIcon::OnButton), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return true;
}

bool TrayIcon::Modify(const std::string& tip, const Glib::RefPtr<Gdk::Pixbuf>& icon) {
    if (!icon_) return false;
    gtk_status_icon_set_tooltip_text(icon_, tip.c_str());
    gtk_status_icon_set_title(icon_, tip.c_str());
    // A null icon keeps the current picture and changes the tip only.
    if (icon) gtk_status_icon_set_from_pixbuf(icon_, icon->gobj());
    return true;
}

bool TrayIcon::Remove() {
    if (!icon_) return false;
    // Handlers are disconnected before the last reference goes, so no event can reach this
    // TrayIcon afterwards.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
    return true;
}

bool TrayIcon::IsEmbedded() const { return icon_ && gtk_status_icon_is_embedded(icon_); }

std::string TrayIcon::Tip() const {
    if (!icon_) return {};
    // GTK hands over a new copy, freed here once it is copied into the string.
    gchar* text = gtk_status_icon_get_tooltip_text(icon_);
    std::string tip = text ? text : "";
    g_free(text);
    return tip;
}

bool TrayIcon::ScreenArea(int& x, int& y, int& width, int& height) const {
    GdkRectangle area{};
    // Fails when there is no icon, or when GTK has no geometry for it, such as before a tray host
    // has embedded it.
    if (!icon_ || !gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) return false;
    x = area.x;
    y = area.y;
    width = area.width;
    height = area.height;
    return true;
}

int TrayIcon::OnButton(GtkStatusIcon*, GdkEventButton* event, TrayIcon* self) {
    const int message = TrayMessageFromButtonEvent(event->type, event->button);
    if (message) self->signalNotify.emit(message, event);
    // TRUE marks every button event as handled, including those that gave no message.
    return TRUE;
}

}  // namespace kw52

G_GNUC_END_IGNORE_DEPRECATIONS
