// The quick snapshot window driven through its controls, against the site fixture.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include "capture/scrollbar_strip.h"
#include "gui_support.h"
#include "pages.h"
#include "platform/load_error_text.h"
#include "platform/message_box.h"
#include "platform/picture_viewer.h"
#include "platform/program_window.h"
#include "quickview/quick_view_window.h"
#include "scoped_hooks.h"
#include "system/window_openers.h"

namespace kw52::test {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

class QuickViewTest : public GuiTest {
protected:
    void TearDown() override {
        if (QuickView* view = CurrentQuickView()) delete view;
        GuiTest::TearDown();
    }
    // Opens the window and waits for the home page's automatic capture.
    QuickView& Open() {
        QuickView& view = ShowQuickView();
        statuses_.clear();
        view.statusLabel.property_label().signal_changed().connect(
            [this, &view] { statuses_.push_back(view.statusLabel.get_text()); });
        EXPECT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照完毕!"; }));
        return view;
    }
    std::string TempBitmap() const { return workFolder() + "/~temp.bmp"; }
    std::vector<std::string> statuses_;
};

TEST_F(QuickViewTest, OpeningCapturesTheHomePage) {
    QuickView& view = Open();
    EXPECT_EQ(view.get_title(), "简易快照");
    // A normal top-level window, with the typing going to the address box.
    EXPECT_EQ(view.get_type_hint(), Gdk::WINDOW_TYPE_HINT_NORMAL);
    EXPECT_EQ(view.get_focus(), &view.addressBox);
    EXPECT_EQ(view.addressBox.get_text(), site().address() + "/");
    for (auto* button : {&view.captureButton, &view.previewButton, &view.saveButton})
        EXPECT_TRUE(button->get_sensitive());
    EXPECT_EQ(view.thumbnail.get_storage_type(), Gtk::IMAGE_PIXBUF);  // the thumbnail shows

    // The work folder's bitmap is the capture: 1024-px view, less the bar.
    const auto saved = LoadPictureFile(TempBitmap());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width(), 1008);
    EXPECT_EQ(saved->height(), kHomeHeight);
    EXPECT_EQ(saved->pixel(500, 0), 0xFF000000u | kHomeBandColor);
    EXPECT_EQ(saved->pixel(500, kHomeBandHeight - 1), 0xFF000000u | kHomeBandColor);
    EXPECT_EQ(saved->pixel(1007, kHomeHeight - 1), kWhite);
    ASSERT_TRUE(view.capture());
    EXPECT_EQ(saved->pixel(3, 7), view.capture()->pixel(3, 7));
}

TEST_F(QuickViewTest, TheBitmapIsWrittenWhileTheWindowGoesOnAndThePreviewWaitsForIt) {
    QuickView& view = Open();
    // A long page: its bitmap takes a while to write.
    std::string heights;
    for (int i = 0; i < 40; ++i) heights += std::string(i ? "," : "") + "1000";
    view.addressBox.set_text(site().address() + "/bands?h=" + heights);
    view.delayBox.get_entry()->set_text("0秒");
    view.loadButton.clicked();
    // The window answers while the bitmap is written (a timer of its main
    // loop runs meanwhile): the capture is there and the preview waits.
    bool seenWriting = false, previewOffMeanwhile = true;
    test::ScopedConnection watch = Glib::signal_timeout().connect(
        [&] {
            if (view.capture() && view.capture()->height() == 40000 && view.statusLabel.get_text() != "拍照完毕!") {
                seenWriting = true;
                previewOffMeanwhile = previewOffMeanwhile && !view.previewButton.get_sensitive();
            }
            return true;
        },
        2);
    ASSERT_TRUE(WaitFor([&] {
        return view.capture() && view.capture()->height() == 40000 && view.statusLabel.get_text() == "拍照完毕!";
    }));
    watch.disconnect();
    EXPECT_TRUE(seenWriting);
    EXPECT_TRUE(previewOffMeanwhile);
    EXPECT_TRUE(view.previewButton.get_sensitive());
    const auto saved = LoadPictureFile(TempBitmap());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->height(), 40000);
    for (int y : {0, 19999, 39999}) EXPECT_EQ(saved->pixel(500, y), view.capture()->pixel(500, y)) << y;
}

TEST_F(QuickViewTest, TypedAddressIsLoadedCountedDownAndCaptured) {
    QuickView& view = Open();
    const std::string url = site().address() + "/bands?h=300,500,700";
    view.addressBox.set_text(url);
    view.delayBox.get_entry()->set_text("1秒");
    statuses_.clear();
    view.loadButton.clicked();
    EXPECT_EQ(view.statusLabel.get_text(), "开始...");
    for (auto* button : {&view.captureButton, &view.previewButton, &view.saveButton})
        EXPECT_FALSE(button->get_sensitive());
    EXPECT_EQ(view.thumbnail.get_storage_type(), Gtk::IMAGE_EMPTY);  // the placeholder shows again
    ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照完毕!"; }));
    // The capture's progress ("正在拍照... 68%") comes as it comes.
    std::erase_if(statuses_, [](const std::string& s) { return s.rfind("正在拍照... ", 0) == 0; });
    EXPECT_EQ(statuses_, (std::vector<std::string>{"开始...", "正在处理...", "加载完毕! 1 秒后拍照",
                                                   "加载完毕! 0 秒后拍照", "正在拍照...", "拍照完毕!"}));
    EXPECT_EQ(view.addressBox.get_text(), url);
    for (auto* button : {&view.captureButton, &view.previewButton, &view.saveButton})
        EXPECT_TRUE(button->get_sensitive());
    const auto picture = view.capture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1008);
    EXPECT_EQ(picture->height(), 1500);
    const auto& palette = DefaultBandPalette();
    EXPECT_EQ(picture->pixel(0, 299), 0xFF000000u | palette[0]);
    EXPECT_EQ(picture->pixel(1007, 300), 0xFF000000u | palette[1]);
    EXPECT_EQ(picture->pixel(0, 1499), 0xFF000000u | palette[2]);
}

TEST_F(QuickViewTest, ResolutionAndOptionsShapeThePicture) {
    QuickView& view = Open();
    view.addressBox.set_text(site().address() + "/bands?h=2000");
    view.resolutionBox.set_active_text("1280*800");
    view.keepScrollbarCheck.set_active(true);
    view.raiseBottomCheck.set_active(true);
    view.loadButton.clicked();
    ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照完毕!"; }));
    const auto picture = view.capture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1280);
    EXPECT_EQ(picture->height(), 2013);
    EXPECT_EQ(picture->pixel(1263, 1999), 0xFF000000u | DefaultBandPalette()[0]);
    EXPECT_EQ(picture->pixel(1264, 0), kScrollbarTrack);
    EXPECT_EQ(picture->pixel(1270, 1000), kScrollbarThumb);
    EXPECT_EQ(picture->pixel(500, 2012), kWhite);

    // A width that is no number ends the capture with a word in the status.
    view.resolutionBox.get_entry()->set_text("abc*1");
    view.captureButton.clicked();
    EXPECT_EQ(view.statusLabel.get_text(), "拍照失败: 分辨率无效");
    EXPECT_EQ(view.capture(), picture);
}

// Bytes of address space the process holds now.
long long AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

TEST_F(QuickViewTest, PageTooLongForMemoryGivesAMessageAndNoPicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out instead of throwing";
#endif
    QuickView& view = Open();
    const auto home = view.capture();
    // The web process runs already; from now on this process may not grow
    // by much more than a short page's picture.
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    const long long inUse = AddressSpaceInUse();
    ASSERT_GT(inUse, 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(inUse + (256ll << 20));
    view.addressBox.set_text(site().address() + "/bands?h=300000");
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    view.loadButton.clicked();
    const bool done = WaitFor([&] { return view.statusLabel.get_text().rfind("拍照", 0) == 0; });
    setrlimit(RLIMIT_AS, &old);
    ASSERT_TRUE(done);
    EXPECT_EQ(view.statusLabel.get_text(), "拍照失败: 网页过长，内存不足，无法截图");
    EXPECT_EQ(view.capture(), nullptr);
    EXPECT_EQ(view.thumbnail.get_storage_type(), Gtk::IMAGE_EMPTY);
    // The last good picture in the work folder is the home page's.
    const auto saved = LoadPictureFile(TempBitmap());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->height(), home->height());
}

TEST_F(QuickViewTest, StopDuringTheCountdownCapturesNothing) {
    QuickView& view = Open();
    view.addressBox.set_text(site().address() + "/bands?h=1000");
    view.delayBox.set_active_text("5秒");
    view.loadButton.clicked();
    ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "加载完毕! 4 秒后拍照"; }));
    view.stopButton.clicked();
    EXPECT_EQ(view.statusLabel.get_text(), "已停止!");
    for (auto* button : {&view.captureButton, &view.previewButton, &view.saveButton})
        EXPECT_FALSE(button->get_sensitive());
    EXPECT_EQ(view.thumbnail.get_storage_type(), Gtk::IMAGE_EMPTY);
    // The countdown is over: a few more seconds bring no capture.
    TurnMainLoopUntil([] { return false; }, 5500);
    EXPECT_EQ(view.statusLabel.get_text(), "已停止!");
    EXPECT_EQ(view.capture(), nullptr);
}

TEST_F(QuickViewTest, PreviewShowsTheBitmapOrWarnsWhenItIsMissing) {
    QuickView& view = Open();
    auto previews = [] {
        int n = 0;
        for (Gtk::Window* w : Gtk::Window::list_toplevels()) n += w->get_visible() && w->get_title() == "预览";
        return n;
    };
    view.previewButton.clicked();
    ASSERT_TRUE(WaitFor([&] { return previews() == 1; }));
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
        if (w->get_title() != "预览") continue;
        // It covers the screen even with no window manager to make it full screen.
        auto screen = Gdk::Screen::get_default();
        EXPECT_TRUE(WaitFor(
            [&] {
                return w->get_allocated_width() == screen->get_width() &&
                       w->get_allocated_height() == screen->get_height();
            },
            5000));
        auto* preview = dynamic_cast<ProgramWindow*>(w);
        ASSERT_NE(preview, nullptr);
        preview->Close();
    }
    // Closed, it is destroyed, not left hidden.
    EXPECT_TRUE(WaitFor([] {
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (w->get_title() == "预览") return false;
        return true;
    }));

    std::filesystem::remove(TempBitmap());
    std::string text, title;
    test::ScopedConnection answer = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
        text = box.property_text().get_value();
        title = box.get_title();
        box.response(Gtk::RESPONSE_OK);
    });
    view.previewButton.clicked();
    answer.disconnect();
    EXPECT_EQ(text, "不存在图片查看器或文件");
    EXPECT_EQ(title, "警告");
    EXPECT_EQ(previews(), 0);
}

TEST_F(QuickViewTest, SaveWritesTheCaptureAndSaysSo) {
    QuickView& view = Open();
    const std::string folder = home() + "/shots";
    std::filesystem::create_directory(folder);
    // Answers the Save As dialog as a user would: a folder, a name, "保存".
    // The chooser only takes the answer once it has loaded the folder and
    // names the file, so the name is given until it holds.
    bool answered = false;
    int steady = 0, settle = 0;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
                auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(w);
                if (!chooser || !chooser->get_mapped()) continue;
                // Its path bar settles first (GTK's path bar asserts when two folder changes overlap).
                if (++settle < 6) return true;
                EXPECT_EQ(chooser->get_title(), "另存为");
                if (chooser->get_filename() != folder + "/quick.bmp") {
                    chooser->set_current_folder(folder);
                    chooser->set_current_name("quick.bmp");
                    steady = 0;
                    return true;
                }
                if (++steady < 3) return true;
                chooser->response(Gtk::RESPONSE_ACCEPT);
                answered = true;
                return false;
            }
            return true;
        },
        50);
    std::vector<std::string> boxes;
    test::ScopedConnection answer = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
        boxes.push_back(box.get_title() + ": " + box.property_text().get_value());
        box.response(Gtk::RESPONSE_OK);
    });
    view.saveButton.clicked();
    answer.disconnect();
    poll.disconnect();
    EXPECT_TRUE(answered);
    EXPECT_EQ(boxes, std::vector<std::string>{"系统提示: 保存成功"});
    const auto saved = LoadPictureFile(folder + "/quick.bmp");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->width(), view.capture()->width());
    ASSERT_EQ(saved->height(), view.capture()->height());
    for (int y : {0, kHomeBandHeight, kHomeHeight - 1}) EXPECT_EQ(saved->pixel(500, y), view.capture()->pixel(500, y));
}

TEST_F(QuickViewTest, ClosingDiscardsTheWindowAndReopeningStartsAfresh) {
    QuickView& first = Open();
    first.delayBox.set_active_text("10分");
    bool closed = false;
    test::ScopedConnection c = SignalQuickViewClosed().connect([&] { closed = true; });
    first.close();
    ASSERT_TRUE(WaitFor([&] { return closed; }));
    c.disconnect();
    EXPECT_EQ(CurrentQuickView(), nullptr);
    QuickView& second = Open();  // the home page again, with the prompt's delay
    EXPECT_EQ(second.delayBox.get_entry()->get_text(), "请选择延时时间");
}

TEST_F(QuickViewTest, PageThatFailedToLoadIsNoCapture) {
    QuickView& view = Open();
    // A port that nothing listens on: one the site fixture had, now closed.
    std::string closedPort;
    {
        SiteFixture gone;
        closedPort = gone.address();
    }
    const struct {
        std::string typed, status;
    } cases[] = {
        {"http://nohost.test/", "拍照失败: 找不到服务器 (无法解析网址中的主机名)"},
        {closedPort + "/", "拍照失败: 服务器拒绝连接"},
        {"http://127.0.0.1:25/", std::string("拍照失败: ") + kBlockedPortText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        view.addressBox.set_text(c.typed);
        view.delayBox.set_active_text("0秒");
        view.loadButton.clicked();
        ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text().rfind("拍照", 0) == 0; }));
        EXPECT_EQ(view.statusLabel.get_text(), c.status);
        // Nothing comes later: no countdown, no capture.
        TurnMainLoopUntil([] { return false; }, 1500);
        EXPECT_EQ(view.statusLabel.get_text(), c.status);
        EXPECT_EQ(view.addressBox.get_text(), c.typed);
        EXPECT_EQ(view.capture(), nullptr);
        for (auto* button : {&view.captureButton, &view.previewButton, &view.saveButton})
            EXPECT_FALSE(button->get_sensitive());
    }
    // A good address afterwards is captured as usual.
    view.addressBox.set_text(site().address() + "/bands?h=700");
    view.loadButton.clicked();
    ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照完毕!"; }));
    ASSERT_TRUE(view.capture());
    EXPECT_EQ(view.capture()->height(), 768);  // the page is shorter than the view
}

TEST_F(QuickViewTest, ButtonsFollowWhatThereIsToSaveOrPreview) {
    QuickView& view = Open();
    // A load whose capture fails leaves nothing to save or preview.
    view.addressBox.set_text(site().address() + "/bands?h=700");
    view.resolutionBox.get_entry()->set_text("abc*1");
    view.delayBox.set_active_text("0秒");
    view.loadButton.clicked();
    ASSERT_TRUE(WaitFor([&] { return view.statusLabel.get_text() == "拍照失败: 分辨率无效"; }));
    EXPECT_EQ(view.capture(), nullptr);
    EXPECT_TRUE(view.captureButton.get_sensitive());  // the capture can be asked for again
    EXPECT_FALSE(view.previewButton.get_sensitive());
    EXPECT_FALSE(view.saveButton.get_sensitive());
    // With a good resolution the same page is captured, and can be saved and previewed.
    view.resolutionBox.set_active_text("800*600");
    view.captureButton.clicked();
    ASSERT_EQ(view.statusLabel.get_text(), "拍照完毕!");
    ASSERT_TRUE(view.capture());
    EXPECT_EQ(view.capture()->width(), 784);
    EXPECT_TRUE(view.previewButton.get_sensitive());
    EXPECT_TRUE(view.saveButton.get_sensitive());
}

TEST_F(QuickViewTest, OpenInBrowserGoesThroughTheOpeners) {
    QuickView& view = Open();
    std::vector<std::string> opened;
    OpenersRestorer openers;
    Openers().openBrowser = [&](const std::string& url) { opened.push_back(url); };
    view.addressBox.set_text("http://typed.test/page");
    view.browserViewButton.clicked();
    EXPECT_EQ(opened, std::vector<std::string>{"http://typed.test/page"});
    EXPECT_TRUE(view.get_visible());  // the window stays open
}

}  // namespace
}  // namespace kw52::test
