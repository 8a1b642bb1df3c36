#include "browser/status_bar.h"

#include <algorithm>

#include "platform/units.h"

namespace kw52 {

namespace {

// A part: a sunken frame holding one line of text, cut off with "…" when
// the part is too narrow for it.
void SetUpPart(Gtk::Frame& frame, Gtk::Label& label) {
    label.set_xalign(0);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    label.set_single_line_mode(true);
    label.set_margin_start(3);
    label.set_margin_end(3);
    frame.set_shadow_type(Gtk::SHADOW_IN);
    frame.add(label);
}

}  // namespace

StatusBar::StatusBar(int firstPartRightPx, const std::string& text) : firstPartRight_(firstPartRightPx) {
    for (int i = 0; i < 2; ++i) {
        SetUpPart(frames_[i], labels_[i]);
        put(frames_[i], 0, 0);
    }
    labels_[0].set_text(text);
}

int StatusBar::PartWidthFor(const std::string& text) {
    // Measured on a part made like the bar's, in the font the bar will have
    // (the screen's, CJK fallback fonts included): an ellipsizing label asks
    // for its whole text as its natural width.
    Gtk::Frame frame;
    Gtk::Label label(text);
    SetUpPart(frame, label);
    frame.show_all();  // a hidden widget asks for no room
    int minimum = 0, natural = 0;
    frame.get_preferred_width(minimum, natural);
    return natural;
}

StatusBar::~StatusBar() = default;

void StatusBar::SetText(int part, const std::string& text) {
    if (part == 0 || part == 1) labels_[part].set_text(text);
}

std::string StatusBar::Text(int part) const {
    if (part == 0 || part == 1) return labels_[part].get_text();
    return {};
}

bool StatusBar::PartVisible(int part) const {
    if (part != 0 && part != 1) return false;
    const auto& frame = frames_[part];
    return frame.get_child_visible() && frame.get_allocated_width() > 1;
}

// The bar never asks for the width of its parts: a window narrower than
// part 0's edge shows part 0 cut off rather than growing.
void StatusBar::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = 1;
    natural = std::max(1, firstPartRight_);
}

void StatusBar::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = TwipsToPx(kHeightTwips);
}

void StatusBar::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    // Part 0 from the left edge to its fixed right edge, part 1 from there
    // to the bar's right end.
    const int width = allocation.get_width();
    const int height = allocation.get_height();
    const int edge = std::max(0, firstPartRight_);
    const int spans[2][2] = {{0, std::min(width, edge)}, {edge, width - edge}};
    for (int i = 0; i < 2; ++i) {
        auto& frame = frames_[i];
        int minW = 0, natW = 0, minH = 0, natH = 0;
        frame.get_preferred_width(minW, natW);
        frame.get_preferred_height(minH, natH);
        const int w = spans[i][1];
        frame.set_child_visible(w > 0);
        // A hidden part still gets its minimum size, which GTK asks of every child.
        Gtk::Allocation part(allocation.get_x() + spans[i][0], allocation.get_y(), std::max(w, minW),
                             std::max(height, minH));
        frame.size_allocate(part);
    }
}

bool CreateStatusBar(Gtk::Box& parent, int controlId, StatusBarHandle& handle, const std::string& text,
                     int firstPartRightPx) {
    auto* bar = Gtk::manage(new StatusBar(firstPartRightPx, text));
    bar->set_name("status-" + std::to_string(controlId));
    parent.pack_end(*bar, Gtk::PACK_SHRINK);
    bar->show_all();
    handle = bar;
    return true;
}

void SizeStatusBar(StatusBarHandle handle) {
    if (handle) handle->queue_resize();
}

void SetStatusText(StatusBarHandle handle, int part, const std::string& text) {
    if (handle) handle->SetText(part, text);
}

}  // namespace kw52
