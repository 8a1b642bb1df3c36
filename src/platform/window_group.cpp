#include "platform/window_group.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <gtkmm/windowgroup.h>

namespace kw52 {

namespace {

constexpr const char* kOwnGroupKey = "kw52-own-window-group";

// A close the window manager asks of a window of the program whose group a
// modal dialog holds: GTK would drop it (it lets only the holder's window
// hear a close), so the window hears it here, as GTK would have told it.
// True when the event was handled so.
bool CloseUnderDialog(GdkEvent* event) {
    gpointer data = nullptr;
    gdk_window_get_user_data(event->any.window, &data);
    GtkWidget* widget = static_cast<GtkWidget*>(data);
    if (!widget || !GTK_IS_WINDOW(widget) || !g_object_get_data(G_OBJECT(widget), kOwnGroupKey)) return false;
    GtkWidget* holder = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(widget)));
    if (!holder || gtk_widget_get_toplevel(holder) == widget) return false;
    g_object_ref(widget);
    if (!gtk_widget_event(widget, event)) gtk_widget_destroy(widget);
    g_object_unref(widget);
    return true;
}

void OnEvent(GdkEvent* event, gpointer) {
    if (event->type == GDK_DELETE && CloseUnderDialog(event)) return;
    gtk_main_do_event(event);
}

}  // namespace

void GiveOwnWindowGroup(Gtk::Window& window) {
    static const bool hooked = [] {
        gdk_event_handler_set(OnEvent, nullptr, nullptr);
        return true;
    }();
    (void)hooked;
    // The window keeps a reference of its group.
    Gtk::WindowGroup::create()->add_window(window);
    g_object_set_data(G_OBJECT(window.gobj()), kOwnGroupKey, GINT_TO_POINTER(1));
}

}  // namespace kw52
