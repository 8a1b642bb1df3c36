// The looks of the launcher's four image buttons, without any widgets:
// which bitmap each button shows and which event a release raises.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/pointer_position.h"

namespace kw52 {

enum class ButtonLook { Normal, Hover, Pressed };

// Bitmap name of a look: the base name, then "S" for hover, "D" for pressed.
std::string LookBitmapName(const std::string& base, ButtonLook look);

class StripLooks {
public:
    static constexpr int kButtons = 4;
    static constexpr std::array<const char*, kButtons> kBaseNames = {"PWeb", "PCam", "PUpdate", "PAbout"};
    static constexpr std::array<const char*, kButtons> kTooltips = {"截图浏览器", "简览拾图助手", "在线升级",
                                                                    "会员中心，上传收藏审核交流"};

    // Mouse button numbers as the pointer reports them; 1 is the left one.
    static constexpr unsigned kLeftButton = 1;

    ButtonLook look(int index) const { return looks_.at(index); }
    std::string bitmap(int index) const { return LookBitmapName(kBaseNames.at(index), looks_.at(index)); }

    // Every button back to its normal look.
    void LoadPic() { looks_.fill(ButtonLook::Normal); }

    void Move(int index) { looks_.at(index) = ButtonLook::Hover; }
    void Press(int index, unsigned button) {
        if (button == kLeftButton) looks_.at(index) = ButtonLook::Pressed;
    }
    // A left release on a button (wherever the pointer is now) restores all
    // looks and gives the index whose event is to be raised.
    std::optional<int> Release(int index, unsigned button) {
        if (button != kLeftButton) return std::nullopt;
        LoadPic();
        return index;
    }
    // The periodic check: a button the pointer is not over goes back to normal.
    void Tick(int index, bool pointerOver) {
        if (!pointerOver) looks_.at(index) = ButtonLook::Normal;
    }

private:
    std::array<ButtonLook, kButtons> looks_{};
};

}  // namespace kw52
