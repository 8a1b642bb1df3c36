// Waiting for a widget to be destroyed: a window closed goes only once its
// waits have unwound.
#pragma once

#include <memory>

#include <gtkmm/widget.h>

#include "platform/main_loop.h"

namespace kw52::test {

// Turns the main loop until `widget` has been destroyed, at most `ms`. The
// flag lives on the heap with the handler, so a widget that outlives the
// wait does not write to a dead stack frame later.
inline bool WaitUntilDestroyed(Gtk::Widget& widget, int ms = 10000) {
    auto gone = std::make_shared<bool>(false);
    g_signal_connect_data(
        widget.gobj(), "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { **static_cast<std::shared_ptr<bool>*>(data) = true; }),
        new std::shared_ptr<bool>(gone),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); }, GConnectFlags(0));
    return TurnMainLoopUntil([&] { return *gone; }, ms);
}

}  // namespace kw52::test
