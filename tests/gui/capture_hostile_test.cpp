// Whole-page captures of pages that try to come out wrong: a picture either
// shows the whole page as it is, or the capture fails. Checked by pixels.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/page_capture.h"
#include "gui_support.h"
#include "pages.h"
#include "pages_capture.h"
#include "pages_hostile.h"
#include "temp_folder.h"

namespace kw52::test {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

CaptureOptions Lazy(bool lazy) {
    CaptureOptions options;
    options.loadLazy = lazy;
    return options;
}

// The rows [top, top + rows) that are not `colour` at three columns, as
// "(x, y)" texts (at most a few).
std::vector<std::string> Off(const Picture& picture, int top, int rows, uint32_t colour, int step = 1) {
    std::vector<std::string> off;
    for (int y = top; y < top + rows && off.size() < 5; y += step)
        for (int x : {1, picture.width() / 2, picture.width() - 2})
            if (picture.pixel(x, y) != colour) {
                off.push_back("(" + std::to_string(x) + ", " + std::to_string(y) + ")");
                break;
            }
    return off;
}

class CaptureHostileTest : public GuiTest {};

TEST_F(CaptureHostileTest, PageThatNavigatesIsCapturedWhollyAsOnePage) {
    struct Case {
        const char* name;
        int height;
        int ms;
        bool blueForSure;  // the navigation starts before any piece is drawn
    };
    // 300 ms: while the page is readied for measuring; 2,500 ms: while the
    // tall page's tiles are being joined (or after the picture is done).
    const Case cases[] = {
        {"tall, early", 60000, 300, true},
        {"short, early", 3000, 300, true},
        {"tall, during the tiles", 60000, 2500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + "/hostile/navigate?h=" + std::to_string(c.height) +
                                "&ms=" + std::to_string(c.ms) + "&c=ff0000&to=0000ff&hops=1"));
        const CaptureResult result = CaptureDocument(hidden.browser, {});
        ASSERT_TRUE(result.ok()) << result.error().message;
        const Picture& picture = *result.value().picture;
        ASSERT_EQ(picture.height(), c.height);
        const bool blue = picture.pixel(1, 0) == (kOpaque | 0x0000ff);
        if (c.blueForSure) {
            EXPECT_TRUE(blue);
        }
        EXPECT_EQ(Off(picture, 0, c.height, blue ? kOpaque | 0x0000ff : kOpaque | 0xff0000, 50),
                  std::vector<std::string>{});
        // The page it went on to is the one reported.
        if (blue) {
            EXPECT_EQ(result.value().address, site().address() + "/hostile/navigate?h=" + std::to_string(c.height) +
                                                  "&c=0000ff&to=ff0000&ms=" + std::to_string(c.ms) + "&hops=0");
        } else {
            EXPECT_EQ(result.value().address, "");
        }
    }
}

TEST_F(CaptureHostileTest, PageThatKeepsNavigatingFails) {
    HiddenBrowser hidden(1024, 768);
    ASSERT_TRUE(hidden.Load(site().address() + "/hostile/navigate?h=3000&ms=300&hops=1000"));
    const CaptureResult result = CaptureDocument(hidden.browser, {});
    ASSERT_FALSE(result.ok());  // and so no picture
    EXPECT_EQ(result.error().kind, ErrorKind::PageFailed);
    EXPECT_EQ(result.error().message, "the page kept navigating");
}

TEST_F(CaptureHostileTest, BodyThatHidesItsOverflowIsDrawnToItsLength) {
    // One snapshot and tiles.
    for (const int height : {6000, 40000}) {
        SCOPED_TRACE(height);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + "/hostile/clipped?h=" + std::to_string(height)));
        const CaptureResult result = CaptureDocument(hidden.browser, {});
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result.value().picture->height(), height);
        for (int top = 0; top < height; top += kCaptureBandHeight)
            EXPECT_EQ(Off(*result.value().picture, top, kCaptureBandHeight, kOpaque | CaptureBandColour(top), 10),
                      std::vector<std::string>{})
                << "band at " << top;
        // The page is put back as it was.
        EXPECT_EQ(hidden.browser.EvaluateScript("getComputedStyle(document.body).overflowY"), "\"hidden\"");
        EXPECT_EQ(hidden.browser.EvaluateScript("document.body.clientHeight"), "768");
    }
}

TEST_F(CaptureHostileTest, ContentThatAppearsOnScrollIsThere) {
    struct Case {
        int height;
        int laterMs;  // the bands are given to the observer this long after the load
    };
    // Given late, the bands are watched only once a first scroll-through
    // may be over.
    for (const Case c : {Case{6000, 0}, Case{40000, 0}, Case{6000, 1000}}) {
        const int height = c.height;
        SCOPED_TRACE(height);
        SCOPED_TRACE(c.laterMs);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + "/hostile/reveal?h=" + std::to_string(height) +
                                "&later=" + std::to_string(c.laterMs)));
        const CaptureResult result = CaptureDocument(hidden.browser, Lazy(true));
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result.value().picture->height(), height);
        for (int top = 0; top < height; top += kCaptureBandHeight)
            EXPECT_EQ(Off(*result.value().picture, top, kCaptureBandHeight, kOpaque | CaptureBandColour(top), 10),
                      std::vector<std::string>{})
                << "band at " << top;
    }
}

TEST_F(CaptureHostileTest, ImagesThatScriptsLoadLateAreAllThere) {
    constexpr int kImages = 20;
    // The ways common lazy loaders wait before they load what came into view.
    for (const char* page :
         {"/hostile/throttled?", "/hostile/observed?", "/hostile/loader?by=leading&ms=100&",
          "/hostile/loader?by=leading&ms=250&", "/hostile/loader?by=dwell&ms=100&", "/hostile/loader?by=dwell&ms=500&",
          "/hostile/loader?by=settled&ms=400&"}) {
        SCOPED_TRACE(page);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + page + "n=" + std::to_string(kImages)));
        const CaptureResult result = CaptureDocument(hidden.browser, Lazy(true));
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result.value().picture->height(), kImages * kLateBlockHeight);
        for (int i = 0; i < kImages; ++i) {
            const int top = i * kLateBlockHeight;
            EXPECT_EQ(Off(*result.value().picture, top, kLateImageHeight, kOpaque | kLateImageColor, 10),
                      std::vector<std::string>{})
                << "image " << i;
            EXPECT_EQ(
                Off(*result.value().picture, top + kLateImageHeight, kLateBlockHeight - kLateImageHeight, kWhite, 10),
                std::vector<std::string>{})
                << "below image " << i;
        }
    }
}

TEST_F(CaptureHostileTest, ContentAddedAfterTheLoadIsWaitedFor) {
    struct Case {
        const char* path;
        int added;  // rows in kLateAddedColor below the first band
    };
    const Case cases[] = {
        {"/hostile/late?ms=1000", kLateAddedHeight},
        {"/hostile/late?ms=1800", kLateAddedHeight},
        {"/hostile/typeset", kTypesetSteps * kTypesetStepHeight},
        // Steps told by what no timer count sees.
        {"/hostile/typeset?by=frames", kTypesetSteps * kTypesetStepHeight},
        {"/hostile/typeset?by=messages", kTypesetSteps * kTypesetStepHeight},
        {"/hostile/typeset?by=worker", kTypesetSteps * kTypesetStepHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + c.path));
        for (const bool lazy : {false, true}) {
            SCOPED_TRACE(lazy ? "scrolled through" : "not scrolled through");
            if (lazy) {
                ASSERT_TRUE(hidden.Load(site().address() + c.path));
            }
            const CaptureResult result = CaptureDocument(hidden.browser, Lazy(lazy));
            ASSERT_TRUE(result.ok()) << result.error().message;
            const int height = kLateFirstHeight + c.added;
            ASSERT_EQ(result.value().picture->height(), std::max(height, 768));
            EXPECT_EQ(Off(*result.value().picture, 0, kLateFirstHeight, kOpaque | kLateFirstColor),
                      std::vector<std::string>{});
            EXPECT_EQ(Off(*result.value().picture, kLateFirstHeight, c.added, kOpaque | kLateAddedColor),
                      std::vector<std::string>{});
        }
    }
}

// Pages whose layout or scroll position moves as the capture scrolls:
// sections laid out only near the view (and guessed far taller elsewhere),
// and a view that snaps to each band. One snapshot and tiles; the page's
// styles are put back afterwards.
TEST_F(CaptureHostileTest, PagesThatShiftAsTheyScrollComeOutWhole) {
    struct Case {
        std::string path;
        int height;
        const char* property;  // computed style of `element` that the capture puts back
        const char* element;
        const char* value;
    };
    const Case cases[] = {
        {"/hostile/sections?n=6", 6 * kCaptureBandHeight, "contentVisibility", "section", "auto"},
        {"/hostile/sections?n=40", 40 * kCaptureBandHeight, "contentVisibility", "section", "auto"},
        {"/hostile/snap?h=6000", 6000, "scrollSnapType", "html", "y mandatory"},
        {"/hostile/snap?h=40000", 40000, "scrollSnapType", "html", "y mandatory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + c.path));
        const CaptureResult result = CaptureDocument(hidden.browser, Lazy(true));
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result.value().picture->height(), c.height);
        for (int top = 0; top < c.height; top += kCaptureBandHeight)
            EXPECT_EQ(Off(*result.value().picture, top, kCaptureBandHeight, kOpaque | CaptureBandColour(top), 10),
                      std::vector<std::string>{})
                << "band at " << top;
        EXPECT_EQ(hidden.browser.EvaluateScript(std::string("getComputedStyle(document.querySelector('") + c.element +
                                                "'))." + c.property),
                  std::string("\"") + c.value + "\"");
    }
}

// A sticky header that a script makes slim once the page is scrolled
// (moving everything below it): the page is drawn as a reader sees it at
// the top, the header tall, whether the capture scrolls or not.
TEST_F(CaptureHostileTest, HeaderThatChangesWhenScrolledIsDrawnAsAtTheTop) {
    for (const int bands : {6000, 40000}) {
        for (const bool lazy : {false, true}) {
            SCOPED_TRACE(std::to_string(bands) + (lazy ? " scrolled through" : ""));
            HiddenBrowser hidden(1024, 768);
            ASSERT_TRUE(hidden.Load(site().address() + "/hostile/pinned?h=" + std::to_string(bands)));
            const CaptureResult result = CaptureDocument(hidden.browser, Lazy(lazy));
            ASSERT_TRUE(result.ok()) << result.error().message;
            ASSERT_EQ(result.value().picture->height(), kPinnedTallHeight + bands);
            EXPECT_EQ(Off(*result.value().picture, 0, kPinnedTallHeight, kOpaque | kPinnedTallColor, 10),
                      std::vector<std::string>{});
            for (int top = 0; top < bands; top += kCaptureBandHeight)
                EXPECT_EQ(Off(*result.value().picture, kPinnedTallHeight + top,
                              std::min(kCaptureBandHeight, bands - top), kOpaque | CaptureBandColour(top), 10),
                          std::vector<std::string>{})
                    << "band at " << top;
            EXPECT_EQ(hidden.browser.EvaluateScript("document.getElementById('top').className"),
                      std::optional<std::string>("\"\""));
        }
    }
}

// A web font asked for after the load, whose server answers only after a
// minute: the capture does not
// wait for it to the end of its time-out, and the text is drawn in its
// fallback font (the band the page adds once the font is in is not there).
TEST_F(CaptureHostileTest, FontThatNeverComesIsNotWaitedForToTheTimeOut) {
    HiddenBrowser hidden(1024, 768);
    ASSERT_TRUE(hidden.Load(site().address() + "/latefont?ms=60000&after=1"));
    CaptureOptions options;
    options.settleTimeoutMs = 120000;
    const CaptureResult result = CaptureDocument(hidden.browser, options);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result.value().picture->height(), kCaptureBandHeight);
    // Below the line of text at its top, the band is whole.
    EXPECT_EQ(Off(*result.value().picture, 40, kCaptureBandHeight - 40, kOpaque | CaptureBandColour(0), 10),
              std::vector<std::string>{});
}

// A file: document whose web font, in a folder beside its own, is also
// asked for ahead (<link rel=preload crossorigin>, as generated
// documentation does): the text is drawn in that font, as over http. A
// line of ten "i" in a monospace web font is six times as wide as in the
// serif fallback.
TEST_F(CaptureHostileTest, FileDocumentsGetTheirFontsAskedForAhead) {
    TempFolder folder;
    const std::filesystem::path root(folder.path());
    std::filesystem::create_directories(root / "fonts");
    std::filesystem::create_directories(root / "doc");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", root / "fonts" / "mono.ttf");
    std::ofstream(root / "doc" / "page.html")
        << "<!DOCTYPE html><html><head>"
           "<link rel=\"preload\" as=\"font\" type=\"font/ttf\" crossorigin href=\"../fonts/mono.ttf\">"
           "<style>@font-face{font-family:Own;src:url(../fonts/mono.ttf)}body{margin:0}"
           "span{font:40px/60px Own, serif;background:#ff0000;color:#ff0000}</style></head>"
           "<body><span>iiiiiiiiii</span></body></html>";
    HiddenBrowser hidden(1024, 768);
    ASSERT_TRUE(hidden.Load("file://" + (root / "doc" / "page.html").string()));
    const CaptureResult result = CaptureDocument(hidden.browser, {});
    ASSERT_TRUE(result.ok()) << result.error().message;
    int red = 0;
    for (int x = 0; x < result.value().picture->width(); ++x)
        red += result.value().picture->pixel(x, 30) == (kOpaque | 0xff0000);
    // Ten advances of 0.6 em at 40 px.
    EXPECT_NEAR(red, 241, 3);
}

TEST_F(CaptureHostileTest, ShortPageComesOutOneViewTall) {
    struct Case {
        int width, height, content;
    };
    for (const Case& c : {Case{1024, 768, 424}, Case{800, 600, 100}, Case{1024, 768, 767}}) {
        SCOPED_TRACE(std::to_string(c.content) + " rows in a view " + std::to_string(c.height) + " tall");
        HiddenBrowser hidden(c.width, c.height);
        ASSERT_TRUE(hidden.Load(site().address() + "/bands?h=" + std::to_string(c.content)));
        const CaptureResult result = CaptureDocument(hidden.browser, {});
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result.value().picture->height(), c.height);
        EXPECT_EQ(Off(*result.value().picture, 0, c.content, kOpaque | DefaultBandPalette()[0]),
                  std::vector<std::string>{});
        EXPECT_EQ(Off(*result.value().picture, c.content, c.height - c.content, kWhite), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kw52::test
