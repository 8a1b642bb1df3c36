// Entry point of the pointer tests: GTK starts on the (virtual) display.
#include <cstdlib>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    static Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
