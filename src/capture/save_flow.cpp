#include "capture/save_flow.h"

#include <gdkmm/cursor.h>
#include <gdkmm/display.h>
#include <gdkmm/window.h>
#include <glib.h>
#include <gtkmm/window.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "capture/image_file_writer.h"
#include "capture/png_in_advance.h"
#include "capture/save_dialog.h"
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

bool g_saveRunning = false;

// Marks the one save under way for as long as it lives.
class SaveRunning {
public:
    SaveRunning() {
        g_saveRunning = true;
        SignalSaveFlowChanged().emit();
    }
    ~SaveRunning() {
        g_saveRunning = false;
        SignalSaveFlowChanged().emit();
    }
    SaveRunning(const SaveRunning&) = delete;
    SaveRunning& operator=(const SaveRunning&) = delete;
};

}  // namespace

bool SaveFlowRunning() { return g_saveRunning; }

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
    // A second save would run nested inside the first one's waits, and the
    // first one's outcome would wait for the second: it is refused instead.
    if (g_saveRunning) {
        const WindowLife::Busy busy = life.EnterWait();
        ShowMessageBox(kSaveRunningText, "系统提示", MsgIcon::Information, MsgButtons::Ok, &window);
        return false;
    }
    const WindowLife::Busy busy = life.EnterWait();
    const SaveRunning running;
    if (!pngInAdvance) pngInAdvance = std::make_unique<PngInAdvance>(picture);
    const std::string path = ShowSaveDialog("另存为", &window);
    if (path.empty()) return false;
    // Another type: the encoding in advance would only take the writer's time.
    if (FormatForExtension(ExtensionOf(path)) != ImageFormat::Png) pngInAdvance.reset();
    if (beforeWrite) beforeWrite();
    const bool written = SaveImageFile(picture, path, ExtensionOf(path), 100, busy.Closing() ? nullptr : &window,
                                       pngInAdvance.get());
    pngInAdvance.reset();  // its file is not kept while the box waits
    // A window closed during the save is not touched: the box stands alone.
    ShowMessageBox(written ? "保存成功" : "保存失败", "系统提示", MsgIcon::Information, MsgButtons::Ok,
                   busy.Closing() ? nullptr : &window);
    return written;
}

}  // namespace kw52
