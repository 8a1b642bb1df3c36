// The registry of temporary files that a stop signal removes: it holds
// those of the most pages a run may write at once (--jobs 64, two files
// each).
#include <fstream>

#include <gtest/gtest.h>

#include "capture/temporary_files.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

TEST(TemporaryFiles, ThoseOfSixtyFourPagesAtOnceAreAllRemovedOnAStop) {
    test::TempFolder folder;
    for (int i = 0; i < 2 * 64; ++i) {
        const std::string path = folder / TemporaryFileName("f" + std::to_string(i));
        std::ofstream(path) << "half";
        RegisterTemporaryFile(path);
    }
    // One that was renamed into place is no longer the registry's.
    const std::string kept = folder / "page.png";
    std::ofstream(kept) << "whole";
    RegisterTemporaryFile(kept);
    ForgetTemporaryFile(kept);
    RemoveTemporaryFilesNow();
    EXPECT_EQ(folder.names(), std::vector<std::string>{"page.png"});
}

}  // namespace
}  // namespace kw52
