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

// Decodes the picture /kw52/bitmaps/NAME.png anew on every call.
// Returns an empty RefPtr when there is no such picture.
Glib::RefPtr<Gdk::Pixbuf> LoadBitmap(const std::string& name);

// The bytes of the resource at `path` (a full resource path such as
// kShutterSoundPath); empty when there is none.
std::vector<unsigned char> LoadResourceBytes(const std::string& path);

// The program icon, or an empty RefPtr when it is missing.
Glib::RefPtr<Gdk::Pixbuf> LoadProgramIcon();

}  // namespace kw52
