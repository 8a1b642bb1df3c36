// How the desktop program ends when it is told to stop from outside
// (SIGTERM, SIGINT, SIGHUP) or loses its display: at once, as the shell
// expects, but leaving neither a save's half-written temporary file beside
// the user's file nor an engine process behind.
#pragma once

namespace kw52 {

// Installs the handlers; call once GTK has opened the display.
void EndCleanlyOnStopSignals();

}  // namespace kw52
