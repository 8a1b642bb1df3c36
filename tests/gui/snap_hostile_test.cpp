// kw52-snap on a page that goes on to another page while it is captured:
// the file holds the page it ended at, whole, and the progress line says
// where that was; a page that never stops navigating is refused.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gui_support.h"
#include "pages_capture.h"
#include "pages_hostile.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

class SnapHostileTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        folder_ = home() + "/out";
        fs::create_directories(folder_);
    }
    std::string folder_;
};

// The rows of column `x` (every `step`th) that are not `rgb`, counted.
int RowsOff(GdkPixbuf* pixbuf, int x, int step, uint32_t rgb) {
    int off = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); y += step) {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) +
                          static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        off += ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) != rgb;
    }
    return off;
}

TEST_F(SnapHostileTest, PageThatNavigatesComesOutAsThePageItEndedAt) {
    const std::string page = site().address() + "/hostile/navigate?h=60000&ms=300&c=ff0000&to=0000ff&hops=1";
    const std::string ended = site().address() + "/hostile/navigate?h=60000&c=0000ff&to=ff0000&ms=300&hops=0";
    SnapChild run({"-o", "went.png", page}, folder_, folder_ + "/went");
    ASSERT_EQ(run.Wait(120000), 0) << run.err();
    EXPECT_NE(run.err().find(page + " (went on to " + ended + ") -> went.png  1008x60000"), std::string::npos)
        << run.err();
    GdkPixbuf* picture = gdk_pixbuf_new_from_file((folder_ + "/went.png").c_str(), nullptr);
    ASSERT_TRUE(picture);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 60000);
    EXPECT_EQ(RowsOff(picture, 500, 10, 0x0000ff), 0);
    g_object_unref(picture);

    const std::string restless = site().address() + "/hostile/navigate?h=3000&ms=300&hops=1000";
    SnapChild again({"-o", "restless.png", restless}, folder_, folder_ + "/restless");
    EXPECT_EQ(again.Wait(120000), 1) << again.err();
    EXPECT_NE(again.err().find("kw52-snap: " + restless + ": the page kept navigating\n"), std::string::npos)
        << again.err();
    EXPECT_FALSE(fs::exists(folder_ + "/restless.png"));
}

// A web font whose server does not answer holds the page's load: the page
// is captured in its fallback font, and the run says so, long before the
// time-out.
TEST_F(SnapHostileTest, FontThatNeverComesHoldsNoLoad) {
    const std::string page = site().address() + "/hostile/slowfont?ms=60000";
    SnapChild run({"--timeout", "60", "--manifest", "fonts.jsonl", "-o", "font.png", page}, folder_, folder_ + "/font");
    ASSERT_EQ(run.Wait(40000), 0) << run.err();
    EXPECT_NE(run.err().find("kw52-snap: " + page +
                             ": a web font did not come within 8 s: its text is drawn in the fallback font\n"),
              std::string::npos)
        << run.err();
    GdkPixbuf* picture = gdk_pixbuf_new_from_file((folder_ + "/font.png").c_str(), nullptr);
    ASSERT_TRUE(picture);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), kSlowFontPageHeight);
    EXPECT_EQ(RowsOff(picture, 500, 10, kSlowFontColor), 4);  // the text's 40 rows
    g_object_unref(picture);
    std::ifstream manifest(folder_ + "/fonts.jsonl");
    std::string line;
    std::getline(manifest, line);
    EXPECT_NE(line.find("\"notes\":[\"a web font did not come within 8 s"), std::string::npos) << line;
}

// A page that grows without end as it is scrolled is captured as far as
// --max-height, and the run says so; the time-out holds for its capture.
TEST_F(SnapHostileTest, PageThatGrowsWithoutEndStopsAtItsLimits) {
    const std::string page = site().address() + "/hostile/endless";
    SnapChild run({"--max-height", "30000", "-o", "endless.png", page}, folder_, folder_ + "/endless");
    ASSERT_EQ(run.Wait(120000), 0) << run.err();
    EXPECT_NE(run.err().find("kw52-snap: " + page + ": the page is "), std::string::npos) << run.err();
    EXPECT_NE(run.err().find(" px long and grew as it was scrolled: the picture holds its first 30000 px "
                             "(--max-height)\n"),
              std::string::npos)
        << run.err();
    int width = 0, height = 0, off = 0;
    ASSERT_TRUE(ReadPngRows(folder_ + "/endless.png", width, height, [&](int y, const png_byte* rgb) {
        const png_byte* p = rgb + 500 * 3;
        off += y % 10 == 0 && ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) != CaptureBandColour(y);
    }));
    EXPECT_EQ(height, 30000);
    EXPECT_EQ(off, 0);

    const auto begun = std::chrono::steady_clock::now();
    SnapChild bounded({"--timeout", "5", "--max-height", "2000000000", "-o", "bounded.png", page}, folder_,
                      folder_ + "/bounded");
    EXPECT_EQ(bounded.Wait(120000), 1) << bounded.err();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    EXPECT_NE(bounded.err().find("kw52-snap: " + page + ": the page was not captured within 5 s (--timeout)"),
              std::string::npos)
        << bounded.err();
    EXPECT_FALSE(fs::exists(folder_ + "/bounded.png"));
}

// A view too large for the memory a page may use is refused at once.
TEST_F(SnapHostileTest, AViewThatCannotFitIsRefusedBeforeItIsMade) {
    const std::string page = site().address() + "/bands?h=1000";
    SnapChild run({"-w", "16384", "--height", "16384", "-o", "huge.png", page}, folder_, folder_ + "/huge");
    EXPECT_EQ(run.Wait(30000), 1) << run.err();
    EXPECT_NE(run.err().find("kw52-snap: " + page +
                             ": a view of 16384 x 16384 px takes 1024 MB for each copy the engine paints: more than "
                             "a quarter of --max-memory (3072 MB)\n"),
              std::string::npos)
        << run.err();
    EXPECT_FALSE(fs::exists(folder_ + "/huge.png"));
    SnapChild allowed({"-w", "4096", "--height", "4096", "--max-memory", "512", "-o", "large.png", page}, folder_,
                      folder_ + "/large");
    EXPECT_EQ(allowed.Wait(60000), 0) << allowed.err();
}

// A service worker the first page registers answers every later fetch of
// its origin with its own page: each page of a batch must still come from
// the site, as if the view were new.
TEST_F(SnapHostileTest, ServiceWorkerOfOnePageAnswersNoLaterPage) {
    const std::string worker = site().address() + "/hostile/worker";
    const std::string later = site().address() + "/bands?h=1200&c=0000ff";
    site().clearRequests();
    const std::string registered =
        "!document.getElementById('registering') || document.getElementById('registering').dataset.ready == '1'";
    SnapChild run({"-j", "1", "--wait-for", registered, "-o", "{n}.png", worker, later}, folder_, folder_ + "/worker");
    ASSERT_EQ(run.Wait(120000), 0) << run.err();
    GdkPixbuf* first = gdk_pixbuf_new_from_file((folder_ + "/1.png").c_str(), nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(RowsOff(first, 500, 10, kWorkerColor), 0);
    g_object_unref(first);
    GdkPixbuf* second = gdk_pixbuf_new_from_file((folder_ + "/2.png").c_str(), nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(gdk_pixbuf_get_height(second), 1200);
    EXPECT_EQ(RowsOff(second, 500, 10, 0x0000ff), 0);
    g_object_unref(second);
    int asked = 0;
    for (const auto& r : site().requests()) asked += r.path == "/bands";
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace kw52::test
