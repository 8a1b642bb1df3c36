#include "platform/web_context.h"

#include <webkit2/webkit2.h>

#include "platform/main_loop.h"

namespace kw52 {

namespace {
WebKitWebContext* g_context = nullptr;
}

WebKitWebContext* SharedWebContext(const std::string& dataFolder) {
    if (g_context) return g_context;
    const std::string data = dataFolder + "/data";
    const std::string cache = dataFolder + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    g_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    const std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(g_context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // Several views share one web process: later pages skip its start-up.
    webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    return g_context;
}

bool UseEphemeralWebContext() {
    if (g_context) return false;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    g_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    return true;
}

bool ClearWebsiteData(int timeoutMs) {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(SharedWebContext());
    // The flag outlives a wait that gives up: the engine answers into it later.
    auto* done = new bool(false);
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            *static_cast<bool*>(data) = true;
        },
        done);
    const bool cleared = TurnMainLoopUntil([done] { return *done; }, timeoutMs);
    if (cleared) delete done;  // otherwise the late answer still writes to it: kept
    return cleared;
}

WebKitWebContext* SharedWebContext() {
    if (g_context) return g_context;
    return SharedWebContext(std::string(g_get_home_dir()) + "/KW52/webdata");
}

}  // namespace kw52
