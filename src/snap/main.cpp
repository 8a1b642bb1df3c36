// kw52-snap-engine: captures whole web pages into picture files from the
// command line, on a virtual display of its own when there is no display;
// the service and the workers. kw52-snap hands it every command that needs
// the engine, its arguments unchanged.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>

#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <unistd.h>

#include "capture/stop_signals.h"
#include "platform/page_preferences.h"
#include "platform/web_context.h"
#include "snap/capture_service.h"
#include "snap/engine_free_answers.h"
#include "snap/snap_options.h"
#include "snap/snap_runner.h"
#include "snap/stream_jobs.h"
#include "snap/stream_worker.h"
#include "snap/virtual_display.h"

namespace {

// What kw52-snap says when a stop signal ends it. Only calls that are safe
// in a signal handler.
void SayStopped(int number) {
    const char* name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
    const char* text[] = {"\nkw52-snap: stopped by ", name, "; the page being captured was not written\n"};
    for (const char* part : text) {
        const ssize_t ignored = write(STDERR_FILENO, part, __builtin_strlen(part));
        (void)ignored;
    }
}

// The display went away: every page not yet captured is named.
void SayDisplayLost() { kw52::ReportDisplayLost(stderr); }

// The output names, checked before anything starts: all of them for the
// addresses of the command line, the pattern for a list.
kw52::Status CheckOutputNames(const kw52::SnapOptions& options) {
    if (options.serve || !options.worker.empty()) return kw52::Done{};  // each request or job names its own
    if (!options.input.empty()) return kw52::CheckListPattern(options);
    if (const auto names = kw52::PlanOutputs(options); !names) return names.error();
    return kw52::Done{};
}

}  // namespace

// Overwrites in place the password of a redis:// address
// ("redis://:PASSWORD@..."), of --auth's "USER:PASSWORD" and the value of
// --header's "NAME: VALUE".
static void HidePasswords(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        char* from = nullptr;
        char* to = nullptr;
        if (std::strncmp(arg, "redis://", 8) == 0) {
            from = std::strchr(arg + 8, ':');
            to = std::strrchr(arg, '@');
        }
        for (const char* option : {"--auth", "--header"}) {
            const std::size_t length = std::strlen(option);
            const bool joined = std::strncmp(arg, option, length) == 0 && arg[length] == '=';
            if (!joined && !(i > 1 && std::strcmp(argv[i - 1], option) == 0)) continue;
            from = std::strchr(joined ? arg + length + 1 : arg, ':');
            to = from ? from + std::strlen(from) : nullptr;
        }
        if (!from || !to || from > to) continue;
        for (char* p = from + 1; p < to; ++p) *p = 'x';
    }
}

int main(int argc, char** argv) {
    using namespace kw52;
    const SnapCommand command = ParseSnapArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto answered = AnswerWithoutEngine(command, stdout, stderr)) return *answered;
    SnapOptions options = command.options;
    if (const auto read = ReadOptionFiles(options); !read) {
        std::fprintf(stderr, "kw52-snap: %s\n", read.error().message.c_str());
        return kExitUsage;
    }
    // Passwords are not left for other users to read in the process list.
    HidePasswords(argc, argv);
    if (!options.enqueue.empty()) return RunEnqueue(options, stdout, stderr);
    if (!options.results.empty()) return RunResults(options, stdout, stderr);
    if (const auto names = CheckOutputNames(options); !names) {
        std::fprintf(stderr, "kw52-snap: %s\nTry 'kw52-snap --help' for more information.\n",
                     names.error().message.c_str());
        return kExitUsage;
    }

    // The view is never on screen: the engine paints in software, without
    // the compositor's GL libraries and its repaint of the view on every
    // scroll, and nothing talks to accessibility tools.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // Without a session bus, GLib would start one (dbus-launch, and with it
    // the accessibility bus) that outlives the run; the run needs none.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // Outside a login session (no runtime folder) the desktop's settings
    // store would put its shared-memory file in the home folder; such a run
    // has no desktop settings to read, so they stay in memory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) setenv("GSETTINGS_BACKEND", "memory", 0);
    EndCleanlyOnStopSignals(SayStopped);
    VirtualDisplay display;
    const char* current = std::getenv("DISPLAY");
    if (!current || !*current) {
        if (const auto started = display.Start(); !started) {
            std::fprintf(stderr, "kw52-snap: cannot start a virtual display: %s\n", started.error().message.c_str());
            return kExitFailed;
        }
    }
    // The device scale comes from GDK, read when the display opens.
    setenv("GDK_SCALE", std::to_string(options.scale).c_str(), 1);
    unsetenv("GDK_DPI_SCALE");
    int gtkArgc = 1;
    char* gtkArgv[] = {argv[0], nullptr};
    char** gtkArgvp = gtkArgv;
    if (!gtk_init_check(&gtkArgc, &gtkArgvp)) {
        std::fprintf(stderr, "kw52-snap: cannot open the display \"%s\"\n", std::getenv("DISPLAY"));
        return kExitFailed;
    }
    Gtk::Main::init_gtkmm_internals();
    // What every page of the process sees of the user's preferences.
    SetPagesColorScheme(options.colorScheme);
    SetPagesReduceMotion(options.reducedMotion);
    EndCleanlyOnDisplayLoss(kExitFailed, SayDisplayLost);
    SetWebSandboxNoticeQuiet(options.quiet);
    if (options.serve) return RunService(options, stderr);
    if (!options.worker.empty()) return RunWorker(options, stderr);
    return RunSnap(options, stdout, stderr);
}
