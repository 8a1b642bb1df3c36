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

bool PointOverRect(double x, double y, double left, double top, double width, double height) {
    return left <= x && x <= left + width && top <= y && y <= top + height;
}

}  // namespace kw52
