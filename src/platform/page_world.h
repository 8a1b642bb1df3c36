// The content every view gets before a page's own scripts run (see
// page_world.cpp), and the script world of the program's own scripts.
#pragma once

#include <webkit2/webkit2.h>

namespace kw52 {

// Any name but the default one is a world apart from the page's: the page
// can neither replace what the program's scripts call nor see what they keep.
inline constexpr const char* kIsolatedWorld = "kw52";

// A new content manager with the scroll bar style and the page watches.
WebKitUserContentManager* NewContentManager();

}  // namespace kw52
