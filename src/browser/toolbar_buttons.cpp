/*
 * Gives each toolbar button its bitmap base name and tooltip, and keeps each button's look as a
 * small state machine. Move sets hover, a left press sets pressed, a left release sets normal and
 * reports the button, and Tick returns a look to normal once the pointer is away. Each of these
 * first checks enabled_, so a disabled button keeps its grey look. Re-enabling leaves it grey
 * until a Move, a Tick with the pointer away or LoadPic changes it.
 */
#include "browser/toolbar_buttons.h"

namespace kw52 {

const char* WBBaseName(WBButton button) {
    switch (button) {
        case WBButton::Pre: return "WBPre";
        case WBButton::Next: return "WBNext";
        case WBButton::Fresh: return "WBFresh";
        case WBButton::Go: return "WBGo";
        case WBButton::Stop: return "WBStop";
        case WBButton::Cam: return "WBCam";
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return "";
}

const char* WBTooltip(WBButton button) {
    switch (button) {
        case WBButton::Pre: return "后退";
        case WBButton::Next: return "前进";
        case WBButton::Fresh: return "刷新";
        case WBButton::Go: return "转到";
        case WBButton::Stop: return "停止";
        case WBButton::Cam: return "拍照(Alt+C),可以使用快捷键截取鼠标经过的网页特效";
    }
    return "";
}

std::string WBBitmapName(WBButton button, WBLook look) {
    std::string name = WBBaseName(button);
    switch (look) {
        case WBLook::Hover: return name + "M";
        case WBLook::Pressed: return name + "D";
        case WBLook::Disabled: return name + "N";
        case WBLook::Normal: break;
    }
    return name;
}

void ToolbarButtons::Move(WBButton b) {
    if (enabled(b)) looks_.at(Index(b)) = WBLook::Hover;
}

void ToolbarButtons::Press(WBButton b, unsigned mouseButton) {
    if (enabled(b) && mouseButton == kLeftButton) looks_.at(Index(b)) = WBLook::Pressed;
}

std::optional<WBButton> ToolbarButtons::Release(WBButton b, unsigned mouseButton) {
    if (!enabled(b) || mouseButton != kLeftButton) return std::nullopt;
    looks_.at(Index(b)) = WBLook::Normal;
    return b;
}

void ToolbarButtons::Tick(WBButton b, bool pointerOver) {
    if (enabled(b) && !pointerOver) looks_.at(Index(b)) = WBLook::Normal;
}

void ToolbarButtons::SetEnabled(WBButton b, bool enable) {
    // The look changes only when disabling; enabling flips the flag and keeps the current look.
    if (!enable) looks_.at(Index(b)) = WBLook::Disabled;
    enabled_.at(Index(b)) = enable;
}

}  // namespace kw52
