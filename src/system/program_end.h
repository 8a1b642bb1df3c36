// Ending the program at once from below the shell: the update hand-over
// (once the update script has started) must take the tray icon away and end
// the process without any window's closing handling, and without deleting
// the work folder's "~" files that the script needs. The shell owns the
// tray icon, so it installs what "end now" means; windows only call it.
#pragma once

#include <functional>

namespace kw52 {

// Set once at start-up (main.cpp): removes the tray icon, then ends the
// process. Tests may replace it to watch the call instead.
void SetEndProgramForUpdate(std::function<void()> end);

// Runs the installed ending; with none installed, ends the process at once
// (status 0). Returns only when an installed ending returns.
void EndProgramForUpdate();

}  // namespace kw52
