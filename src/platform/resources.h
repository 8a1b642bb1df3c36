// The pictures, icon and sound compiled into the program (GResource under
// /kw52). Pictures are looked up by name: "PWeb" is /kw52/bitmaps/PWeb.png.
// The shutter sound is /kw52/sound/Shutter.wav, the program icon
// /kw52/icons/kw52.png.
#pragma once

#include <string>
#include <vector>

#include <gdkmm/pixbuf.h>

namespace kw52 {

inline constexpr const char* kShutterSoundPath = "/kw52/sound/Shutter.wav";
inline constexpr const char* kProgramIconPath = "/kw52/icons/kw52.png";
// The program icon's name in the icon theme, where an installed copy of the
// program puts it (hicolor, every size and scalable).
inline constexpr const char* kProgramIconName = "kw52";
// The X window class of every window ("kw52", "kw52"): what the desktop
// entry's StartupWMClass names, so desktops match windows to the entry.
inline constexpr const char* kProgramWindowClass = "kw52";

// Decodes the picture /kw52/bitmaps/NAME.png anew on every call.
// Returns an empty RefPtr when there is no such picture.
Glib::RefPtr<Gdk::Pixbuf> LoadBitmap(const std::string& name);

// The bytes of the resource at `path` (a full resource path such as
// kShutterSoundPath); empty when there is none.
std::vector<unsigned char> LoadResourceBytes(const std::string& path);

// The text of the resource at `path` (a page script, the report's style
// sheet). One the program names but does not hold is a fault of the
// program: it ends the program, naming the path.
std::string ResourceText(const std::string& path);

// The program icon, 48 px: the icon theme's kProgramIconName when a display
// is open and the theme has it (an installed program), else the one compiled
// in. An empty RefPtr when both are missing.
Glib::RefPtr<Gdk::Pixbuf> LoadProgramIcon();

// Names the program's windows for the desktop: the X window class (GTK's own
// choice would be "Kw52"). Call after GTK has started, before any window.
void SetProgramWindowClass();

// Gives every window without an icon of its own (dialogs, message boxes) the
// program icon: by its theme name when the theme has it, else the compiled-in
// one. Call once GTK has opened the display.
void UseProgramIconByDefault();

}  // namespace kw52
