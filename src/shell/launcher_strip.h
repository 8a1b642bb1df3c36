// The launcher's button strip: four image buttons side by side on white,
// each with a normal, hover and pressed bitmap, raising one signal per button.
#pragma once

#include <array>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/image.h>
#include <sigc++/sigc++.h>

#include "shell/launcher_strip_logic.h"

namespace kw52 {

class LauncherStrip : public Gtk::EventBox {
public:
    // Geometry in twips.
    static constexpr int kDesignWidth = 3975;
    static constexpr int kHeight = 705;
    static constexpr int kImageTop = 75;
    static constexpr int kImageGap = 75;

    LauncherStrip();
    ~LauncherStrip() override;

    // All four buttons back to their normal bitmaps.
    void LoadPic();

    sigc::signal<void()> signalBrowser, signalQuickSnapshot, signalUpdate, signalMemberCentre;

    // What a button shows now: its current bitmap name, and its widget.
    std::string CurrentBitmap(int index) const { return bitmapNames_.at(index); }
    Gtk::Image& ImageWidget(int index) { return images_.at(index); }
    Gtk::EventBox& ButtonWidget(int index) { return boxes_.at(index); }
    // Left edge of a button in twips, as laid out.
    int ButtonLeftTwips(int index) const { return lefts_.at(index); }

private:
    void Apply(int index);
    void ApplyAll();
    bool OnTick();

    StripLooks looks_;
    Gtk::Fixed fixed_;
    std::array<Gtk::EventBox, StripLooks::kButtons> boxes_;
    std::array<Gtk::Image, StripLooks::kButtons> images_;
    std::array<std::string, StripLooks::kButtons> bitmapNames_;
    std::array<int, StripLooks::kButtons> lefts_{};
    sigc::connection timer_;
};

}  // namespace kw52
