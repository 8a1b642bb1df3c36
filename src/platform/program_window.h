// The base of every top-level window of the program. It owns what each
// window would otherwise repeat by hand:
// - the window life (WindowLife): the window manager's close and Close()
//   hide the window, cancel the window's cancellable, emit
//   Life().signalClosing, and destroy the window once its waits unwind;
// - a window group of its own, so a dialog of the window holds it alone;
// - the opening of a fixed-size window and placement of controls in twips.
// The windows of a kind are listed in an InstanceList (instance_list.h).
#pragma once

#include <sigc++/sigc++.h>

#include <gtkmm/window.h>

#include "platform/window_life.h"

typedef struct _GCancellable GCancellable;

namespace Gtk {
class Fixed;
}

namespace kw52 {

class ProgramWindow : public Gtk::Window {
public:
    ~ProgramWindow() override;
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    WindowLife& Life() { return life_; }
    bool Closing() const { return life_.Closing(); }
    // Closes the window as the window manager's close does. Again: nothing.
    void Close() { life_.Close(); }
    // Cancelled when the window closes: pass it to the window's
    // asynchronous calls.
    GCancellable* Cancellable() const { return life_.Cancellable(); }

    // Emitted from the destructor, whatever destroyed the window.
    sigc::signal<void()> signalDestroyed;

protected:
    ProgramWindow();

    // What a fixed-size window with its controls at places in twips is.
    struct FixedLook {
        const char* name;   // the widget name its style sheet selects
        const char* title;  // the caption
        const char* style;  // its style sheet (a literal: added to the screen once)
        int clientWidthTwips, clientHeightTwips;
    };
    // Opens such a window: named, titled, with the program icon and its
    // style; `layout` fills it at the client size and takes the controls
    // (Place()); centred, with a fixed border (SetFixedBorder).
    void OpenFixedSize(const FixedLook& look, Gtk::Fixed& layout);

    // The layout the window's controls sit on, at places given in twips:
    // Place() puts a control on it, at a size in twips or at the size of
    // its content (a picture).
    void PlaceOn(Gtk::Fixed& layout) { placeLayout_ = &layout; }
    void Place(Gtk::Widget& widget, int leftTwips, int topTwips, int widthTwips, int heightTwips);
    void Place(Gtk::Widget& widget, int leftTwips, int topTwips);

private:
    bool on_delete_event(GdkEventAny* event) override;
    // Once on screen, the window is moved and closed only (SetFixedBorder).
    void KeepFixedBorder();

    Gtk::Fixed* placeLayout_ = nullptr;
    // Destroyed after every member of the window that derives from this.
    WindowLife life_;
};

}  // namespace kw52
