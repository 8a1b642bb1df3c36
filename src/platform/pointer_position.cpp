/*
 * Hit-tests points against rectangles and reads the pointer's position relative to a widget,
 * converting pixels to twips through PxToTwips.
 */
#include "platform/pointer_position.h"

#include <gdkmm/display.h>
#include <gdkmm/seat.h>
#include <gtkmm/widget.h>

#include "platform/units.h"

namespace kw52 {

bool PointOverRect(double x, double y, double left, double top, double width, double height) {
    return left <= x && x <= left + width && top <= y && y <= top + height;
}

bool PointerInWidgetTwips(Gtk::Widget& widget, double& x, double& y) {
    auto window = widget.get_window();
    // A widget without a GDK window, or one that is not mapped, has no usable origin.
    if (!window || !widget.get_mapped()) return false;
    auto pointer = widget.get_display()->get_default_seat()->get_pointer();
    if (!pointer) return false;
    int rootX = 0, rootY = 0, originX = 0, originY = 0;
    Glib::RefPtr<Gdk::Screen> screen;
    pointer->get_position(screen, rootX, rootY);
    // The origin is the GDK window's top-left corner in root coordinates; subtracting it from the
    // pointer's root position gives pixels relative to the window.
    window->get_origin(originX, originY);
    // A widget without a window of its own draws on its parent's, from its
    // allocation onwards.
    if (!widget.get_has_window()) {
        const auto allocation = widget.get_allocation();
        originX += allocation.get_x();
        originY += allocation.get_y();
    }
    x = PxToTwips(rootX - originX);
    y = PxToTwips(rootY - originY);
    return true;
}

}  // namespace kw52
