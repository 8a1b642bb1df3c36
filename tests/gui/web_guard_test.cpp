// What every browser view of the program does with pages that misbehave or
// reach for the user's files: print() opens no dialog, and the web process
// runs in the engine's sandbox where the machine allows it.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include "gui_support.h"
#include "platform/web_context.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

// This process's web processes (below it, through the sandbox's helpers).
std::vector<pid_t> OwnWebProcesses() {
    std::map<pid_t, std::pair<pid_t, std::string>> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        char state = 0;
        pid_t parent = 0;
        if (open == std::string::npos || close == std::string::npos ||
            std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        all[std::stoi(name)] = {parent, text.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, info] : all) {
        if (info.second.rfind("WebKitWebProces", 0) != 0) continue;
        for (pid_t up = info.first; up > 1 && all.count(up); up = all[up].first)
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

class WebGuardTest : public GuiTest {};

TEST_F(WebGuardTest, PrintFromAPageOpensNoDialog) {
    site().setFile("/print-then-title",
                   "<!DOCTYPE html><title>before</title><script>"
                   "addEventListener('load', function () { window.print(); document.title = 'after print'; });"
                   "</script>",
                   "text/html");
    // A print dialog would hold the test in its own loop: close any after a while.
    const guint closer = g_timeout_add(
        15000,
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_PRINT_UNIX_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
            g_list_free(windows);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    HiddenBrowser view(800, 600);
    ASSERT_TRUE(view.Load(site().address() + "/print-then-title"));
    const bool titled = WaitFor([&] { return view.browser.Title() == "after print"; }, 10000);
    bool dialog = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) dialog = dialog || GTK_IS_PRINT_UNIX_DIALOG(w->data);
    g_list_free(windows);
    g_source_remove(closer);
    EXPECT_TRUE(titled) << "print() did not return";
    EXPECT_FALSE(dialog);
}

TEST_F(WebGuardTest, SandboxKeepsThePageFromTheUsersFiles) {
    const std::string secret = home() + "/secret.txt";
    std::ofstream(secret) << "kw52-secret";
    HiddenBrowser view(800, 600);
    ASSERT_TRUE(view.Load(site().address() + "/bands?h=300"));
    const std::vector<pid_t> processes = OwnWebProcesses();
    ASSERT_FALSE(processes.empty());
    if (!WebSandboxEnabled()) {
        // The machine cannot confine the engine: the reason is known (and
        // was told), and it is the truth: the page runs unconfined.
        std::cout << "[ sandbox ] off on this machine: " << WebSandboxProblem() << std::endl;
        EXPECT_FALSE(WebSandboxProblem().empty());
        for (pid_t pid : processes)
            EXPECT_EQ(fs::read_symlink("/proc/self/ns/mnt"),
                      fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt"));
        GTEST_SKIP() << "the web-process sandbox cannot run here: " << WebSandboxProblem();
    }
    std::cout << "[ sandbox ] on: web processes run confined" << std::endl;
    EXPECT_EQ(WebSandboxProblem(), "");
    for (pid_t pid : processes) {
        SCOPED_TRACE("web process " + std::to_string(pid));
        // A file system of its own, in which the user's home folder is not.
        EXPECT_NE(fs::read_symlink("/proc/self/ns/mnt"), fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt"));
        const std::string seen = "/proc/" + std::to_string(pid) + "/root" + secret;
        const int fd = open(seen.c_str(), O_RDONLY);
        EXPECT_LT(fd, 0) << seen << " can be read";
        if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(fs::exists(secret));  // while this process sees it
    // Through the engine: the page asks for the file and gets nothing.
    const auto answer = view.browser.CallAsyncFunction("try { const r = await fetch('file://" + secret +
                                                       "'); return await r.text(); }"
                                                       " catch (e) { return 'refused'; }");
    EXPECT_EQ(answer, "\"refused\"");
}

}  // namespace
}  // namespace kw52::test
