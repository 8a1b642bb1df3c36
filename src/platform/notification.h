// Desktop notifications (the tray balloon): org.freedesktop.Notifications
// over the session bus. Sent without waiting; with no session bus or no
// notification service nothing happens and nothing is reported.
#pragma once

#include <string>

namespace kw52 {

// Shows `body` under `title` with the information icon.
void ShowNotification(const std::string& title, const std::string& body);

}  // namespace kw52
