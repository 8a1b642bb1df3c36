// The looks of the toolbar's six image buttons, without any widgets: which
// bitmap each shows, which event a release raises, and the enabled states
// that the host drives.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace kw52 {

// The six image buttons, in the order of the row.
enum class WBButton { Pre, Next, Fresh, Go, Stop, Cam };
inline constexpr int kWBButtonCount = 6;

enum class WBLook { Normal, Hover, Pressed, Disabled };

// Bitmap name of a look: the base name ("WBPre"), then "M" for hover, "D"
// for pressed, "N" for disabled.
std::string WBBitmapName(WBButton button, WBLook look);
const char* WBBaseName(WBButton button);
const char* WBTooltip(WBButton button);

class ToolbarButtons {
public:
    static constexpr unsigned kLeftButton = 1;

    WBLook look(WBButton b) const { return looks_.at(Index(b)); }
    bool enabled(WBButton b) const { return enabled_.at(Index(b)); }
    std::string bitmap(WBButton b) const { return WBBitmapName(b, look(b)); }

    // Every button to its normal look (enabled or not).
    void LoadPic() { looks_.fill(WBLook::Normal); }

    // Mouse events reach only enabled buttons; disabled ones ignore them.
    void Move(WBButton b);
    void Press(WBButton b, unsigned mouseButton);
    // A left release shows the normal look and gives the button whose event
    // is to be raised; other releases give nothing.
    std::optional<WBButton> Release(WBButton b, unsigned mouseButton);
    // The periodic check: an enabled button the pointer is not over goes
    // back to normal; disabled buttons and the one under the pointer keep
    // their look.
    void Tick(WBButton b, bool pointerOver);
    // Disabling shows the grey look; enabling loads nothing.
    void SetEnabled(WBButton b, bool enable);

    static int Index(WBButton b) { return static_cast<int>(b); }

private:
    std::array<WBLook, kWBButtonCount> looks_{};
    std::array<bool, kWBButtonCount> enabled_{true, true, true, true, true, true};
};

}  // namespace kw52
