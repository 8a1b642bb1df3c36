/*
 * Builds the launcher's strip of image buttons on a fixed layout and keeps each image in step with
 * StripLooks, which picks every button's bitmap. Moves, presses and releases are forwarded to
 * StripLooks, after which the affected bitmap is applied again. A release that StripLooks reports
 * as raising a button refreshes all of them and emits that button's signal. A 100 ms tick reports
 * each button the pointer is not over, so a button the pointer has left without a further move
 * still goes back.
 */
#include "shell/launcher_strip.h"

#include "platform/pointer_position.h"
#include "platform/resources.h"
#include "platform/units.h"

namespace kw52 {

LauncherStrip::LauncherStrip() {
    override_background_color(Gdk::RGBA("white"));
    set_size_request(TwipsToPx(kDesignWidth), TwipsToPx(kHeight));
    add(fixed_);

    // Every image takes the size of its normal bitmap, then they are laid
    // out left to right with a 75-twip gap.
    looks_.LoadPic();
    ApplyAll();
    int left = 0;
    for (int i = 0; i < StripLooks::kButtons; ++i) {
        auto& box = boxes_[i];
        box.set_visible_window(false);
        box.set_above_child(true);
        box.add(images_[i]);
        box.set_tooltip_text(StripLooks::kTooltips[i]);
        box.add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        lefts_[i] = left;
        fixed_.put(box, TwipsToPx(left), TwipsToPx(kImageTop));
        const auto pixbuf = images_[i].get_pixbuf();
        // Positions are fixed from the bitmaps shown at construction; a button without a pixbuf
        // adds no width, only the gap.
        const int widthTwips = PxToTwips(pixbuf ? pixbuf->get_width() : 0);
        left += widthTwips + kImageGap;

        box.signal_motion_notify_event().connect([this, i](GdkEventMotion*) {
            looks_.Move(i);
            Apply(i);
            return true;
        });
        box.signal_button_press_event().connect([this, i](GdkEventButton* event) {
            // Only single presses reach StripLooks; the double and triple press events GTK also
            // sends are swallowed.
            if (event->type != GDK_BUTTON_PRESS) return true;
            looks_.Press(i, event->button);
            Apply(i);
            return true;
        });
        // The press holds an implicit grab, so the release arrives here even
        // when the pointer has left the button meanwhile.
        box.signal_button_release_event().connect([this, i](GdkEventButton* event) {
            const auto raised = looks_.Release(i, event->button);
            if (!raised) return true;
            ApplyAll();
            // Indices 0 to 3 map to the four signals in order; any other value emits nothing.
            switch (*raised) {
                case 0: signalBrowser.emit(); break;
                case 1: signalQuickSnapshot.emit(); break;
                case 2: signalUpdate.emit(); break;
                case 3: signalMemberCentre.emit(); break;
            }
            return true;
        });
    }
    show_all_children();
    timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &LauncherStrip::OnTick), 100);
}

LauncherStrip::~LauncherStrip() { timer_.disconnect(); }

void LauncherStrip::LoadPic() {
    looks_.LoadPic();
    ApplyAll();
}

// The bitmap is decoded anew on every change, as the images are swapped.
void LauncherStrip::Apply(int index) {
    bitmapNames_[index] = looks_.bitmap(index);
    images_[index].set(LoadBitmap(bitmapNames_[index]));
}

void LauncherStrip::ApplyAll() {
    for (int i = 0; i < StripLooks::kButtons; ++i) Apply(i);
}

bool LauncherStrip::OnTick() {
    double xTwips = 0, yTwips = 0;
    // When the pointer position can't be read, nothing changes and the timer keeps running.
    if (!PointerInWidgetTwips(*this, xTwips, yTwips)) return true;
    for (int i = 0; i < StripLooks::kButtons; ++i) {
        const auto pixbuf = images_[i].get_pixbuf();
        const double w = PxToTwips(pixbuf ? pixbuf->get_width() : 0);
        const double h = PxToTwips(pixbuf ? pixbuf->get_height() : 0);
        const bool over = PointOverRect(xTwips, yTwips, lefts_[i], kImageTop, w, h);
        // Buttons under the pointer are left to the motion handler; only the others get a tick.
        if (!over) {
            looks_.Tick(i, false);
            Apply(i);
        }
    }
    return true;
}

}  // namespace kw52
