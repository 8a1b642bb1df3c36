// The program's exit from the tray menu's "退出".
#pragma once

namespace kw52 {

class TrayIcon;

// Asks "真的退出吗？" (title "关闭程序", Yes and No); true for Yes.
bool ConfirmExit();

// Ends the program at once, without any window's own closing handling:
// removes the tray icon, lets a save still encoding finish (or, past a
// time limit, removes its temporary file), deletes the work folder's "~"
// files and ends the process.
[[noreturn]] void EndProgram(TrayIcon& tray);

// How long the exit waits for a save still being written.
inline constexpr int kExitSaveWaitMs = 30000;

}  // namespace kw52
