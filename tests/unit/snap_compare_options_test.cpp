// kw52-snap's comparison options: what --compare, --baseline, --report,
// --mask, --json, --threshold and --ignore read, and the combinations
// refused.
#include <gtest/gtest.h>

#include "snap/snap_options.h"

namespace kw52 {
namespace {

using Kind = SnapCommand::Kind;

TEST(CompareOptions, ReadsEachOption) {
    // --compare takes OLD then NEW. OLD goes to compareOld and NEW becomes the only address.
    // --ignore is repeatable in both spellings, and each X,Y,WIDTH,HEIGHT becomes a PixelRect kept
    // in order.
    const SnapCommand compare = ParseSnapArguments({"--compare", "old.png", "new.webp", "-o", "d.png", "--json",
                                                    "--threshold=0.25", "--ignore", "1,2,30,40", "--ignore=0,0,5,5"});
    ASSERT_EQ(compare.kind, Kind::Run) << compare.error;
    EXPECT_EQ(compare.options.compareOld, "old.png");
    EXPECT_EQ(compare.options.addresses, std::vector<std::string>{"new.webp"});
    EXPECT_TRUE(compare.options.json);
    EXPECT_DOUBLE_EQ(compare.options.threshold, 0.25);
    EXPECT_EQ(compare.options.ignore, (std::vector<PixelRect>{{1, 2, 30, 40}, {0, 0, 5, 5}}));

    // In a batch, --mask is repeatable and kept in order. PageOptionsOf passes the masks through
    // to each page.
    const SnapCommand batch = ParseSnapArguments({"-o", "s/{n}.png", "--baseline", "old", "--report", "rep", "--mask",
                                                  ".date", "--mask", "#ad", "--threshold", "0", "a.example"});
    ASSERT_EQ(batch.kind, Kind::Run) << batch.error;
    EXPECT_EQ(batch.options.baseline, "old");
    EXPECT_EQ(batch.options.report, "rep");
    EXPECT_EQ(batch.options.mask, (std::vector<std::string>{".date", "#ad"}));
    EXPECT_EQ(PageOptionsOf(batch.options).mask, batch.options.mask);
    // A threshold of 0 is accepted, so the lower bound is inclusive.
    EXPECT_DOUBLE_EQ(batch.options.threshold, 0);
}

TEST(CompareOptions, RefusesWhatDoesNotGoTogether) {
    // Each case must be refused with exactly this sentence. Together they show that --compare
    // wants exactly two files and only its own options, with -o ending in .png. --json belongs to
    // --compare alone, and --report needs --baseline. --baseline cannot go with --serve, the
    // threshold lies in 0..1, a rectangle has four numbers with a width above 0, and a mask is not
    // empty.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--compare", "a.png"}, "--compare wants OLD NEW: two picture files"},
        {{"--compare", "a.png", "b.png", "c.png"}, "--compare wants OLD NEW: two picture files"},
        {{"--compare", "a.png", "b.png", "--baseline", "d"},
         "--compare takes two picture files, -o for the diff picture, --json, --threshold and --ignore"},
        {{"--compare", "a.png", "b.png", "-o", "d.jpg"},
         "--compare writes its diff picture as PNG: -o wants a .png file, not \"d.jpg\""},
        {{"--json", "a.example"}, "--json is for --compare (a batch's comparisons go to its --manifest)"},
        {{"--ignore", "0,0,1,1", "a.example"}, "--threshold and --ignore are for --compare, --baseline and --serve"},
        {{"--report", "r", "a.example"}, "--report needs --baseline"},
        {{"--baseline", "b", "--serve", "0"},
         "--baseline is for a batch on the command line (the service takes a \"baseline\" in a request)"},
        {{"--compare", "a.png", "b.png", "--threshold", "1.5"}, "--threshold wants a number from 0 to 1, not \"1.5\""},
        {{"--compare", "a.png", "b.png", "--ignore", "1,2,0,4"},
         "--ignore wants X,Y,WIDTH,HEIGHT in pixels, not \"1,2,0,4\""},
        {{"--compare", "a.png", "b.png", "--ignore", "1,2,3,4,5"},
         "--ignore wants X,Y,WIDTH,HEIGHT in pixels, not \"1,2,3,4,5\""},
        {{"--mask", "", "a.example"}, "--mask needs a CSS selector"},
    };
    for (const auto& c : cases) {
        const SnapCommand command = ParseSnapArguments(c.args);
        // The expected error is streamed so a wrong kind names its case.
        EXPECT_EQ(command.kind, Kind::BadUsage) << c.error;
        EXPECT_EQ(command.error, c.error);
    }
}

}  // namespace
}  // namespace kw52
