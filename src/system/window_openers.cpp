/*
 * Holds the program's one table of window openers; each wrapper calls its entry only when it is
 * set, and returns whether it did.
 */
#include "system/window_openers.h"

namespace kw52 {

WindowOpeners& Openers() {
    // Made on the first call; every caller gets the same table.
    static WindowOpeners openers;
    return openers;
}

bool OpenBrowser(const std::string& url) {
    if (!Openers().openBrowser) return false;
    Openers().openBrowser(url);
    return true;
}

bool ShowQuickViewWindow() {
    if (!Openers().showQuickView) return false;
    Openers().showQuickView();
    return true;
}

bool ShowUpdateWindow(const std::string& action) {
    if (!Openers().showUpdate) return false;
    Openers().showUpdate(action);
    return true;
}

bool ShowAboutWindow() {
    if (!Openers().showAbout) return false;
    Openers().showAbout();
    return true;
}

}  // namespace kw52
