// What the pages of the process are told of the user's preferences through
// CSS media features and matchMedia: prefers-color-scheme and
// prefers-reduced-motion. The engine takes both from the process's GTK
// settings (WebKitGTK has no way to give them to one view): whatever is
// set here holds for every view of the process, from their next load on.
#pragma once

#include <string>

namespace kw52 {

// "light" or "dark"; needs GTK initialised.
void SetPagesColorScheme(const std::string& scheme);
std::string PagesColorScheme();

// Whether pages match (prefers-reduced-motion: reduce).
void SetPagesReduceMotion(bool reduce);
bool PagesReduceMotion();

}  // namespace kw52
