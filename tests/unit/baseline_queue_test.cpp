// A batch's comparisons with its baseline run on a thread of their own and
// come back on the main loop in the order they were asked for. The first
// page's new picture is a named pipe: its comparison cannot end until the
// test writes into the pipe, which it does only after the main loop has
// turned (a comparison made on the main loop would never let it) and the
// later requests have been made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "temp_folder.h"

#include "capture/image_file_writer.h"
#include "platform/main_loop.h"
#include "snap/baseline_queue.h"

namespace kw52 {
namespace {

using test::TempFolder;

TEST(BaselineQueueTest, ComparesOffTheMainLoopAndAnswersInOrder) {
    TempFolder folder;
    ASSERT_EQ(mkdir((folder / "old").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder / "new").c_str(), 0755), 0);
    Picture page(40, 60, 0xFFFFFFFFu);
    page.fill(5, 10, 20, 4, 0xFF202020u);
    for (const char* name : {"1.png", "2.png"})
        ASSERT_TRUE(WriteImageFile(page, folder / "old/" + name, ImageFormat::Png, 100));
    ASSERT_TRUE(WriteImageFile(page, folder / "new/2.png", ImageFormat::Png, 100));
    ASSERT_EQ(mkfifo((folder / "new/1.png").c_str(), 0644), 0);

    SnapOptions options;
    options.baseline = folder / "old";
    BaselineCheck check(options);
    std::vector<std::string> order;
    {
        BaselineQueue queue(check);
        queue.Check(1, folder / "new/1.png",
                    [&](const BaselineResult& r) { order.push_back(std::string("1 ") + BaselineKindName(r.kind)); });
        queue.After([&] { order.push_back("after 1"); });
        queue.Check(2, folder / "new/2.png",
                    [&](const BaselineResult& r) { order.push_back(std::string("2 ") + BaselineKindName(r.kind)); });
        EXPECT_EQ(queue.waiting(), 2);

        // The main loop turns while the first comparison waits on the pipe.
        bool turned = false;
        g_idle_add(
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &turned);
        ASSERT_TRUE(TurnMainLoopUntil([&] { return turned; }, 10000));
        EXPECT_TRUE(order.empty());

        // Opening the pipe for writing waits for its reader, the comparison.
        const int pipe = open((folder / "new/1.png").c_str(), O_WRONLY);
        ASSERT_GE(pipe, 0);
        ASSERT_EQ(write(pipe, "not a picture", 13), 13);
        close(pipe);
        ASSERT_TRUE(TurnMainLoopUntil([&] { return queue.idle(); }, 30000));
        EXPECT_EQ(queue.waiting(), 0);

        // With nothing waiting, After() runs at once.
        queue.After([&] { order.push_back("after 2"); });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1 failed", "after 1", "2 same", "after 2"}));
}

}  // namespace
}  // namespace kw52
