// kw52-snap: captures whole web pages into picture files from the command
// line, on a virtual display of its own when there is no display.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "platform/web_context.h"
#include "snap/snap_options.h"
#include "system/version.h"
#include "snap/snap_runner.h"
#include "snap/virtual_display.h"

int main(int argc, char** argv) {
    using namespace kw52;
    const SnapCommand command = ParseSnapArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
        case SnapCommand::Kind::Help:
            std::fputs(SnapUsage().c_str(), stdout);
            return kExitOk;
        case SnapCommand::Kind::Version:
            std::printf("kw52-snap %s\n", ProgramVersion().c_str());
            return kExitOk;
        case SnapCommand::Kind::BadUsage:
            std::fprintf(stderr, "kw52-snap: %s\nTry 'kw52-snap --help' for more information.\n",
                         command.error.c_str());
            return kExitUsage;
        case SnapCommand::Kind::Run:
            break;
    }
    const SnapOptions& options = command.options;
    const OutputPlan plan = PlanOutputs(options);
    if (!plan.error.empty()) {
        std::fprintf(stderr, "kw52-snap: %s\nTry 'kw52-snap --help' for more information.\n", plan.error.c_str());
        return kExitUsage;
    }

    // The view is never on screen: the engine paints in software, without
    // the compositor's GL libraries and its repaint of the view on every
    // scroll, and nothing talks to accessibility tools.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    VirtualDisplay display;
    const char* current = std::getenv("DISPLAY");
    if (!current || !*current) {
        std::string error;
        if (!display.Start(&error)) {
            std::fprintf(stderr, "kw52-snap: cannot start a virtual display: %s\n", error.c_str());
            return kExitFailed;
        }
        // Without a session bus, GLib would start one (dbus-launch) tied to
        // this short-lived display; the run needs none.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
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
    // Nothing from a run stays on disk: no cookies, no cache.
    UseEphemeralWebContext();
    return RunSnap(options, plan.paths, stdout, stderr);
}
