// How a program of the project ends when it is told to stop from outside
// (SIGTERM, SIGINT, SIGHUP) or loses its display: at once, as the shell
// expects, but leaving neither an image writer's half-written temporary
// file nor an engine process behind (a web process caught in a page's
// endless script would not notice that the program went away).
#pragma once

namespace kw52 {

// Removes those leftovers now. Safe in a signal handler.
void RemoveLeftoversNow();

// From now on a stop signal removes the leftovers, runs `say` (given the
// signal's number; it may only make calls that are safe in a signal
// handler) and ends the process with the shell's status for the signal
// (128 + its number). A second signal meanwhile waits for the first's end.
void EndCleanlyOnStopSignals(void (*say)(int signal) = nullptr);

// Puts that handling back after something else handled the signals for a
// while (GLib's signal sources reset them to the default when removed);
// nothing when EndCleanlyOnStopSignals was never called.
void RestoreEndCleanlyOnStopSignals();

// Once the display is open: losing it removes the leftovers, runs `say` and
// ends the process with `status`.
void EndCleanlyOnDisplayLoss(int status, void (*say)() = nullptr);

}  // namespace kw52
