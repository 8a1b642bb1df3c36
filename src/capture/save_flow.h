// Saving a capture: the Save As dialog, the writer on a worker thread, and
// the messages that tell the user how it went.
#pragma once

#include <functional>
#include <string>

#include "platform/picture.h"

namespace Gtk {
class Window;
}

namespace kw52 {

// Writes `picture` to `path` in the format named by `extension` (".png",
// ".jpg", ".gif", ".bmp"; see FormatForExtension); quality is used for JPEG
// only. The encoder runs on a worker thread while the main loop keeps
// turning; the program's windows show the busy pointer meanwhile. Any failure
// is reported in the box titled "错误". Returns whether the file was written.
// `picture` must stay alive and unchanged until the call returns.
bool SaveImageFile(const Picture& picture, const std::string& path, const std::string& extension, int quality);

// The save flow of a window that holds a capture: the dialog titled "另存为";
// on confirmation `beforeWrite` (the shutter sound) runs, the extension is
// taken from the chosen name, the picture is written at quality 100, and
// "保存成功" or "保存失败" is shown with the title "系统提示". Cancelling ends
// the flow silently. Returns true when the file was written.
// `window` and `picture` must outlive the call; the picture must not change
// while it runs (handlers run nested while the main loop turns).
bool RunSaveFlow(Gtk::Window& window, const Picture& picture, const std::function<void()>& beforeWrite = {});

}  // namespace kw52
