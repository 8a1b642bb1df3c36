// The screenshot browser window against the site fixture: navigation and
// its buttons, new windows, captures saved through the dialog with the
// shutter sound, two windows at once, downloads, failures of the page.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/main.h>

#include "browser/resolution_text.h"
#include "browser_window_support.h"
#include "capture/save_dialog.h"
#include "capture/scrollbar_strip.h"
#include "gui_support.h"
#include "pages.h"
#include "pages_browser.h"
#include "pages_capture.h"
#include "platform/picture_viewer.h"
#include "system/site_endpoints.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

class BrowserWindowTest : public GuiTest {
protected:
    void TearDown() override {
        CloseBrowserWindows();
        WebView::SetCommandLine("");
        GuiTest::TearDown();
    }
    std::string Url(const std::string& path) const {
        return const_cast<BrowserWindowTest*>(this)->site().address() + path;
    }
    fs::path Saved(const std::string& name) const { return fs::path(home()) / name; }
    int Requests(const std::string& path) {
        int n = 0;
        for (const auto& r : site().requests()) n += r.path == path;
        return n;
    }
    // Navigates through the address box and go, and waits for the document.
    bool Go(WebView& window, const std::string& url) {
        bool complete = false;
        sigc::connection c =
            window.browser().signalDocumentComplete.connect([&](const std::string&) { complete = true; });
        window.toolbar().Url(url);
        window.toolbar().WBEGo.emit();
        const bool ok = WaitFor([&] { return complete; });
        c.disconnect();
        return ok;
    }
    // Presses capture and saves to `file` through the dialog: the picture
    // read back from it, nothing when the save was not reported done.
    std::optional<Picture> CaptureAndSave(WebView& window, const fs::path& file) {
        FileDialogAnswerer dialog(file);
        MessageBoxAnswerer boxes;
        window.toolbar().WBECam.emit();
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"保存成功"});
        if (boxes.texts != std::vector<std::string>{"保存成功"}) return std::nullopt;
        return LoadPictureFile(file);
    }
    bool WaitComplete(WebView& window, const std::function<void()>& action) {
        bool complete = false;
        sigc::connection c =
            window.browser().signalDocumentComplete.connect([&](const std::string&) { complete = true; });
        action();
        const bool ok = WaitFor([&] { return complete; });
        c.disconnect();
        return ok;
    }
};

struct Buttons {
    bool cam, go, pre, next, fresh;
    bool operator==(const Buttons&) const = default;
};
Buttons StateOf(WebView& w) {
    WBToolBar& t = w.toolbar();
    return {t.BWCam(), t.BWGo(), t.BWPre(), t.BWNext(), t.BWFresh()};
}
std::ostream& operator<<(std::ostream& os, const Buttons& b) {
    return os << "cam " << b.cam << " go " << b.go << " pre " << b.pre << " next " << b.next << " fresh " << b.fresh;
}

TEST_F(BrowserWindowTest, OpensOnTheCommandLineOrHomePageWithItsBarsAndCaption) {
    WebView* home = OpenBrowserWindow("");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->browser().Url(), HomePageUrl() + "/");
    EXPECT_TRUE(WaitFor([&] { return home->get_title() == std::string(kHomeTitle); }, 5000));
    EXPECT_EQ(home->toolbar().Url(), HomePageUrl() + "/");
    ASSERT_TRUE(home->statusBar());
    EXPECT_EQ(home->statusBar()->Text(1), "Alt+C 可以帮助您截出鼠标经过的网页效果，试试吧!");
    // Part 1 is 300 px, or wider when the hint needs more (TextsOnView).
    EXPECT_LE(home->statusBar()->FirstPartRight(), 912 - 300);
    EXPECT_GE(home->statusBar()->FirstPartRight(), 912 - 400);

    // The program's command line is the start address of windows opened without one.
    WebView::SetCommandLine(Url("/bands?h=400"));
    WebView* fromCommandLine = OpenBrowserWindow("");
    ASSERT_TRUE(fromCommandLine);
    EXPECT_EQ(fromCommandLine->browser().Url(), Url("/bands?h=400"));
    WebView* given = OpenBrowserWindow(Url("/article"));
    ASSERT_TRUE(given);
    EXPECT_TRUE(WaitFor([&] { return given->get_title() == std::string(kArticleTitle); }, 5000));
    EXPECT_EQ(WebView::Windows().size(), 3u);
}

TEST_F(BrowserWindowTest, ButtonsFollowRealNavigations) {
    auto* window = new WebView();
    window->strUrl = Url("/bands?h=300");
    bool complete = false;
    window->browser().signalDocumentComplete.connect([&](const std::string&) { complete = true; });
    window->ShowWindow();
    // Loading: nothing to capture, refresh, go back or forward yet.
    ASSERT_TRUE(WaitFor([&] { return !window->toolbar().BWGo() || complete; }));
    ASSERT_FALSE(complete);
    EXPECT_EQ(StateOf(*window), (Buttons{false, false, false, false, false}));
    ASSERT_TRUE(WaitFor([&] { return complete; }));
    EXPECT_EQ(StateOf(*window), (Buttons{true, true, false, false, true}));

    ASSERT_TRUE(Go(*window, Url("/article")));
    EXPECT_EQ(StateOf(*window), (Buttons{true, true, true, false, true}));
    EXPECT_EQ(window->toolbar().Url(), Url("/article"));

    ASSERT_TRUE(WaitComplete(*window, [&] { window->toolbar().WBEPre.emit(); }));
    EXPECT_EQ(window->browser().Url(), Url("/bands?h=300"));
    EXPECT_EQ(StateOf(*window), (Buttons{true, true, false, true, true}));
    ASSERT_TRUE(WaitComplete(*window, [&] { window->toolbar().WBENext.emit(); }));
    EXPECT_EQ(window->browser().Url(), Url("/article"));
    EXPECT_EQ(StateOf(*window), (Buttons{true, true, true, false, true}));

    // Refresh asks the site again.
    const int before = Requests("/article");
    ASSERT_TRUE(WaitComplete(*window, [&] { window->toolbar().WBEFresh.emit(); }));
    EXPECT_EQ(Requests("/article"), before + 1);

    // Frames change no buttons; the address box shows the top document.
    ASSERT_TRUE(Go(*window, Url("/frames")));
    EXPECT_EQ(window->toolbar().Url(), Url("/frames"));
    EXPECT_EQ(StateOf(*window), (Buttons{true, true, true, false, true}));

    // A page that never comes: go and capture stay off until stop.
    window->toolbar().Url(Url("/never"));
    window->toolbar().WBEGo.emit();
    ASSERT_TRUE(WaitFor([&] { return Requests("/never") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !window->toolbar().BWGo(); }));
    EXPECT_FALSE(window->toolbar().BWCam());
    window->toolbar().WBEStop.emit();
    EXPECT_EQ(window->statusBar()->Text(0), "已取消");
    EXPECT_TRUE(window->toolbar().BWCam());
    EXPECT_TRUE(window->toolbar().BWGo());
}

TEST_F(BrowserWindowTest, KeysFollowTheButtons) {
    WebView* window = OpenBrowserWindow(Url("/bands?h=300"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(Go(*window, Url("/article")));
    auto key = [&](guint keyval, GdkModifierType mods) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
        event->key.keyval = keyval;
        event->key.state = mods;
        event->key.send_event = TRUE;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(GTK_WIDGET(window->gobj()), event);
        gdk_event_free(event);
    };
    ASSERT_TRUE(WaitComplete(*window, [&] { key(GDK_KEY_Left, GDK_MOD1_MASK); }));
    EXPECT_EQ(window->browser().Url(), Url("/bands?h=300"));
    ASSERT_TRUE(WaitComplete(*window, [&] { key(GDK_KEY_Right, GDK_MOD1_MASK); }));
    EXPECT_EQ(window->browser().Url(), Url("/article"));
    const int before = Requests("/article");
    ASSERT_TRUE(WaitComplete(*window, [&] { key(GDK_KEY_F5, GdkModifierType(0)); }));
    EXPECT_EQ(Requests("/article"), before + 1);
    // Forward is off at the newest page: Alt+Right does nothing.
    key(GDK_KEY_Right, GDK_MOD1_MASK);
    TurnMainLoopUntil([] { return false; }, 300);
    EXPECT_EQ(window->browser().Url(), Url("/article"));
    EXPECT_FALSE(window->browser().IsLoading());
    key(GDK_KEY_l, GDK_CONTROL_MASK);
    EXPECT_TRUE(window->toolbar().AddressBox().TextBox().is_focus());  // the window need not be active
}

TEST_F(BrowserWindowTest, PagesAskingForWindowsGetNewWindowsThatReceiveThem) {
    WebView* opener = OpenBrowserWindow(Url("/newwin"), {WebViewPlace::Kind::At, 100, 120});
    ASSERT_TRUE(opener);
    struct Case {
        const char* element;
        std::string expected;
    } cases[] = {{"link", Url("/about.php")}, {"button", Url("/Member/")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const std::size_t before = WebView::Windows().size();
        opener->browser().EvaluateScript(std::string("document.getElementById('") + c.element + "').click()");
        ASSERT_TRUE(WaitFor([&] { return WebView::Windows().size() == before + 1; }));
        WebView* opened = WebView::Windows().back();
        ASSERT_TRUE(WaitFor([&] { return opened->browser().Url() == c.expected && !opened->browser().IsLoading(); }));
        EXPECT_EQ(opened->toolbar().Url(), c.expected);
        EXPECT_TRUE(opened->toolbar().BWCam());
        // 300 twips right of and 450 below the window that asked.
        int x = 0, y = 0;
        opened->get_position(x, y);
        EXPECT_EQ(x, 100 + 20);
        EXPECT_EQ(y, 120 + 30);
        EXPECT_EQ(opener->browser().Url(), Url("/newwin"));
    }
}

// The band page captured and saved as PNG with each combination of the
// two options; the file's pixels are the page's.
TEST_F(BrowserWindowTest, BandPagePictureWithEachOption) {
    WebView* window = OpenBrowserWindow(Url("/bands?h=300,500,700&c=ff0000,00ff00,0000ff"));
    ASSERT_TRUE(window);
    const int viewWidth = window->browser().widget().get_allocated_width();
    ASSERT_GT(viewWidth, 100);
    struct Case {
        bool keepScrollbar, raiseBottom;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keepScrollbar) + std::to_string(c.raiseBottom));
        window->toolbar().ScrollCheck().set_active(c.keepScrollbar);
        window->toolbar().AddHeightCheck().set_active(c.raiseBottom);
        const auto picture = CaptureAndSave(*window, Saved("band" + std::to_string(n++) + ".png"));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), c.keepScrollbar ? viewWidth : viewWidth - 16);
        EXPECT_EQ(picture->height(), 1500 + (c.raiseBottom ? 13 : 0));
        const int pageRight = viewWidth - 17;
        for (int x : {0, pageRight / 2, pageRight}) {
            EXPECT_EQ(picture->pixel(x, 0), 0xFFFF0000u);
            EXPECT_EQ(picture->pixel(x, 299), 0xFFFF0000u);
            EXPECT_EQ(picture->pixel(x, 300), 0xFF00FF00u);
            EXPECT_EQ(picture->pixel(x, 799), 0xFF00FF00u);
            EXPECT_EQ(picture->pixel(x, 800), 0xFF0000FFu);
            EXPECT_EQ(picture->pixel(x, 1499), 0xFF0000FFu);
        }
        if (c.raiseBottom) EXPECT_EQ(picture->pixel(pageRight / 2, 1512), 0xFFFFFFFFu);
        if (c.keepScrollbar) EXPECT_NE(picture->pixel(viewWidth - 8, 700), 0xFF00FF00u);  // the bar, not the page
        // The view is as it was: same size, at the top.
        EXPECT_EQ(window->browser().widget().get_allocated_width(), viewWidth);
        EXPECT_EQ(window->browser().EvaluateScript("window.scrollY"), "0");
    }
}

// Images that load as they come into view are in the picture though the
// user never scrolled down to them, and the view is back where it was.
TEST_F(BrowserWindowTest, LazyImagesBelowTheViewAreInThePicture) {
    WebView* window = OpenBrowserWindow(Url("/lazy?h=8000&ms=300"));
    ASSERT_TRUE(window);
    const auto picture = CaptureAndSave(*window, Saved("lazy.png"));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->height(), 8000);
    for (int band = 1; band < 8; ++band) {
        SCOPED_TRACE(band);
        const int top = band * kCaptureBandHeight;
        for (int y : {top, top + kLazyImageHeight - 1})
            EXPECT_EQ(picture->pixel(500, y), 0xFF000000u | kLazyImageColor);
        EXPECT_EQ(picture->pixel(500, top + kLazyImageHeight), 0xFFFFFFFFu);
    }
    EXPECT_EQ(window->browser().EvaluateScript("window.scrollY"), "0");
}

TEST_F(BrowserWindowTest, SaveRoundTripPlaysTheShutterAfterTheDialogAndBeforeTheFile) {
    WebView* window = OpenBrowserWindow(Url("/bands?h=600"));
    ASSERT_TRUE(window);
    const fs::path file = Saved("shot.png");
    {
        SoundRecorder sound(file);
        FileDialogAnswerer dialog(file);
        MessageBoxAnswerer boxes;
        window->toolbar().WBECam.emit();
        EXPECT_EQ(dialog.shown(), 1);
        EXPECT_EQ(dialog.titles(), std::vector<std::string>{"另存为"});
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"保存成功"});
        EXPECT_EQ(sound.starts, 1);
        EXPECT_FALSE(sound.fileExistedAtStart);
        EXPECT_TRUE(WaitFor([&] { return sound.playedToEnd == 1; }, 5000));
        EXPECT_EQ(sound.failed, 0);
        ASSERT_TRUE(window->lastCapture());
        const auto saved = LoadPictureFile(file);
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->width(), window->lastCapture()->width());
        ASSERT_EQ(saved->height(), window->lastCapture()->height());
        EXPECT_EQ(saved->pixel(10, 10), window->lastCapture()->pixel(10, 10));
    }
    {
        // Cancelling plays nothing and writes nothing.
        SoundRecorder sound;
        FileDialogAnswerer dialog("");
        MessageBoxAnswerer boxes;
        window->toolbar().WBECam.emit();
        EXPECT_EQ(dialog.shown(), 1);
        EXPECT_TRUE(boxes.texts.empty());
        TurnMainLoopUntil([] { return false; }, 300);
        EXPECT_EQ(sound.starts, 0);
    }
    {
        // With no audio output the save goes on as if nothing happened.
        SetAudioSinkDescription("alsasink device=kw52-no-such-device");
        FileDialogAnswerer dialog(Saved("silent.png"));
        MessageBoxAnswerer boxes;
        window->toolbar().WBECam.emit();
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"保存成功"});
        EXPECT_TRUE(fs::exists(Saved("silent.png")));
        SetAudioSinkDescription("autoaudiosink");
    }
}

TEST_F(BrowserWindowTest, TwoWindowsOneClosedWhileTheOtherCaptures) {
    WebView* tall = OpenBrowserWindow(Url("/bands?h=20000,20000"));
    WebView* other = OpenBrowserWindow(Url("/article"));
    ASSERT_TRUE(tall && other);
    // The second window closes while the first one's capture runs.
    bool closed = false;
    sigc::connection c = Glib::signal_timeout().connect(
        [&] {
            if (!closed) other->Life().Close();
            closed = true;
            return false;
        },
        50);
    const fs::path file = Saved("tall.png");
    FileDialogAnswerer dialog(file);
    MessageBoxAnswerer boxes;
    tall->toolbar().WBECam.emit();
    c.disconnect();
    EXPECT_TRUE(closed);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"保存成功"});
    ASSERT_TRUE(WaitFor([&] { return WebView::Windows().size() == 1; }));
    EXPECT_EQ(WebView::Windows().front(), tall);
    ASSERT_TRUE(tall->lastCapture());
    EXPECT_EQ(tall->lastCapture()->height(), 40000);
    EXPECT_TRUE(fs::file_size(file) > 0);

    // The capturing window itself closed in the middle: nothing is asked,
    // nothing written, and it goes away once its capture has unwound.
    bool closing = false;
    c = Glib::signal_timeout().connect(
        [&] {
            closing = true;
            tall->Life().Close();
            return false;
        },
        50);
    FileDialogAnswerer noDialog(Saved("never.png"));
    tall->toolbar().WBECam.emit();
    c.disconnect();
    EXPECT_TRUE(closing);
    EXPECT_TRUE(WaitFor([] { return WebView::Windows().empty(); }));
    EXPECT_EQ(noDialog.shown(), 0);
    EXPECT_FALSE(fs::exists(Saved("never.png")));
}

TEST_F(BrowserWindowTest, ResolutionMovesAndSizesTheWindow) {
    WebView* window = OpenBrowserWindow(Url("/bands?h=300"), {WebViewPlace::Kind::At, 200, 150});
    ASSERT_TRUE(window);
    auto outer = [&] {
        Gdk::Rectangle frame;
        window->get_window()->get_frame_extents(frame);
        return frame;
    };
    auto choose = [&](const std::string& text) {
        window->toolbar().ResolutionBox().get_entry()->set_text(text);
        window->toolbar().WBEFBL.emit();
    };
    choose("800*600");
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto f = outer();
            return f.get_x() == 0 && f.get_y() == 0 && f.get_width() == 808 && f.get_height() == 608;
        },
        5000));
    // The view follows: the capture is taken at the new width.
    EXPECT_TRUE(WaitFor([&] { return window->browser().widget().get_allocated_width() == 808; }, 5000));
    window->move(50, 60);
    ASSERT_TRUE(WaitFor([&] { return outer().get_x() == 50; }, 5000));
    for (const char* malformed : {"800x600", "800*", "*600", "abc*def", "分辨率", ""}) {
        SCOPED_TRACE(malformed);
        choose(malformed);
        TurnMainLoopUntil([] { return false; }, 200);
        const auto f = outer();
        EXPECT_EQ(f.get_x(), 50);
        EXPECT_EQ(f.get_width(), 808);
        EXPECT_EQ(f.get_height(), 608);
    }
}

// The engine's process killed while a page loads: the window says so, and
// refresh brings the page back.
TEST_F(BrowserWindowTest, KilledWebProcessIsReportedAndRefreshRecovers) {
    WebView* window = OpenBrowserWindow(Url("/article"));
    ASSERT_TRUE(window);
    window->toolbar().Url(Url("/slow?ms=5000"));
    window->toolbar().WBEGo.emit();
    ASSERT_TRUE(WaitFor([&] { return Requests("/slow") == 1; }));
    // The web processes are this process's children.
    int killed = 0;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
            std::string line, name;
            pid_t parent = 0;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("PPid:", 0) == 0) parent = atoi(line.c_str() + 5);
            }
            if (parent == getpid() && name.rfind("WebKitWebProces", 0) == 0 && kill(pid, SIGKILL) == 0) ++killed;
        }
        closedir(proc);
    }
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(WaitFor([&] { return window->statusBar()->Text(0) == "网页进程已崩溃，请刷新"; }));
    EXPECT_TRUE(window->toolbar().BWFresh());
    window->toolbar().Url(Url("/article"));
    ASSERT_TRUE(WaitComplete(*window, [&] { window->toolbar().WBEGo.emit(); }));
    ASSERT_TRUE(WaitComplete(*window, [&] { window->toolbar().WBEFresh.emit(); }));
    EXPECT_TRUE(WaitFor([&] { return window->browser().Title() == std::string(kArticleTitle); }, 5000));
    EXPECT_EQ(window->browser().EvaluateScript("document.body.scrollHeight"), std::to_string(kArticleHeight));
    EXPECT_EQ(window->statusBar()->Text(0), "");  // the crash is no longer news
}

// A long capture shows itself: the part done in the status bar, rising,
// capture and Alt+C off and a busy pointer while it runs; a second press
// meanwhile starts nothing. All put back once it is over.
TEST_F(BrowserWindowTest, LongCaptureShowsItsProgressAndTakesNoSecondPress) {
    WebView* window = OpenBrowserWindow(Url("/bands?h=30000,30000"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitFor([&] { return window->toolbar().BWCam() && window->get_window(); }));
    struct Look {
        std::string status;
        bool cam;
        bool busyPointer;
    };
    std::vector<Look> looks;
    int pressesDuring = 0;
    sigc::connection watch = Glib::signal_timeout().connect(
        [&] {
            const std::string status = window->statusBar()->Text(0);
            if (status.rfind("正在截图... ", 0) != 0) return true;
            looks.push_back({status, window->toolbar().BWCam(), static_cast<bool>(window->get_window()->get_cursor())});
            if (pressesDuring++ == 0) window->toolbar().WBECam.emit();  // a second press while it runs
            return true;
        },
        20);
    FileDialogAnswerer dialog(Saved("progress.png"));
    MessageBoxAnswerer boxes;
    window->toolbar().WBECam.emit();
    watch.disconnect();
    EXPECT_EQ(dialog.shown(), 1);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"保存成功"});
    ASSERT_GE(looks.size(), 2u);
    int last = -1;
    for (const Look& look : looks) {
        SCOPED_TRACE(look.status);
        const int percent = std::atoi(look.status.c_str() + std::string("正在截图... ").size());
        EXPECT_GE(percent, last);
        EXPECT_LE(percent, 100);
        EXPECT_EQ(look.status.back(), '%');
        last = percent;
        EXPECT_FALSE(look.cam);
        EXPECT_TRUE(look.busyPointer);
    }
    EXPECT_TRUE(window->toolbar().BWCam());
    EXPECT_FALSE(window->get_window()->get_cursor());
    EXPECT_EQ(window->statusBar()->Text(0), "");
}

TEST_F(BrowserWindowTest, FailedLoadShowsItsReasonAndTheErrorPage) {
    WebView* window = OpenBrowserWindow(Url("/article"));
    ASSERT_TRUE(window);
    // A port that was free a moment ago: the connection is refused.
    int port = 0;
    {
        SiteFixture closed;
        port = closed.port();
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_TRUE(Go(*window, refused));
    EXPECT_EQ(window->toolbar().Url(), refused);
    // The reason in the words the quick snapshot window uses; the caption
    // names the address, not the page shown before.
    EXPECT_EQ(window->statusBar()->Text(0), "服务器拒绝连接");
    // The page in the view gives the same reason.
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto text = window->browser().EvaluateScript("document.body ? document.body.innerText : ''");
            return text && text->find("服务器拒绝连接") != std::string::npos;
        },
        5000));
    EXPECT_NE(window->browser().Title(), std::string(kArticleTitle));
    EXPECT_TRUE(WaitFor([&] { return window->get_title() == refused; }, 5000)) << window->get_title();
    EXPECT_TRUE(window->toolbar().BWCam());
    // A plain-text page has no title either.
    ASSERT_TRUE(Go(*window, Url("/bigtext?n=100")));
    EXPECT_TRUE(WaitFor([&] { return window->get_title() == Url("/bigtext?n=100"); }, 5000)) << window->get_title();
    // The next load clears the failure's reason; stop with nothing loading
    // cancels nothing.
    EXPECT_EQ(window->statusBar()->Text(0), "");
    window->toolbar().WBEStop.emit();
    EXPECT_EQ(window->statusBar()->Text(0), "");
}

TEST_F(BrowserWindowTest, DownloadsAskWhereToSaveAndNeverWriteSilently) {
    WebView* window = OpenBrowserWindow(Url("/download"));
    ASSERT_TRUE(window);
    struct Case {
        bool save;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save);
        // A kept download goes into a folder of its own, where the next
        // Save dialog must then open.
        const fs::path file = c.save ? Saved("downloads") / "kept.bin" : Saved("refused.bin");
        fs::create_directories(file.parent_path());
        FileDialogAnswerer dialog(c.save ? file : fs::path());
        bool finished = false, written = false;
        std::string path;
        sigc::connection done = window->browser().signalDownloadFinished.connect([&](const std::string& p, bool ok) {
            finished = true;
            written = ok;
            path = p;
        });
        const int before = Requests("/download/data.bin");
        const std::string statusBefore = window->statusBar()->Text(0);
        // The capture's Save dialog would open here now.
        const std::string startFolder = SaveDialogStartFolder();
        window->browser().EvaluateScript("document.getElementById('file').click()");
        ASSERT_TRUE(WaitFor([&] { return dialog.shown() == 1; }));
        EXPECT_EQ(dialog.titles().front(), "另存为");
        EXPECT_EQ(dialog.suggestedNames().front(), kDownloadName);
        EXPECT_EQ(dialog.folders().front(), startFolder);
        EXPECT_EQ(dialog.buttons().front(), "取消(_C) 保存(_S)");
        if (c.save) {
            ASSERT_TRUE(WaitFor([&] { return finished; }));
            EXPECT_TRUE(written);
            EXPECT_EQ(path, file.string());
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes, DownloadBytes());
            // The next Save dialog, a capture's too, opens where this went.
            EXPECT_EQ(SaveDialogStartFolder(), file.parent_path().string());
        } else {
            TurnMainLoopUntil([] { return false; }, 500);
            EXPECT_FALSE(fs::exists(file));
        }
        EXPECT_EQ(Requests("/download/data.bin"), before + 1);
        EXPECT_EQ(window->browser().Url(), Url("/download"));  // the page stays
        // ... and so do go and capture, with no failure in the status bar.
        EXPECT_TRUE(WaitFor([&] { return window->toolbar().BWGo() && window->toolbar().BWCam(); }, 5000));
        EXPECT_EQ(window->statusBar()->Text(0), statusBefore);
        // Nothing else was written into the home folder.
        for (const fs::path& folder : {fs::path(home()), file.parent_path()})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file()) EXPECT_EQ(entry.path(), file);
        done.disconnect();
    }
}

}  // namespace
}  // namespace kw52::test
