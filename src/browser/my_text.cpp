#include "browser/my_text.h"

#include <algorithm>

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "platform/units.h"

namespace kw52 {

namespace {
// A plain text line: no border, no frame of its own, no padding, so the
// rounded frame drawn around it is the only edge the user sees.
const char* kTextBoxCss =
    "entry { border: none; box-shadow: none; background: #ffffff; min-height: 0;"
    " padding: 0 2px; margin: 0; font-size: 9pt; outline-width: 0; }";
}  // namespace

MyText::MyText() {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(kTextBoxCss);
    entry_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    entry_.set_has_frame(false);
    entry_.set_width_chars(1);
    // Creation: the text box is 240 high; the design places it at 480, 240.
    put(entry_, TwipsToPx(layout_.textBox.left), TwipsToPx(layout_.textBox.top));
    Apply();
    entry_.signal_key_release_event().connect(
        [this](GdkEventKey* event) {
            int16_t keyCode = static_cast<int16_t>(KeyCodeOf(event->keyval));
            int16_t shift = static_cast<int16_t>(ShiftStateOf(event->state));
            KeyUp.emit(keyCode, shift);
            return false;
        },
        false);
}

void MyText::FrameWidth(int twips) {
    layout_.SetFrameWidth(twips);
    Apply();
}

std::string MyText::Text() const { return entry_.get_text(); }
void MyText::Text(const std::string& text) { entry_.set_text(text); }

void MyText::Apply() {
    const auto& box = layout_.textBox;
    entry_.set_size_request(std::max(1, TwipsToPx(box.width)), TwipsToPx(box.height));
    move(entry_, TwipsToPx(box.left), TwipsToPx(box.top));
    queue_draw();
}

bool MyText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const auto allocation = get_allocation();
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(0, 0, allocation.get_width(), allocation.get_height());
    cr->fill();

    // The frame: a black rounded rectangle, one pixel wide, nothing inside.
    const auto& f = layout_.frame;
    const double x = TwipsToPx(f.left) + 0.5, y = TwipsToPx(f.top) + 0.5;
    const double w = TwipsToPx(f.width) - 1.0, h = TwipsToPx(f.height) - 1.0;
    if (w > 0 && h > 0) {
        const double r = std::min(w, h) / 4.0;
        cr->begin_new_sub_path();
        cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
        cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
        cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
        cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        cr->set_source_rgb(0, 0, 0);
        cr->set_line_width(1);
        cr->stroke();
    }
    return Gtk::Fixed::on_draw(cr);
}

}  // namespace kw52
