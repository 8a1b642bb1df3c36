// The quick snapshot window closed while its work runs: a tall capture in
// tiles, a save; and a second save asked for while one runs. The window is
// never touched after it closed (these tests run under AddressSanitizer in
// CI), the capture stops and writes nothing, the save the user confirmed
// is finished.
#include <filesystem>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include "capture/save_flow.h"
#include "gui_support.h"
#include "platform/message_box.h"
#include "platform/picture_viewer.h"
#include "quickview/quick_view_window.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

// Every name in `folder`.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

bool HasTemporaryFile(const std::string& folder) {
    for (const auto& name : Names(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    return false;
}

struct BoxSeen {
    std::string text;
    bool hasParent;
};

// Records every message box and answers it.
class Boxes {
public:
    Boxes() {
        connection_ = SignalMessageBoxShown().connect([this](Gtk::MessageDialog& box) {
            seen.push_back(
                {box.get_title() + ": " + box.property_text().get_value(), box.get_transient_for() != nullptr});
            box.response(Gtk::RESPONSE_OK);
        });
    }
    ~Boxes() { connection_.disconnect(); }
    std::vector<BoxSeen> seen;

private:
    sigc::connection connection_;
};

// The mapped Save As dialog, or nullptr.
Gtk::FileChooserDialog* OpenSaveDialog() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
        auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(w);
        if (chooser && chooser->get_mapped()) return chooser;
    }
    return nullptr;
}

int OpenSaveDialogs() {
    int n = 0;
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        n += dynamic_cast<Gtk::FileChooserDialog*>(w) && w->get_mapped();
    return n;
}

// Answers the Save As dialog as a user would: a folder, a name, "保存". The
// chooser takes the answer once it has loaded the folder and names the
// file, so the name is given until it holds. `whileOpen` runs once, while
// the dialog is on screen and before it is answered.
class SaveAnswer {
public:
    SaveAnswer(std::string folder, std::string name, std::function<void()> whileOpen = {})
        : folder_(std::move(folder)), name_(std::move(name)), whileOpen_(std::move(whileOpen)) {
        poll_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &SaveAnswer::Poll), 50);
    }
    ~SaveAnswer() { poll_.disconnect(); }
    bool answered = false;

private:
    bool Poll() {
        // A message box on top keeps the dialog waiting, as for a user.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (dynamic_cast<Gtk::MessageDialog*>(w) && w->get_visible()) return true;
        Gtk::FileChooserDialog* chooser = OpenSaveDialog();
        if (!chooser) return true;
        // Its path bar settles first (GTK's path bar asserts when two folder changes overlap).
        if (++settle_ < 6) return true;
        if (whileOpen_) {
            auto once = std::move(whileOpen_);
            whileOpen_ = nullptr;
            once();
            return true;
        }
        if (chooser->get_filename() != folder_ + "/" + name_) {
            chooser->set_current_folder(folder_);
            chooser->set_current_name(name_);
            steady_ = 0;
            return true;
        }
        if (++steady_ < 3) return true;
        chooser->response(Gtk::RESPONSE_ACCEPT);
        answered = true;
        return false;
    }

    std::string folder_, name_;
    std::function<void()> whileOpen_;
    sigc::connection poll_;
    int steady_ = 0;
    int settle_ = 0;
};

class QuickViewLifeTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        closedConnection_ = SignalQuickViewClosed().connect([this] { ++closed_; });
    }
    void TearDown() override {
        closedConnection_.disconnect();
        if (QuickView* view = CurrentQuickView()) delete view;
        GuiTest::TearDown();
    }
    // Opens the window and waits for the home page's automatic capture.
    QuickView& Open() {
        QuickView& view = ShowQuickView();
        EXPECT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照完毕!"; }));
        return view;
    }
    // Loads `path` of the site with no delay and waits for its capture.
    void Capture(QuickView& view, const std::string& path) {
        view.addressBox.set_text(site().address() + path);
        view.delayBox.set_active_text("0秒");
        view.loadButton.clicked();
        ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照完毕!"; }, 60000));
    }
    int closed_ = 0;

private:
    sigc::connection closedConnection_;
};

// The percentage of "正在拍照... N%", or -1.
int CaptureProgress(const std::string& status) {
    const std::string prefix = "正在拍照... ";
    if (status.rfind(prefix, 0) != 0 || status.back() != '%') return -1;
    return std::stoi(status.substr(prefix.size()));
}

TEST_F(QuickViewLifeTest, ClosedInTheMiddleOfATiledCaptureStopsAndWritesNothing) {
    QuickView& view = Open();
    fs::remove(workFolder() + "/~temp.bmp");
    // Far taller than one engine snapshot: the capture goes in tiles.
    view.addressBox.set_text(site().address() + "/bands?h=30000,30000");
    view.delayBox.set_active_text("0秒");
    view.loadButton.clicked();
    // The capture's waits turn the main loop themselves: a timer looks at
    // the status from inside them and closes the window mid-capture.
    std::vector<std::string> statuses;
    bool closedMidCapture = false;
    sigc::connection watch = Glib::signal_timeout().connect(
        [&] {
            const std::string status = view.statusLabel.get_text();
            if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
            const int progress = CaptureProgress(status);
            if (progress <= 0 || progress >= 50) return true;
            closedMidCapture = true;
            view.close();
            return false;
        },
        5);
    ASSERT_TRUE(WaitFor([&] { return closedMidCapture || view.statusLabel.get_text() == "拍照完毕!"; }, 60000));
    watch.disconnect();
    ASSERT_TRUE(closedMidCapture) << ::testing::PrintToString(statuses);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "正在拍照..."), statuses.end());
    EXPECT_FALSE(view.get_visible());  // gone from the screen at once
    EXPECT_EQ(CurrentQuickView(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return closed_ == 1; }));
    // The work folder holds no picture of the stopped capture, and no temporary file.
    TurnMainLoopUntil([] { return false; }, 500);
    EXPECT_FALSE(fs::exists(workFolder() + "/~temp.bmp"));
    EXPECT_FALSE(HasTemporaryFile(workFolder()));
    EXPECT_EQ(closed_, 1);

    // A new window opens afresh and captures as before.
    QuickView& again = Open();
    EXPECT_EQ(CurrentQuickView(), &again);
    EXPECT_TRUE(again.get_visible());
    ASSERT_TRUE(again.capture());
    EXPECT_GT(again.capture()->height(), 0);
    EXPECT_TRUE(fs::exists(workFolder() + "/~temp.bmp"));
}

TEST_F(QuickViewLifeTest, ClosedInTheMiddleOfASaveFinishesTheFileAndTouchesNothing) {
    QuickView& view = Open();
    // A picture whose GIF takes a while to encode.
    Capture(view, "/bands?h=4000,4000");
    const std::string folder = home() + "/shots";
    fs::create_directory(folder);
    Boxes boxes;
    // Closes the window as soon as the encoder's temporary file is there.
    bool closedWhileWriting = false;
    sigc::connection watch = Glib::signal_timeout().connect(
        [&] {
            if (!HasTemporaryFile(folder)) return true;
            closedWhileWriting = true;
            view.close();
            return false;
        },
        2);
    SaveAnswer answer(folder, "tall.gif");
    view.saveButton.clicked();
    watch.disconnect();
    EXPECT_TRUE(answer.answered);
    ASSERT_TRUE(closedWhileWriting);
    EXPECT_EQ(closed_, 0);  // not while the save ran
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "系统提示: 保存成功");
    EXPECT_FALSE(boxes.seen[0].hasParent);  // the closed window is not its parent
    ASSERT_TRUE(WaitFor([&] { return closed_ == 1; }));
    EXPECT_EQ(CurrentQuickView(), nullptr);
    const auto saved = LoadPictureFile(folder + "/tall.gif");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->height(), 8000);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"tall.gif"});
}

TEST_F(QuickViewLifeTest, SecondSaveWhileItsDialogIsOpenAsksNothingAndTheFirstGoesOn) {
    QuickView& view = Open();
    const std::string folder = home() + "/shots";
    fs::create_directory(folder);
    Boxes boxes;
    bool greyedWhileOpen = true;
    int dialogsAfterSecond = -1;
    SaveAnswer answer(folder, "first.png", [&] {
        greyedWhileOpen = !view.saveButton.get_sensitive();
        EXPECT_TRUE(SaveFlowRunning(view.Life()));
        view.saveButton.clicked();  // the button's handler, as a second press would run it
        dialogsAfterSecond = OpenSaveDialogs();
    });
    view.saveButton.clicked();
    EXPECT_TRUE(answer.answered);
    EXPECT_TRUE(greyedWhileOpen);
    EXPECT_EQ(dialogsAfterSecond, 1);
    ASSERT_EQ(boxes.seen.size(), 1u);  // no box about a save under way: no file was being written
    EXPECT_EQ(boxes.seen[0].text, "系统提示: 保存成功");
    EXPECT_FALSE(SaveFlowRunning(view.Life()));
    EXPECT_TRUE(view.saveButton.get_sensitive());
    EXPECT_EQ(Names(folder), std::vector<std::string>{"first.png"});
    const auto saved = LoadPictureFile(folder + "/first.png");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width(), view.capture()->width());
}

}  // namespace
}  // namespace kw52::test
