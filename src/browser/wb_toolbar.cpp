#include "browser/wb_toolbar.h"

#include <algorithm>
#include <map>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/stylecontext.h>

#include "browser/resolution_text.h"
#include "platform/pointer_position.h"
#include "platform/resources.h"
#include "platform/units.h"
#include "system/combo_lists.h"

namespace kw52 {

namespace {

constexpr WBButton kRowOrder[kWBButtonCount] = {WBButton::Pre, WBButton::Next, WBButton::Fresh,
                                                WBButton::Go,  WBButton::Stop, WBButton::Cam};

// Each look is decoded once per process and kept: the periodic check and
// every pointer move only hand over a picture already in memory.
Glib::RefPtr<Gdk::Pixbuf> Look(const std::string& name) {
    static std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    auto pixbuf = LoadBitmap(name);
    cache.emplace(name, pixbuf);
    return pixbuf;
}

// Compact controls that fit the 33-pixel row: the combo's entry and button
// and the check boxes with small type and little padding.
const char* kRowCss =
    "combobox entry, combobox button { min-height: 0; padding-top: 1px; padding-bottom: 1px; font-size: 9pt; }"
    "combobox entry { padding-left: 3px; padding-right: 0; }"
    "combobox button { padding-left: 2px; padding-right: 2px; }"
    "checkbutton { min-height: 0; padding: 0; font-size: 9pt; background: #ffffff; color: #000000; }"
    "checkbutton check { min-width: 11px; min-height: 11px; margin: 0 3px 0 0; padding: 0; }";

TwipRect& ItemOf(ToolbarItems& items, WBButton b) {
    switch (b) {
        case WBButton::Pre: return items.pre;
        case WBButton::Next: return items.next;
        case WBButton::Fresh: return items.fresh;
        case WBButton::Go: return items.go;
        case WBButton::Stop: return items.stop;
        case WBButton::Cam: return items.cam;
    }
    return items.pre;
}

}  // namespace

WBToolBar::WBToolBar() {
    override_background_color(Gdk::RGBA("white"));
    row_.override_background_color(Gdk::RGBA("white"));
    add(row_);

    auto css = Gtk::CssProvider::create();
    css->load_from_data(kRowCss);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&resolution_, &scroll_, &addHeight_}) {
        w->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (auto* entry = resolution_.get_entry())
        entry->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (auto* child = scroll_.get_child())
        child->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (auto* child = addHeight_.get_child())
        child->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The image buttons, each in a box that hears the pointer.
    for (WBButton b : kRowOrder) {
        const int i = ToolbarButtons::Index(b);
        auto& box = boxes_[i];
        box.set_visible_window(false);
        box.set_above_child(true);
        box.add(images_[i]);
        box.set_tooltip_text(WBTooltip(b));
        box.add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        row_.put(box, 0, 0);
        box.signal_motion_notify_event().connect([this, b](GdkEventMotion*) {
            buttons_.Move(b);
            Show(b);
            return true;
        });
        box.signal_button_press_event().connect([this, b](GdkEventButton* event) {
            if (event->type != GDK_BUTTON_PRESS) return true;
            buttons_.Press(b, event->button);
            Show(b);
            return true;
        });
        // The press holds an implicit grab, so the release comes here even
        // when the pointer has left the button meanwhile.
        box.signal_button_release_event().connect([this, b](GdkEventButton* event) {
            const auto raised = buttons_.Release(b, event->button);
            if (!raised) return true;
            Show(b);
            Raise(*raised);
            return true;
        });
    }

    // Creation: the gap is a constant; the normal looks; the address box
    // 420 high; the resolution list with its prompt.
    LoadPic();
    address_.set_size_request(1, TwipsToPx(ToolbarMetrics::kAddressHeight));
    address_.FrameHeight(ToolbarMetrics::kAddressHeight);
    row_.put(address_, 0, 0);
    address_.KeyUp.connect([this](int16_t& keyCode, int16_t&) {
        if (keyCode == 13) WBEGo.emit();
    });

    FillResolutionList(resolution_, kResolutionPrompt);
    // Picking an entry of the list raises the event; typing does not (the
    // typed text leaves no entry active). The picked entry is let go again,
    // its text staying, so that picking the same entry once more is a
    // change the combo reports too.
    resolution_.signal_changed().connect([this] {
        if (resolution_.get_active_row_number() < 0) return;
        resolution_.unset_active();
        WBEFBL.emit();
    });
    row_.put(resolution_, 0, 0);

    addHeight_.set_tooltip_text("有些网页截出的图底部过底，此选项用于修正底部过低情况");
    // Tab reaches the check boxes (Space then ticks them); a click on one
    // leaves the focus where it was, in the address box say.
    scroll_.set_focus_on_click(false);
    addHeight_.set_focus_on_click(false);
    row_.put(scroll_, 0, 0);
    row_.put(addHeight_, 0, 0);

    // Measured once shown: a hidden widget asks for no room.
    row_.show_all();
    FitToTexts();

    // Until the host writes TWidth the address box has its design width.
    items_.address.width = 7665;
    address_.set_size_request(TwipsToPx(items_.address.width), TwipsToPx(ToolbarMetrics::kAddressHeight));
    address_.FrameWidth(items_.address.width);
    Arrange();

    timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &WBToolBar::OnTick), 100);
}

WBToolBar::~WBToolBar() {
    timer_.disconnect();
    toplevelKey_.disconnect();
}

namespace {

// A check box at its design size, or wider when its caption needs more in
// the font it has (a CJK font's glyphs may be wider than the design's).
int FitCheckBox(Gtk::CheckButton& box, int widthTwips, int heightTwips) {
    box.set_size_request(-1, TwipsToPx(heightTwips));
    int minimum = 0, natural = 0;
    box.get_preferred_width(minimum, natural);
    const int width = std::max(TwipsToPx(widthTwips), natural);
    box.set_size_request(width, TwipsToPx(heightTwips));
    return PxToTwips(width);
}

}  // namespace

// The combo and the check boxes are as wide as the design has them, or as
// their texts need: every resolution of the list shows whole in the combo's
// entry, beside its button. The row's width budget takes their widths as
// they are.
void WBToolBar::FitToTexts() {
    Gtk::Entry* entry = resolution_.get_entry();
    int widest = 0;
    for (const auto& row : resolution_.get_model()->children()) {
        Glib::ustring text;
        row.get_value(resolution_.get_entry_text_column(), text);
        int width = 0, height = 0;
        entry->create_pango_layout(text)->get_pixel_size(width, height);
        widest = std::max(widest, width);
    }
    int promptWidth = 0, promptHeight = 0;
    entry->create_pango_layout(kResolutionPrompt)->get_pixel_size(promptWidth, promptHeight);
    widest = std::max(widest, promptWidth);
    // With room for no character, the combo asks only for its frame, the
    // entry's padding and the button; the texts and the cursor come on top.
    entry->set_width_chars(0);
    resolution_.set_size_request(-1, -1);
    int minimum = 0, natural = 0;
    resolution_.get_preferred_width(minimum, natural);
    constexpr int kCursorRoom = 2;
    const int width = std::max(TwipsToPx(ToolbarMetrics::kResolutionWidth), minimum + widest + kCursorRoom);
    resolution_.set_size_request(width, -1);
    items_.resolution.width = PxToTwips(width);

    items_.scroll.width = FitCheckBox(scroll_, ToolbarMetrics::kScrollWidth, ToolbarMetrics::kScrollHeight);
    items_.addHeight.width = FitCheckBox(addHeight_, ToolbarMetrics::kAddHeightWidth, ToolbarMetrics::kAddHeightHeight);
}

int16_t WBToolBar::Check() const { return scroll_.get_active() ? 1 : 0; }
int16_t WBToolBar::ChkWBHeight() const { return addHeight_.get_active() ? 1 : 0; }

std::string WBToolBar::WBFBLValue() const {
    if (auto* entry = const_cast<Gtk::ComboBoxText&>(resolution_).get_entry()) return entry->get_text();
    return resolution_.get_active_text();
}

std::string WBToolBar::Url() const { return address_.Text(); }
void WBToolBar::Url(const std::string& text) { address_.Text(text); }

Status WBToolBar::TWidth(int twips) {
    const std::optional<int> width =
        KW52_TRY(AddressWidthForTWidth(twips, items_.scroll.width, items_.resolution.width));
    if (!width) return Done{};  // too narrow: the box keeps its width
    items_.address.width = *width;
    address_.set_size_request(TwipsToPx(*width), TwipsToPx(ToolbarMetrics::kAddressHeight));
    address_.FrameWidth(*width);
    Arrange();
    return Done{};
}

void WBToolBar::LoadPic() {
    // Refresh, stop, go, back, forward, capture.
    buttons_.LoadPic();
    for (WBButton b : {WBButton::Fresh, WBButton::Stop, WBButton::Go, WBButton::Pre, WBButton::Next, WBButton::Cam})
        Show(b);
}

void WBToolBar::SetEnabled(WBButton b, bool enable) {
    buttons_.SetEnabled(b, enable);
    Show(b);
    // A disabled image shows no tooltip and hears no pointer.
    boxes_[ToolbarButtons::Index(b)].set_has_tooltip(enable);
    if (b == WBButton::Cam) altCEnabled_ = enable;
}

void WBToolBar::Show(WBButton b) {
    const int i = ToolbarButtons::Index(b);
    const std::string name = buttons_.bitmap(b);
    if (shown_[i] == name) return;
    shown_[i] = name;
    images_[i].set(Look(name));
}

void WBToolBar::ShowAll() {
    for (WBButton b : kRowOrder) Show(b);
}

void WBToolBar::Raise(WBButton b) {
    switch (b) {
        case WBButton::Pre: WBEPre.emit(); break;
        case WBButton::Next: WBENext.emit(); break;
        case WBButton::Fresh: WBEFresh.emit(); break;
        case WBButton::Go: WBEGo.emit(); break;
        case WBButton::Stop: WBEStop.emit(); break;
        case WBButton::Cam: WBECam.emit(); break;
    }
}

void WBToolBar::Arrange() {
    // Sizes as they are now: the images take their bitmaps' sizes, the
    // combo its own height.
    for (WBButton b : kRowOrder) {
        auto pixbuf = images_[ToolbarButtons::Index(b)].get_pixbuf();
        if (!pixbuf) continue;
        auto& item = ItemOf(items_, b);
        item.width = PxToTwips(pixbuf->get_width());
        item.height = PxToTwips(pixbuf->get_height());
    }
    items_.addressFrameWidth = address_.FrameWidth();
    int minH = 0, natH = 0;
    resolution_.get_preferred_height(minH, natH);
    items_.resolution.height = PxToTwips(minH);
    ArrangeToolbar(items_);

    for (WBButton b : kRowOrder) {
        const auto& item = ItemOf(items_, b);
        row_.move(boxes_[ToolbarButtons::Index(b)], TwipsToPx(item.left), TwipsToPx(item.top));
    }
    row_.move(address_, TwipsToPx(items_.address.left), TwipsToPx(items_.address.top));
    row_.move(resolution_, TwipsToPx(items_.resolution.left), TwipsToPx(items_.resolution.top));
    row_.move(scroll_, TwipsToPx(items_.scroll.left), TwipsToPx(items_.scroll.top));
    row_.move(addHeight_, TwipsToPx(items_.addHeight.left), TwipsToPx(items_.addHeight.top));
}

void WBToolBar::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::EventBox::on_size_allocate(allocation);
    // Every change of width lays the row out again.
    if (allocation.get_width() != laidOutWidthPx_) {
        laidOutWidthPx_ = allocation.get_width();
        Arrange();
    }
}

void WBToolBar::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = 1;
    natural = TwipsToPx(ToolbarMetrics::kDesignWidth);
}

void WBToolBar::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = TwipsToPx(ToolbarMetrics::kHostHeight);
}

bool WBToolBar::OnTick() {
    double x = 0, y = 0;
    if (!PointerInWidgetTwips(*this, x, y)) return true;
    // Back, forward, refresh, go, capture, stop.
    for (WBButton b : {WBButton::Pre, WBButton::Next, WBButton::Fresh, WBButton::Go, WBButton::Cam, WBButton::Stop}) {
        const auto& item = ItemOf(items_, b);
        buttons_.Tick(b, PointOverRect(x, y, item.left, item.top, item.width, item.height));
        Show(b);
    }
    return true;
}

// Alt+C belongs to the whole window, whichever child has the focus: the
// toolbar hears the window's key presses before the focused widget does.
void WBToolBar::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::EventBox::on_hierarchy_changed(previousToplevel);
    toplevelKey_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window && window->get_is_toplevel())
        toplevelKey_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &WBToolBar::OnToplevelKey), false);
}

bool WBToolBar::OnToplevelKey(GdkEventKey* event) {
    const unsigned mods = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    const bool altC = (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C) && mods == GDK_MOD1_MASK;
    if (!altC || !altCEnabled_) return false;
    WBECam.emit();
    return true;
}

}  // namespace kw52
