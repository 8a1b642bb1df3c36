/*
 * Swaps a picture between its normal and hover bitmaps on each pointer move. While the pointer is
 * inside, it grabs the pointer so the move that leaves is still delivered; the first move outside
 * restores the normal bitmap and releases the grab.
 */
#include "shell/hover_picture.h"

#include <gdkmm/display.h>
#include <gdkmm/seat.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>

#include "platform/resources.h"
#include "platform/units.h"

namespace kw52 {

bool HoverInside(double x, double y, double width, double height) {
    return 0 <= x && x <= width && 0 <= y && y <= height;
}

std::string HoverPicture(Gtk::EventBox& box, Gtk::Image& image, unsigned /*buttonState*/, double x, double y,
                         const std::string& normalBitmap, const std::string& hoverBitmap) {
    const auto current = image.get_pixbuf();
    // The inside test uses the size of the bitmap shown before this call; with no pixbuf both
    // sizes are 0, so only the point 0,0 counts as inside.
    const double width = PxToTwips(current ? current->get_width() : 0);
    const double height = PxToTwips(current ? current->get_height() : 0);
    auto window = box.get_window();
    auto seat = box.get_display()->get_default_seat();
    if (HoverInside(x, y, width, height)) {
        image.set(LoadBitmap(hoverBitmap));
        if (window && seat) seat->grab(window, Gdk::SEAT_CAPABILITY_ALL_POINTING, false);
        return hoverBitmap;
    }
    image.set(LoadBitmap(normalBitmap));
    // The ungrab runs on every move outside, whether or not a grab is held.
    if (seat) seat->ungrab();
    return normalBitmap;
}

}  // namespace kw52
