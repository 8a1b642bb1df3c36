#include "capture/save_flow.h"

#include <gdkmm/cursor.h>
#include <gdkmm/display.h>
#include <gdkmm/window.h>
#include <glib.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "capture/image_file_writer.h"
#include "capture/png_in_advance.h"
#include "capture/save_dialog.h"
#include "platform/fiber.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/owned.h"

namespace kw52 {

namespace {

// The busy pointer on every realized window of the program while it lives;
// each window gets its own pointer back afterwards.
class BusyPointer {
public:
    BusyPointer() {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            Glib::RefPtr<Gdk::Window> gdkWindow = window->get_window();
            if (!gdkWindow) continue;
            GdkCursor* previous = gdk_window_get_cursor(gdkWindow->gobj());
            saved_.emplace_back(gdkWindow, Owned<GdkCursor>(previous ? GDK_CURSOR(g_object_ref(previous)) : nullptr));
            gdkWindow->set_cursor(Gdk::Cursor::create(gdkWindow->get_display(), "wait"));
        }
        if (auto display = Gdk::Display::get_default()) display->flush();
    }
    ~BusyPointer() {
        for (auto& [gdkWindow, previous] : saved_) {
            if (!gdk_window_is_destroyed(gdkWindow->gobj())) gdk_window_set_cursor(gdkWindow->gobj(), previous.get());
        }
        if (auto display = Gdk::Display::get_default()) display->flush();
    }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    std::vector<std::pair<Glib::RefPtr<Gdk::Window>, Owned<GdkCursor>>> saved_;
};

}  // namespace

Status WriteTurning(const std::function<Status()>& write) {
    Status written = Done{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        written = write();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    TurnMainLoopUntil([&] { return done.load(); });
    worker.join();
    return written;
}

bool SaveImageFile(const Picture& picture, const std::string& path, const std::string& extension, int quality,
                   Gtk::Window* owner, PngInAdvance* pngInAdvance) {
    Status written = Done{};
    // The Save dialog's four formats; WebP is the command line's.
    const auto format = FormatForExtension(extension);
    if (format && *format != ImageFormat::Webp) {
        BusyPointer busy;
        written = WriteTurning([&] {
            if (pngInAdvance && *format == ImageFormat::Png) return pngInAdvance->WriteTo(path);
            return WriteImageFile(picture, path, *format, quality);
        });
    } else {
        written = UnknownFormatError(extension);
    }
    if (written) return true;
    ShowMessageBox(WriteErrorText(written.error()), "错误", MsgIcon::Information, MsgButtons::Ok, owner);
    return false;
}

namespace {

// The windows whose save flow is under way (from the dialog to the last
// box), and those of them whose file is being written or waits to be.
std::vector<const WindowLife*> g_flows, g_writing;
// One file is written at a time: the writers share the processor and the
// disk, and the busy pointer is the program's.
bool g_writerBusy = false;

// Marks `life` in `list` for as long as it lives.
class Mark {
public:
    Mark(std::vector<const WindowLife*>& list, const WindowLife& life) : list_(list), life_(&life) {
        list_.push_back(life_);
        SignalSaveFlowChanged().emit();
    }
    ~Mark() {
        list_.erase(std::find(list_.begin(), list_.end(), life_));
        SignalSaveFlowChanged().emit();
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

private:
    std::vector<const WindowLife*>& list_;
    const WindowLife* life_;
};

bool Holds(const std::vector<const WindowLife*>& list, const WindowLife& life) {
    return std::find(list.begin(), list.end(), &life) != list.end();
}

// The flow itself; runs in a fiber of its own (see RunSaveFlow).
bool SaveFlow(Gtk::Window& window, WindowLife& life, const Picture& picture, const std::function<void()>& beforeWrite,
              std::unique_ptr<PngInAdvance> pngInAdvance) {
    const WindowLife::Busy busy = life.EnterWait();
    const Mark flow(g_flows, life);
    if (!pngInAdvance) pngInAdvance = std::make_unique<PngInAdvance>(picture);
    const std::string path = ShowSaveDialog("另存为", &window);
    if (path.empty()) return false;
    // Another type: the encoding in advance would only take the writer's time.
    if (FormatForExtension(ExtensionOf(path)) != ImageFormat::Png) pngInAdvance.reset();
    bool written = false;
    {
        const Mark writing(g_writing, life);
        // Another window's file is being written: this one's comes next.
        TurnMainLoopUntil([] { return !g_writerBusy; });
        g_writerBusy = true;
        if (beforeWrite) beforeWrite();
        written = SaveImageFile(picture, path, ExtensionOf(path), 100, busy.Closing() ? nullptr : &window,
                                pngInAdvance.get());
        g_writerBusy = false;
    }
    pngInAdvance.reset();  // its file is not kept while the box waits
    // A window closed during the save is not touched: the box stands alone.
    ShowMessageBox(written ? "保存成功" : "保存失败", "系统提示", MsgIcon::Information, MsgButtons::Ok,
                   busy.Closing() ? nullptr : &window);
    return written;
}

}  // namespace

bool SaveFlowRunning(const WindowLife& life) { return Holds(g_flows, life); }

bool FinishSavesBeforeExit(int timeoutMs) {
    const bool finished = TurnMainLoopUntil([] { return ImageFilesBeingWritten() == 0; }, timeoutMs);
    AbandonImageFilesBeingWritten();
    return finished;
}

sigc::signal<void()>& SignalSaveFlowChanged() {
    static sigc::signal<void()> signal;
    return signal;
}

bool RunSaveFlow(Gtk::Window& window, WindowLife& life, const Picture& picture,
                 const std::function<void()>& beforeWrite, std::unique_ptr<PngInAdvance> pngInAdvance) {
    if (life.Closing()) return false;
    // The window's file is still being written: a second one would only
    // wait behind it, and the user is told so.
    if (Holds(g_writing, life)) {
        const WindowLife::Busy busy = life.EnterWait();
        ShowMessageBox(kSaveRunningText, "系统提示", MsgIcon::Information, MsgButtons::Ok, &window);
        return false;
    }
    // Its dialog is open (and modal to it): nothing more to ask.
    if (Holds(g_flows, life)) return false;
    if (Fiber::Current()) return SaveFlow(window, life, picture, beforeWrite, std::move(pngInAdvance));
    // In a fiber of its own, the flow's dialog, writing and box wait beside
    // those of other windows' flows instead of inside them: each window's
    // dialog returns as soon as it is answered. The caller still waits for
    // the flow's outcome.
    bool written = false, finished = false;
    Fiber fiber([&] { written = SaveFlow(window, life, picture, beforeWrite, std::move(pngInAdvance)); },
                [&] { finished = true; });
    fiber.Start();
    TurnMainLoopUntil([&] { return finished; });
    return written;
}

}  // namespace kw52
