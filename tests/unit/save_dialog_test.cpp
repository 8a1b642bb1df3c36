// Where the Save As dialog opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.h"

#include "capture/save_dialog.h"

namespace kw52 {
namespace {

// Only a path that names an existing directory counts; an empty text, a missing path or a plain
// file falls through to the next of last, pictures and home, in that order, and with none left the
// result is the empty text.
TEST(SaveDialog, OpensInTheLastFolderElsePicturesElseHome) {
    test::TempFolder root;
    const std::string last = root / "last", pictures = root / "pictures", home = root / "home";
    for (const auto& folder : {last, pictures, home}) std::filesystem::create_directory(folder);
    const std::string file = root / "file", missing = root / "missing";
    // A real file next to the three folders shows that a path which exists but is not a directory
    // is passed over like a missing one.
    std::ofstream(file) << "x";
    const struct {
        std::string last, pictures, home, chosen;
    } cases[] = {
        {last, pictures, home, last},
        {"", pictures, home, pictures},
        {missing, pictures, home, pictures},  // a folder removed since the last save
        {file, "", home, home},               // a file is no folder
        {"", missing, home, home},
        {"", "", "", ""},
        {missing, file, missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last + " | " + c.pictures + " | " + c.home);
        EXPECT_EQ(ChooseSaveFolder(c.last, c.pictures, c.home), c.chosen);
    }
}

}  // namespace
}  // namespace kw52
