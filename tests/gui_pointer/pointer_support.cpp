/*
 * Drives the real X pointer and keyboard through xdotool, looks at the windows of any X client
 * over a separate Xlib connection, and starts helper processes and a notification service on the
 * session bus for the pointer tests. Waiting is done by turning the main loop (Eventually, Settle
 * and the 50 ms timeout of StepsInLoop), so GTK keeps handling the events xdotool causes while a
 * test waits. The window looks all share one lazily opened Display. A process-wide error handler
 * drops that Display's errors, so a window that vanishes mid-walk only makes a look come out
 * false. Child starts each program in its own process group so its destructor can end the whole
 * group. TrayHost and FakeNotifications wait up to 5 s in their constructors for their service to
 * appear.
 */
#include "pointer_support.h"

// gtkmm before Xlib, whose macros clash with its names.
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include "platform/main_loop.h"

// Child copies the current environment from here when it builds the new program's envp.
extern char** environ;

namespace kw52::test {

// Output is discarded and only std::system's status counts, so a missing xdotool and a failing
// command both give false; args reach the shell unquoted.
bool Xdo(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// The result of Xdo is dropped: a failed move shows only later, as a wait that times out.
void PointerTo(int x, int y) { Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y)); }

std::string XdoOutput(const std::string& args) {
    std::string out;
    // Through the shell, with stderr dropped, so args may hold a pipe (TrayHost::panel adds "|
    // tail -1"); if popen fails the result is empty.
    if (FILE* pipe = popen(("exec 2>/dev/null; xdotool " + args).c_str(), "r")) {
        // fgets reads at most 255 characters per call; a longer line arrives in pieces that are
        // appended in order.
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    // Trailing newlines and spaces are gone by here: a search that prints "4194305\n" gives
    // "4194305".
    return out;
}

// Maps the point into the toplevel, then adds the toplevel window's root origin: (10,5) in a
// widget placed at (100,40) of a toplevel whose origin is (300,200) gives (410,245). The toplevel
// must be realized, since its window is used directly.
void WidgetPointOnScreen(Gtk::Widget& widget, int x, int y, int& screenX, int& screenY) {
    Gtk::Widget* top = widget.get_toplevel();
    int inTopX = x, inTopY = y;
    widget.translate_coordinates(*top, x, y, inTopX, inTopY);
    int originX = 0, originY = 0;
    top->get_window()->get_origin(originX, originY);
    screenX = originX + inTopX;
    screenY = originY + inTopY;
}

void ClickWidget(Gtk::Widget& widget, int x, int y) {
    int screenX = 0, screenY = 0;
    // A negative coordinate picks the middle: an 80×24 widget clicked with defaults is hit at
    // (40,12).
    WidgetPointOnScreen(widget, x < 0 ? widget.get_width() / 2 : x, y < 0 ? widget.get_height() / 2 : y, screenX,
                        screenY);
    PointerTo(screenX, screenY);
    // A button takes a click only once it has seen the pointer come in.
    if (widget.get_sensitive() && dynamic_cast<Gtk::Button*>(&widget))
        Eventually([&] { return (widget.get_state_flags() & Gtk::STATE_FLAG_PRELIGHT) != 0; });
    // The click is sent even when the prelight wait ran out after its 5 s.
    Xdo("click 1");
}

// Poll runs every 50 ms with this object as its data, so the object must not move while the source
// lives.
StepsInLoop::StepsInLoop(std::function<void()> giveUp) : giveUp_(std::move(giveUp)) {
    // Poll's signature matches GSourceFunc's shape (pointer in, int out), so only the cast is
    // needed.
    source_ = g_timeout_add(50, reinterpret_cast<GSourceFunc>(&StepsInLoop::Poll), this);
}

StepsInLoop::~StepsInLoop() {
    if (source_) g_source_remove(source_);
}

// An object with no steps counts as Done and removes its source at the first tick, so every Then
// must come before the main loop turns.
StepsInLoop& StepsInLoop::Then(std::function<bool()> when, std::function<void()> act, int limitMs) {
    steps_.push_back({std::move(when), std::move(act), limitMs});
    return *this;
}

// Done() being false guarantees next_ < steps_.size(), which keeps steps_[next_] in range below.
int StepsInLoop::Poll(void* data) {
    auto* self = static_cast<StepsInLoop*>(data);
    if (self->Done()) {
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    if (self->failed_) {
        if (self->giveUp_) self->giveUp_();
        return G_SOURCE_CONTINUE;
    }
    Step& step = self->steps_[self->next_];
    const long long now = g_get_monotonic_time();
    // A step's clock starts at the first tick that looks at it, so its limit counts from when the
    // step before it acted.
    if (self->stepSince_ < 0) self->stepSince_ = now;
    if (step.when()) {
        // The index advances and the clock resets before act runs: a nested Poll from inside act
        // then works on the next step instead of running this one again.
        ++self->next_;
        self->stepSince_ = -1;
        step.act();  // may turn the main loop itself
    } else if (now - self->stepSince_ > static_cast<long long>(step.limitMs) * 1000) {
        // Stored 1-based so that 0 keeps meaning none failed; next_ stops here and Done() stays
        // false, so the source keeps running and giveUp repeats every 50 ms until destruction.
        self->failed_ = self->next_ + 1;
        if (self->giveUp_) self->giveUp_();
    }
    return G_SOURCE_CONTINUE;
}

bool Eventually(const std::function<bool()>& done, int timeoutMs) { return TurnMainLoopUntil(done, timeoutMs); }

void Settle(int ms) {
    // The condition never holds, so this always turns the loop for the full ms.
    TurnMainLoopUntil([] { return false; }, ms);
}

namespace {

// A connection of its own to the display, so that these looks never touch
// GDK's state. Closed when the test process ends.
Display* OwnDisplay();

// Windows come and go while the looks below walk them: an error on this
// connection (a window destroyed between listing and reading it) only
// makes that look come out empty. Errors on GDK's connection go to the
// handler that was there before.
XErrorHandler previousHandler = nullptr;
// Xlib ignores the handler's return value; own-connection errors are dropped, and errors on any
// other connection reach the earlier handler if there was one.
int IgnoreOwnErrors(Display* display, XErrorEvent* error) {
    if (display == OwnDisplay()) return 0;
    return previousHandler ? previousHandler(display, error) : 0;
}

// Opened once from $DISPLAY on first use; when it cannot open it stays null, every public look
// then returns false, and no handler is installed.
Display* OwnDisplay() {
    static Display* display = [] {
        Display* opened = XOpenDisplay(nullptr);
        if (opened) previousHandler = XSetErrorHandler(IgnoreOwnErrors);
        return opened;
    }();
    return display;
}

// None returns an empty string without a server round trip; Xlib's copy is freed after it is
// copied.
std::string AtomName(Display* display, Atom atom) {
    if (atom == None) return "";
    char* name = XGetAtomName(display, atom);
    std::string result = name ? name : "";
    if (name) XFree(name);
    return result;
}

// The items of a window property of the given type and item size in bits
// (8 for text, 32 for atoms and windows), as raw bytes; empty when absent.
std::string Property(Display* display, Window window, const char* name, Atom wanted, int bits) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string result;
    // Reads up to 1024 items without deleting the property; a property with another item size
    // yields an empty result, like an absent one. Three atoms on a 64-bit build come back as 24
    // bytes.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, wanted, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == bits)
        // Xlib hands 32-bit items out as longs.
        result.assign(reinterpret_cast<const char*>(data), count * (bits == 8 ? 1 : sizeof(long)));
    // Freed on every path where Xlib handed out data, including a format mismatch.
    if (data) XFree(data);
    return result;
}

// The window's _NET_WM_NAME (UTF-8; WM_NAME holds compound text).
std::string WindowName(Display* display, Window window) {
    // An absent name gives an empty string, which never equals a non-empty caption.
    return Property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), 8);
}

// The first atom of the window's _NET_WM_WINDOW_TYPE, by name.
std::string WindowType(Display* display, Window window) {
    const std::string atoms = Property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, 32);
    // Less than one whole item means the property is absent or empty.
    if (atoms.size() < sizeof(long)) return "";
    Atom first = None;
    std::memcpy(&first, atoms.data(), sizeof first);
    return AtomName(display, first);
}

// Calls `look` on every window below `parent` down to `depth` levels
// (a window manager reparents clients into frames); stops when it says so.
bool AnyWindow(Display* display, Window parent, int depth, const std::function<bool(Window)>& look) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    // A failed query, such as one on a window that is already gone, counts as nothing found.
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = look(children[i]) || (depth > 1 && AnyWindow(display, children[i], depth - 1, look));
    if (children) XFree(children);
    return found;
}

// A failed attribute read counts as not viewable; IsViewable also needs every ancestor mapped.
bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

// If the root names window W, the manager counts as running only when W's own property names W
// too; a gone W reads empty and compares unequal.
bool WindowManagerRunning() {
    Display* display = OwnDisplay();
    if (!display) return false;
    // The root names the manager's check window, which names itself: a
    // manager that has ended leaves the root's property behind, pointing at
    // a window that is gone.
    const std::string check = Property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 32);
    if (check.size() < sizeof(long)) return false;
    Window window = 0;
    std::memcpy(&window, check.data(), sizeof window);
    return Property(display, window, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 32) == check;
}

bool PopupMenuShown() {
    Display* display = OwnDisplay();
    if (!display) return false;
    // Depth 1: only direct children of the root, which is where override-redirect menus sit.
    return AnyWindow(display, DefaultRootWindow(display), 1, [&](Window w) {
        if (!Viewable(display, w)) return false;
        const std::string type = WindowType(display, w);
        return type == "_NET_WM_WINDOW_TYPE_POPUP_MENU" || type == "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" ||
               type == "_NET_WM_WINDOW_TYPE_COMBO";
    });
}

bool TooltipShown() {
    Display* display = OwnDisplay();
    if (!display) return false;
    return AnyWindow(display, DefaultRootWindow(display), 1, [&](Window w) {
        return Viewable(display, w) && WindowType(display, w) == "_NET_WM_WINDOW_TYPE_TOOLTIP";
    });
}

bool KeyboardGrabbedElsewhere() {
    Display* display = OwnDisplay();
    if (!display) return false;
    // A grab attempt on this process's own connection: AlreadyGrabbed means some other connection
    // (GDK's included) holds the keyboard; any other failure counts as not grabbed.
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // A grab that succeeded is released at once, and XSync pushes the release out before
    // returning.
    if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return result == AlreadyGrabbed;
}

bool TrayIconCovers(const std::string& caption, int x, int y) {
    Display* display = OwnDisplay();
    if (!display) return false;
    // The icon's window sits in the tray host's window, three levels at most
    // below the root (frame, panel, socket).
    return AnyWindow(display, DefaultRootWindow(display), 4, [&](Window w) {
        // The name is checked first, so geometry is fetched only for matching windows.
        if (WindowName(display, w) != caption || !Viewable(display, w)) return false;
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, w, &attributes);
        if (attributes.width > 64 || attributes.height > 64) return false;  // the launcher itself
        int left = 0, top = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &left, &top, &child);
        // Half-open rectangle: an icon at left 10 and 24 wide covers x from 10 through 33.
        return left <= x && x < left + attributes.width && top <= y && y < top + attributes.height;
    });
}

bool WaitForPopupMenuOfAnotherProcess(int timeoutMs) {
    // Both conditions must hold on the same look.
    return Eventually([] { return PopupMenuShown() && KeyboardGrabbedElsewhere(); }, timeoutMs);
}

bool WaitForTrayIconAt(const std::string& caption, int x, int y, int timeoutMs) {
    gint64 since = -1;
    return Eventually(
        [&] {
            // Any look that misses resets the clock, so 300 ms must pass in one unbroken run:
            // covered at 0, missed at 200 ms, covered at 250 ms ends the wait no earlier than 550
            // ms.
            if (!TrayIconCovers(caption, x, y)) {
                since = -1;
                return false;
            }
            if (since < 0) since = g_get_monotonic_time();
            return g_get_monotonic_time() - since >= 300 * 1000;
        },
        timeoutMs);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& extra : extraEnv) {
        // The name includes the '=': "HOME=/x" drops HOME but not HOMEDIR. An entry with no '='
        // gives an empty prefix, which removes every inherited entry.
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(extra);
    }
    // Pointer arrays are built before fork, so after fork the child only calls setpgid, execvpe
    // and _exit.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // When fork fails pid_ stays negative; Exited and the destructor then do nothing.
    pid_ = fork();
    if (pid_ == 0) {
        // The new group's id is the child's pid, which is what kill(-pid_) targets.
        setpgid(0, 0);
        execvpe(args[0], args.data(), envp.data());
        // 127 when exec fails; _exit skips the atexit handlers and static destructors copied into
        // the child.
        _exit(127);
    }
}

bool Child::Exited() {
    if (exited_) return true;
    int status = 0;
    // Non-blocking reap; the result is cached because a reaped pid cannot be waited for again.
    // status_ holds the raw waitpid status.
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
    }
    return exited_;
}

Child::~Child() {
    if (pid_ <= 0 || Exited()) return;
    // The program's own group: its web processes go with it.
    kill(-pid_, SIGTERM);
    // SIGTERM, then up to 50 checks 20 ms apart (about 1 s), then SIGKILL and a blocking reap.
    for (int i = 0; i < 50 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Exited()) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

TrayHost::TrayHost()
    : trayer_({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "24",
               "--SetDockType", "false", "--SetPartialStrut", "false", "--expand", "false"}) {
    // Waits up to 5 s for the panel window; the constructor returns even if none appears.
    Eventually([this] { return !panel().empty(); }, 5000);
}

std::string TrayHost::panel() const {
    // Matches by this trayer's pid, so a host from an earlier test is never found; tail keeps the
    // last of several matches, and none gives an empty string.
    return XdoOutput("search --all --pid " + std::to_string(trayer_.pid()) + " --class trayer | tail -1");
}

namespace {

// Declares Notify with eight inputs and a u result, plus GetCapabilities.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "</interface></node>";

}  // namespace

FakeNotifications::FakeNotifications() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a bus address or DBUS_SESSION_BUS_ADDRESS no connection is made and ready() stays
    // false.
    if (!address || !g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        g_free(address);
        return;
    }
    // A private connection, not the shared one, so the destructor can close it without touching
    // other users of the bus.
    auto* bus =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus) return;
    connection_ = bus;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeNotifications*>(data);
            if (g_strcmp0(method, "Notify") == 0) {
                const gchar *app, *icon, *summary, *body;
                guint32 replaces;
                // The &s strings borrow from params and are copied into std::string by push_back;
                // the nullptrs skip the as, a{sv} and i arguments.
                g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                              nullptr);
                self->received_.push_back({summary, body, icon});
                // Replies with the running count as the id: the first notification gets 1, the
                // second 2.
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(u)", guint32(self->received_.size())));
            } else {
                // GetCapabilities answers with an empty string array.
                const gchar* none[] = {nullptr};
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
            }
        },
        nullptr,
        nullptr,
        {}};
    registrationId_ = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                        &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The REPLACE flag asks to take the name from a current owner; no lost-name handler is given,
    // so owned_ is never set back to false.
    ownerId_ = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeNotifications*>(data)->owned_ = true; },
        nullptr, this, nullptr);
    // Waits up to 5 s; ready() reports whether the name was acquired.
    Eventually([this] { return owned_; }, 5000);
}

FakeNotifications::~FakeNotifications() {
    auto* bus = static_cast<GDBusConnection*>(connection_);
    if (!bus) return;
    // Undone in reverse order of setup: name, object, then the connection is closed and released.
    if (ownerId_) g_bus_unown_name(ownerId_);
    if (registrationId_) g_dbus_connection_unregister_object(bus, registrationId_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace kw52::test
