// kw52-snap's batches: address lists from a file and from a pipe read as
// they come, the manifest's lines, and --resume after a run stopped by
// SIGINT. Run as a child process against the site fixture.
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "gui_support.h"
#include "pages.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> ManifestLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

class SnapBatchTest : public SnapFolderTest {
protected:
    // The picture is that page: its height and the colour of each band.
    void ExpectBandsPicture(const std::string& name, int band, int bands) {
        SCOPED_TRACE(name);
        for (int i = 0; i < bands; ++i) {
            const PixelProbe probe = Probe(folder_ + "/" + name, 500, i * band + band / 2);
            EXPECT_EQ(probe.height, band * bands);
            EXPECT_EQ(probe.rgb, DefaultBandPalette()[i % DefaultBandPalette().size()]) << "band " << i;
        }
    }
};

TEST_F(SnapBatchTest, AddressListsAndTheirManifest) {
    // A file (counted first: numbers padded to its count) and standard
    // input from a pipe fed while the run goes on (numbers as they come).
    const struct {
        const char* name;
        bool pipe;
        std::vector<std::string> numbers;
    } cases[] = {{"a file", false, {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}},
                 {"a pipe", true, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}};
    // The argument comes first, then the list's addresses in order; every
    // page is taller than the view, so its picture is its own height.
    const std::string argument = Bands(500, 2);
    std::vector<std::pair<int, int>> pages = {{500, 2}};
    std::string list = "# pages to capture\n\n";
    for (int i = 0; i < 8; ++i) {
        pages.push_back({400 + 50 * i, 2 + i % 3});
        list += "  " + Bands(pages.back().first, pages.back().second) + "\r\n";
    }
    const std::string bad = "ftp://127.0.0.1/file";
    list += bad + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = home() + "/list";
        fs::remove(input);
        std::ofstream feed;
        if (c.pipe) {
            ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        } else {
            std::ofstream(input) << list;
        }
        SnapChild run({"-j", "2", "-i", c.pipe ? "-" : input, "-o", "p-{n}.png", "--manifest", "m.jsonl", argument},
                      folder_, logs_ + "/run", {}, c.pipe ? input : "");
        if (c.pipe) {
            // The first address, then nothing until its page is written:
            // the run must not wait for the end of the list to begin.
            feed.open(input);
            const auto firstEnd = list.find("\r\n", list.find("http"));
            feed << list.substr(0, firstEnd + 2) << std::flush;
            ASSERT_TRUE(PollFor([&] { return ManifestLines(folder_ + "/m.jsonl").size() >= 2; }, 60000)) << run.err();
            feed << list.substr(firstEnd + 2);
            feed.close();
        }
        EXPECT_EQ(run.Wait(120000), 1) << run.err();
        EXPECT_NE(run.err().find("kw52-snap: " + bad + ": cannot load \"ftp:\" addresses\n"), std::string::npos)
            << run.err();
        EXPECT_NE(run.err().find("9 written, 1 failed\n"), std::string::npos) << run.err();

        const std::vector<nlohmann::json> lines = ManifestLines(folder_ + "/m.jsonl");
        ASSERT_EQ(lines.size(), 10u);
        std::map<std::string, nlohmann::json> byFile;
        for (const auto& line : lines) byFile[line.value("file", "")] = line;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string name = "p-" + c.numbers[i] + ".png";
            SCOPED_TRACE(name);
            ASSERT_EQ(byFile.count(name), 1u);
            const nlohmann::json& line = byFile[name];
            EXPECT_EQ(line["address"], Bands(pages[i].first, pages[i].second));
            EXPECT_EQ(line["status"], "ok");
            EXPECT_EQ(line["width"], 1008);
            EXPECT_EQ(line["height"], pages[i].first * pages[i].second);
            EXPECT_EQ(line["bytes"], fs::file_size(folder_ + "/" + name));
            EXPECT_EQ(line["http_status"], 200);
            EXPECT_GT(line["seconds"].get<double>(), 0);
            ExpectBandsPicture(name, pages[i].first, pages[i].second);
        }
        const nlohmann::json& failed = byFile["p-" + c.numbers[9] + ".png"];
        EXPECT_EQ(failed["address"], bad);
        EXPECT_EQ(failed["status"], "failed");
        EXPECT_EQ(failed["error"], "cannot load \"ftp:\" addresses");
        EXPECT_FALSE(failed.contains("width"));
        for (const std::string& name : Names(folder_)) fs::remove(folder_ + "/" + name);
    }
}

TEST_F(SnapBatchTest, ResumeAfterAStopCapturesEveryPageOnce) {
    std::string list;
    std::vector<std::pair<int, int>> pages;
    for (int i = 0; i < 10; ++i) {
        pages.push_back({4000 + 500 * i, 4});
        list += Bands(pages.back().first, pages.back().second) + "\n";
    }
    std::ofstream(home() + "/list") << list;
    const std::vector<std::string> args = {"-j", "2", "-i", home() + "/list", "-o", "r-{n}.png", "--manifest",
                                           "m.jsonl"};
    {
        SnapChild run(args, folder_, logs_ + "/first");
        ASSERT_TRUE(PollFor([&] { return ManifestLines(folder_ + "/m.jsonl").size() >= 3 || !run.running(); }, 90000));
        kill(run.pid(), SIGINT);
        EXPECT_EQ(run.Wait(30000), 130) << run.err();
    }
    const std::size_t before = ManifestLines(folder_ + "/m.jsonl").size();
    ASSERT_GE(before, 3u);
    ASSERT_LT(before, 10u) << "the run ended before the signal";
    EXPECT_FALSE(HasTemporary(folder_));
    std::map<std::string, int> requestsBefore;
    for (const ReceivedRequest& r : site().requests())
        if (r.path == "/bands") ++requestsBefore[r.query];

    std::vector<std::string> resumed = args;
    resumed.push_back("--resume");
    SnapChild again(resumed, folder_, logs_ + "/again");
    EXPECT_EQ(again.Wait(120000), 0) << again.err();
    EXPECT_NE(again.err().find(std::to_string(before) + " already written (--resume in m.jsonl)"), std::string::npos)
        << again.err();

    // Each page has one record, and the pages of the first run were not
    // asked for again.
    std::map<std::string, int> records;
    for (const auto& line : ManifestLines(folder_ + "/m.jsonl")) {
        EXPECT_EQ(line["status"], "ok") << line.dump();
        ++records[line.value("address", "")];
    }
    std::map<std::string, int> requestsAfter;
    for (const ReceivedRequest& r : site().requests())
        if (r.path == "/bands") ++requestsAfter[r.query];
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string address = Bands(pages[i].first, pages[i].second);
        SCOPED_TRACE(address);
        EXPECT_EQ(records[address], 1);
        const std::string name = "r-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".png";
        ExpectBandsPicture(name, pages[i].first, pages[i].second);
    }
    int askedAgain = 0;
    for (const auto& [query, count] : requestsAfter) askedAgain += count - requestsBefore[query];
    EXPECT_EQ(askedAgain, static_cast<int>(pages.size() - before));
}

}  // namespace
}  // namespace kw52::test
