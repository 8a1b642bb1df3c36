#include "browser/status_bar.h"

#include <algorithm>

#include "platform/units.h"

namespace kw52 {

StatusBar::StatusBar(int firstPartRightPx, const std::string& text) : firstPartRight_(firstPartRightPx) {
    for (int i = 0; i < 2; ++i) {
        labels_[i].set_xalign(0);
        labels_[i].set_ellipsize(Pango::ELLIPSIZE_END);
        labels_[i].set_single_line_mode(true);
        labels_[i].set_margin_start(3);
        frames_[i].set_shadow_type(Gtk::SHADOW_IN);
        frames_[i].add(labels_[i]);
        put(frames_[i], 0, 0);
    }
    labels_[0].set_text(text);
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
