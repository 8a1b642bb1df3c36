/*
 * Wires an UpdateCheckTimer to the program: the site's answer comes through HttpGet, the offer is
 * a Yes/No message box, and Yes opens the update window. A GLib timeout calls OnTimer every
 * intervalMs.
 */
#include "shell/auto_update_check.h"

#include <glibmm/main.h>

#include "net/http_get.h"
#include "platform/message_box.h"
#include "system/site_endpoints.h"
#include "system/window_openers.h"

namespace kw52 {

AutoUpdateCheck::AutoUpdateCheck(int intervalMs) {
    timer_ = std::make_unique<UpdateCheckTimer>(
        AutoUpdateCheckUrl(), [](const std::string& url) { return AnswerText(HttpGet(url, false)); },
        [] {
            return ShowMessageBox("KW推出最新版本，现在更新吗？", "更新程序", MsgIcon::None, MsgButtons::YesNo) ==
                   MsgResult::Yes;
        },
        [] { ShowUpdateWindow("update"); });
    connection_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &AutoUpdateCheck::OnTimer), intervalMs);
}

// Keeps the timeout from calling OnTimer on a destroyed object.
AutoUpdateCheck::~AutoUpdateCheck() { connection_.disconnect(); }

bool AutoUpdateCheck::OnTimer() {
    timer_->Tick();
    // Returning false once the timer stops running makes GLib remove the timeout.
    return timer_->running();
}

}  // namespace kw52
