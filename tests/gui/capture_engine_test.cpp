// The capture engine with several pages at once, in this process: pages
// that fail in every way a page can (a web process killed, a script that
// never yields, memory without end) next to pages that must come out right,
// more jobs than views, and cancelling.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/capture_engine.h"
#include "gui_support.h"
#include "pages.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

class CaptureEngineTest : public SnapFolderTest {
protected:
    // Submits `address` to be written to `name` in the test's folder; its
    // result lands in results_[name].
    CaptureEngine::JobId Submit(CaptureEngine& engine, const std::string& address, const std::string& name,
                                double timeoutSeconds = 60) {
        CaptureJob job;
        job.address = job.uri = address;
        job.path = folder_ + "/" + name;
        job.options.timeoutSeconds = timeoutSeconds;
        CaptureEngine::JobCalls calls;
        calls.done = [this, name](const JobResult& result, const JobFacts&) { results_.emplace(name, result); };
        return engine.Submit(job, calls);
    }

    // Every row band of a /bands picture has its band's colour, at the left,
    // middle and right.
    void ExpectBands(const std::string& name, int band, int bands) {
        SCOPED_TRACE(name);
        int width = 0, height = 0, wrong = 0;
        ASSERT_TRUE(ReadPngRows(folder_ + "/" + name, width, height, [&](int y, const png_byte* rgb) {
            const uint32_t expected = DefaultBandPalette()[(y / band) % DefaultBandPalette().size()];
            for (int x : {0, width / 2, width - 1}) {
                const png_byte* p = rgb + x * 3;
                if (((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) != expected) {
                    ++wrong;
                    break;
                }
            }
        }));
        EXPECT_EQ(width, 1008);
        EXPECT_EQ(height, band * bands);
        EXPECT_EQ(wrong, 0);
    }

    std::map<std::string, JobResult> results_;
};

std::vector<pid_t> WebProcesses() {
    std::vector<pid_t> found;
    for (const auto& [pid, name] : Descendants(getpid()))
        if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(pid);
    return found;
}

TEST_F(CaptureEngineTest, PagesThatFailTakeOnlyThemselvesWithThem) {
    EngineSettings settings;
    settings.views = 3;
    settings.maxMemoryMb = 300;
    CaptureEngine engine(settings);

    // The page whose web process is killed goes first and alone, so the one
    // web process there is is its own.
    const std::string slow = site().address() + "/slow?ms=100000";
    Submit(engine, slow, "killed.png", 200);
    ASSERT_TRUE(WaitFor([&] {
        for (const ReceivedRequest& r : site().requests())
            if (r.path == "/slow") return true;
        return false;
    }));
    const std::vector<pid_t> first = WebProcesses();
    ASSERT_EQ(first.size(), 1u);

    Submit(engine, site().address() + "/robust/busy", "busy.png", 10);
    Submit(engine, site().address() + "/robust/tight-memory", "memory.png", 120);
    // More pages than views: these wait for a view and take it when one is free.
    Submit(engine, Bands(4000, 3), "bands-a.png");
    Submit(engine, Bands(700, 9), "bands-b.png");
    Submit(engine, Bands(2500, 2), "bands-c.png");
    EXPECT_EQ(engine.running(), 3);
    EXPECT_EQ(engine.queued(), 3);
    ASSERT_EQ(kill(first[0], SIGKILL), 0);

    ASSERT_TRUE(WaitFor([&] { return engine.idle(); }, 150000));
    ASSERT_EQ(results_.size(), 6u);
    const struct {
        const char* name;
        ErrorKind kind;
        const char* message;
    } failures[] = {
        {"killed.png", ErrorKind::PageFailed, "the page's web process crashed while the page loaded"},
        {"busy.png", ErrorKind::TimedOut, "the page stopped answering for 10 s (--timeout); its web process was ended"},
        {"memory.png", ErrorKind::TooLarge,
         "the page needed more than 300 MB of memory (--max-memory) while the page loaded"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const JobResult& result = results_.at(f.name);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, f.kind);
        EXPECT_EQ(result.error().message, f.message);
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + f.name));
    }
    for (const char* name : {"bands-a.png", "bands-b.png", "bands-c.png"})
        EXPECT_TRUE(results_.at(name).ok()) << name << ": " << results_.at(name).error().message;
    ExpectBands("bands-a.png", 4000, 3);
    ExpectBands("bands-b.png", 700, 9);
    ExpectBands("bands-c.png", 2500, 2);
    EXPECT_FALSE(HasTemporary(folder_));
}

TEST_F(CaptureEngineTest, CancelledJobsWriteNothingAndTheViewGoesOn) {
    EngineSettings settings;
    settings.views = 1;
    CaptureEngine engine(settings);
    const CaptureEngine::JobId running = Submit(engine, site().address() + "/bands?h=1000000", "tall.png");
    const CaptureEngine::JobId queued = Submit(engine, Bands(1000, 2), "queued.png");
    Submit(engine, Bands(900, 3), "after.png");
    // The queued job ends at once; the running one once it is under way.
    engine.Cancel(queued);
    ASSERT_EQ(results_.count("queued.png"), 1u);
    EXPECT_EQ(results_.at("queued.png").error().kind, ErrorKind::Cancelled);
    ASSERT_TRUE(WaitFor([&] { return HasTemporary(folder_); }, 60000));
    engine.Cancel(running);
    ASSERT_TRUE(WaitFor([&] { return engine.idle(); }, 60000));
    ASSERT_EQ(results_.count("tall.png"), 1u);
    EXPECT_EQ(results_.at("tall.png").error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/tall.png"));
    EXPECT_FALSE(HasTemporary(folder_));
    ASSERT_TRUE(results_.at("after.png").ok()) << results_.at("after.png").error().message;
    ExpectBands("after.png", 900, 3);
}

// A view whose page is captured whole goes on to its next page while the
// encoder still writes the last one's file, one such file at a time.
TEST_F(CaptureEngineTest, AViewTakesItsNextPageWhileTheLastFileIsWritten) {
    EngineSettings settings;
    settings.views = 1;
    CaptureEngine engine(settings);
    // Drawn in one piece, then encoded whole: its file takes a while.
    Submit(engine, Bands(1000, 30), "long-a.png");
    Submit(engine, Bands(1000, 30), "long-b.png");
    Submit(engine, Bands(700, 2), "short.png");
    bool overlapped = false;
    int mostFinishing = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            overlapped = overlapped || (engine.running() == 1 && engine.finishing() == 1);
            mostFinishing = std::max(mostFinishing, engine.finishing());
            return engine.idle();
        },
        150000));
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(mostFinishing, 1);
    ASSERT_EQ(results_.size(), 3u);
    for (const auto& [name, result] : results_) {
        ASSERT_TRUE(result.ok()) << name << ": " << result.error().message;
        EXPECT_EQ(result.value().path, folder_ + "/" + name);
        EXPECT_EQ(result.value().bytes, std::filesystem::file_size(folder_ + "/" + name)) << name;
    }
    ExpectBands("long-a.png", 1000, 30);
    ExpectBands("long-b.png", 1000, 30);
    ExpectBands("short.png", 700, 2);
    EXPECT_FALSE(HasTemporary(folder_));
}

}  // namespace
}  // namespace kw52::test
