/*
 * Computes the address box's geometry in twips by centring the text box inside the frame, or
 * growing the frame when it is too short. It also translates GDK key values and modifier masks
 * into the numeric key codes and shift bits that the box's KeyUp signal reports.
 */
#include "browser/my_text_layout.h"

#include <cmath>
#include <cstdint>

namespace kw52 {

int TextBoxInset(int frameHeight, int textBoxHeight) {
    // Half-way values go to the even neighbour (banker's rounding), and the
    // result is held in 16 bits.
    const double half = (static_cast<double>(frameHeight) - textBoxHeight) / 2.0;
    // With frame height 375 and text box 240, half is 67.5, which rounds to 68.
    return static_cast<int16_t>(std::nearbyint(half));
}

void MyTextLayout::SetFrameWidth(int twips) {
    // Widths below kMinWidth are raised to it before the text box is arranged.
    frame.width = twips < kMinWidth ? kMinWidth : twips;
    ArrangeTextBox();
}

void MyTextLayout::ArrangeTextBox() {
    const int inset = TextBoxInset(frame.height, textBox.height);
    // Here the frame is pinned at the origin and the text box sits the same inset from every side.
    if (inset > 0) {
        frame.left = 0;
        frame.top = 0;
        textBox.width = frame.width - 2 * inset;
        textBox.left = inset + frame.left;
        textBox.top = inset + frame.top;
    } else {
        // A frame no taller than the text box is grown to the text box's height plus 30, and its
        // left and top are left as they were. The next arrangement then sees an inset of 15.
        frame.height = textBox.height + 30;
        textBox.width = frame.width - 30;
    }
}

}  // namespace kw52

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

namespace kw52 {

int KeyCodeOf(unsigned keyval) {
    // Lower-case letters report their upper-case code, so 'c' gives 'A' + 2 = 67.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + static_cast<int>(keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval);
    // Keypad digits map to 96 through 105, and F1 to F12 map to 112 through 123.
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 96 + static_cast<int>(keyval - GDK_KEY_KP_0);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 112 + static_cast<int>(keyval - GDK_KEY_F1);
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: return 13;
        case GDK_KEY_BackSpace: return 8;
        case GDK_KEY_Tab: return 9;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R: return 16;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R: return 17;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R: return 18;
        case GDK_KEY_Escape: return 27;
        case GDK_KEY_space: return 32;
        case GDK_KEY_Page_Up: return 33;
        case GDK_KEY_Page_Down: return 34;
        case GDK_KEY_End: return 35;
        case GDK_KEY_Home: return 36;
        case GDK_KEY_Left: return 37;
        case GDK_KEY_Up: return 38;
        case GDK_KEY_Right: return 39;
        case GDK_KEY_Down: return 40;
        case GDK_KEY_Insert: return 45;
        case GDK_KEY_Delete: return 46;
    }
    // Keys not listed report 0.
    return 0;
}

// The bits combine: Ctrl+Shift gives 3. GDK_MOD1_MASK supplies the Alt bit.
int ShiftStateOf(unsigned modifierState) {
    int shift = 0;
    if (modifierState & GDK_SHIFT_MASK) shift |= 1;
    if (modifierState & GDK_CONTROL_MASK) shift |= 2;
    if (modifierState & GDK_MOD1_MASK) shift |= 4;
    return shift;
}

}  // namespace kw52
