// The engine's helper processes that this process started (its web
// processes and its network process, also when the sandbox puts them below
// a bubblewrap process), found in /proc. The engine gives no way to ask a
// view for its web process, and a web process caught in a script that never
// yields neither honours the engine's memory limit nor notices that the
// program went away: these functions see and end them from outside.
#pragma once

#include <sys/types.h>

namespace kw52 {

struct EngineProcess {
    pid_t pid = 0;
    bool web = false;  // a web process (else the network process)
};

// The engine processes below this process, at most `capacity` of them;
// returns how many were put in `found`. For one thread (the main loop's).
int FindEngineProcesses(EngineProcess* found, int capacity);

// The resident memory of a process in kilobytes; -1 when it is gone.
long ResidentKilobytes(pid_t pid);

// Kills (SIGKILL) every engine process below this process. Safe in a
// signal handler.
void KillEngineProcessesNow();

}  // namespace kw52
