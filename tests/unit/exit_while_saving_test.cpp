// The program's exit while a save is still encoding on its worker thread:
// it waits for the file, or removes its temporary file; it never leaves a
// stray temporary file behind (the exit ends the process without unwinding
// the writer), nor does a stop signal (which also removes the work
// folder's "~" files).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_folder.h"

#include "capture/image_file_writer.h"
#include "capture/save_flow.h"
#include "capture/stop_signals.h"
#include "capture/temporary_files.h"
#include "platform/main_loop.h"

namespace kw52 {
namespace {

// A picture whose GIF takes a while to encode.
Picture Noise(int width, int height) {
    Picture picture(width, height);
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8));
    return picture;
}

TEST(ExitWhileSaving, WaitsForTheFileBeingWritten) {
    test::TempFolder folder;
    const Picture picture = Noise(1280, 3000);
    Status written = Fail(ErrorKind::CannotWrite, "not written");
    std::thread writer([&] { written = WriteImageFile(picture, folder / "page.gif", ImageFormat::Gif, 100); });
    ASSERT_TRUE(TurnMainLoopUntil([] { return ImageFilesBeingWritten() == 1; }, 10000));
    EXPECT_TRUE(FinishSavesBeforeExit(120000));
    EXPECT_EQ(ImageFilesBeingWritten(), 0);
    writer.join();
    EXPECT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"page.gif"});
}

TEST(ExitWhileSaving, ThatCannotWaitRemovesTheTemporaryFileAndEnds) {
    test::TempFolder folder;
    const std::string path = folder / "page.gif";
    // As the tray's exit does: the process ends while the encoder still runs (the
    // child is a fork of this process and writes into the same folder).
    EXPECT_EXIT(
        {
            const Picture picture = Noise(1280, 3000);
            std::thread writer([&] { (void)WriteImageFile(picture, path, ImageFormat::Gif, 100); });
            writer.detach();
            if (!TurnMainLoopUntil([] { return ImageFilesBeingWritten() == 1; }, 10000)) std::_Exit(2);
            if (FinishSavesBeforeExit(0)) std::_Exit(3);  // it could not have finished yet
            // A write asked for now is refused.
            const Status late = WriteImageFile(Picture(4, 4), folder / "late.png", ImageFormat::Png, 100);
            if (late || late.error() != SystemError(ECANCELED)) std::_Exit(4);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(folder.names().empty());
}

// The work folder's "~" files go too, as the program's exit removes them;
// other files and folders stay.
TEST(ExitWhileSaving, AStopSignalRemovesTheTemporaryFilesAndEndsWithTheSignalsStatus) {
    test::TempFolder folder;
    const std::string path = folder / "page.gif";
    const std::vector<std::string> kept{"keep.txt", "~folder"};
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(
            {
                for (const char* name : {"~temp.bmp", "~temp.sh", "keep.txt"}) std::ofstream(folder / name) << "x";
                std::filesystem::create_directory(folder / "~folder");
                if (!RemoveFolderFilesWithTemporaries(folder.path(), '~')) std::_Exit(4);
                EndCleanlyOnStopSignals();
                const Picture picture = Noise(1280, 3000);
                std::thread writer([&] { (void)WriteImageFile(picture, path, ImageFormat::Gif, 100); });
                writer.detach();
                if (!TurnMainLoopUntil([] { return ImageFilesBeingWritten() == 1; }, 10000)) std::_Exit(2);
                std::raise(number);
                std::_Exit(3);
            },
            testing::ExitedWithCode(128 + number), "");
        EXPECT_EQ(folder.names(), kept);
    }
}

}  // namespace
}  // namespace kw52
