// The base of every top-level window of the program. It owns what each
// window would otherwise repeat by hand:
// - the window life (WindowLife): the window manager's close and Close()
//   hide the window, cancel the window's cancellable, emit
//   Life().signalClosing, and destroy the window once its waits unwind;
// - a window group of its own, so a dialog of the window holds it alone;
// - placement of controls in twips.
// Kinds of window that open one at a time keep the open one in a
// SoleWindowSlot, which lets go of it by itself.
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

    // Puts `widget` on `layout` at a place and a size given in twips.
    static void PlaceTwips(Gtk::Fixed& layout, Gtk::Widget& widget, int leftTwips, int topTwips, int widthTwips,
                           int heightTwips);
    // The layout the window's controls sit on, at places given in twips:
    // Place() puts a control on it.
    void PlaceOn(Gtk::Fixed& layout) { placeLayout_ = &layout; }
    void Place(Gtk::Widget& widget, int leftTwips, int topTwips, int widthTwips, int heightTwips) {
        PlaceTwips(*placeLayout_, widget, leftTwips, topTwips, widthTwips, heightTwips);
    }
    // Once on screen, the window is moved and closed only (SetFixedBorder).
    void KeepFixedBorder();

private:
    bool on_delete_event(GdkEventAny* event) override;

    Gtk::Fixed* placeLayout_ = nullptr;
    // Destroyed after every member of the window that derives from this.
    WindowLife life_;
};

// Where a kind of window that opens one at a time keeps the open one. The
// window leaves the slot as soon as it closes (a window that is closing is
// no longer the open one: the next opening loads a new one) or is destroyed.
template <class Window>
class SoleWindowSlot {
public:
    Window* Current() const { return window_; }

    // Makes `window` the open one and returns it.
    Window& Hold(Window* window) {
        Release();
        window_ = window;
        closing_ = window->Life().signalClosing.connect([this] { Release(); });
        destroyed_ = window->signalDestroyed.connect([this] { Release(); });
        return *window;
    }

private:
    void Release() {
        closing_.disconnect();
        destroyed_.disconnect();
        window_ = nullptr;
    }

    Window* window_ = nullptr;
    sigc::connection closing_, destroyed_;
};

}  // namespace kw52
