#include "shell/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "capture/temporary_files.h"
#include "platform/engine_processes.h"

// Last: Xlib defines macros (Bool, None) that clash with gtkmm.
#include <X11/Xlib.h>

namespace kw52 {
namespace {

// Only calls that are safe in a signal handler. A save under way is not
// waited for: whoever sends the signal wants the program gone, and the
// user's file is either the old one or a whole new one (saves are renamed
// into place), never half of one.
void RemoveLeftovers() {
    RemoveTemporaryFilesNow();
    KillEngineProcessesNow();
}

void OnStopSignal(int number) {
    // A second signal, on whichever thread, waits for the first's _exit.
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true))
        for (;;) pause();
    RemoveLeftovers();
    _exit(128 + number);  // the status a shell gives a process the signal ended
}

// The X server went away; Xlib would end the process after this returns.
int OnDisplayLost(Display*) {
    RemoveLeftovers();
    _exit(1);
}

}  // namespace

void EndCleanlyOnStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
    XSetIOErrorHandler(OnDisplayLost);
}

}  // namespace kw52
