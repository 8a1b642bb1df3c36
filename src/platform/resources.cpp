/*
 * Reaches the program's compiled-in GResource bundle: pictures decoded to pixbufs, the program
 * icon taken from the icon theme or the bundle, raw bytes and text. Every path into the bundle
 * first makes sure it is registered, once per process, whichever call comes first. The icon
 * helpers check the icon theme first and fall back to the bundled PNG. They also set the names the
 * desktop uses to match windows to the program.
 */
#include "platform/resources.h"

#include <mutex>

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>

#include "platform/owned.h"

extern "C" void kw52_register_resource(void);

namespace kw52 {
namespace {

// The bundle lives in a static library; registering it by hand keeps the
// linker from dropping it and makes the order of start-up irrelevant.
void EnsureRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { kw52_register_resource(); });
}

// Returns an empty RefPtr for a missing or undecodable picture and drops the error. Glib::wrap
// takes over the new reference gdk_pixbuf_new_from_resource returned.
Glib::RefPtr<Gdk::Pixbuf> LoadPixbuf(const std::string& path) {
    EnsureRegistered();
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), &error);
    if (!pixbuf) {
        g_clear_error(&error);
        return {};
    }
    return Glib::wrap(pixbuf);
}

constexpr int kProgramIconSize = 48;

// True when a display is open and its icon theme holds the program icon.
// (A lookup, because has_icon misses icons outside the theme folders.)
bool ThemeHasProgramIcon() {
    // Without an open display there is no screen and no icon theme to ask, so the bundled icon is
    // used.
    if (!gdk_screen_get_default()) return false;
    return static_cast<bool>(
        Gtk::IconTheme::get_default()->lookup_icon(kProgramIconName, kProgramIconSize, Gtk::IconLookupFlags(0)));
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> LoadBitmap(const std::string& name) { return LoadPixbuf("/kw52/bitmaps/" + name + ".png"); }

Glib::RefPtr<Gdk::Pixbuf> LoadProgramIcon() {
    if (ThemeHasProgramIcon()) {
        GError* error = nullptr;
        // FORCE_SIZE scales whatever size the theme has to exactly 48 px. A theme hit that still
        // fails to load falls through to the bundled copy.
        GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), kProgramIconName, kProgramIconSize,
                                                     GTK_ICON_LOOKUP_FORCE_SIZE, &error);
        if (pixbuf) return Glib::wrap(pixbuf);
        g_clear_error(&error);
    }
    return LoadPixbuf(kProgramIconPath);
}

void SetProgramWindowClass() {
    // g_set_prgname gives the first part of the X window class and gdk_set_program_class the
    // second, so both read kProgramWindowClass.
    g_set_prgname(kProgramWindowClass);
    gdk_set_program_class(kProgramWindowClass);
}

void UseProgramIconByDefault() {
    if (ThemeHasProgramIcon()) {
        // By name, so GTK can pick the theme's best size for each window.
        Gtk::Window::set_default_icon_name(kProgramIconName);
    } else if (auto icon = LoadPixbuf(kProgramIconPath)) {
        Gtk::Window::set_default_icon(icon);
    }
}

std::vector<unsigned char> LoadResourceBytes(const std::string& path) {
    EnsureRegistered();
    // The error argument is null: any failed lookup simply gives null bytes and so an empty
    // vector.
    const OwnedBytes bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) return {};
    gsize size = 0;
    auto* data = static_cast<const unsigned char*>(g_bytes_get_data(bytes.get(), &size));
    return std::vector<unsigned char>(data, data + size);
}

std::string ResourceText(const std::string& path) {
    EnsureRegistered();
    const OwnedBytes bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) g_error("the resource %s is not among the program's resources", path.c_str());
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // A resource of zero bytes can give a null data pointer; it then reads as an empty string.
    return data ? std::string(data, size) : std::string();
}

}  // namespace kw52
