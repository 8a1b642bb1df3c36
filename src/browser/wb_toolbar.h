// The browser toolbar: six image buttons (back, forward, refresh, go, stop,
// capture), the address box, the capture resolution combo and the two
// capture options on white. It browses and captures nothing itself: it
// raises events for the user's actions, exposes the address, the
// resolution text and the options, and lets its host enable the buttons.
//
// Sizing by the host: give it its height (ToolbarMetrics::kHostHeight,
// 495 twips = 33 px) and its width; then write TWidth with the client width
// in twips, which sizes the address box so that the row fits. Its minimum
// width is small, so a narrow window clips the row on the right instead of
// growing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/layout.h>
#include <gtkmm/window.h>
#include <sigc++/sigc++.h>

#include "browser/my_text.h"
#include "browser/toolbar_buttons.h"
#include "browser/toolbar_layout.h"
#include "platform/result.h"

namespace kw52 {

class WBToolBar : public Gtk::EventBox {
public:
    WBToolBar();
    ~WBToolBar() override;

    // Events, none with parameters.
    sigc::signal<void()> WBEStop;   // release of a left press on stop
    sigc::signal<void()> WBEFresh;  // ... on refresh
    sigc::signal<void()> WBEGo;     // ... on go, or Enter released in the address box
    sigc::signal<void()> WBEPre;    // ... on back
    sigc::signal<void()> WBENext;   // ... on forward
    sigc::signal<void()> WBECam;    // ... on capture, or Alt+C while capture is enabled
    sigc::signal<void()> WBEFBL;    // an entry of the resolution list picked

    // Options: 0 clear, 1 ticked.
    int16_t Check() const;        // "保留网页滚动条"
    int16_t ChkWBHeight() const;  // "拉高截图底部"
    // The resolution combo's current text; "分辨率" until the user picks or
    // types a resolution.
    std::string WBFBLValue() const;
    // The address box's text.
    std::string Url() const;
    void Url(const std::string& text);
    // The width, in twips, that the row is to fit: sizes the address box
    // and lays the row out again. A width whose budget leaves the 16-bit
    // range (a window over 2184 pixels wide) is refused with the reason,
    // and the box keeps its width, as a too narrow one does.
    Status TWidth(int twips);

    // Enabling; disabling shows the grey look at once, enabling loads
    // nothing (the next tick or pointer move does). BWCam covers Alt+C too.
    bool BWFresh() const { return buttons_.enabled(WBButton::Fresh); }
    void BWFresh(bool enable) { SetEnabled(WBButton::Fresh, enable); }
    bool BWStop() const { return buttons_.enabled(WBButton::Stop); }
    void BWStop(bool enable) { SetEnabled(WBButton::Stop, enable); }
    bool BWPre() const { return buttons_.enabled(WBButton::Pre); }
    void BWPre(bool enable) { SetEnabled(WBButton::Pre, enable); }
    bool BWNext() const { return buttons_.enabled(WBButton::Next); }
    void BWNext(bool enable) { SetEnabled(WBButton::Next, enable); }
    bool BWGo() const { return buttons_.enabled(WBButton::Go); }
    void BWGo(bool enable) { SetEnabled(WBButton::Go, enable); }
    bool BWCam() const { return buttons_.enabled(WBButton::Cam); }
    void BWCam(bool enable) { SetEnabled(WBButton::Cam, enable); }

    // All six image buttons to their normal bitmaps.
    void LoadPic();

    // For tests and the host: what a button shows now, its widget, the
    // parts of the row, and their places in twips as last laid out.
    std::string CurrentBitmap(WBButton b) const { return shown_.at(ToolbarButtons::Index(b)); }
    Gtk::EventBox& ButtonWidget(WBButton b) { return boxes_.at(ToolbarButtons::Index(b)); }
    MyText& AddressBox() { return address_; }
    Gtk::ComboBoxText& ResolutionBox() { return resolution_; }
    Gtk::CheckButton& ScrollCheck() { return scroll_; }
    Gtk::CheckButton& AddHeightCheck() { return addHeight_; }
    const ToolbarItems& Items() const { return items_; }

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    void FitToTexts();
    void SetEnabled(WBButton b, bool enable);
    void Show(WBButton b);
    void ShowAll();
    void Arrange();
    bool OnTick();
    bool OnToplevelKey(GdkEventKey* event);
    void Raise(WBButton b);

    ToolbarButtons buttons_;
    ToolbarItems items_;
    Gtk::Layout row_;
    std::array<Gtk::EventBox, kWBButtonCount> boxes_;
    std::array<Gtk::Image, kWBButtonCount> images_;
    std::array<std::string, kWBButtonCount> shown_;
    MyText address_;
    Gtk::ComboBoxText resolution_{true};
    Gtk::CheckButton scroll_{"保留网页滚动条"};
    Gtk::CheckButton addHeight_{"拉高截图底部"};
    bool altCEnabled_ = true;  // btnCam's enabled state
    sigc::connection timer_;
    sigc::connection toplevelKey_;
    int laidOutWidthPx_ = -1;
};

}  // namespace kw52
