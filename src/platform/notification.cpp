/*
 * Sends a desktop notification in two asynchronous steps: ShowNotification first checks whether a
 * session bus is likely, then asks GIO for the bus connection, and once that arrives Notify sends
 * the Notify call without waiting for its reply. The title and body travel between the steps in a
 * heap Message, which the bus callback deletes whether or not the bus was reached.
 */
#include "platform/notification.h"

#include <cstdlib>

#include <gio/gio.h>

namespace kw52 {
namespace {

// Without an address in the environment or a bus socket in the runtime
// folder there is no session bus; asking GIO anyway would try to launch one.
bool SessionBusLikely() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    const std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

// Builds the Notify arguments: replace id 0 (a new notification rather than an update), an empty
// action list, a hints dictionary with urgency 1, and expire timeout -1; the call itself times out
// after 5000 ms.
void Notify(GDBusConnection* bus, const std::string& title, const std::string& body) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    GVariant* params = g_variant_new("(susssasa{sv}i)", "览拾", 0u, "dialog-information", title.c_str(), body.c_str(),
                                     &actions, &hints, -1);
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // The reply holds only the notification id; it is dropped, and errors are discarded
            // with it.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) g_variant_unref(reply);
        },
        nullptr);
}

}  // namespace

void ShowNotification(const std::string& title, const std::string& body) {
    if (!SessionBusLikely()) return;
    // Copies of the strings go on the heap because the caller's references may be gone when the
    // bus callback runs.
    struct Message {
        std::string title, body;
    };
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* message = static_cast<Message*>(data);
            GDBusConnection* bus = g_bus_get_finish(result, nullptr);
            if (bus) {
                Notify(bus, message->title, message->body);
                g_object_unref(bus);
            }
            delete message;
        },
        new Message{title, body});
}

}  // namespace kw52
