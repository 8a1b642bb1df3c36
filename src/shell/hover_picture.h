// A picture that lights up under the pointer: called on every pointer move
// over it, it shows the hover bitmap while the pointer is inside and holds
// the pointer so that it hears the move that leaves; the first move outside
// shows the normal bitmap again and lets the pointer go.
#pragma once

#include <string>

namespace Gtk {
class EventBox;
class Image;
}  // namespace Gtk

namespace kw52 {

// Inside test in twips, both bounds inclusive: 0 <= x <= width, 0 <= y <= height.
bool HoverInside(double x, double y, double width, double height);

// `box` holds `image` and sizes itself to it; x and y are the pointer's
// position in the box in twips. The bitmaps are loaded anew on every call;
// the box's current size is that of the bitmap it shows now. Returns the
// name of the bitmap it put in.
std::string HoverPicture(Gtk::EventBox& box, Gtk::Image& image, unsigned buttonState, double x, double y,
                         const std::string& normalBitmap, const std::string& hoverBitmap);

}  // namespace kw52
