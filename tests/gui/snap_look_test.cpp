// kw52-snap's options that change the view and the page (--height,
// --viewport-only, --style, --script, --hide, --remove, --no-javascript,
// --color-scheme, --reduced-motion), each checked by the picture's pixels
// on the one fixture page /look.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "gui_support.h"
#include "pages_capture.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

// Adds no members of its own: every case below works in SnapFolderTest's folder_ and logs_.
class SnapLookTest : public SnapFolderTest {
protected:
};

// kWhole is the page height expected at the default view: the view block is as tall as the view,
// so "a shorter view" with --height 500 expects kWhole - kView + 500.
constexpr int kView = 768;
constexpr int kWhole = kLookBannerHeight + kView + kLookScriptedHeight + kLookTailHeight + kLookScrollerHeight;
// The middle of the scripted block for a view `view` tall, banner in place.
constexpr int ScriptedRow(int view) { return kLookBannerHeight + view + kLookScriptedHeight / 2; }

// Each case is a separate run on /look: the picture's height is read from Probe at (0, 0), and
// every listed row is probed at x = 500.
TEST_F(SnapLookTest, EachOptionShowsInThePicture) {
    // Both files go into home(), and the cases name them as ../tail.css and ../grow.js.
    std::ofstream(home() + "/tail.css") << "#tail{background:#800080}";
    // The script makes the banner 300 px tall and resolves 100 ms later; "a script, awaited"
    // expects kWhole + 200, so the banner must have grown by 200 px, and row 250 then lies inside
    // it.
    std::ofstream(home() + "/grow.js") << "document.getElementById('banner').style.height = '300px';\n"
                                          "return new Promise(function(r){ setTimeout(r, 100); });";
    const struct {
        const char* name;
        std::vector<std::string> options;
        int height;
        std::vector<std::pair<int, uint32_t>> rows;  // (row, colour at the middle of it)
    } cases[] = {
        {"as it is", {}, kWhole, {{50, kLookBannerColor}, {500, kLookViewColor}, {ScriptedRow(kView), kLookScriptedColor}}},
        {"a shorter view", {"--height", "500"}, kWhole - kView + 500,
         {{500, kLookViewColor}, {ScriptedRow(500), kLookScriptedColor}}},
        {"the first view only", {"--viewport-only"}, kView, {{50, kLookBannerColor}, {kView - 1, kLookViewColor}}},
        {"hidden, its room kept", {"--hide", "#banner"}, kWhole, {{50, 0xffffff}, {500, kLookViewColor}}},
        {"removed", {"--remove", "#banner", "--remove", "#scripted"}, kWhole - kLookBannerHeight - kLookScriptedHeight,
         {{50, kLookViewColor}, {kView + 50, kLookTailColor}}},
        {"a style sheet", {"--style-file", "../tail.css"}, kWhole, {{ScriptedRow(kView) + kLookScriptedHeight, 0x800080}}},
        {"a style sheet given inline", {"--style", "#banner{background:#008080}"}, kWhole, {{50, 0x008080}}},
        {"a script, awaited", {"--script-file", "../grow.js"}, kWhole + 200, {{250, kLookBannerColor}}},
        {"no page scripts", {"--no-javascript"}, kWhole, {{ScriptedRow(kView), kLookUnscriptedColor}}},
        {"one element", {"--selector", "#scripted"}, kLookScriptedHeight, {{0, kLookScriptedColor}, {199, kLookScriptedColor}}},
        // The banner is at the top: the padding above it is cut at the page's edge.
        {"one element with padding", {"--selector", "#banner", "--padding", "10"}, kLookBannerHeight + 10,
         {{0, kLookBannerColor}, {kLookBannerHeight + 5, kLookViewColor}}},
        {"an element that scrolls inside itself, whole", {"--selector", "#scroller"}, kLookScrolledHeight,
         {{kLookScrolledHeight - 10, kLookScrolledColor}}},
        // The page's media queries: the banner follows the colour scheme, the view block the motion.
        {"the dark colour scheme", {"--color-scheme", "dark"}, kWhole, {{50, kLookDarkBannerColor}, {500, kLookViewColor}}},
        {"reduced motion", {"--reduced-motion"}, kWhole, {{50, kLookBannerColor}, {500, kLookStillViewColor}}},
        {"both", {"--reduced-motion", "--color-scheme=dark"}, kWhole,
         {{50, kLookDarkBannerColor}, {500, kLookStillViewColor}}},
    };
    // SCOPED_TRACE puts the case's name on any failure inside the loop, so a wrong colour says
    // which option caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        for (const char* a : {"-q", "-o", "look.png"}) args.push_back(a);
        // The case's options come first, then -q, -o and the output name, with the page's address
        // last.
        args.push_back(site().address() + "/look");
        SnapChild run(args, folder_, logs_ + "/run");
        ASSERT_EQ(run.Wait(60000), 0) << run.err();
        // Only the height of this probe is used; the point (0, 0) just has to exist.
        EXPECT_EQ(Probe(folder_ + "/look.png", 0, 0).height, c.height);
        for (const auto& [row, colour] : c.rows) EXPECT_EQ(Probe(folder_ + "/look.png", 500, row).rgb, colour) << row;
        // Removing the picture keeps the next case from passing on this case's file.
        fs::remove(folder_ + "/look.png");
    }
}

// Each bad option must end the run with status 1, print the page's own error line, and leave no
// look.png.
TEST_F(SnapLookTest, ABadSelectorOrAFailingScriptFailsThePage) {
    const struct {
        std::vector<std::string> options;
        const char* error;
    } cases[] = {
        {{"--hide", "div["}, "not a CSS selector: div["},
        {{"--selector", "#nothing"}, "no element matches #nothing"},
        {{"--selector", "p:::x"}, "not a CSS selector: p:::x"},
        {{"--script", "throw new Error('no')"}, "the --script failed with a script error"},
        {{"--script", "return new Promise(function(){})", "--timeout", "2"},
         "the --script did not end within 2 s (--timeout)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = c.options;
        for (const char* a : {"-o", "look.png"}) args.push_back(a);
        const std::string page = site().address() + "/look";
        args.push_back(page);
        SnapChild run(args, folder_, logs_ + "/run");
        EXPECT_EQ(run.Wait(60000), 1) << run.err();
        EXPECT_NE(run.err().find("kw52-snap: " + page + ": " + c.error + "\n"), std::string::npos) << run.err();
        // Nothing in this loop removes look.png, so a picture written by one case would also fail
        // every later case.
        EXPECT_FALSE(fs::exists(folder_ + "/look.png"));
    }
}

// Text that names no font is set in the serif face, as browsers set it,
// and an emoji is drawn in colour, not as an empty box.
TEST_F(SnapLookTest, TextWithoutAFontIsSerifAndEmojiAreDrawn) {
    // Each paragraph is 100 px tall with a 100 px line height, so its text sits wholly within rows
    // top to top + 99.
    const auto row = [](const std::string& face, const std::string& text) {
        return "<p style=\"height:100px;margin:0;font-size:60px;line-height:100px;white-space:nowrap;" + face + "\">" +
               text + "</p>";
    };
    // Four rows: no font named, serif, sans-serif, and an emoji. At 4 x 100 px they fill the 400
    // px view exactly.
    site().setFile("/fonts.html",
                   "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">" +
                       row("", "Ag 字 fi") + row("font-family:serif", "Ag 字 fi") +
                       row("font-family:sans-serif", "Ag 字 fi") + row("", "\u26a0\ufe0f") + "</body></html>",
                   "text/html; charset=utf-8");
    SnapChild run({"-w", "600", "--height", "400", "-o", "fonts.png", site().address() + "/fonts.html"}, folder_,
                  logs_ + "/fonts");
    ASSERT_EQ(run.Wait(60000), 0) << run.err();
    std::vector<std::vector<uint8_t>> rows;
    int width = 0, height = 0;
    // Each decoded row is copied as width x 3 bytes of RGB, so rows[y][x * 3] addresses pixel (x,
    // y).
    ASSERT_TRUE(ReadPngRows(folder_ + "/fonts.png", width, height,
                            [&](int, const png_byte* rgb) { rows.emplace_back(rgb, rgb + std::size_t(width) * 3); }));
    ASSERT_EQ(height, 400);
    // band(0), band(100) and band(200) hold the unnamed, serif and sans-serif rows, compared pixel
    // for pixel.
    const auto band = [&](int top) {
        return std::vector<std::vector<uint8_t>>(rows.begin() + top, rows.begin() + top + 100);
    };
    EXPECT_TRUE(band(0) == band(100)) << "the default face is not the serif one";
    EXPECT_FALSE(band(0) == band(200)) << "the default face is the sans-serif one";
    int coloured = 0;
    for (int y = 300; y < 400; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rows[y][std::size_t(x) * 3];
            // A pixel counts as coloured when its largest channel exceeds its smallest by more
            // than 60: (200, 40, 40) counts with 160, while grey (90, 90, 90) gives 0 and black
            // text never counts.
            coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
        }
    // More than 200 coloured pixels must appear in rows 300 to 399, the emoji's band.
    EXPECT_GT(coloured, 200) << "the emoji has no colour: drawn as a box or in black";
}

}  // namespace
}  // namespace kw52::test
