// Helpers of the pointer tests: the real pointer and keyboard (xdotool),
// a tray host (trayer), child processes, and a stand-in notification
// service on the session bus.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

namespace kw52::test {

// xdotool with the given arguments; true when it succeeded.
bool Xdo(const std::string& args);
void PointerTo(int x, int y);
// xdotool's output, trimmed (for "search" and the like).
std::string XdoOutput(const std::string& args);

// The screen point of point (x, y) of a widget on view, counted from its
// top-left corner; and a left click there (the widget's middle when no
// point is given).
void WidgetPointOnScreen(Gtk::Widget& widget, int x, int y, int& screenX, int& screenY);
void ClickWidget(Gtk::Widget& widget, int x = -1, int y = -1);

// Steps a test takes from the main loop while the code under test waits
// inside a handler (a dialog's own loop, a fetch), where the test's own
// code does not run: each step acts once its condition holds, in order.
// A step whose condition does not come within its limit ends the steps;
// from then on `giveUp` runs at every look, so that it also ends a wait
// that begins later (e.g. answers a dialog that comes late): it must be
// safe to call again.
class StepsInLoop {
public:
    explicit StepsInLoop(std::function<void()> giveUp);
    ~StepsInLoop();
    StepsInLoop(const StepsInLoop&) = delete;
    StepsInLoop& operator=(const StepsInLoop&) = delete;
    StepsInLoop& Then(std::function<bool()> when, std::function<void()> act, int limitMs = 20000);
    // All steps have acted.
    bool Done() const { return next_ == steps_.size(); }
    // The first step that did not come (1-based), 0 when none failed.
    std::size_t FailedStep() const { return failed_; }

private:
    static int Poll(void* self);
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
        int limitMs;
    };
    std::vector<Step> steps_;
    std::function<void()> giveUp_;
    std::size_t next_ = 0, failed_ = 0;
    long long stepSince_ = -1;
    unsigned source_ = 0;
};

// Turns the main loop until `done()` or the limit (ms); returns done().
bool Eventually(const std::function<bool()>& done, int timeoutMs = 5000);
// Turns the main loop for a while (to let periodic checks run).
void Settle(int ms);

// Whether a window manager manages the screen (it names its check window
// on the root window).
bool WindowManagerRunning();
// Whether a popup menu or a combo box's list is on screen (any process's):
// a viewable top-level window whose window type says so.
bool PopupMenuShown();
// Whether a tooltip window is on screen (any process's).
bool TooltipShown();
// Whether another X client holds the keyboard grab (a popup menu of
// another process takes the keyboard once it is up).
bool KeyboardGrabbedElsewhere();
// Whether a program's tray icon is embedded in the tray and covers the
// screen point (x, y): a viewable window named `caption` no larger than an
// icon, whose absolute rectangle holds the point.
bool TrayIconCovers(const std::string& caption, int x, int y);
// Turns the main loop until a popup menu of another process is up and has
// taken the keyboard, so keys typed now reach it.
bool WaitForPopupMenuOfAnotherProcess(int timeoutMs = 10000);
// Turns the main loop until the tray icon named `caption` lies under (x, y)
// and has stayed there for 300 ms of looks (trayer resizes itself after the
// icon comes in, moving it).
bool WaitForTrayIconAt(const std::string& caption, int x, int y, int timeoutMs = 10000);

// A started program, ended (SIGTERM, then SIGKILL) when destroyed unless it
// has already exited.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // True once the process has ended; its exit status in `status()`.
    bool Exited();
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// trayer at the top-left corner of the screen, for as long as it lives.
class TrayHost {
public:
    TrayHost();
    // Its panel window (xdotool's id): this host's, never the one of a
    // host of an earlier test that is still going away.
    std::string panel() const;

private:
    Child trayer_;
};

// Owns org.freedesktop.Notifications on the session bus (a connection of
// its own) and records the notifications it receives.
class FakeNotifications {
public:
    struct Received {
        std::string summary, body, icon;
    };
    FakeNotifications();
    ~FakeNotifications();
    bool ready() const { return owned_; }
    const std::vector<Received>& received() const { return received_; }

private:
    void* connection_ = nullptr;
    unsigned ownerId_ = 0;
    unsigned registrationId_ = 0;
    bool owned_ = false;
    std::vector<Received> received_;
};

}  // namespace kw52::test
