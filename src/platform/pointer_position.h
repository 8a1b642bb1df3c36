// Where the pointer is, for image buttons that restore their looks on a
// periodic check: the pointer's place in a widget's client coordinates, in
// twips, and the inclusive hit test that the checks use.
#pragma once

namespace Gtk {
class Widget;
}

namespace kw52 {

// Inclusive bounds test in twips: left <= x <= left + width and
// top <= y <= top + height.
bool PointOverRect(double x, double y, double left, double top, double width, double height);

// The pointer's screen position turned into `widget`'s coordinates (its
// allocation's top-left corner is 0, 0) and multiplied by 15. False, with
// x and y untouched, while the widget is not mapped or there is no pointer.
bool PointerInWidgetTwips(Gtk::Widget& widget, double& x, double& y);

}  // namespace kw52
