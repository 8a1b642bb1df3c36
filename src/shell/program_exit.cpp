#include "shell/program_exit.h"

#include <cstdio>
#include <cstdlib>

#include <gdkmm/display.h>

#include "capture/save_flow.h"
#include "platform/message_box.h"
#include "platform/tray_icon.h"
#include "system/system_helpers.h"

namespace kw52 {

bool ConfirmExit() {
    return ShowMessageBox("真的退出吗？", "关闭程序", MsgIcon::None, MsgButtons::YesNo) == MsgResult::Yes;
}

void EndProgram(TrayIcon& tray) {
    tray.Remove();
    // The process ends without unwinding a save's worker thread: its file
    // is finished first, or its temporary file removed.
    FinishSavesBeforeExit(kExitSaveWaitMs);
    ClearTempFiles();
    if (auto display = Gdk::Display::get_default()) display->flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace kw52
