// Entry point of the GUI tests: GTK starts on the (virtual) display first.
#include <cstdlib>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // In-process pointer and key simulation needs core device events.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    static Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
