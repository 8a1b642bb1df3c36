/*
 * Switches GTK's list of recent files off for the process, when there is a default settings
 * object.
 */
#include "platform/recent_files.h"

#include <gtkmm/settings.h>

namespace kw52 {

void TurnOffRecentFiles() {
    if (auto settings = Gtk::Settings::get_default()) settings->property_gtk_recent_files_enabled() = false;
}

}  // namespace kw52
