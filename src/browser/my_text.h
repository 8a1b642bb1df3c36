// The address box: a borderless single-line text box inside a black
// rounded frame. The host sets the frame's width (FrameWidth) and height
// (FrameHeight), reads and writes the text, and hears every key release.
// Sizes are in twips; the control's own extent (its size request) is set by
// the host and never changed here.
#pragma once

#include <cstdint>
#include <string>

#include <gtkmm/entry.h>
#include <gtkmm/fixed.h>
#include <sigc++/sigc++.h>

#include "browser/my_text_layout.h"

namespace kw52 {

class MyText : public Gtk::Fixed {
public:
    MyText();

    // Width of the frame in twips; writing lays the box out (below 30 gives 30).
    int FrameWidth() const { return layout_.FrameWidth(); }
    void FrameWidth(int twips);
    // Height of the frame in twips; takes effect at the next FrameWidth write.
    int FrameHeight() const { return layout_.frame.height; }
    void FrameHeight(int twips) { layout_.SetFrameHeight(twips); }

    std::string Text() const;
    void Text(const std::string& text);

    // Every key released in the text box: its key code (13 for Enter) and
    // shift state (1 Shift, 2 Ctrl, 4 Alt), passed by reference.
    sigc::signal<void(int16_t& KeyCode, int16_t& Shift)> KeyUp;

    // The text box itself (focus, selection) and the current geometry.
    Gtk::Entry& TextBox() { return entry_; }
    const MyTextLayout& Layout() const { return layout_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    void Apply();

    MyTextLayout layout_;
    Gtk::Entry entry_;
};

}  // namespace kw52
