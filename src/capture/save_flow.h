// Saving a capture: the Save As dialog, the writer on a worker thread, and
// the messages that tell the user how it went.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "capture/image_file_writer.h"
#include "capture/png_in_advance.h"
#include "platform/picture.h"
#include "platform/window_life.h"

namespace Gtk {
class Window;
}

namespace kw52 {

// Runs `write` (a WriteImageFile call, say) on a worker thread while the
// main loop keeps turning; returns its outcome. What `write` uses must stay
// alive and unchanged until the call returns.
Status WriteTurning(const std::function<Status()>& write);

// Writes `picture` to `path` in the format named by `extension` (".png",
// ".jpg", ".gif", ".bmp"; see FormatForExtension); quality is used for JPEG
// only. The encoder runs on a worker thread while the main loop keeps
// turning; the program's windows show the busy pointer meanwhile. Any failure
// is reported in the box titled "错误", a box of `owner` when given. A PNG
// file comes from `pngInAdvance` when given. Returns whether the file was
// written. `picture` must stay alive and unchanged until the call returns.
bool SaveImageFile(const Picture& picture, const std::string& path, const std::string& extension, int quality,
                   Gtk::Window* owner = nullptr, PngInAdvance* pngInAdvance = nullptr);

// The save flow of a window that holds a capture: the dialog titled "另存为";
// on confirmation `beforeWrite` (the shutter sound) runs, the extension is
// taken from the chosen name, the picture is written at quality 100 (as PNG,
// it was encoded while the dialog was open), and
// "保存成功" or "保存失败" is shown with the title "系统提示". Cancelling ends
// the flow silently. Returns true when the file was written.
//
// The flow is one of the window's waits (it holds a WindowLife::Busy of
// `life`): a window closed meanwhile stays in memory until the flow is over,
// and is not touched once closed (the outcome is then told in a box of its
// own). A file the user confirmed is still written.
//
// Every window has its own flow: the dialogs of several windows are open at
// once, each answered on its own (the flow runs in a fiber, see
// platform/fiber.h); only the writing of files goes one after another. While
// a window's file is being written, another save of that window is refused
// with a box saying so; while its flow runs, SaveFlowRunning(its life) is
// true (its save commands are greyed; SignalSaveFlowChanged() says when
// that changes).
// `picture` must stay alive and unchanged until the call returns.
// `pngInAdvance`, when given, is the picture's PNG encoding already under
// way (begun while the capture ran); else the flow begins one.
bool RunSaveFlow(Gtk::Window& window, WindowLife& life, const Picture& picture,
                 const std::function<void()>& beforeWrite = {}, std::unique_ptr<PngInAdvance> pngInAdvance = nullptr);

bool SaveFlowRunning(const WindowLife& life);
sigc::signal<void()>& SignalSaveFlowChanged();

// For the program's exit: waits, with the main loop turning, until every
// image file being written is finished or `timeoutMs` has passed; then
// removes the temporary files of those still unfinished and refuses new
// ones, so an exit leaves no stray temporary file. True when every write
// finished.
bool FinishSavesBeforeExit(int timeoutMs);

// The text of the box that refuses a second save of a window while its
// file is being written.
inline constexpr const char* kSaveRunningText = "正在保存另一张图片，请等它保存完毕后再试";

}  // namespace kw52
