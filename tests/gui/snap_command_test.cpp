// kw52-snap run as a child process against the site fixture: exit status,
// the files it writes (decoded, pixel by pixel), what it prints, a batch
// that goes on past a bad address, and runs without any display.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <webp/decode.h>

#include "capture/scrollbar_strip.h"
#include "gui_support.h"
#include "pages.h"
#include "pages_capture.h"

namespace kw52::test {
namespace {

struct SnapRun {
    int status = -1;
    std::string out, err;
};

// Standard error without the one line that tells that this machine cannot
// confine the engine (see web_guard_test.cpp): the rest is compared whole.
std::string WithoutSandboxNotice(std::string err) {
    const std::string notice = "kw52-snap: web pages run without the sandbox: ";
    if (err.rfind(notice, 0) == 0) err.erase(0, err.find('\n') + 1);
    return err;
}

// Runs kw52-snap with `args` in `folder`; `display` false runs it without DISPLAY.
SnapRun Snap(const std::vector<std::string>& args, const std::string& folder, bool display = true) {
    std::vector<std::string> argvStrings = {std::string(KW52_BINARY_DIR) + "/kw52-snap"};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    char** env = g_get_environ();
    if (!display) env = g_environ_unsetenv(env, "DISPLAY");
    gchar *out = nullptr, *err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    SnapRun run;
    if (g_spawn_sync(folder.c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, &error)) {
        run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
        run.out = out;
        run.err = WithoutSandboxNotice(err);
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return run;
}

// A decoded picture file: its size and pixels as 0xRRGGBB.
struct Decoded {
    explicit Decoded(const std::string& path) : pixbuf(gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {}
    ~Decoded() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    int width() const { return gdk_pixbuf_get_width(pixbuf); }
    int height() const { return gdk_pixbuf_get_height(pixbuf); }
    uint32_t rgb(int x, int y) const {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) +
                          static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    GdkPixbuf* pixbuf;
};

// Checks the top, middle and bottom rows of each band at both edges and the centre.
void ExpectBands(const Decoded& picture, const std::vector<int>& heights, int scale, int pageWidth) {
    int top = 0;
    for (const Band& band : LayoutBands(heights, {})) {
        for (int y : {top, top + band.height / 2, top + band.height - 1})
            for (int x : {0, pageWidth / 2, pageWidth - 1})
                ASSERT_EQ(picture.rgb(x * scale, y * scale), band.colour)
                    << "band at " << top << ", x " << x << " y " << y;
        top += band.height;
    }
}

class SnapCommandTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        folder_ = home() + "/out";
        std::filesystem::create_directories(folder_);
    }
    std::string folder_;
};

TEST_F(SnapCommandTest, BatchGoesOnPastAnUnreachableAddress) {
    const std::string bands = site().address() + "/bands?h=300,500,700";
    // A port where nothing listens any more.
    const std::string bad = std::make_unique<SiteFixture>()->address() + "/";
    const std::string fixed = site().address() + "/fixed?h=40000";  // past one snapshot: captured in tiles
    const SnapRun run = Snap({"-o", "shot-{n}.png", "--print", bands, bad, fixed}, folder_);
    EXPECT_EQ(run.status, 1) << run.err;
    // Standard output lists only the written files; standard error has a line per page.
    EXPECT_EQ(run.out, "shot-1.png\nshot-3.png\n");
    EXPECT_NE(run.err.find("[1/3] " + bands + " -> shot-1.png  1008x1500  "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kw52-snap: " + bad + ": cannot load: Could not connect to 127.0.0.1: Connection refused\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[3/3] " + fixed + " -> shot-3.png  1008x40000  "), std::string::npos) << run.err;
    // The batch ends with its count and the failed page again.
    const std::string summary =
        "\n2 written, 1 failed\n  " + bad + ": cannot load: Could not connect to 127.0.0.1: Connection refused\n";
    EXPECT_TRUE(run.err.size() > summary.size() &&
                run.err.compare(run.err.size() - summary.size(), summary.size(), summary) == 0)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/shot-2.png"));

    const Decoded first(folder_ + "/shot-1.png");
    ASSERT_TRUE(first.pixbuf);
    EXPECT_EQ(first.width(), 1008);
    EXPECT_EQ(first.height(), 1500);
    ExpectBands(first, {300, 500, 700}, 1, 1008);

    const Decoded tall(folder_ + "/shot-3.png");
    ASSERT_TRUE(tall.pixbuf);
    ASSERT_EQ(tall.height(), 40000);
    // The header once at the top, the 100vh block one view (768 px) tall, then bands.
    int headerRows = 0;
    for (int y = 0; y < tall.height(); ++y) headerRows += tall.rgb(1000, y) == kHeaderColor;
    EXPECT_EQ(headerRows, kHeaderHeight);
    EXPECT_EQ(tall.rgb(1000, 0), kHeaderColor);
    EXPECT_EQ(tall.rgb(500, kHeaderHeight), kViewportBlockColor);
    EXPECT_EQ(tall.rgb(500, kHeaderHeight + 767), kViewportBlockColor);
    EXPECT_EQ(tall.rgb(500, kHeaderHeight + 768), DefaultBandPalette()[0]);
    EXPECT_EQ(tall.rgb(500, 39999), tall.rgb(500, 39999 - 100));  // the last band reaches the bottom
}

TEST_F(SnapCommandTest, EachBadInputFailsWithOneLineAndNoFile) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;  // the whole standard error, without the address
        std::string file;
    } cases[] = {
        {"never completes",
         {"--timeout", "1", "-o", "a.png", site().address() + "/never"},
         ": the page did not complete within 1 s (--timeout)\n",
         "a.png"},
        {"too tall for GIF",
         {"-o", "b.gif", site().address() + "/bands?h=70000"},
         ": the page is too tall for GIF: the picture would be 1008x70000 px, GIF holds 65535 px at most; "
         "use .png or .bmp\n",
         "b.gif"},
        {"too tall for WebP",
         {"-o", "w.webp", site().address() + "/bands?h=20000"},
         ": the page is too tall for WebP: the picture would be 1008x20000 px, WebP holds 16383 px at most; "
         "use .png, .jpg, .bmp or .gif\n",
         "w.webp"},
        // Folders that are missing are made; one that cannot be is the failure.
        {"unwritable path",
         {"-o", "plain/c.png", site().address() + "/bands"},
         ": cannot write plain/c.png: Not a directory\n",
         "plain/c.png"},
        {"malformed address", {"-o", "d.png", "http://exa mple.test/"}, ": not a web address\n", "d.png"},
        // The server's error page is not the page asked for.
        {"not found", {"-o", "f.png", site().address() + "/status?code=404"}, ": HTTP 404 Not Found\n", "f.png"},
        {"server error",
         {"-o", "g.png", site().address() + "/status?code=503"},
         ": HTTP 503 Service Unavailable\n",
         "g.png"},
        // Asked for on the command line, the address policy refuses the
        // loopback site as the service does.
        {"address policy",
         {"--allow-net", "192.0.2.0/24", "-o", "p.png", site().address() + "/bands"},
         ": the address policy refused the page: 127.0.0.1 port " +
             site().address().substr(site().address().rfind(':') + 1) +
             " is refused by 127.0.0.0/8 (loopback); --allow-net opens a range\n",
         "p.png"},
        // Long enough for the page itself to load on a busy machine.
        {"wait-for never true",
         {"--timeout", "5", "--wait-for", "window.never === 1", "-o", "e.png", site().address() + "/bands"},
         ": --wait-for was not true within 5 s (--timeout)\n",
         "e.png"},
    };
    std::ofstream(folder_ + "/plain") << "a file, not a folder";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapRun run = Snap(c.args, folder_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kw52-snap: " + c.args.back() + c.line);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + c.file));
    }
}

// The folders of the output pattern are made as the pages need them.
TEST_F(SnapCommandTest, MissingFoldersOfTheOutputAreMade) {
    const SnapRun run =
        Snap({"-q", "-o", "shots/{host}/{n}.png", site().address() + "/bands?h=600", site().address() + "/bands?h=700"},
             folder_);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* file : {"/shots/127.0.0.1/1.png", "/shots/127.0.0.1/2.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder_ + file)) << file;
}

// Asked for, the server's error page is captured like any page.
TEST_F(SnapCommandTest, HttpErrorPageIsCapturedWhenAllowed) {
    const SnapRun run =
        Snap({"--allow-http-error", "-q", "-o", "error.png", site().address() + "/status?code=404"}, folder_);
    EXPECT_EQ(run.status, 0) << run.err;
    const Decoded picture(folder_ + "/error.png");
    ASSERT_TRUE(picture.pixbuf);
    EXPECT_EQ(picture.width(), 1008);
    EXPECT_EQ(picture.height(), 768);
}

// WebP: lossless by default (every pixel as the page drew it), lossy with
// --quality (colours close), both decoded back by libwebp.
TEST_F(SnapCommandTest, WebpIsLosslessByDefaultAndLossyWithAQuality) {
    constexpr int kBand = 1000, kBands = 6;
    const std::string page = site().address() + "/bands?h=1000,1000,1000,1000,1000,1000";
    const struct {
        const char* name;
        std::vector<std::string> options;
        int tolerance;
    } cases[] = {{"lossless.webp", {}, 0}, {"lossy.webp", {"--quality", "60"}, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        for (const std::string& a : {std::string("-q"), std::string("-o"), std::string(c.name), page})
            args.push_back(a);
        const SnapRun run = Snap(args, folder_);
        ASSERT_EQ(run.status, 0) << run.err;
        std::ifstream in(folder_ + "/" + c.name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int width = 0, height = 0;
        uint8_t* rgb = WebPDecodeRGB(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height);
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(width, 1008);
        EXPECT_EQ(height, kBand * kBands);
        int wrong = 0;
        for (int y = 0; y < height; y += 7)
            for (int x : {0, width / 2, width - 1}) {
                const uint8_t* p = rgb + (std::size_t(y) * width + x) * 3;
                const uint32_t want = DefaultBandPalette()[y / kBand % DefaultBandPalette().size()];
                const int channels[] = {int(want >> 16), int((want >> 8) & 0xff), int(want & 0xff)};
                for (int i = 0; i < 3; ++i)
                    if (std::abs(p[i] - channels[i]) > c.tolerance) {
                        ++wrong;
                        break;
                    }
            }
        WebPFree(rgb);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(SnapCommandTest, BadUsageExitsTwoWithoutLoadingAnything) {
    const std::string page = site().address() + "/bands";
    const struct {
        std::vector<std::string> args;
        std::string first;  // the first line of standard error
    } cases[] = {
        {{}, "kw52-snap: no address given"},
        {{"--width", "abc", page}, "kw52-snap: --width wants a whole number of pixels from 32 to 16384, not \"abc\""},
        {{"-o", "x.png", page, page},
         "kw52-snap: several addresses need an output pattern with {n} or {host}, not \"x.png\""},
        {{"-o", "x.tif", page}, "kw52-snap: \"x.tif\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp"},
        {{"-w", "16384", "--scale", "2", page},
         "kw52-snap: --width 16384 at --scale 2 is 32768 device pixels wide; the display holds 32767 at most"},
        {{"--max-memory", "100", page},
         "kw52-snap: --max-memory wants a whole number of megabytes from 256 to 1048576, not \"100\""},
    };
    site().clearRequests();
    for (const auto& c : cases) {
        const SnapRun run = Snap(c.args, folder_);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.first + "\nTry 'kw52-snap --help' for more information.\n");
    }
    EXPECT_TRUE(site().requests().empty());
    const SnapRun help = Snap({"--help"}, folder_);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kw52-snap [OPTION]... ADDRESS...\n", 0), 0u);
}

TEST_F(SnapCommandTest, WithoutDisplayItRunsItsOwnAndHonoursEveryPictureOption) {
    // Scale 2, an 800-px browser, the scroll bar kept, the bottom raised,
    // JPEG at quality 90, quiet, the wait-for expression true after a timer.
    const std::string page = site().address() + "/bands?h=300,500&margin=0";
    const SnapRun run = Snap(
        {"--scale", "2", "-w", "800", "--keep-scrollbar", "--raise-bottom", "--quality", "90", "-q", "--delay", "0.2",
         "--wait-for", "new Promise(function(r){ setTimeout(function(){ r(document.body !== null); }, 100); })", "-o",
         "{host}.jpg", page},
        folder_, false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const Decoded picture(folder_ + "/127.0.0.1.jpg");
    ASSERT_TRUE(picture.pixbuf);
    EXPECT_EQ(picture.width(), 1600);
    EXPECT_EQ(picture.height(), (800 + 13) * 2);
    // JPEG blurs a little: compare channels within a tolerance, away from edges.
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
        return true;
    };
    const auto& palette = DefaultBandPalette();
    EXPECT_PRED2(near, picture.rgb(700, 150 * 2), palette[0]);
    EXPECT_PRED2(near, picture.rgb(700, 550 * 2), palette[1]);
    EXPECT_PRED2(near, picture.rgb(700, 806 * 2), 0xFFFFFFu);                      // the raised bottom, white
    EXPECT_PRED2(near, picture.rgb(1600 - 16, 800), kScrollbarThumb & 0xFFFFFFu);  // the kept bar's thumb
}
// Pages that make whole-page captures hard (pages_capture.h): each comes out
// as the whole page a user scrolling through it would see, or not at all,
// with a one-line reason.
namespace hard {

// Checks rows near the top, the middle and the bottom of every band of
// [0, height) at columns [left, right).
void ExpectCaptureBands(const Decoded& picture, int height, int left, int right) {
    for (int top = 0; top < height; top += kCaptureBandHeight) {
        const int last = std::min(top + kCaptureBandHeight, height) - 1;
        for (int y : {top, (top + last) / 2, last})
            for (int x : {left, (left + right) / 2, right - 1})
                ASSERT_EQ(picture.rgb(x, y), CaptureBandColour(top)) << "x " << x << " y " << y;
    }
}

}  // namespace hard

TEST_F(SnapCommandTest, PagesWithoutDoctypeOrThatScrollInsideAnElementComeOutWhole) {
    const struct {
        const char* name;
        std::string path;
        int height;
        bool sidebar;
    } cases[] = {
        {"quirks mode", "/quirks?h=5000", 5000, false},
        {"quirks mode, tiles", "/quirks?h=40000", 40000, false},
        {"body scroller", "/bodyscroll?h=10000", 10000, false},
        {"main beside a fixed sidebar", "/mainscroll?h=10000", 10000, true},
        {"main taller than one snapshot", "/mainscroll?h=40000", 40000, true},
    };
    std::vector<std::string> args = {"-o", "page-{n}.png"};
    for (const auto& c : cases) args.push_back(site().address() + c.path);
    const SnapRun run = Snap(args, folder_);
    EXPECT_EQ(run.status, 0) << run.err;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded picture(folder_ + "/page-" + std::to_string(++n) + ".png");
        ASSERT_TRUE(picture.pixbuf);
        EXPECT_EQ(picture.width(), 1008);
        ASSERT_EQ(picture.height(), c.height);
        hard::ExpectCaptureBands(picture, c.height, c.sidebar ? kSidebarWidth : 0, 1008);
        if (c.sidebar) {
            // The sidebar once, beside the first view; the page's background below it.
            for (int y : {0, 767}) EXPECT_EQ(picture.rgb(kSidebarWidth / 2, y), kSidebarColor) << y;
            for (int y : {768, c.height - 1}) EXPECT_EQ(picture.rgb(kSidebarWidth / 2, y), 0xFFFFFFu) << y;
        }
    }
}

TEST_F(SnapCommandTest, PageThatFightsTheScrollingIsWholeOrRefused) {
    // Replaced scrolling calls do not reach the capture's own; a page that
    // scrolls back whenever it is scrolled gives a whole picture or none.
    const std::string replaced = site().address() + "/fights?h=40000&mode=replace";
    const SnapRun run = Snap({"-o", "replaced.png", replaced}, folder_);
    EXPECT_EQ(run.status, 0) << run.err;
    const Decoded picture(folder_ + "/replaced.png");
    ASSERT_TRUE(picture.pixbuf);
    ASSERT_EQ(picture.height(), 40000);
    hard::ExpectCaptureBands(picture, 40000, 0, 1008);

    const std::string pinned = site().address() + "/fights?h=40000&mode=pin";
    const SnapRun pin = Snap({"-o", "pinned.png", pinned}, folder_);
    if (pin.status == 0) {
        const Decoded whole(folder_ + "/pinned.png");
        ASSERT_TRUE(whole.pixbuf);
        ASSERT_EQ(whole.height(), 40000);
        hard::ExpectCaptureBands(whole, 40000, 0, 1008);
    } else {
        EXPECT_EQ(pin.status, 1);
        EXPECT_EQ(pin.err, "kw52-snap: " + pinned + ": the page kept scrolling away from where the capture put it\n");
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/pinned.png"));
    }
}

TEST_F(SnapCommandTest, PageThatChangesWhileCapturedIsRefusedUnlessItOnlyGrows) {
    const struct {
        const char* name;
        std::string path;
        bool captured;
    } cases[] = {
        {"prepended, one snapshot", "/changing?h=5000&mode=prepend", false},
        {"prepended, tiles", "/changing?h=40000&mode=prepend", false},
        // It stops once its first band is gone, within the wait for a quiet
        // page: the picture is of the page as it then stands.
        {"shrinking at the top, then still", "/changing?h=40000&mode=remove", true},
        {"growing at the end", "/changing?h=40000&mode=grow", true},
        {"endless", "/changing?h=40000&mode=endless", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = site().address() + c.path;
        const SnapRun run = Snap({"-o", "changing.png", url}, folder_);
        const std::string file = folder_ + "/changing.png";
        if (!c.captured) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "kw52-snap: " + url + ": the page kept changing while it was captured\n");
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        const Decoded picture(file);
        ASSERT_TRUE(picture.pixbuf);
        if (c.path.find("mode=remove") != std::string::npos) {
            ASSERT_EQ(picture.height(), 40000 - kCaptureBandHeight);
            for (int y = 0; y < picture.height(); y += 50)
                ASSERT_EQ(picture.rgb(500, y), CaptureBandColour(y + kCaptureBandHeight)) << "y " << y;
            std::filesystem::remove(file);
            continue;
        }
        ASSERT_GE(picture.height(), 40000);
        hard::ExpectCaptureBands(picture, 40000, 0, 1008);
        // What came later is whole too: 10-px bands, black then grey, or
        // more of the page's own bands.
        for (int y = 40000; y < picture.height(); y += 5) {
            const uint32_t want = std::string(c.name) == "endless" ? CaptureBandColour(y)
                                  : ((y - 40000) / 10) % 2         ? 0x808080u
                                                                   : 0x000000u;
            ASSERT_EQ(picture.rgb(500, y), want) << "y " << y;
        }
        std::filesystem::remove(file);
    }
}

TEST_F(SnapCommandTest, LateFontsAndLazyImagesAreInThePictureUnlessLazyLoadingIsOff) {
    const std::string lazy = site().address() + "/lazy?h=8000&ms=300";
    const std::string font = site().address() + "/latefont?ms=1500";
    const SnapRun run = Snap({"-o", "late-{n}.png", lazy, font}, folder_);
    EXPECT_EQ(run.status, 0) << run.err;
    const SnapRun off = Snap({"--no-lazy-load", "-o", "off.png", lazy}, folder_);
    EXPECT_EQ(off.status, 0) << off.err;

    const Decoded images(folder_ + "/late-1.png"), skipped(folder_ + "/off.png");
    ASSERT_TRUE(images.pixbuf);
    ASSERT_TRUE(skipped.pixbuf);
    ASSERT_EQ(images.height(), 8000);
    ASSERT_EQ(skipped.height(), 8000);
    EXPECT_EQ(images.rgb(500, 500), CaptureBandColour(0));
    for (int band = 1; band < 8; ++band) {
        const int top = band * kCaptureBandHeight;
        SCOPED_TRACE(band);
        for (int y : {top, top + kLazyImageHeight - 1}) EXPECT_EQ(images.rgb(500, y), kLazyImageColor) << y;
        EXPECT_EQ(images.rgb(500, top + kLazyImageHeight), 0xFFFFFFu);
    }
    // Not scrolled through, the last images never came.
    for (int band : {6, 7}) EXPECT_EQ(skipped.rgb(500, band * kCaptureBandHeight + 10), 0xFFFFFFu) << band;

    const Decoded fonts(folder_ + "/late-2.png");
    ASSERT_TRUE(fonts.pixbuf);
    ASSERT_EQ(fonts.height(), kCaptureBandHeight + kLateFontBandHeight);
    EXPECT_EQ(fonts.rgb(500, kCaptureBandHeight), kLateFontBandColor);
    EXPECT_EQ(fonts.rgb(500, fonts.height() - 1), kLateFontBandColor);
}

TEST_F(SnapCommandTest, PageOfABatchComesOutAsItDoesAlone) {
    // The first page leaves storage, a cookie, the window's name and a
    // scroll position behind; the second shows a band for each it finds.
    const std::string first = site().address() + "/state?step=1", second = site().address() + "/state?step=2";
    const SnapRun alone = Snap({"-o", "alone.png", second}, folder_);
    EXPECT_EQ(alone.status, 0) << alone.err;
    const SnapRun batch = Snap({"-o", "batch-{n}.png", first, second}, folder_);
    EXPECT_EQ(batch.status, 0) << batch.err;
    const std::string summary = " s\n2 written, 0 failed\n";
    EXPECT_EQ(batch.err.substr(batch.err.size() - std::min(batch.err.size(), summary.size())), summary);
    const SnapRun quiet = Snap({"-q", "-o", "quiet-{n}.png", first, second}, folder_);
    EXPECT_EQ(quiet.err, "");  // nothing failed: --quiet leaves out the summary
    auto bytes = [](const std::string& path) {
        gchar* data = nullptr;
        gsize size = 0;
        std::string text;
        if (g_file_get_contents(path.c_str(), &data, &size, nullptr)) text.assign(data, size);
        g_free(data);
        return text;
    };
    const std::string one = bytes(folder_ + "/alone.png");
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == bytes(folder_ + "/batch-2.png")) << "the second page of the batch differs from it alone";
    const Decoded picture(folder_ + "/alone.png");
    ASSERT_TRUE(picture.pixbuf);
    EXPECT_EQ(picture.height(), 3000);
    EXPECT_EQ(picture.rgb(500, 0), CaptureBandColour(0));
}

}  // namespace
}  // namespace kw52::test
