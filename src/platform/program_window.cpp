#include "platform/program_window.h"

#include <gtkmm/fixed.h>

#include "platform/resources.h"
#include "platform/units.h"
#include "platform/window_group.h"
#include "platform/window_style.h"

namespace kw52 {

ProgramWindow::ProgramWindow() : life_([this] { delete this; }) {
    GiveOwnWindowGroup(*this);
    // Connected first: the window is off the screen before the window's own
    // closing handlers stop its work.
    life_.signalClosing.connect([this] { hide(); });
}

ProgramWindow::~ProgramWindow() { signalDestroyed.emit(); }

void ProgramWindow::OpenFixedSize(const FixedLook& look, Gtk::Fixed& layout) {
    set_name(look.name);
    set_title(look.title);
    set_resizable(false);
    // An ordinary top-level window: as a dialog with no parent, the window
    // manager would keep it above every other window of the program, the
    // browser windows it opens included.
    if (auto icon = LoadProgramIcon()) set_icon(icon);
    AddScreenStyleOnce(look.style);
    layout.set_size_request(TwipsToPx(look.clientWidthTwips), TwipsToPx(look.clientHeightTwips));
    add(layout);
    PlaceOn(layout);
    KeepFixedBorder();
    set_position(Gtk::WIN_POS_CENTER);
}

void ProgramWindow::Place(Gtk::Widget& widget, int left, int top, int width, int height) {
    widget.set_size_request(TwipsToPx(width), TwipsToPx(height));
    Place(widget, left, top);
}

void ProgramWindow::Place(Gtk::Widget& widget, int left, int top) {
    placeLayout_->put(widget, TwipsToPx(left), TwipsToPx(top));
}

void ProgramWindow::KeepFixedBorder() {
    // After GTK's own handler: the window then has its GDK window.
    signal_realize().connect([this] { SetFixedBorder(*this); });
}

bool ProgramWindow::on_delete_event(GdkEventAny*) {
    life_.Close();
    return true;  // the life destroys the window, not GTK
}

}  // namespace kw52
