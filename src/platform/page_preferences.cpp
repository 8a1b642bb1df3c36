/*
 * Maps the page preferences onto the default GtkSettings: the colour scheme onto the prefer-dark
 * flag, checked against the theme name, and reduced motion onto the inverse of the animations
 * flag.
 */
#include "platform/page_preferences.h"

#include <gtk/gtk.h>

namespace kw52 {

namespace {

// The engine takes a theme whose name ends in "-dark" or ":dark" for a dark one.
bool DarkThemeName(const std::string& name) {
    // Case-insensitive suffix test: "Adwaita:DARK" matches ":dark", and a name shorter than the
    // tail never matches.
    const auto ends = [&](const char* tail) {
        const std::string t = tail;
        return name.size() >= t.size() && g_ascii_strcasecmp(name.c_str() + name.size() - t.size(), tail) == 0;
    };
    return ends("-dark") || ends(":dark");
}

std::string ThemeName(GtkSettings* settings) {
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    // The name comes back as a copy that must be freed; a null name becomes the empty string,
    // which never counts as dark.
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

}  // namespace

void SetPagesColorScheme(const std::string& scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    const bool dark = scheme == "dark";
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    // A dark theme of the desktop would make every page dark.
    if (!dark && DarkThemeName(ThemeName(settings))) g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
}

std::string PagesColorScheme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    // A dark desktop theme reads as dark even while the prefer-dark flag is off.
    return preferDark || DarkThemeName(ThemeName(settings)) ? "dark" : "light";
}

void SetPagesReduceMotion(bool reduce) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", !reduce, nullptr);
}

bool PagesReduceMotion() {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

}  // namespace kw52
