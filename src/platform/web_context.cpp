#include "platform/web_context.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include "platform/main_loop.h"
#include "web_extension/page_headers_message.h"

namespace kw52 {

namespace {

WebKitWebContext* g_context = nullptr;
unsigned g_memoryLimitMb = kDefaultWebProcessMemoryMb;
std::string g_sandboxProblem = "the web context has not been created";
bool g_sandboxNoticeQuiet = false;

// Whether this process may create the namespaces the engine's sandbox puts
// its web processes in: a child tries, the way bubblewrap does (with a user
// namespace, or without one where the process already has the rights).
std::string NamespaceProblem() {
    const int wanted = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET;
    const pid_t pid = fork();
    if (pid < 0) return std::string("cannot start a process: ") + std::strerror(errno);
    if (pid == 0) {
        if (unshare(CLONE_NEWUSER | wanted) == 0 || unshare(wanted) == 0) _exit(0);
        _exit(errno & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    const int number = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
    return std::string("the system does not let this user create namespaces (") + std::strerror(number) + ")";
}

// Why the sandbox cannot be had here; "" when it can.
std::string SandboxProblem() {
    // The engine itself never confines its web processes in these.
    if (g_file_test("/.dockerenv", G_FILE_TEST_EXISTS)) return "the engine runs no sandbox inside a Docker container";
    if (g_getenv("SNAP")) return "the engine runs no sandbox inside a Snap package";
    for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
        gchar* found = g_find_program_in_path(program);
        g_free(found);
        if (!found) return std::string(program) + " is not installed";
    }
    return NamespaceProblem();
}

WebKitWebContext* NewContext(WebKitWebsiteDataManager* manager, unsigned memoryLimitMb) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, memoryLimitMb);
    // Ended as soon as it is over the limit, found within half a second
    // (the engine's own default looks every 30 s and never ends a process).
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(memory, 0.5);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    // Several views share one web process: later pages skip its start-up.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    // Pages run confined: no view of the user's files, no other processes.
    // Looked into (and said) once, for every context the process makes.
    static bool looked = false;
    if (!looked) {
        looked = true;
        g_sandboxProblem = SandboxProblem();
        if (!g_sandboxProblem.empty() && !g_sandboxNoticeQuiet)
            g_printerr("%s: web pages run without the sandbox: %s\n", g_get_prgname() ? g_get_prgname() : "kw52",
                       g_sandboxProblem.c_str());
    }
    if (g_sandboxProblem.empty()) webkit_web_context_set_sandbox_enabled(context, TRUE);
    return context;
}

}  // namespace

WebKitWebContext* SharedWebContext(const std::string& dataFolder) {
    if (g_context) return g_context;
    const std::string data = dataFolder + "/data";
    const std::string cache = dataFolder + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    g_context = NewContext(manager, g_memoryLimitMb);
    g_object_unref(manager);
    const std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(g_context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return g_context;
}

bool UseEphemeralWebContext() {
    if (g_context) return false;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    g_context = NewContext(manager, g_memoryLimitMb);
    g_object_unref(manager);
    return true;
}

WebKitWebContext* NewEphemeralWebContext(unsigned memoryLimitMb) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = NewContext(manager, memoryLimitMb);
    g_object_unref(manager);
    if (const std::string folder = WebExtensionsFolder(); !folder.empty())
        webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    return context;
}

std::string WebExtensionsFolder() {
    static const std::string folder = [] {
        gchar* program = g_file_read_link("/proc/self/exe", nullptr);
        if (!program) return std::string();
        gchar* bin = g_path_get_dirname(program);
        g_free(program);
        std::string found;
        for (const char* below : {"web-extensions", KW52_WEB_EXTENSIONS_FROM_BINDIR}) {
            gchar* path = g_build_filename(bin, below, kPageHeadersModule, nullptr);
            if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
                gchar* dir = g_path_get_dirname(path);
                gchar* canonical = g_canonicalize_filename(dir, nullptr);
                found = canonical;
                g_free(canonical);
                g_free(dir);
            }
            g_free(path);
            if (!found.empty()) break;
        }
        g_free(bin);
        return found;
    }();
    return folder;
}

void SetWebContextProxy(WebKitWebContext* context, const std::string& uri) {
    // An empty list of hosts that go direct: none does, not even localhost.
    const char* const direct[] = {nullptr};
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), direct);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

bool ClearWebsiteData(int timeoutMs) { return ClearWebsiteData(SharedWebContext(), timeoutMs); }

bool ClearWebsiteData(WebKitWebContext* context, int timeoutMs) {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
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

bool SetWebProcessMemoryLimit(unsigned megabytes) {
    if (g_context || megabytes == 0) return false;
    g_memoryLimitMb = megabytes;
    return true;
}

unsigned WebProcessMemoryLimit() { return g_memoryLimitMb; }

bool WebSandboxEnabled() { return g_sandboxProblem.empty(); }

std::string WebSandboxProblem() { return g_sandboxProblem; }

void SetWebSandboxNoticeQuiet(bool quiet) { g_sandboxNoticeQuiet = quiet; }

}  // namespace kw52
