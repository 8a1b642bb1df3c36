// Whole-page captures checked by their pixels on pages of known geometry.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/main.h>

#include "capture/page_capture.h"
#include "capture/scrollbar_strip.h"
#include "gui_support.h"
#include "pages.h"

namespace kw52::test {
namespace {

// Background colour of the test pages as 0xAARRGGBB; rows outside the bands, including the
// margins, the filler below a short page and the raised bottom, are expected to be this colour.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A run of whole rows in the picture: `rows` rows starting at row `top`, all of the one colour.
struct Span {
    int top, rows;
    uint32_t colour;  // 0xAARRGGBB
};

// Bands of /bands?h=…&margin=… as rows of the document.
std::vector<Span> BandSpans(const std::vector<int>& heights, int margin) {
    // Band tops start below the top margin and each band starts where the one before it ended; for
    // heights {300, 500, 700} with margin 8 the tops are 8, 308 and 808.
    std::vector<Span> spans;
    int top = margin;
    for (const Band& band : LayoutBands(heights, {})) {
        // The palette colour gets an opaque alpha byte so it compares directly with picture
        // pixels.
        spans.push_back({top, band.height, 0xFF000000u | band.colour});
        top += band.height;
    }
    return spans;
}

// Builds the comma-separated list for the h query parameter, e.g. {300, 500, 700} gives
// "300,500,700".
std::string Join(const std::vector<int>& heights) {
    std::string s;
    for (int h : heights) s += (s.empty() ? "" : ",") + std::to_string(h);
    return s;
}

// Checks the first, second, middle and last rows of a span across columns [left, right).
void ExpectSpan(const Picture& picture, int left, int right, const Span& span, const std::string& what) {
    // For a one-row span the first, second, middle and last rows are all `top`, so the span is
    // never read past its end; it needs at least one row and at least two columns.
    const int last = span.top + span.rows - 1;
    for (int y : {span.top, std::min(span.top + 1, last), span.top + span.rows / 2, last}) {
        for (int x : {left, left + 1, (left + right) / 2, right - 1}) {
            // An ASSERT failure here returns only from this helper, so the calling test keeps
            // checking its other spans.
            ASSERT_EQ(picture.pixel(x, y), span.colour) << what << " at (" << x << ", " << y << ")";
        }
    }
}

// Checks the span across the full page width, from column 0 up to but not including `pageWidth`.
void ExpectSpan(const Picture& picture, int pageWidth, const Span& span, const std::string& what) {
    ExpectSpan(picture, 0, pageWidth, span, what);
}

struct BandCase {
    const char* name;
    std::vector<int> heights;
    int margin;
    // The first field is keepScrollbar and the second is raiseBottom, going by how the test reads
    // them below.
    CaptureOptions options;
};

class CaptureTest : public GuiTest {};

TEST_F(CaptureTest, BandsLandAtTheirRowsWithEveryOption) {
    const std::vector<BandCase> cases = {
        {"plain", {300, 500, 700}, 0, {}},
        {"scroll bar kept", {300, 500, 700}, 0, {true, false}},
        {"bottom raised", {300, 500, 700}, 0, {false, true}},
        {"both options", {300, 500, 700}, 0, {true, true}},
        {"body margin", {300, 500, 700}, 8, {}},
        {"shorter than the view", {200, 100}, 0, {}},
        {"one row bands", {1, 1, 1, 997}, 0, {}},
        {"engine limit exactly", {16000, 16767}, 0, {}},
    };
    HiddenBrowser hidden(1024, 768);
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            hidden.Load(site().address() + "/bands?h=" + Join(c.heights) + "&margin=" + std::to_string(c.margin)));
        const CaptureResult result = CaptureDocument(hidden.browser, c.options);
        ASSERT_TRUE(result.ok()) << result.error().message;
        const Picture& picture = *result.value().picture;

        // The document height is both margins plus every band; for "body margin" that is 2 × 8 +
        // 1500 = 1516.
        int document = 2 * c.margin;
        for (int h : c.heights) document += h;
        const int pageWidth = 1024 - kScrollbarWidth;
        EXPECT_EQ(picture.width(), c.options.keepScrollbar ? 1024 : pageWidth);
        // Never shorter than the view, the rest of it in the page's background.
        EXPECT_EQ(picture.height(), std::max(document, 768) + (c.options.raiseBottom ? kRaisedBottomRows : 0));
        // Rows 300 to 767 of that case must be the page's white background.
        if (document < 768) ExpectSpan(picture, pageWidth, {document, 768 - document, kWhite}, "rest of the view");

        for (const Span& span : BandSpans(c.heights, c.margin))
            ExpectSpan(picture, c.margin, pageWidth - c.margin, span, "band");
        if (c.margin > 0) {
            // The left margin runs from the bottom of the top margin down to the top of the bottom
            // margin.
            ExpectSpan(picture, 0, c.margin, {c.margin, document - 2 * c.margin, kWhite}, "left margin");
            ExpectSpan(picture, pageWidth, {0, c.margin, kWhite}, "top margin");
            ExpectSpan(picture, pageWidth, {document - c.margin, c.margin, kWhite}, "bottom margin");
        }
        if (c.options.raiseBottom)
            ExpectSpan(picture, pageWidth, {document, kRaisedBottomRows, kWhite}, "raised bottom");
        // The kept scroll bar fills the columns from pageWidth to 1023. Track colour is checked at
        // two opposite corners, and thumb colour at the same corners moved inward by
        // kScrollbarThumbInset.
        if (c.options.keepScrollbar) {
            const int last = picture.height() - 1;
            EXPECT_EQ(picture.pixel(pageWidth, 0), kScrollbarTrack);
            EXPECT_EQ(picture.pixel(1023, last), kScrollbarTrack);
            EXPECT_EQ(picture.pixel(pageWidth + kScrollbarThumbInset, kScrollbarThumbInset), kScrollbarThumb);
            EXPECT_EQ(picture.pixel(1023 - kScrollbarThumbInset, last - kScrollbarThumbInset), kScrollbarThumb);
        }
    }
}

TEST_F(CaptureTest, PageOfOneHundredThousandRowsComesOutWhole) {
    // Far past what the engine snapshots at once: captured in tiles and joined.
    std::vector<int> heights(40, 2500);
    heights.push_back(1);  // a last band of one row at the very bottom
    HiddenBrowser hidden(1024, 768);
    ASSERT_TRUE(hidden.Load(site().address() + "/bands?h=" + Join(heights)));
    const CaptureResult result = CaptureDocument(hidden.browser, {});
    ASSERT_TRUE(result.ok()) << result.error().message;
    // 40 bands of 2500 rows plus the one-row band give 100001 rows.
    ASSERT_EQ(result.value().picture->height(), 100001);
    // Without keepScrollbar the picture is only the page width.
    ASSERT_EQ(result.value().picture->width(), 1008);
    for (const Span& span : BandSpans(heights, 0)) ExpectSpan(*result.value().picture, 1008, span, "band");
    // The view scrolled back to where it was.
    EXPECT_EQ(hidden.browser.EvaluateScript("window.scrollY"), "0");
}

TEST_F(CaptureTest, FixedHeaderOnceAndViewportBlockOneViewTall) {
    // Short pages come out of one snapshot, tall ones out of tiles: the
    // header appears once at the top either way, and the 100vh block keeps
    // the view's height.
    for (const int height : {5000, 60000}) {
        for (const char* kind : {"fixed", "sticky"}) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(height));
            HiddenBrowser hidden(1024, 768);
            ASSERT_TRUE(hidden.Load(site().address() + "/" + kind + "?h=" + std::to_string(height)));
            const CaptureResult result = CaptureDocument(hidden.browser, {});
            ASSERT_TRUE(result.ok()) << result.error().message;
            const Picture& picture = *result.value().picture;
            ASSERT_EQ(picture.height(), height);
            // Both colours get an opaque alpha so they compare with picture pixels.
            const uint32_t header = 0xFF000000u | kHeaderColor, block = 0xFF000000u | kViewportBlockColor;
            EXPECT_EQ(picture.pixel(picture.width() - 1, 0), header);
            EXPECT_EQ(picture.pixel(picture.width() - 1, kHeaderHeight - 1), header);
            // The 100vh block must span exactly 768 rows, the view's height, directly under the
            // header.
            ExpectSpan(picture, picture.width(), {kHeaderHeight, 768, block}, "100vh block");
            int headerRows = 0;
            // Counts the rows whose right-most pixel has the header colour. The count must equal
            // kHeaderHeight, which fails if the header repeats in a later tile.
            for (int y = 0; y < picture.height(); ++y) headerRows += picture.pixel(picture.width() - 1, y) == header;
            EXPECT_EQ(headerRows, kHeaderHeight);
            // The first band below the block.
            ExpectSpan(picture, picture.width(),
                       {kHeaderHeight + 768, kFixedBandHeight, 0xFF000000u | DefaultBandPalette()[0]}, "first band");
        }
    }
}

// Runs a second capture of the same browser from inside the first one.
TEST_F(CaptureTest, SecondCaptureWhileOneRunsIsRefused) {
    HiddenBrowser hidden(1024, 768);
    ASSERT_TRUE(hidden.Load(site().address() + "/bands?h=50000"));
    std::optional<CaptureResult> nested;
    bool asked = false;
    // The capture turns the main loop: a second request arrives meanwhile.
    Glib::signal_idle().connect_once([&] {
        nested = CaptureDocument(hidden.browser, {});
        asked = true;
    });
    const CaptureResult first = CaptureDocument(hidden.browser, {});
    // `asked` shows the handler ran, which makes it valid to dereference `nested` below.
    ASSERT_TRUE(asked);
    ASSERT_FALSE(nested->ok());  // and so no picture
    EXPECT_EQ(nested->error().kind, ErrorKind::Busy);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // The first capture is still whole after the refused one: all 50000 rows carry the first
    // palette colour.
    ExpectSpan(*first.value().picture, 1008, {0, 50000, 0xFF000000u | DefaultBandPalette()[0]}, "band");
}

// Gathers the bands a capture hands out; refuses the band after `refuseAfter` rows.
class RecordingSink : public PictureSink {
public:
    bool begin(int width, int height, uint32_t) override {
        // Every pixel starts at 0, so any row no band reaches stays transparent and fails the
        // row-by-row comparison.
        picture = Picture(width, height, 0);
        return true;
    }
    bool put(PictureBand band) override {
        // A negative refuseAfter never refuses. Otherwise bands are taken until the running row
        // count reaches refuseAfter, so the count can overshoot it by up to one band.
        if (refuseAfter >= 0 && row >= refuseAfter) return false;
        EXPECT_EQ(band.width, picture.width());
        // Rows past the picture's height are not copied, but `row` still counts them, so a band
        // that runs past the end shows up when `row` is compared with the height.
        for (int y = 0; y < band.rows && row + y < picture.height(); ++y)
            std::copy(band.row(y), band.row(y) + band.width, picture.row(row + y));
        row += band.rows;
        ++bands;
        return true;
    }
    Picture picture;
    int row = 0, bands = 0, refuseAfter = -1;
};

TEST_F(CaptureTest, BandsHandedOutAsTheyComeMakeTheSamePicture) {
    // One snapshot (5,000 rows) and tiles asked for ahead (60,000 rows).
    for (const char* page : {"/fixed?h=5000", "/fixed?h=60000"}) {
        SCOPED_TRACE(page);
        HiddenBrowser hidden(1024, 768);
        ASSERT_TRUE(hidden.Load(site().address() + page));
        // Both options are on, so the scroll bar and the raised bottom rows must also arrive
        // through the sink.
        const CaptureOptions options{true, true};
        const CaptureResult whole = CaptureDocument(hidden.browser, options);
        ASSERT_TRUE(whole.ok()) << whole.error().message;
        RecordingSink sink;
        const CaptureResult streamed = CaptureDocument(hidden.browser, options, {}, sink);
        ASSERT_TRUE(streamed.ok()) << streamed.error().message;
        // When a sink is given the bands go to it, and the result carries no picture.
        EXPECT_EQ(streamed.value().picture, nullptr);
        EXPECT_EQ(sink.row, whole.value().picture->height());
        // Even the 5000-row single snapshot must arrive as more than one band.
        EXPECT_GT(sink.bands, 1);
        ASSERT_EQ(sink.picture.width(), whole.value().picture->width());
        ASSERT_EQ(sink.picture.height(), whole.value().picture->height());
        for (int y = 0; y < sink.picture.height(); ++y)
            ASSERT_TRUE(std::equal(sink.picture.row(y), sink.picture.row(y) + sink.picture.width(),
                                   whole.value().picture->row(y)))
                << "row " << y;
    }
}

TEST_F(CaptureTest, SinkThatRefusesStopsTheCaptureAndRestoresThePage) {
    HiddenBrowser hidden(1024, 768);
    ASSERT_TRUE(hidden.Load(site().address() + "/fixed?h=60000"));
    RecordingSink sink;
    // With 5000 rows accepted the capture must stop partway: sink.row ends at 5000 or more but
    // below 60000.
    sink.refuseAfter = 5000;
    const CaptureResult result = CaptureDocument(hidden.browser, {}, {}, sink);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::PageFailed);
    // The error message is empty because the refusal came from the sink, not from the page.
    EXPECT_EQ(result.error().message, "");  // the sink knows why
    EXPECT_GE(sink.row, 5000);
    EXPECT_LT(sink.row, 60000);
    // Back where it was, with the header shown again.
    EXPECT_EQ(hidden.browser.EvaluateScript("window.scrollY"), "0");
    // The capture hid the header while it ran, and a refused capture must still make it visible
    // again.
    EXPECT_EQ(hidden.browser.EvaluateScript("getComputedStyle(document.getElementById('header')).visibility"),
              "\"visible\"");
    // The next capture of the same view is not refused as busy.
    EXPECT_TRUE(CaptureDocument(hidden.browser, {}).ok());
}

}  // namespace
}  // namespace kw52::test
