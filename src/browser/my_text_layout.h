// Geometry of the address box without any widgets: the rounded frame and
// the text box inside it, in twips.
#pragma once

#include "browser/twip_rect.h"

namespace kw52 {

struct MyTextLayout {
    static constexpr int kMinWidth = 30;
    static constexpr int kTextBoxHeight = 240;

    // At design: frame 360,120 7095 x 495; text box 480,240 6615 x 255, whose
    // height creation sets to 240.
    TwipRect frame{360, 120, 7095, 495};
    TwipRect textBox{480, 240, 6615, kTextBoxHeight};

    int FrameWidth() const { return frame.width; }
    // Frame width = max(V, 30), then ArrangeTextBox.
    void SetFrameWidth(int twips);
    // Frame height only; nothing moves until the next SetFrameWidth.
    void SetFrameHeight(int twips) { frame.height = twips; }
    // Puts the text box inside the frame with an equal margin, or, when the
    // frame is too low for one, makes the frame 30 higher than the text box.
    void ArrangeTextBox();
};

// (frameHeight - textBoxHeight) / 2 rounded to the nearest whole number,
// ties to the even one: 241 - 240 gives 0, 242 - 240 gives 1.
int TextBoxInset(int frameHeight, int textBoxHeight);

}  // namespace kw52

namespace kw52 {

// The key code that a key release reports: 13 for Enter, the capital
// letter for a letter key, the digit for a digit key, the usual codes for
// the editing and arrow keys; 0 for keys without one. `keyval` is the
// GDK key value.
int KeyCodeOf(unsigned keyval);
// Shift state from GDK modifier bits: 1 Shift, 2 Ctrl, 4 Alt.
int ShiftStateOf(unsigned modifierState);

}  // namespace kw52
