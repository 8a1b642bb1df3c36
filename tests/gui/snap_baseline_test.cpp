// A batch against a baseline (--baseline) and its HTML report (--report):
// a first run writes the baseline, a second compares with it, and the
// report is loaded in the engine, where its own script is asked what it
// shows and the slider and the links are worked.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui_support.h"
#include "snap_child.h"
#include "snap_test_support.h"

#include "compare/picture_comparison.h"
#include "engine/capture_job.h"
#include "pages_capture.h"

namespace kw52::test {
namespace {

std::vector<nlohmann::json> Lines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

class SnapBaselineTest : public SnapFolderTest {};

TEST_F(SnapBaselineTest, ComparesWithTheBaselineAndReports) {
    // The grown page's second band is 120 px taller; the steady one is the
    // same page twice; the new page has no baseline.
    const std::string grown = Bands(300, 3), steady = Bands(400, 2);
    const std::string grownAfter = site().address() + "/bands?h=300,420,300";
    const std::string fresh = Bands(250, 1);
    std::filesystem::create_directories(folder_ + "/base");
    std::filesystem::create_directories(folder_ + "/now");
    SnapChild first({"-j", "2", "-o", "base/{n}.png", grown, steady}, folder_, logs_ + "/first");
    ASSERT_EQ(first.Wait(120000), 0) << first.err();

    SnapChild second({"-j", "2", "-o", "now/{n}.png", "--baseline", "base", "--manifest", "m.jsonl", "--report", "rep",
                      grownAfter, steady, fresh},
                     folder_, logs_ + "/second");
    EXPECT_EQ(second.Wait(120000), 3) << second.err();
    std::map<std::string, nlohmann::json> byFile;
    for (const auto& line : Lines(folder_ + "/m.jsonl")) byFile[line.value("file", "")] = line;
    ASSERT_EQ(byFile.size(), 3u);
    const nlohmann::json& changed = byFile["now/1.png"];
    EXPECT_EQ(changed["status"], "ok");
    EXPECT_EQ(changed["comparison"], "different");
    EXPECT_EQ(changed["same"], false);
    ASSERT_EQ(changed["inserted"].size(), 1u) << changed;
    // The band's rows are all alike: the 120 rows are found somewhere in it.
    const int insertedAt = changed["inserted"][0]["y"];
    EXPECT_EQ(changed["inserted"][0]["height"], 120);
    EXPECT_GE(insertedAt, 300);
    EXPECT_LE(insertedAt, 600);
    EXPECT_EQ(changed["removed"], nlohmann::json::array());
    EXPECT_EQ(changed["changed"], nlohmann::json::array());
    EXPECT_EQ(changed["changedPixels"], 0);
    EXPECT_EQ(changed["oldHeight"], 900);
    EXPECT_EQ(changed["newHeight"], 1020);
    EXPECT_EQ(byFile["now/2.png"]["comparison"], "same");
    EXPECT_EQ(byFile["now/2.png"]["same"], true);
    EXPECT_EQ(byFile["now/3.png"]["comparison"], "new");
    EXPECT_FALSE(byFile["now/3.png"].contains("same"));
    EXPECT_NE(second.err().find("different: 120 px inserted at "), std::string::npos) << second.err();

    // The report, in the engine.
    HiddenBrowser view(1200, 900);
    ASSERT_TRUE(view.Load("file://" + folder_ + "/rep/index.html"));
    const auto ask = [&](const std::string& script) {
        const auto answer = view.browser.EvaluateScript(script);
        return answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
    };
    // Changed pages first, in words; the pictures at their own size, loaded lazily.
    EXPECT_EQ(ask("[...document.querySelectorAll('section.page')].map(s => s.dataset.kind)"),
              nlohmann::json({"different", "new", "same"}));
    const std::string words = ask("document.querySelector('section.page .words').textContent");
    EXPECT_EQ(words, "120 px inserted at " + GroupedNumber(insertedAt));
    EXPECT_EQ(ask("document.getElementById('summary').textContent"),
              "3 pages: 1 different, 0 failed, 1 new, 1 the same");
    EXPECT_EQ(ask("[...document.querySelectorAll('#page-1 img')].map(i => [i.className, i.loading, "
                  "i.getAttribute('src'), i.getBoundingClientRect().height])"),
              nlohmann::json::parse(R"([["new", "lazy", "pictures/1-new.png", 1020],
                                        ["old", "lazy", "pictures/1-old.png", 900],
                                        ["diff", "lazy", "pictures/1-diff.png", 1020]])"));
    // The pictures are there and load.
    ASSERT_TRUE(WaitFor([&] {
        return ask("(() => { const i = document.querySelector('#page-1 img.diff'); i.scrollIntoView(); "
                   "return i.complete && i.naturalHeight; })()") == 1020;
    }));
    // The slider wipes: the old picture shows on its left part only.
    const auto oldShown = [&] {
        return ask(
            "(() => { const s = document.querySelector('#page-1 .old-side').getBoundingClientRect(); "
            "const w = document.querySelector('#page-1 .wipe .stage').getBoundingClientRect(); "
            "return Math.round(100 * s.width / w.width); })()");
    };
    EXPECT_EQ(oldShown(), 50);
    ask("(() => { const s = document.querySelector('#page-1 .slider'); s.value = 20; "
        "s.dispatchEvent(new Event('input')); return true; })()");
    EXPECT_EQ(oldShown(), 20);
    // A change's link brings its mark, at the band's place, into view.
    ask("window.scrollTo(0, 0); true");
    EXPECT_EQ(ask("(() => { const a = document.querySelector('#page-1 .changes a'); a.click(); "
                  "const m = document.querySelector(a.getAttribute('href')); const r = m.getBoundingClientRect(); "
                  "return [location.hash, m.classList.contains('inserted'), parseInt(m.style.top), "
                  "parseInt(m.style.height), r.top >= 0 && r.top < innerHeight, scrollY > 0]; })()"),
              nlohmann::json({"#page-1-change-1", true, insertedAt, 120, true, true}));
}

// --mask paints the element's box one colour, its content and children
// included; the page around it is untouched; a selector that is none fails.
TEST_F(SnapBaselineTest, MaskPaintsOverElements) {
    const std::string look = site().address() + "/look";
    SnapChild run({"-o", "masked.png", "--mask", "#banner", "--mask", "#scroller", look}, folder_, logs_ + "/mask");
    ASSERT_EQ(run.Wait(120000), 0) << run.err();
    const uint32_t mask = std::stoul(kMaskColour, nullptr, 16);
    const int scroller = kLookBannerHeight + 768 + kLookScriptedHeight + kLookTailHeight;
    EXPECT_EQ(Probe(folder_ + "/masked.png", 500, kLookBannerHeight / 2).rgb, mask);
    // The scroller's green content is painted over too.
    EXPECT_EQ(Probe(folder_ + "/masked.png", 500, scroller + kLookScrollerHeight / 2).rgb, mask);
    EXPECT_EQ(Probe(folder_ + "/masked.png", 500, kLookBannerHeight + 10).rgb, kLookViewColor);
    EXPECT_EQ(Probe(folder_ + "/masked.png", 500, scroller - 10).rgb, kLookTailColor);

    SnapChild bad({"-o", "bad.png", "--mask", "#banner[", look}, folder_, logs_ + "/bad");
    EXPECT_EQ(bad.Wait(120000), 1);
    EXPECT_NE(bad.err().find("not a CSS selector: #banner["), std::string::npos) << bad.err();
}

}  // namespace
}  // namespace kw52::test
