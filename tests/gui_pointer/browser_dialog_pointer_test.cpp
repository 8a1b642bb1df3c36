// A browser window's Save dialog under a window manager, with the real
// pointer and keys: it holds its own window only (another browser window
// still takes a click and typing meanwhile, and opens a Save dialog of its
// own; each is answered on its own), and closing its window with
// the window manager's close button closes the dialog too, writing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include "platform/message_box.h"

#include "browser_pointer_fixture.h"
#include "widget_gone.h"

namespace kw52 {
namespace {

namespace fs = std::filesystem;
using test::ClickWidget;
using test::Eventually;
using test::Xdo;

// The Save dialog on screen, or nullptr.
Gtk::FileChooserDialog* ShownFileDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(window); dialog && dialog->get_mapped()) return dialog;
    return nullptr;
}

// The Save dialog of `window` on screen, or nullptr.
Gtk::FileChooserDialog* FileDialogOf(Gtk::Window& window) {
    for (Gtk::Window* top : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(top);
            dialog && dialog->get_mapped() && dialog->get_transient_for() == &window)
            return dialog;
    return nullptr;
}

// Answers a dialog left open, so that a step that did not come ends the
// capture's wait.
constexpr int kCaptureLimitMs = 90000;  // the capture comes before the dialog
void CancelShownFileDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(window); dialog && dialog->get_mapped())
            dialog->response(Gtk::RESPONSE_CANCEL);
}

class BrowserDialogPointer : public test::BrowserPointerTest {
protected:
    void SetUp() override {
        BrowserPointerTest::SetUp();
        ASSERT_TRUE(Eventually([] { return test::WindowManagerRunning(); }, 10000));
    }
    // A window on the test page at a place on the screen, shown and given
    // the focus by the window manager.
    WebView* Open(int x, int y) {
        WebView* window = test::OpenBrowserWindow(site_.address() + "/article", {WebViewPlace::Kind::At, x, y});
        if (!window || !Eventually([&] { return window->is_active(); }, 10000)) return nullptr;
        return window;
    }
    // The close button at the right end of the title bar the window
    // manager puts on `window`.
    static void ClickCloseButton(WebView& window) {
        Gdk::Rectangle frame;
        window.get_window()->get_frame_extents(frame);
        int originX = 0, originY = 0;
        window.get_window()->get_origin(originX, originY);
        const int titleHeight = originY - frame.get_y();
        test::PointerTo(frame.get_x() + frame.get_width() - titleHeight / 2 - 2, frame.get_y() + titleHeight / 2);
        Xdo("click 1");
    }

    test::Child openbox_{{"openbox", "--sm-disable"}};
};

TEST_F(BrowserDialogPointer, AnotherWindowTakesTypingWhileASaveDialogIsOpen) {
    // The dialog opens in the screen's middle; the other window's address
    // box starts left of it.
    WebView* capturing = Open(680, 0);
    ASSERT_NE(capturing, nullptr);
    WebView* other = Open(0, 620);
    ASSERT_NE(other, nullptr);

    // The Save dialog runs inside the capture's click: the user's steps are
    // taken from there.
    std::string nameBefore, nameAfter;
    test::StepsInLoop user(CancelShownFileDialog);
    user.Then([] { return ShownFileDialog() != nullptr; },
              [&] {
                  nameBefore = ShownFileDialog()->get_current_name();
                  ClickWidget(other->toolbar().AddressBox().TextBox(), 20);
                  Xdo("key ctrl+a");
                  Xdo("type kw52typed");
              },
              kCaptureLimitMs)
        .Then([&] { return other->toolbar().Url() == "kw52typed"; },
              [&] {
                  if (auto* dialog = ShownFileDialog()) nameAfter = dialog->get_current_name();
                  CancelShownFileDialog();
              });
    ClickWidget(capturing->toolbar().ButtonWidget(WBButton::Cam));
    ASSERT_TRUE(Eventually([&] { return user.Done() || user.FailedStep() != 0; }, kCaptureLimitMs));
    EXPECT_EQ(user.FailedStep(), 0u) << "the other window did not take the typing";
    EXPECT_EQ(nameAfter, nameBefore);  // nothing typed landed in the dialog
    EXPECT_TRUE(Eventually([] { return ShownFileDialog() == nullptr; }));
}

TEST_F(BrowserDialogPointer, EachWindowHasItsOwnSaveDialogAnsweredOnItsOwn) {
    // The dialogs open in the screen's middle, below the two toolbars.
    WebView* first = Open(0, 0);
    ASSERT_NE(first, nullptr);
    WebView* second = Open(688, 0);
    ASSERT_NE(second, nullptr);
    const fs::path target = fs::path(home_.path()) / "first.png";

    // Every box is read and answered.
    std::vector<std::string> boxes;
    bool secondDialogOpenAtSaved = false;
    sigc::connection answerBoxes = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
        boxes.push_back(box.property_text().get_value());
        if (boxes.back() == "保存成功") secondDialogOpenAtSaved = FileDialogOf(*second) != nullptr;
        box.response(Gtk::RESPONSE_OK);
    });
    // The first window's dialog is open when the second window captures;
    // the first one is answered while the second one's is still open.
    test::StepsInLoop user(CancelShownFileDialog);
    user.Then([&] { return FileDialogOf(*first) != nullptr; },
              [&] { ClickWidget(second->toolbar().ButtonWidget(WBButton::Cam)); }, kCaptureLimitMs)
        .Then([&] { return FileDialogOf(*second) != nullptr; },
              [&] {
                  FileDialogOf(*first)->set_current_folder(target.parent_path().string());
                  FileDialogOf(*first)->set_current_name(target.filename().string());
              },
              kCaptureLimitMs)
        .Then(
            [&] {
                auto* dialog = FileDialogOf(*first);
                return dialog && dialog->get_filename() == target.string();
            },
            [&] { FileDialogOf(*first)->response(Gtk::RESPONSE_ACCEPT); })
        .Then([&] { return !boxes.empty(); }, [] {}, kCaptureLimitMs)
        .Then([&] { return FileDialogOf(*second) != nullptr; }, [&] { CancelShownFileDialog(); });
    ClickWidget(first->toolbar().ButtonWidget(WBButton::Cam));
    ASSERT_TRUE(Eventually([&] { return user.Done() || user.FailedStep() != 0; }, 2 * kCaptureLimitMs));
    answerBoxes.disconnect();
    EXPECT_TRUE(user.Done()) << "step " << user.FailedStep() << " did not come";
    // The first save was written and told while the second dialog was open;
    // nobody was told to wait for another save.
    EXPECT_EQ(boxes, std::vector<std::string>{"保存成功"});
    EXPECT_TRUE(secondDialogOpenAtSaved);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(Eventually([] { return ShownFileDialog() == nullptr; }));
}

TEST_F(BrowserDialogPointer, ClosingTheWindowClosesItsSaveDialogAndWritesNothing) {
    WebView* window = Open(100, 100);
    ASSERT_NE(window, nullptr);
    const fs::path target = fs::path(home_.path()) / "closed.png";

    // A name is typed in that the dialog would save to; then the window is
    // closed from its title bar while the dialog is still open.
    bool hidden = false;
    window->signal_hide().connect([&] { hidden = true; });
    test::StepsInLoop user(CancelShownFileDialog);
    user.Then([] { return ShownFileDialog() != nullptr; },
              [&] {
                  ShownFileDialog()->set_current_folder(target.parent_path().string());
                  ShownFileDialog()->set_current_name(target.filename().string());
              },
              kCaptureLimitMs)
        .Then(
            [&] {
                auto* dialog = ShownFileDialog();
                return dialog && dialog->get_filename() == target.string();
            },
            [&] { ClickCloseButton(*window); })
        // The window hears the close (and hides) with its dialog still open;
        // it may be gone before the next look, so only the flag is read.
        .Then([&] { return hidden; }, [] {})
        // ... and the dialog goes with it.
        .Then([] { return ShownFileDialog() == nullptr; }, [] {});
    ClickWidget(window->toolbar().ButtonWidget(WBButton::Cam));
    ASSERT_TRUE(test::WaitUntilDestroyed(*window, kCaptureLimitMs));
    EXPECT_TRUE(Eventually([&] { return user.Done() || user.FailedStep() != 0; }));
    EXPECT_TRUE(user.Done()) << "step " << user.FailedStep() << " did not come";
    EXPECT_EQ(ShownFileDialog(), nullptr);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(WebView::Windows().empty());
}

TEST_F(BrowserDialogPointer, OneEnterSavesANameTypedQuickly) {
    WebView* window = Open(100, 100);
    ASSERT_NE(window, nullptr);
    // A folder holding names that begin as the typed one does, so that the
    // name box has something to complete too.
    const fs::path folder = fs::path(home_.path()) / "shots";
    fs::create_directories(folder);
    for (const char* name : {"page-1.png", "page-2.png", "page-10.png"}) std::ofstream(folder / name) << "x";
    const fs::path target = folder / "page-3.png";

    std::vector<std::string> boxes;
    sigc::connection answerBoxes = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
        boxes.push_back(box.property_text().get_value());
        box.response(Gtk::RESPONSE_OK);
    });
    // The folder is chosen, then the name typed and entered at once, as a
    // quick typist does; one Return ends the dialog.
    test::StepsInLoop user(CancelShownFileDialog);
    user.Then([] { return ShownFileDialog() != nullptr; },
              [&] { ShownFileDialog()->set_current_folder(folder.string()); }, kCaptureLimitMs)
        .Then(
            [&] {
                auto* dialog = ShownFileDialog();
                return dialog && dialog->get_current_folder() == folder.string();
            },
            [&] {
                Xdo("type page-3");
                Xdo("key Return");
            })
        .Then([&] { return !boxes.empty(); }, [] {});
    ClickWidget(window->toolbar().ButtonWidget(WBButton::Cam));
    ASSERT_TRUE(Eventually([&] { return user.Done() || user.FailedStep() != 0; }, 2 * kCaptureLimitMs));
    answerBoxes.disconnect();
    EXPECT_TRUE(user.Done()) << "step " << user.FailedStep() << " did not come: the Return was lost";
    EXPECT_EQ(boxes, std::vector<std::string>{"保存成功"});
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(Eventually([] { return ShownFileDialog() == nullptr; }));
}

}  // namespace
}  // namespace kw52
