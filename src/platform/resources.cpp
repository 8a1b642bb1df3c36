#include "platform/resources.h"

#include <mutex>

#include <gio/gio.h>

extern "C" void kw52_register_resource(void);

namespace kw52 {
namespace {

// The bundle lives in a static library; registering it by hand keeps the
// linker from dropping it and makes the order of start-up irrelevant.
void EnsureRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { kw52_register_resource(); });
}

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

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> LoadBitmap(const std::string& name) {
    return LoadPixbuf("/kw52/bitmaps/" + name + ".png");
}

Glib::RefPtr<Gdk::Pixbuf> LoadProgramIcon() { return LoadPixbuf(kProgramIconPath); }

std::vector<unsigned char> LoadResourceBytes(const std::string& path) {
    EnsureRegistered();
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    auto* data = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
    std::vector<unsigned char> out(data, data + size);
    g_bytes_unref(bytes);
    return out;
}

}  // namespace kw52
