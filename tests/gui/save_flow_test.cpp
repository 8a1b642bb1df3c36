// The save flow on a real display: the Save As dialog answered like a user
// would, the file on disk decoded, the message boxes read and answered.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"

#include "capture/image_file_writer.h"
#include "capture/save_flow.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "scoped_hooks.h"

namespace kw52 {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

Picture BandsAndNoise(int width, int height) {
    Picture picture(width, height);
    const uint32_t bands[] = {Rgb(255, 255, 255), Rgb(200, 30, 30), Rgb(20, 20, 20), Rgb(40, 90, 220)};
    for (int i = 0; i < 4; ++i) picture.fill(0, i * height / 4, width, height / 4 + 1, bands[i]);
    uint32_t seed = 99;
    for (int y = height / 3; y < height / 3 + 6; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8));
    return picture;
}

// The pixels of an image file as gdk-pixbuf decodes them; empty when it cannot.
Picture DecodeFile(const std::string& path) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!pixbuf) return {};
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = bytes + std::size_t(y) * stride + std::size_t(x) * channels;
            picture.setPixel(x, y, Rgb(p[0], p[1], p[2]));
        }
    g_object_unref(pixbuf);
    return picture;
}

// What the user does in the file dialog.
struct DialogAnswer {
    std::string folder;
    std::string name;  // typed into the name field
    int filter = -1;   // type chosen from the list; -1 leaves the first
    bool accept = true;
};

// What the file dialog looked like when it opened.
struct DialogSeen {
    bool shown = false;
    std::string title;
    std::vector<std::string> filters;
    std::string selectedFilter;
    bool overwriteConfirmation = false;
    Gtk::Window* parent = nullptr;  // the window it is transient for
    std::string folder;             // where it opened
};

// Answers the next file dialog once it is on screen.
class DialogAnswerer {
public:
    explicit DialogAnswerer(DialogAnswer answer) : answer_(std::move(answer)) {
        source_ = g_timeout_add(50, &DialogAnswerer::Poll, this);
    }
    ~DialogAnswerer() {
        if (source_) g_source_remove(source_);
    }
    const DialogSeen& seen() const { return seen_; }

private:
    static gboolean Poll(gpointer data) {
        auto* self = static_cast<DialogAnswerer*>(data);
        if (self->dialog_) {
            // The folder loads asynchronously, and once loaded the name field
            // may complete a typed "page" to an existing "page.png": retype
            // the name until the dialog has named the typed file for a while.
            if (self->dialog_->get_filename() != self->answer_.folder + "/" + self->answer_.name) {
                self->dialog_->set_current_name(self->answer_.name);
                self->steady_ = 0;
                return G_SOURCE_CONTINUE;
            }
            if (++self->steady_ < 3) return G_SOURCE_CONTINUE;
            self->source_ = 0;
            self->dialog_->response(Gtk::RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        }
        // A question box on top keeps the dialog waiting, as for a user.
        for (Gtk::Window* window : Gtk::Window::list_toplevels())
            if (dynamic_cast<Gtk::MessageDialog*>(window) && window->get_visible()) return G_SOURCE_CONTINUE;
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(window);
            if (!dialog || !dialog->get_mapped()) continue;
            // The chooser tells its folder once it has taken it up; the folder
            // is changed only once its path bar has settled (GTK's path bar
            // asserts when two folder changes overlap).
            if ((dialog->get_current_folder().empty() || self->folderWaits_ < 6) && ++self->folderWaits_ < 40)
                return G_SOURCE_CONTINUE;
            self->look(*dialog);
            if (!self->answer_.accept) {
                self->source_ = 0;
                dialog->response(Gtk::RESPONSE_CANCEL);
                return G_SOURCE_REMOVE;
            }
            dialog->set_current_folder(self->answer_.folder);
            dialog->set_current_name(self->answer_.name);
            if (self->answer_.filter >= 0) dialog->set_filter(dialog->list_filters().at(self->answer_.filter));
            self->dialog_ = dialog;
            return G_SOURCE_CONTINUE;
        }
        return G_SOURCE_CONTINUE;
    }

    void look(Gtk::FileChooserDialog& dialog) {
        seen_.shown = true;
        seen_.title = dialog.get_title();
        for (const auto& filter : dialog.list_filters()) seen_.filters.push_back(filter->get_name());
        if (auto filter = dialog.get_filter()) seen_.selectedFilter = filter->get_name();
        seen_.overwriteConfirmation = dialog.get_do_overwrite_confirmation();
        seen_.parent = dialog.get_transient_for();
        seen_.folder = dialog.get_current_folder();
    }

    DialogAnswer answer_;
    DialogSeen seen_;
    guint source_ = 0;
    Gtk::FileChooserDialog* dialog_ = nullptr;
    int steady_ = 0;
    int folderWaits_ = 0;
};

struct BoxSeen {
    std::string title;
    std::string text;
    Gtk::MessageType type;
};

// Records every message box and answers it (with `answer`) after it is shown.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int answer = Gtk::RESPONSE_OK) {
        connection_ = SignalMessageBoxShown().connect([this, answer](Gtk::MessageDialog& dialog) {
            boxes.push_back({dialog.get_title(), dialog.property_text().get_value(), dialog.property_message_type()});
            Gtk::MessageDialog* box = &dialog;
            Glib::signal_idle().connect_once([box, answer] { box->response(answer); });
        });
    }
    ~BoxAnswerer() { connection_.disconnect(); }
    std::vector<BoxSeen> boxes;

private:
    sigc::connection connection_;
};

class SaveFlowTest : public testing::Test {
protected:
    void SetUp() override {
        window_.set_title("capture");
        window_.add(label_);
        window_.set_default_size(300, 200);
        window_.show_all();
        TurnMainLoopUntil([&] { return window_.get_mapped(); }, 5000);
    }
    Gtk::Window window_;
    Gtk::Label label_{"a capture"};
    // The window's life; closing it here only marks it closed (the fixture owns the window).
    int destroyed_ = 0;
    WindowLife life_{[this] { ++destroyed_; }};
    TempFolder folder_;
};

struct RoundTripCase {
    const char* typed;
    int filter;
    const char* written;  // the file that must appear
    int tolerance;        // largest channel error after decoding
};

TEST_F(SaveFlowTest, WritesTheChosenFileAndReportsSuccess) {
    const RoundTripCase cases[] = {
        {"page", -1, "page.png", 0},       // no extension: the first type's
        {"shot", 1, "shot.jpg", 8},        // no extension: the chosen type's
        {"Pic.GIF", -1, "Pic.GIF", 128},   // the typed extension decides, in any case
        {"page.jpeg", 3, "page.jpeg", 8},  // ... and ".jpeg" is JPEG
        {"x.y", 3, "x.y", -1},             // an unknown typed extension is kept, and refused
    };
    const Picture picture = BandsAndNoise(160, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        DialogAnswerer dialog({folder_.path(), c.typed, c.filter});
        BoxAnswerer boxes;
        int sounds = 0;
        const bool written = RunSaveFlow(window_, life_, picture, [&] { ++sounds; });

        EXPECT_TRUE(dialog.seen().shown);
        EXPECT_EQ(dialog.seen().title, "另存为");
        EXPECT_EQ(dialog.seen().filters,
                  (std::vector<std::string>{"png格式(*.png)", "jpg格式(*.jpg)", "gif格式(*.gif)", "bmp格式(*.bmp)"}));
        EXPECT_EQ(dialog.seen().selectedFilter, "png格式(*.png)");
        EXPECT_TRUE(dialog.seen().overwriteConfirmation);
        EXPECT_EQ(dialog.seen().parent, &window_);  // modal to the capturing window alone
        EXPECT_EQ(sounds, 1);
        if (c.tolerance < 0) {
            EXPECT_FALSE(written);
            ASSERT_EQ(boxes.boxes.size(), 2u);
            EXPECT_EQ(boxes.boxes[0].title, "错误");
            EXPECT_EQ(boxes.boxes[0].text, WriteErrorText(UnknownFormatError(".y")));
            EXPECT_EQ(boxes.boxes[1].title, "系统提示");
            EXPECT_EQ(boxes.boxes[1].text, "保存失败");
            EXPECT_FALSE(fs::exists(folder_ / c.written));
            continue;
        }
        EXPECT_TRUE(written);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "系统提示");
        EXPECT_EQ(boxes.boxes[0].text, "保存成功");
        EXPECT_EQ(boxes.boxes[0].type, Gtk::MESSAGE_INFO);
        const Picture decoded = DecodeFile(folder_ / c.written);
        ASSERT_EQ(decoded.width(), picture.width());
        ASSERT_EQ(decoded.height(), picture.height());
        int worst = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const uint32_t a = picture.pixel(x, y), b = decoded.pixel(x, y);
                worst = std::max(
                    {worst, std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)), std::abs(Blue(a) - Blue(b))});
            }
        EXPECT_LE(worst, c.tolerance);
    }
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"Pic.GIF", "page.jpeg", "page.png", "shot.jpg"}));

    // The next dialog opens in the folder of the last save.
    DialogAnswerer again({folder_.path(), "again", -1, false});
    RunSaveFlow(window_, life_, picture);
    EXPECT_EQ(again.seen().folder, folder_.path());
}

TEST_F(SaveFlowTest, CancelWritesNothingAndSaysNothing) {
    DialogAnswerer dialog({folder_.path(), "page", -1, false});
    BoxAnswerer boxes;
    int sounds = 0;
    EXPECT_FALSE(RunSaveFlow(window_, life_, BandsAndNoise(40, 30), [&] { ++sounds; }));
    EXPECT_TRUE(dialog.seen().shown);
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(folder_.names().empty());
}

TEST_F(SaveFlowTest, AddedExtensionThatHitsAnExistingFileIsAskedAbout) {
    { std::ofstream(folder_ / "page.png") << "the old file"; }
    const Picture picture = BandsAndNoise(40, 30);
    for (const int answer : {Gtk::RESPONSE_NO, Gtk::RESPONSE_YES}) {
        SCOPED_TRACE(answer);
        // After a No the dialog comes back; it is then cancelled.
        DialogAnswerer first({folder_.path(), "page", -1});
        BoxAnswerer boxes(answer);
        std::unique_ptr<DialogAnswerer> second;
        test::ScopedConnection reopen = SignalMessageBoxShown().connect([&](Gtk::MessageDialog&) {
            if (!second) second = std::make_unique<DialogAnswerer>(DialogAnswer{folder_.path(), "", -1, false});
        });
        const bool written = RunSaveFlow(window_, life_, picture);
        reopen.disconnect();
        ASSERT_GE(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "确认另存为");
        EXPECT_NE(boxes.boxes[0].text.find("page.png"), std::string::npos);
        if (answer == Gtk::RESPONSE_NO) {
            EXPECT_FALSE(written);
            EXPECT_TRUE(second->seen().shown);
            EXPECT_EQ(boxes.boxes.size(), 1u);
            std::ifstream in(folder_ / "page.png");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old file");
        } else {
            EXPECT_TRUE(written);
            ASSERT_EQ(boxes.boxes.size(), 2u);
            EXPECT_EQ(boxes.boxes[1].text, "保存成功");
            EXPECT_EQ(DecodeFile(folder_ / "page.png").width(), 40);
        }
    }
}

TEST_F(SaveFlowTest, WriterFailuresShowTheErrorBoxWithTheSystemsDescription) {
    { std::ofstream(folder_ / "file") << "x"; }
    const Picture picture = BandsAndNoise(40, 30);
    struct Case {
        std::string path, extension;
        Error error;
    } cases[] = {
        {folder_ / "file/page.png", ".png", Fail(ErrorKind::CannotWrite, std::strerror(ENOTDIR), ENOTDIR)},
        {folder_.path(), ".png", Fail(ErrorKind::CannotWrite, std::strerror(EISDIR), EISDIR)},
        {folder_ / "page", "", UnknownFormatError("")},
        {folder_ / "tall.jpg", ".jpg", Fail(ErrorKind::TooLarge, "", kErrorTooLarge)},
    };
    const Picture tall(4, kJpegMaxSide + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BoxAnswerer boxes;
        const bool tallCase = c.error.code == kErrorTooLarge;
        EXPECT_FALSE(SaveImageFile(tallCase ? tall : picture, c.path, c.extension, 100));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "错误");
        EXPECT_EQ(boxes.boxes[0].type, Gtk::MESSAGE_INFO);
        if (tallCase)
            EXPECT_EQ(boxes.boxes[0].text.rfind("在保存图片的过程中发生错误:\n\n错误号:  1002\n错误描述:  ", 0), 0u);
        else
            EXPECT_EQ(boxes.boxes[0].text, WriteErrorText(c.error));
    }
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"file"});
}

TEST_F(SaveFlowTest, WindowShowsBusyAndKeepsTurningWhileWriting) {
    // A picture big enough that its GIF takes a while to encode.
    const Picture picture = BandsAndNoise(1280, 3000);
    const Glib::RefPtr<Gdk::Window> gdkWindow = window_.get_window();
    ASSERT_TRUE(gdkWindow);
    struct Ticks {
        GdkWindow* window;
        int busy = 0;
    } ticks{gdkWindow->gobj()};
    const guint source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Ticks*>(data);
            if (gdk_window_get_cursor(t->window)) ++t->busy;
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    DialogAnswerer dialog({folder_.path(), "tall.gif", -1});
    BoxAnswerer boxes;
    bool cursorBackWhenReported = false;
    test::ScopedConnection check = SignalMessageBoxShown().connect(
        [&](Gtk::MessageDialog&) { cursorBackWhenReported = gdk_window_get_cursor(gdkWindow->gobj()) == nullptr; });
    EXPECT_TRUE(RunSaveFlow(window_, life_, picture));
    check.disconnect();
    g_source_remove(source);
    EXPECT_GT(ticks.busy, 0);  // the main loop turned during the write, under the busy pointer
    EXPECT_TRUE(cursorBackWhenReported);
    EXPECT_EQ(DecodeFile(folder_ / "tall.gif").height(), 3000);
}

// A second save of the same window: nothing while its dialog is open (the
// dialog holds the window), a box saying so while its file is being
// written; the first save goes on either way.
TEST_F(SaveFlowTest, SecondSaveOfAWindowIsRefusedAndTheFirstGoesOn) {
    const Picture picture = BandsAndNoise(1280, 3000);
    DialogAnswerer dialog({folder_.path(), "first.gif", -1});
    BoxAnswerer boxes;
    std::optional<bool> duringDialog, duringWrite;
    bool runningDuringFirst = false;
    int dialogsDuringSecond = -1;
    sigc::connection start = Glib::signal_timeout().connect(
        [&] {
            if (!duringDialog) {
                for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                    if (!dynamic_cast<Gtk::FileChooserDialog*>(window) || !window->get_mapped()) continue;
                    runningDuringFirst = SaveFlowRunning(life_);
                    DialogAnswerer never({folder_.path(), "second.png", -1});
                    duringDialog = RunSaveFlow(window_, life_, picture);
                    dialogsDuringSecond = 0;
                    for (Gtk::Window* w : Gtk::Window::list_toplevels())
                        dialogsDuringSecond += dynamic_cast<Gtk::FileChooserDialog*>(w) && w->get_mapped();
                }
                return true;
            }
            // The encoder's temporary file is there: the file is being written.
            for (const auto& name : folder_.names())
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                    DialogAnswerer never({folder_.path(), "third.png", -1});
                    duringWrite = RunSaveFlow(window_, life_, picture);
                    return false;
                }
            return true;
        },
        2);
    EXPECT_FALSE(SaveFlowRunning(life_));
    EXPECT_TRUE(RunSaveFlow(window_, life_, picture));
    start.disconnect();
    EXPECT_TRUE(runningDuringFirst);
    ASSERT_TRUE(duringDialog.has_value());
    EXPECT_FALSE(*duringDialog);
    EXPECT_EQ(dialogsDuringSecond, 1);  // no second dialog
    ASSERT_TRUE(duringWrite.has_value());
    EXPECT_FALSE(*duringWrite);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, kSaveRunningText);
    EXPECT_EQ(boxes.boxes[1].text, "保存成功");
    EXPECT_FALSE(SaveFlowRunning(life_));
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"first.gif"});
}

TEST_F(SaveFlowTest, WindowClosedWhileWritingIsLeftAloneAndOutlivesTheFlow) {
    const Picture picture = BandsAndNoise(1280, 3000);
    DialogAnswerer dialog({folder_.path(), "tall.gif", -1});
    std::vector<bool> parents;
    test::ScopedConnection seeParent = SignalMessageBoxShown().connect(
        [&](Gtk::MessageDialog& box) { parents.push_back(box.get_transient_for() != nullptr); });
    BoxAnswerer boxes;
    // The window closes as soon as the encoder's temporary file is there.
    bool closedWhileWriting = false;
    sigc::connection watch = Glib::signal_timeout().connect(
        [&] {
            for (const auto& name : folder_.names())
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                    closedWhileWriting = true;
                    life_.Close();
                    return false;
                }
            return true;
        },
        2);
    EXPECT_TRUE(RunSaveFlow(window_, life_, picture));
    watch.disconnect();
    seeParent.disconnect();
    ASSERT_TRUE(closedWhileWriting);
    EXPECT_EQ(destroyed_, 0);  // not while the flow ran
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "保存成功");
    EXPECT_EQ(parents, std::vector<bool>{false});  // the closed window is no parent
    EXPECT_TRUE(TurnMainLoopUntil([&] { return destroyed_ == 1; }, 5000));
    EXPECT_EQ(DecodeFile(folder_ / "tall.gif").height(), 3000);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"tall.gif"});
    // A closed window's save does not start.
    DialogAnswerer unused({folder_.path(), "late.png", -1});
    EXPECT_FALSE(RunSaveFlow(window_, life_, picture));
    EXPECT_FALSE(unused.seen().shown);
}

}  // namespace
}  // namespace kw52
