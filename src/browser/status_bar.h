// The browser window's two-part status bar along its bottom edge: part 0
// (left) the browser's status texts, part 1 (the rest) a hint. Part 0's
// right edge is set once, at creation; later resizes change the bar's width
// only, so part 1 grows and shrinks with the window, and a window narrower
// than part 0's edge shows part 0 alone.
#pragma once

#include <array>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/fixed.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>

namespace kw52 {

class StatusBar : public Gtk::Fixed {
public:
    static constexpr int kHeightTwips = 300;  // 20 px

    StatusBar(int firstPartRightPx, const std::string& text);
    ~StatusBar() override;

    // The text of part 0 or 1; other indexes are ignored.
    void SetText(int part, const std::string& text);
    std::string Text(int part) const;
    int FirstPartRight() const { return firstPartRight_; }
    // The width, in pixels, a part needs to show `text` whole.
    static int PartWidthFor(const std::string& text);
    // The text of part 0 or 1 as laid out (whether it is cut off).
    const Gtk::Label& PartLabel(int part) const { return labels_.at(part); }
    // Whether part `part` is on view at the bar's present width.
    bool PartVisible(int part) const;
    // The sunken frame of part 0 or 1 (where it lies).
    Gtk::Frame& PartWidget(int part) { return frames_.at(part); }

protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    int firstPartRight_;
    std::array<Gtk::Frame, 2> frames_;
    std::array<Gtk::Label, 2> labels_;
};

// The status window's handle: the bar, or nullptr when there is none.
using StatusBarHandle = StatusBar*;

// Creates the bar with its two parts (part 0 ending at `firstPartRightPx`
// pixels, part 1 reaching the right end) as the last child along the
// bottom of `parent`, shows it, stores it in `handle` and returns true.
// `controlId` names it (the widget's name "status-<id>").
bool CreateStatusBar(Gtk::Box& parent, int controlId, StatusBarHandle& handle, const std::string& text,
                     int firstPartRightPx);
// Re-fits the bar to its parent's width; nothing when the handle is null.
void SizeStatusBar(StatusBarHandle handle);
// Sets the text of one part; nothing when the handle is null.
void SetStatusText(StatusBarHandle handle, int part, const std::string& text);

}  // namespace kw52
