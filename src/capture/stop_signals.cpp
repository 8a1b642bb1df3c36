#include "capture/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "capture/temporary_files.h"
#include "platform/engine_processes.h"

// Last: Xlib defines macros (Bool, None) that clash with gtkmm.
#include <X11/Xlib.h>

namespace kw52 {
namespace {

void (*g_sayStopped)(int) = nullptr;
bool g_endCleanly = false;
void (*g_sayDisplayLost)() = nullptr;
int g_displayLostStatus = 1;

// A save under way is not waited for: whoever sends the signal wants the
// program gone, and the user's file is either the old one or a whole new
// one (files are renamed into place), never half of one.
void OnStopSignal(int number) {
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true))
        for (;;) pause();
    RemoveLeftoversNow();
    if (g_sayStopped) g_sayStopped(number);
    _exit(128 + number);
}

// Xlib would end the process after this returns.
int OnDisplayLost(Display*) {
    RemoveLeftoversNow();
    if (g_sayDisplayLost) g_sayDisplayLost();
    _exit(g_displayLostStatus);
}

}  // namespace

void RemoveLeftoversNow() {
    RemoveTemporaryFilesNow();
    KillEngineProcessesNow();
}

void EndCleanlyOnStopSignals(void (*say)(int signal)) {
    g_sayStopped = say;
    g_endCleanly = true;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void RestoreEndCleanlyOnStopSignals() {
    if (g_endCleanly) EndCleanlyOnStopSignals(g_sayStopped);
}

void EndCleanlyOnDisplayLoss(int status, void (*say)()) {
    g_displayLostStatus = status;
    g_sayDisplayLost = say;
    XSetIOErrorHandler(OnDisplayLost);
}

}  // namespace kw52
