// The program's icon in the notification area (an XEMBED tray icon). Mouse
// events over it are reported with the numbers of the classic mouse
// messages: 513 left press, 514 left release, 515 left double click,
// 516 right press, 517 right release, 518 ... 520 the middle button.
#pragma once

#include <string>

#include <gdkmm/pixbuf.h>
#include <sigc++/sigc++.h>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace kw52 {

constexpr int kTrayLeftPress = 513;
constexpr int kTrayLeftRelease = 514;
constexpr int kTrayLeftDoubleClick = 515;
constexpr int kTrayRightPress = 516;
constexpr int kTrayRightRelease = 517;
constexpr int kTrayRightDoubleClick = 518;
constexpr int kTrayMiddlePress = 519;
constexpr int kTrayMiddleRelease = 520;

// The message number for a button event of the given GDK event type
// (GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_BUTTON_RELEASE) and button
// (1 left, 2 middle, 3 right); 0 for anything else.
int TrayMessageFromButtonEvent(int gdkEventType, unsigned button);

class TrayIcon {
public:
    TrayIcon() = default;
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Puts the icon in the tray with its tip. False when it is there already.
    bool Add(const std::string& tip, const Glib::RefPtr<Gdk::Pixbuf>& icon);
    // Sets tip and icon again; false when there is no icon.
    bool Modify(const std::string& tip, const Glib::RefPtr<Gdk::Pixbuf>& icon);
    // Takes the icon out of the tray; false when there was none.
    bool Remove();

    bool Exists() const { return icon_ != nullptr; }
    // True when a tray host has taken the icon in.
    bool IsEmbedded() const;
    std::string Tip() const;
    // The icon's rectangle on screen (pixels); false when it is not in a tray.
    bool ScreenArea(int& x, int& y, int& width, int& height) const;

    // Raised for every mouse event over the icon, with its message number,
    // and the event itself (for popping up a menu at the pointer).
    sigc::signal<void(int, const GdkEventButton*)> signalNotify;

private:
    static int OnButton(GtkStatusIcon*, GdkEventButton* event, TrayIcon* self);
    GtkStatusIcon* icon_ = nullptr;
};

}  // namespace kw52
