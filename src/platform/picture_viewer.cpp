/*
 * Converts between Picture and GdkPixbuf and shows a picture in a borderless full-screen window.
 * PreviewWindow keeps the picture and maps its rows onto a vertical adjustment counted in picture
 * rows. On each draw it wraps only the visible rows in a cairo surface over the picture's own
 * memory, scaled down to the window's width. The wheel, the keys and the scrollbar all move the
 * adjustment, whose value changes queue a redraw, and each new size reconfigures it.
 */
#include "platform/picture_viewer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrollbar.h>

#include "platform/program_window.h"

namespace kw52 {

Glib::RefPtr<Gdk::Pixbuf> PictureToPixbuf(const Picture& picture) {
    // A zero size is raised to 1x1; the pixel loop then writes nothing, and that one pixel keeps
    // whatever it was allocated with.
    auto pixbuf =
        Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, std::max(picture.width(), 1), std::max(picture.height(), 1));
    guint8* pixels = pixbuf->get_pixels();
    const int stride = pixbuf->get_rowstride();
    for (int y = 0; y < picture.height(); ++y) {
        const uint32_t* in = picture.row(y);
        guint8* out = pixels + y * stride;
        for (int x = 0; x < picture.width(); ++x) {
            // The pixbuf has three bytes per pixel and no alpha, so alpha is dropped.
            out[x * 3] = Red(in[x]);
            out[x * 3 + 1] = Green(in[x]);
            out[x * 3 + 2] = Blue(in[x]);
        }
    }
    return pixbuf;
}

std::optional<Picture> LoadPictureFile(const std::string& path) {
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    try {
        // A missing file or an unknown format throws Glib::Error, which gives nullopt.
        pixbuf = Gdk::Pixbuf::create_from_file(path);
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
    Picture picture(pixbuf->get_width(), pixbuf->get_height());
    // With four channels the alpha byte is skipped. Rows are reached through the rowstride, which
    // can be larger than width times channels.
    const int channels = pixbuf->get_n_channels();
    const int stride = pixbuf->get_rowstride();
    const guint8* pixels = pixbuf->get_pixels();
    for (int y = 0; y < picture.height(); ++y) {
        const guint8* in = pixels + static_cast<std::size_t>(y) * stride;
        uint32_t* out = picture.row(y);
        for (int x = 0; x < picture.width(); ++x)
            out[x] = Rgb(in[x * channels], in[x * channels + 1], in[x * channels + 2]);
    }
    return picture;
}

namespace {

// Draws only the rows on screen, straight from the picture's memory, so
// pictures far taller than a window system surface can be shown.
class PreviewWindow : public ProgramWindow {
public:
    // Lays out the drawing area and the scrollbar side by side, connects their events, sizes the
    // window to the primary monitor and shows it at once. The adjustment spans 0..1 until the
    // first size allocation configures it.
    explicit PreviewWindow(Picture picture) : picture_(std::move(picture)), box_(Gtk::ORIENTATION_HORIZONTAL) {
        set_title("预览");
        set_decorated(false);
        area_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
        area_.set_hexpand(true);
        area_.set_vexpand(true);
        area_.signal_draw().connect(sigc::mem_fun(*this, &PreviewWindow::Draw));
        area_.signal_size_allocate().connect([this](Gtk::Allocation&) { UpdateAdjustment(); });
        area_.signal_button_press_event().connect([this](GdkEventButton*) {
            Close();
            return true;
        });
        area_.signal_scroll_event().connect(sigc::mem_fun(*this, &PreviewWindow::Scroll));
        adjustment_ = Gtk::Adjustment::create(0, 0, 1);
        adjustment_->signal_value_changed().connect([this] { area_.queue_draw(); });
        scrollbar_ = Gtk::make_managed<Gtk::Scrollbar>(adjustment_, Gtk::ORIENTATION_VERTICAL);
        box_.pack_start(area_, true, true);
        box_.pack_start(*scrollbar_, false, false);
        add(box_);
        // Connected before the default handler (false), so these keys are handled ahead of the
        // window's own key bindings.
        signal_key_press_event().connect(sigc::mem_fun(*this, &PreviewWindow::Key), false);
        // Covers the screen by itself too: without a window manager a
        // full-screen request does nothing.
        if (auto screen = Gdk::Screen::get_default()) {
            Gdk::Rectangle monitor;
            screen->get_monitor_geometry(screen->get_primary_monitor(), monitor);
            set_default_size(monitor.get_width(), monitor.get_height());
            move(monitor.get_x(), monitor.get_y());
        }
        show_all();
        fullscreen();
        present();
    }

private:
    // Never enlarges: a picture 4000 px wide in an area 1000 px wide gives 0.25, and one 500 px
    // wide gives 1.
    double Scale() const {
        const int w = std::max(area_.get_allocated_width(), 1);
        return std::min(1.0, double(w) / std::max(picture_.width(), 1));
    }
    void UpdateAdjustment() {
        // Adjustment units are picture rows, so an area 800 px high at scale 0.25 shows 3200 rows.
        // The value is clamped so the last page stays full; a step is a tenth of a page and a page
        // increment is nine tenths.
        const double shown = area_.get_allocated_height() / Scale();
        adjustment_->configure(std::min(adjustment_->get_value(), std::max(0.0, picture_.height() - shown)), 0,
                               picture_.height(), shown * 0.1, shown * 0.9, shown);
    }
    bool Draw(const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgb(0, 0, 0);
        cr->paint();
        const double scale = Scale();
        // The view starts on a whole row, and one row more than fits is drawn so that a partly
        // visible bottom row is covered.
        const int top = static_cast<int>(adjustment_->get_value());
        const int rows =
            std::min(picture_.height() - top, static_cast<int>(std::ceil(area_.get_allocated_height() / scale)) + 1);
        if (rows <= 0) return true;
        // RGB24 ignores the alpha byte. The surface uses the picture's memory without copying, so
        // only the drawn rows need to fit in one surface.
        auto surface = Cairo::ImageSurface::create(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture_.row(top))), Cairo::FORMAT_RGB24,
            picture_.width(), rows, static_cast<int>(picture_.stride()));
        // Centres a picture narrower than the area; a scaled-down picture fills the width.
        const double left = std::max(0.0, (area_.get_allocated_width() - picture_.width() * scale) / 2);
        cr->translate(left, 0);
        cr->scale(scale, scale);
        cr->set_source(surface, 0, 0);
        cr->paint();
        return true;
    }
    bool Scroll(GdkEventScroll* event) {
        double dy = 0;
        if (event->direction == GDK_SCROLL_UP)
            dy = -1;
        else if (event->direction == GDK_SCROLL_DOWN)
            dy = 1;
        else if (event->direction == GDK_SCROLL_SMOOTH)
            dy = event->delta_y;
        // A wheel click moves one step and smooth scrolling moves delta_y steps; the adjustment
        // keeps the value inside its bounds.
        adjustment_->set_value(adjustment_->get_value() + dy * adjustment_->get_step_increment());
        return true;
    }
    bool Key(GdkEventKey* event) {
        const double page = adjustment_->get_page_increment(), step = adjustment_->get_step_increment();
        switch (event->keyval) {
            case GDK_KEY_Escape: Close(); return true;
            case GDK_KEY_Down: adjustment_->set_value(adjustment_->get_value() + step); return true;
            case GDK_KEY_Up: adjustment_->set_value(adjustment_->get_value() - step); return true;
            case GDK_KEY_Page_Down:
            case GDK_KEY_space: adjustment_->set_value(adjustment_->get_value() + page); return true;
            case GDK_KEY_Page_Up: adjustment_->set_value(adjustment_->get_value() - page); return true;
            case GDK_KEY_Home: adjustment_->set_value(0); return true;
            // The adjustment clamps this to upper minus the page size, which shows the last page.
            case GDK_KEY_End: adjustment_->set_value(adjustment_->get_upper()); return true;
            default: return false;
        }
    }

    Picture picture_;
    Gtk::Box box_;
    Gtk::DrawingArea area_;
    Glib::RefPtr<Gtk::Adjustment> adjustment_;
    Gtk::Scrollbar* scrollbar_ = nullptr;
};

}  // namespace

bool ShowPictureFullScreen(const std::string& path) {
    auto picture = LoadPictureFile(path);
    if (!picture) return false;
    new PreviewWindow(std::move(*picture));  // destroyed by its window life once closed
    return true;
}

}  // namespace kw52
