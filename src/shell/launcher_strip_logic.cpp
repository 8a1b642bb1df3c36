/*
 * Maps a button look to its bitmap name by adding a suffix to the base name.
 */
#include "shell/launcher_strip_logic.h"

namespace kw52 {

std::string LookBitmapName(const std::string& base, ButtonLook look) {
    switch (look) {
        case ButtonLook::Hover: return base + "S";
        case ButtonLook::Pressed: return base + "D";
        case ButtonLook::Normal: break;
    }
    return base;
}

}  // namespace kw52
