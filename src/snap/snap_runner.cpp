#include "snap/snap_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <glib/gstdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "engine/capture_engine.h"
#include "platform/main_loop.h"
#include "snap/address_list.h"
#include "snap/baseline_check.h"
#include "snap/baseline_queue.h"
#include "snap/baseline_report.h"
#include "snap/manifest.h"

namespace kw52 {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Standard error as the user sees it: a line per page, and, on a terminal,
// a progress line that the next line replaces.
class Reporter {
public:
    Reporter(std::FILE* err, bool quiet) : err_(err), quiet_(quiet), terminal_(isatty(fileno(err))) {}

    void Progress(int done, int count, int failed, double pagesPerSecond, double fraction) {
        if (quiet_ || !terminal_) return;
        winsize size{};
        const int columns = ioctl(fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        std::fprintf(err_, "\r%s\x1b[K",
                     BatchProgress(done, count, failed, pagesPerSecond, fraction, columns - 1).c_str());
        std::fflush(err_);
        barShown_ = true;
    }
    void Line(const std::string& text, bool error) { Lines(text + "\n", error); }
    // Text of whole lines, each ending in a newline.
    void Lines(const std::string& text, bool error) {
        if (quiet_ && !error) return;
        if (barShown_) std::fputs("\r\x1b[K", err_);
        barShown_ = false;
        std::fputs(text.c_str(), err_);
        std::fflush(err_);
    }

private:
    std::FILE* err_;
    bool quiet_, terminal_;
    bool barShown_ = false;
};

class BatchRun;
// The run under way, for ReportDisplayLost.
const BatchRun* g_run = nullptr;

// Feeds the addresses to the engine, a few ahead of the views, and reports
// each page as it finishes.
class BatchRun {
public:
    BatchRun(const SnapOptions& options, std::FILE* out, std::FILE* err)
        : options_(options),
          out_(out),
          reporter_(err, options.quiet),
          list_(options.addresses, options.input),
          page_(PageOptionsOf(options)),
          baseline_(options) {
        g_run = this;
    }
    ~BatchRun() { g_run = nullptr; }

    int Run() {
        if (Status opened = list_.Open(); !opened) return Usage(opened.error().message);
        if (options_.resume) {
            auto written = WrittenInManifest(options_.manifest);
            if (!written) return Usage(written.error().message);
            alreadyWritten_ = std::move(written.value());
        }
        if (!options_.manifest.empty())
            if (Status opened = manifest_.Open(options_.manifest); !opened) return Usage(opened.error().message);
        if (!options_.baseline.empty())
            if (std::string problem = baseline_.Prepare(); !problem.empty()) return Usage(problem);
        count_ = list_.count();
        EngineSettings settings;
        settings.views = count_ > 0 ? std::min(options_.jobs, count_) : options_.jobs;
        settings.maxMemoryMb = options_.maxMemoryMb;
        settings.policy = AddressPolicyOf(options_);
        start_ = Clock::now();
        {
            CaptureEngine engine(settings);
            engine_ = &engine;
            // The batch ends when the last comparison is in, too.
            while (!ended_ || !engine.idle() || !comparisons_.idle()) {
                Feed();
                ShowProgress();
                TurnMainLoopUntil([&] {
                    return (!ended_ && engine.queued() == 0 && engine.running() < engine.views() &&
                            comparisons_.waiting() < MaxComparisonsWaiting()) ||
                           (ended_ && engine.idle() && comparisons_.idle());
                });
            }
            engine_ = nullptr;
        }
        TurnMainLoopPending();
        if (!list_.error().empty()) {
            reporter_.Line("kw52-snap: " + list_.error(), true);
            failed_.push_back({options_.input, list_.error()});
        }
        if (seen_ == 0) return Usage(options_.input.empty() ? "no address given" : "no address in " + options_.input);
        if (skipped_ > 0)
            reporter_.Line(std::to_string(skipped_) + " already written (--resume in " + options_.manifest + ")",
                           false);
        // A batch's failures are named again at its end, where they are not
        // lost among the lines of the pages that were written; --quiet
        // keeps only them.
        if (seen_ > 1 && (!options_.quiet || !failed_.empty()))
            reporter_.Lines(BatchSummary(written_, failed_), !failed_.empty());
        if (!options_.report.empty()) {
            if (Status report = WriteBaselineReport(options_.report, reportPages_); !report) {
                failed_.push_back({options_.report, report.error().message});
                reporter_.Line("kw52-snap: " + report.error().message, true);
            } else {
                reporter_.Line("report: " + options_.report + "/index.html", false);
            }
        }
        // With a baseline, a batch whose pages were all written says whether
        // any of them changed.
        if (failed_.empty() && differ_ > 0 && seen_ > 0) return kExitSomeDiffer;
        return SnapExitStatus(seen_, static_cast<int>(failed_.size()));
    }

    // The pages that will not be captured, for a run that must end now.
    std::vector<std::string> PagesLeft() const {
        std::vector<std::string> left = engine_ ? engine_->AddressesRunning() : std::vector<std::string>{};
        for (std::size_t i = std::min<std::size_t>(seen_, options_.addresses.size()); i < options_.addresses.size();
             ++i)
            left.push_back(options_.addresses[i]);
        return left;
    }

private:
    // Pictures written but not yet compared with their baseline: past this
    // many, no page is started until one is (they would pile up when the
    // comparisons are slower than the captures).
    int MaxComparisonsWaiting() const { return engine_ ? engine_->views() + 1 : 1; }

    // Takes addresses until one waits behind each view.
    void Feed() {
        while (!ended_ && engine_->queued() == 0 && engine_->running() < engine_->views() &&
               comparisons_.waiting() < MaxComparisonsWaiting()) {
            const std::optional<std::string> address = list_.Next();
            if (!address) {
                ended_ = true;
                break;
            }
            const int n = ++seen_;
            if (alreadyWritten_.count(*address)) {
                ++skipped_;
                continue;
            }
            const std::string path = OutputPathFor(options_.output, n, count_, *address);
            if (Status named = CheckName(path); !named) {
                Failed(*address, path, named.error(), JobFacts{});
                continue;
            }
            const Result<std::string> uri = CheckSnapAddress(*address);
            if (!uri) {
                Failed(*address, path, uri.error(), JobFacts{});
                continue;
            }
            if (Status folder = MakeFolderOf(path); !folder) {
                Failed(*address, path, folder.error(), JobFacts{});
                continue;
            }
            CaptureEngine::JobCalls calls;
            calls.progress = [this, n](double fraction) {
                progress_[n] = fraction;
                ShowProgress();
            };
            calls.done = [this, n, address = *address, path](const JobResult& result, const JobFacts& facts) {
                progress_.erase(n);
                if (result.ok())
                    Written(n, address, result, facts);
                else if (result.error().kind != ErrorKind::Cancelled)
                    Failed(address, path, result, facts);
                ShowProgress();
            };
            progress_[n] = 0;
            engine_->Submit(CaptureJob{*address, uri.value(), path, page_}, std::move(calls));
        }
    }

    // The folders of `path` that are not there yet are made, as a pattern
    // like shots/{host}/{n}.png asks.
    static Status MakeFolderOf(const std::string& path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return Done{};
        if (g_mkdir_with_parents(path.substr(0, slash).c_str(), 0755) == 0) return Done{};
        const int error = errno;
        return Fail(ErrorKind::CannotWrite, "cannot write " + path + ": " + std::strerror(error), error);
    }

    // Why a page's file name cannot be used: not a picture format, or the
    // name of an earlier page (only possible without {n} in the pattern).
    Status CheckName(const std::string& path) {
        if (!FormatForExtension(ExtensionOf(path)))
            return Fail(ErrorKind::BadInput, "\"" + path + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
        if (options_.output.find("{n}") != std::string::npos) return Done{};
        if (!names_.insert(path).second)
            return Fail(ErrorKind::BadInput, "would be written to \"" + path +
                                                 "\" as an earlier address was; add {n} to the output pattern");
        return Done{};
    }

    // A page written: compared with its baseline (on the comparisons'
    // thread) before it is reported.
    void Written(int n, const std::string& address, const JobResult& result, const JobFacts& facts) {
        if (options_.baseline.empty()) return Report(n, address, result, facts, std::nullopt);
        comparisons_.Check(n, result.value().path, [this, n, address, result, facts](const BaselineResult& compared) {
            Report(n, address, result, facts, compared);
        });
    }

    void Report(int n, const std::string& address, const JobResult& result, const JobFacts& facts,
                std::optional<BaselineResult> compared) {
        const PageWritten& page = result.value();
        ++written_;
        // A page that went on to another one while it was captured is
        // captured there: the line says where.
        const std::string shown = page.wentOnTo.empty() ? address : address + " (went on to " + page.wentOnTo + ")";
        std::string said;
        if (compared) {
            said = "  " + std::string(BaselineKindName(compared->kind));
            if (compared->kind == BaselineResult::Kind::Different) {
                ++differ_;
                said += ": " + DescribeComparison(*compared->comparison);
            }
            reportPages_.push_back({n, address, page.path, "", *compared});
        }
        reporter_.Line(
            PageDoneLine(n, count_, shown, page.path, page.width, page.height, page.bytes, facts.seconds) + said,
            false);
        if (compared && compared->kind == BaselineResult::Kind::Failed) {
            failed_.push_back({address, compared->error});
            reporter_.Line(PageFailedLine(address, compared->error), true);
        }
        for (const std::string& note : page.notes) reporter_.Line("kw52-snap: " + address + ": " + note, true);
        if (options_.printPaths) {
            std::fprintf(out_, "%s\n", page.path.c_str());
            std::fflush(out_);
        }
        Record(address, page.path, result, facts, compared ? &*compared : nullptr);
    }

    // Reported after the pages before it, whose comparisons may be running.
    void Failed(const std::string& address, const std::string& path, const JobResult& result, const JobFacts& facts) {
        comparisons_.After([this, address, path, result, facts] { ReportFailed(address, path, result, facts); });
    }

    void ReportFailed(const std::string& address, const std::string& path, const JobResult& result,
                      const JobFacts& facts) {
        failed_.push_back({address, result.error().message});
        reporter_.Line(PageFailedLine(address, result.error().message), true);
        if (!options_.report.empty()) reportPages_.push_back({0, address, path, result.error().message, {}});
        Record(address, path, result, facts);
    }

    void Record(const std::string& address, const std::string& path, const JobResult& result, const JobFacts& facts,
                const BaselineResult* compared = nullptr) {
        if (options_.manifest.empty()) return;
        std::string line = ManifestLine(address, path, result, facts);
        if (compared) line = WithBaseline(line, *compared);
        if (Status added = manifest_.Add(line); !added && !manifestFailed_) {
            manifestFailed_ = true;
            reporter_.Line("kw52-snap: " + added.error().message, true);
        }
    }

    void ShowProgress() {
        double running = 0;
        for (const auto& [n, fraction] : progress_) running += fraction;
        const int done = written_ + static_cast<int>(failed_.size());
        const double seconds = SecondsSince(start_);
        const double rate = seconds > 0 ? done / seconds : 0;
        reporter_.Progress(done + skipped_, count_, static_cast<int>(failed_.size()), rate,
                           count_ > 0 ? (done + skipped_ + running) / count_ : 0);
    }

    int Usage(const std::string& message) {
        reporter_.Line("kw52-snap: " + message, true);
        return kExitUsage;
    }

    const SnapOptions& options_;
    std::FILE* out_;
    Reporter reporter_;
    AddressList list_;
    const PageOptions page_;
    ManifestFile manifest_;
    BaselineCheck baseline_;
    BaselineQueue comparisons_{baseline_};
    std::vector<BaselinePage> reportPages_;
    int differ_ = 0;
    std::set<std::string> alreadyWritten_;
    std::set<std::string> names_;
    std::map<int, double> progress_;  // pages running: their share done
    std::vector<FailedPage> failed_;
    CaptureEngine* engine_ = nullptr;
    Clock::time_point start_;
    int count_ = 0, seen_ = 0, written_ = 0, skipped_ = 0;
    bool ended_ = false;
    bool manifestFailed_ = false;
};

}  // namespace

void ReportDisplayLost(std::FILE* err) {
    const char* display = std::getenv("DISPLAY");
    if (isatty(fileno(err))) std::fputs("\r\x1b[K", err);
    std::fprintf(err, "kw52-snap: the display %s went away (its X server ended)\n", display ? display : "");
    if (g_run)
        for (const std::string& address : g_run->PagesLeft())
            std::fprintf(err, "%s\n", PageFailedLine(address, "not captured: the display went away").c_str());
    std::fflush(err);
}

int RunSnap(const SnapOptions& options, std::FILE* out, std::FILE* err) { return BatchRun(options, out, err).Run(); }

}  // namespace kw52
