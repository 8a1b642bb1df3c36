// kw52-snap --compare run as a child process with no display and no Xvfb
// it could start (PATH leads nowhere): what it prints, its exit status, the
// diff picture.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "snap_child.h"
#include "temp_folder.h"

#include "capture/image_file_writer.h"
#include "compare/image_rows.h"

namespace kw52::test {
namespace {

constexpr int kWidth = 120, kHeight = 400;

// A white page with a bar of its own length every 16 rows.
Picture Page() {
    Picture picture(kWidth, kHeight, 0xFFFFFFFFu);
    for (int y = 0; y < kHeight; y += 16) picture.fill(0, y, (y * 7) % 100 + 10, 4, 0xFF303030u);
    return picture;
}

// The page with a 40-row blue band at y 32 and a changed block further down.
Picture Changed() {
    const Picture page = Page();
    Picture out(kWidth, kHeight + 40, 0xFF2040C0u);
    for (int y = 0; y < kHeight; ++y)
        out.copyRows(y < 32 ? y : y + 40, reinterpret_cast<const unsigned char*>(page.row(y)), page.stride(), kWidth,
                     1);
    out.fill(70, 300, 12, 10, 0xFFE02020u);
    return out;
}

struct CompareRun {
    int status;
    std::string out, err;
};

// Without DISPLAY and with nothing on PATH: a run that tried to start Xvfb
// or open a display would fail.
CompareRun Compare(const TempFolder& folder, const std::vector<std::string>& args) {
    SnapChild child(args, folder.path(), folder / "log", {"DISPLAY", "PATH=/nonexistent"});
    const int status = child.Wait(30000);
    return {status, child.out(), child.err()};
}

class SnapCompare : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteImageFile(Page(), folder / "old.png", ImageFormat::Png, 100));
        ASSERT_TRUE(WriteImageFile(Page(), folder / "same.bmp", ImageFormat::Bmp, 100));
        ASSERT_TRUE(WriteImageFile(Changed(), folder / "new.webp", ImageFormat::Webp, 100));
    }
    TempFolder folder;
};

TEST_F(SnapCompare, SamePicturesExitZero) {
    const CompareRun run = Compare(folder, {"--compare", "old.png", "same.bmp", "--json", "-o", "diff.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "diff.png"));
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["same"], true);
    EXPECT_EQ(json["changedPixels"], 0);
    const CompareRun words = Compare(folder, {"--compare", "old.png", "same.bmp"});
    EXPECT_EQ(words.status, 0);
    EXPECT_EQ(words.out, "no change\n");
}

TEST_F(SnapCompare, ReportsTheBandAndTheBlock) {
    const CompareRun run = Compare(folder, {"--compare", "old.png", "new.webp", "--json", "-o", "diff.png"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const auto expected = nlohmann::json::parse(R"({"same": false, "inserted": [{"y": 32, "height": 40}],
        "removed": [], "changed": [{"x": 70, "y": 300, "width": 12, "height": 10}], "changedPixels": 120,
        "oldWidth": 120, "oldHeight": 400, "newWidth": 120, "newHeight": 440})");
    EXPECT_EQ(json, expected);
    std::string error;
    auto diff = OpenImageRows(folder / "diff.png", error);
    ASSERT_TRUE(diff) << error;
    EXPECT_EQ(diff->width(), kWidth);
    EXPECT_EQ(diff->height(), kHeight + 40);
    // In words, and a region left out.
    const CompareRun words = Compare(folder, {"--compare", "old.png", "new.webp", "--ignore", "60,290,40,40"});
    EXPECT_EQ(words.status, 1);
    EXPECT_EQ(words.out, "40 px inserted at 32\n");
}

TEST_F(SnapCompare, TroubleExitsTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"--compare", "old.png", "missing.png"}, "cannot open missing.png"},
             {{"--compare", "old.png", "log.err"}, "is not a PNG, JPEG, WebP or BMP picture"},
             {{"--compare", "old.png", "new.webp", "-o", "diff.jpg"}, "-o wants a .png file"},
             {{"--compare", "old.png", "new.webp", "-o", "nowhere/diff.png"}, "cannot write nowhere/diff.png"},
             {{"--compare", "old.png"}, "--compare wants OLD NEW"},
             {{"--compare", "old.png", "new.webp", "--threshold", "2"}, "--threshold wants a number from 0 to 1"},
             {{"--compare", "old.png", "new.webp", "--ignore", "1,2,3"}, "--ignore wants X,Y,WIDTH,HEIGHT"},
         }) {
        const CompareRun run = Compare(folder, c.args);
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace kw52::test
