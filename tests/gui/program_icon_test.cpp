// The program icon: an installed copy is found in the icon theme by its
// name; without it the compiled-in icon serves.
#include <filesystem>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>

#include "platform/resources.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

// The first pixel's colour as 0xRRGGBB.
unsigned CornerColour(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
    const guint8* p = pixbuf->get_pixels();
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

TEST(ProgramIcon, WithoutAnInstalledIconTheCompiledInOneServes) {
    ASSERT_FALSE(Gtk::IconTheme::get_default()->lookup_icon(kProgramIconName, 48, Gtk::IconLookupFlags(0)))
        << "the test machine has the program installed; this case needs a theme without it";
    const auto icon = LoadProgramIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->get_width(), 48);
    UseProgramIconByDefault();
    EXPECT_TRUE(gtk_window_get_default_icon_name() == nullptr);
    const auto defaults = Gtk::Window::get_default_icon_list();
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults.front()->get_width(), 48);
}

TEST(ProgramIcon, AnInstalledIconIsUsedByItsName) {
    // An icon where an installation puts it (hicolor, 64 px), of one colour
    // the artwork never has at its corner, stands in for the installed one.
    test::TempFolder themeFolder;
    const std::string apps = themeFolder / "hicolor/64x64/apps";
    std::filesystem::create_directories(apps);
    const auto red = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 64, 64);
    red->fill(0xff0000ff);
    red->save(apps + "/" + kProgramIconName + ".png", "png");
    Gtk::IconTheme::get_default()->append_search_path(themeFolder.path());

    const auto icon = LoadProgramIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->get_width(), 48);
    EXPECT_EQ(CornerColour(icon), 0xff0000u);

    UseProgramIconByDefault();
    ASSERT_NE(gtk_window_get_default_icon_name(), nullptr);
    EXPECT_STREQ(gtk_window_get_default_icon_name(), kProgramIconName);
}

}  // namespace
}  // namespace kw52
