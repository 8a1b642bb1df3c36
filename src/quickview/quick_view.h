// The quick snapshot window: loads an address in a browser that is never on
// view, waits for it and a chosen delay, captures the whole page and shows a
// thumbnail. There is one at a time.
#pragma once

#include <sigc++/sigc++.h>

namespace kw52 {

class QuickView;

// Shows the one quick snapshot window, creating (and loading) it when it
// does not exist yet.
QuickView& ShowQuickView();
// The open window, or nullptr.
QuickView* CurrentQuickView();
// Emitted once the window has been destroyed.
sigc::signal<void()>& SignalQuickViewClosed();

}  // namespace kw52
