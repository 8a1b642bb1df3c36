#include "snap/snap_runner.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <glib.h>
#include <gtkmm/offscreenwindow.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/page_capture.h"
#include "capture/streamed_image_file.h"
#include "platform/main_loop.h"
#include "platform/web_browser.h"
#include "platform/web_context.h"
#include "snap/engine_processes.h"
#include "snap/redirect_check.h"

namespace kw52 {

namespace {

// The view is as tall as the quick snapshot window's browser.
constexpr int kViewHeight = 768;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Milliseconds(double seconds) { return static_cast<int>(std::min(seconds * 1000.0, 2e9)); }

// Standard error as the user sees it: a line per page, and, on a terminal,
// a bar that the next line replaces.
class Reporter {
public:
    Reporter(std::FILE* err, bool quiet) : err_(err), quiet_(quiet), terminal_(isatty(fileno(err))) {}

    void Bar(int n, int count, double fraction) {
        if (quiet_ || !terminal_) return;
        winsize size{};
        const int columns = ioctl(fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        std::fprintf(err_, "\r%s\x1b[K", ProgressBar(n, count, fraction, columns - 1).c_str());
        std::fflush(err_);
        barShown_ = true;
    }
    void Line(const std::string& text, bool error) {
        if (quiet_ && !error) return;
        if (barShown_) std::fputs("\r\x1b[K", err_);
        barShown_ = false;
        std::fprintf(err_, "%s\n", text.c_str());
        std::fflush(err_);
    }

private:
    std::FILE* err_;
    bool quiet_, terminal_;
    bool barShown_ = false;
};

// Why an output path cannot be written, found before the page is loaded.
std::string OutputProblem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "cannot write " + path + ": it is a folder";
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), W_OK) != 0) return "cannot write " + path + ": " + std::strerror(errno);
    return "";
}

// Ends the page's web process when the page has not answered for a while,
// so a script that never ends (or a page that blocks the engine) cannot hold
// the run: whatever waits on the page fails at once.
class Watchdog {
public:
    explicit Watchdog(WebBrowser& browser) : browser_(browser) {}
    ~Watchdog() { Disarm(); }
    // (Re)starts the count: the page has `seconds` to answer.
    void Arm(double seconds) {
        Disarm();
        source_ = g_timeout_add(static_cast<guint>(std::max(1, Milliseconds(seconds))), &Watchdog::Fire, this);
    }
    void Disarm() {
        if (source_) g_source_remove(source_);
        source_ = 0;
    }
    bool fired() const { return fired_; }
    void Reset() {
        Disarm();
        fired_ = false;
    }

private:
    static gboolean Fire(gpointer data) {
        auto* self = static_cast<Watchdog*>(data);
        self->source_ = 0;
        self->fired_ = true;
        self->browser_.TerminateWebProcess();
        return G_SOURCE_REMOVE;
    }
    WebBrowser& browser_;
    guint source_ = 0;
    bool fired_ = false;
};

// Ends every web process whose resident memory passes the limit, looked at
// every 100 ms. The engine's own limit only works for a page whose scripts
// yield: one that allocates in a loop that never returns would grow until
// the machine ran out. The process is killed from outside (the view then
// sees it crash), as one caught in such a loop answers nothing.
class MemoryWatch {
public:
    explicit MemoryWatch(unsigned limitMb) : limitKb_(long(limitMb) * 1024) {
        source_ = g_timeout_add(kIntervalMs, &MemoryWatch::Look, this);
    }
    ~MemoryWatch() { g_source_remove(source_); }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    // Whether a web process was ended since the last Reset.
    bool exceeded() const { return exceeded_; }
    void Reset() { exceeded_ = false; }

private:
    static gboolean Look(gpointer data) {
        auto* self = static_cast<MemoryWatch*>(data);
        EngineProcess found[16];
        const int n = FindEngineProcesses(found, 16);
        for (int i = 0; i < n; ++i)
            if (found[i].web && ResidentKilobytes(found[i].pid) > self->limitKb_) {
                kill(found[i].pid, SIGKILL);
                self->exceeded_ = true;
            }
        return G_SOURCE_CONTINUE;
    }
    static constexpr guint kIntervalMs = 100;
    const long limitKb_;
    guint source_ = 0;
    bool exceeded_ = false;
};

class Snapper {
public:
    Snapper(const SnapOptions& options, std::FILE* out, std::FILE* err)
        : options_(options),
          out_(out),
          reporter_(err, options.quiet),
          watchdog_(browser_),
          memoryWatch_(options.maxMemoryMb) {
        browser_.SetSilent(true);
        browser_.SetShowErrorPages(false);
        browser_.signalWebProcessTerminated.connect([this](const std::string&) { processEnded_ = true; });
        window_.add(browser_.widget());
        window_.show_all();
        // Sized without waiting: the view is laid out while the first page
        // loads, and each page is checked for its size once loaded.
        browser_.RequestViewSize(options.width, kViewHeight);
    }

    // One address; returns the error text, "" on success.
    std::string Capture(int n, int count, const std::string& address, const std::string& path) {
        const AddressCheck check = CheckSnapAddress(address);
        if (!check.error.empty()) return check.error;
        if (std::string problem = OutputProblem(path); !problem.empty()) return problem;
        processEnded_ = false;
        watchdog_.Reset();
        memoryWatch_.Reset();
        std::string error = CaptureLoaded(n, count, address, check.uri, path);
        watchdog_.Disarm();
        if (error.empty()) return "";
        if (watchdog_.fired() && !loadTimedOut_)
            return "the page stopped answering for " + Seconds(options_.timeoutSeconds) +
                   " s (--timeout); its web process was ended";
        // The next page must not inherit a web process that no longer answers.
        if (!processEnded_ && loaded_ && !browser_.EvaluateScript("0", 2000)) {
            browser_.TerminateWebProcess();
            return error + "; the page stopped answering and its web process was ended";
        }
        return error;
    }

    void Failed(const std::string& address, const std::string& error) {
        reporter_.Line(PageFailedLine(address, error), true);
    }

private:
    std::string CaptureLoaded(int n, int count, const std::string& address, const std::string& uri,
                              const std::string& path) {
        const auto start = Clock::now();
        const ImageFormat format = *FormatForExtension(ExtensionOf(path));
        reporter_.Bar(n, count, 0);
        if (n > 1) StartAfresh();
        loaded_ = false;
        if (std::string error = Load(uri); !error.empty()) return error;
        loaded_ = true;
        // The server's error page ("Not Found") is not the page asked for.
        if (const int status = browser_.MainDocumentStatus(); status >= 400 && !options_.allowHttpError) {
            const std::string reason = WebBrowser::HttpStatusReason(status);
            return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
        }
        watchdog_.Arm(options_.timeoutSeconds);
        // Bounded by the watchdog: a page that does not answer is ended first.
        if (!browser_.SetViewSize(options_.width, kViewHeight, Milliseconds(options_.timeoutSeconds + 1)))
            return "the page could not be laid out";
        if (options_.delaySeconds > 0) {
            // The page has nothing to answer while the delay runs.
            watchdog_.Disarm();
            TurnMainLoopUntil([&] { return processEnded_; }, Milliseconds(options_.delaySeconds));
            if (processEnded_) return WhyProcessEnded();
            watchdog_.Arm(options_.timeoutSeconds);
        }
        if (!options_.waitFor.empty())
            if (std::string error = WaitFor(start); !error.empty()) return error;

        CaptureOptions captureOptions;
        captureOptions.keepScrollbar = options_.keepScrollbar;
        captureOptions.raiseBottom = options_.raiseBottom;
        captureOptions.loadLazy = options_.loadLazy;
        // Fonts and images are waited for within what is left of --timeout.
        captureOptions.settleTimeoutMs = std::max(Milliseconds(options_.timeoutSeconds - SecondsSince(start)), 0);
        CaptureHooks hooks;
        const double silence = options_.timeoutSeconds;
        watchdog_.Arm(silence);
        hooks.checkSize = [&](int width, int height) { return TooLargeForFormat(format, width, height).value_or(""); };
        hooks.progress = [&](int done, int rows) {
            watchdog_.Arm(silence);
            reporter_.Bar(n, count, rows > 0 ? 0.9 * done / rows : 0);
        };
        // The file is encoded while the engine paints the rest of the page.
        StreamedImageFile file(path, format, options_.quality);
        const CaptureResult result = CaptureDocument(browser_, captureOptions, hooks, file);
        const bool captured = result.status == CaptureResult::Status::Ok && !processEnded_;
        const auto written = file.finish(captured);

        if (written) return "cannot write " + path + ": " + written->description;
        if (processEnded_ && !watchdog_.fired()) return WhyProcessEnded();
        if (!captured) return result.error.empty() ? "capture failed" : result.error;
        const int width = file.width(), height = file.height();
        struct stat st {};
        stat(path.c_str(), &st);
        // A page that went on to another one while it was captured is
        // captured there: the line says where.
        const std::string shown = result.address.empty() ? address : address + " (went on to " + result.address + ")";
        reporter_.Line(PageDoneLine(n, count, shown, path, width, height, st.st_size, SecondsSince(start)), false);
        if (options_.printPaths) {
            std::fprintf(out_, "%s\n", path.c_str());
            std::fflush(out_);
        }
        return "";
    }

    std::string WhyProcessEnded() const {
        if (memoryWatch_.exceeded() || browser_.LastWebProcessEnd() == WebBrowser::WebProcessEnd::OutOfMemory)
            return "the page needed more than " + std::to_string(options_.maxMemoryMb) + " MB of memory (--max-memory)";
        return WebBrowser::WebProcessEndReason(
            browser_.LastWebProcessEnd().value_or(WebBrowser::WebProcessEnd::Crashed));
    }

private:
    // Every page of a batch starts from the state the first one found:
    // nothing stored, no cookies, no cached resources, no window name left
    // by the page before (the view, its size and the scroll position are set
    // for each page anyway).
    void StartAfresh() {
        browser_.EvaluateIsolatedScript("window.name = ''; true", 2000);
        ClearWebsiteData();
    }

    // Navigates and waits for the document to complete; the error text otherwise.
    std::string Load(const std::string& uri) {
        loadTimedOut_ = false;
        bool started = false, committed = false, complete = false;
        std::string failure;
        sigc::connection a = browser_.signalBeforeNavigate.connect([&] { started = true; });
        sigc::connection b = browser_.signalDocumentComplete.connect([&](const std::string&) {
            if (started && failure.empty()) complete = true;
        });
        sigc::connection c = browser_.signalNavigateError.connect([&](const std::string&, const std::string& message) {
            if (failure.empty()) failure = message;
        });
        sigc::connection d = browser_.signalNavigateComplete.connect([&](const std::string&) { committed = true; });
        auto ended = [&] { return complete || !failure.empty() || processEnded_ || watchdog_.fired(); };
        watchdog_.Arm(options_.timeoutSeconds);
        browser_.Navigate(uri);
        // The page being left may hold the engine (a long unload handler):
        // when it has not answered for a while and the new page has not
        // come, it gets a fresh web process and the load starts again.
        bool restarted = false;
        auto asked = std::make_shared<bool>(false), answered = std::make_shared<bool>(false);
        auto askedAt = Clock::now();
        while (!TurnMainLoopUntil(ended, 500)) {
            if (committed || restarted) continue;
            if (!*asked) {
                *asked = true;
                askedAt = Clock::now();
                browser_.EvaluateScriptAsync("0", [answered](std::optional<std::string>) { *answered = true; });
            } else if (*answered) {
                *asked = *answered = false;  // it answers: ask again later
                answered = std::make_shared<bool>(false);
            } else if (SecondsSince(askedAt) > kLeftPageSilenceSeconds) {
                restarted = true;
                browser_.TerminateWebProcess();
                TurnMainLoopUntil([&] { return processEnded_; }, 2000);
                processEnded_ = false;
                started = false;
                failure.clear();
                watchdog_.Arm(options_.timeoutSeconds);
                browser_.Navigate(uri);
            }
        }
        a.disconnect();
        b.disconnect();
        c.disconnect();
        d.disconnect();
        if (!failure.empty()) {
            browser_.Stop();
            if (failure == WebBrowser::kAuthenticationRequired) return failure;
            // The engine refuses a redirect to data: (after committing the
            // load) with a message about network ports: the server is asked
            // where it sent the browser.
            if (const auto target = NonWebRedirectTarget(uri)) return NonWebRedirectError(*target);
            return "cannot load: " + failure;
        }
        if (processEnded_ && !watchdog_.fired()) {
            if (!committed && !memoryWatch_.exceeded() &&
                browser_.LastWebProcessEnd() == WebBrowser::WebProcessEnd::Crashed)
                if (const auto target = NonWebRedirectTarget(uri)) return NonWebRedirectError(*target);
            return WhyProcessEnded() + " while the page loaded";
        }
        if (!complete) {
            loadTimedOut_ = true;
            browser_.Stop();
            return "the page did not complete within " + Seconds(options_.timeoutSeconds) + " s (--timeout)";
        }
        // The engine answers addresses it refuses to fetch (blocked ports) with an empty page.
        if (browser_.Url() == "about:blank" && uri != "about:blank") return "cannot load: the address is blocked";
        return "";
    }

    // Polls the --wait-for expression until it is true, within the time limit.
    std::string WaitFor(Clock::time_point start) {
        const std::string body = "return !!(await (" + options_.waitFor + "\n));";
        for (;;) {
            const double left = options_.timeoutSeconds - SecondsSince(start);
            if (left <= 0 || watchdog_.fired() || processEnded_) break;
            const auto callStart = Clock::now();
            const auto answer = browser_.CallAsyncFunction(body, Milliseconds(left));
            if (answer) watchdog_.Arm(options_.timeoutSeconds);  // it answers
            if (answer == "true") return "";
            if (!answer && SecondsSince(callStart) < left - 0.05 && !watchdog_.fired() && !processEnded_)
                return "the --wait-for expression failed with a script error";
            TurnMainLoopUntil([] { return false; }, 50);
        }
        return "--wait-for was not true within " + Seconds(options_.timeoutSeconds) + " s (--timeout)";
    }

    static std::string Seconds(double s) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, s == std::floor(s) ? "%.0f" : "%g", s);
        return buffer;
    }

    // How long the page being left may stay silent before it is taken for stuck.
    static constexpr double kLeftPageSilenceSeconds = 3;

    const SnapOptions& options_;
    std::FILE* out_;
    Reporter reporter_;
    WebBrowser browser_;
    Gtk::OffscreenWindow window_;
    Watchdog watchdog_;
    MemoryWatch memoryWatch_;
    bool processEnded_ = false;
    bool loadTimedOut_ = false;
    bool loaded_ = false;
};

}  // namespace

namespace {

// The run under way, for ReportDisplayLost.
const SnapOptions* g_runOptions = nullptr;
int g_runPage = 0;  // index of the page being captured

}  // namespace

void ReportDisplayLost(std::FILE* err) {
    const char* display = std::getenv("DISPLAY");
    if (isatty(fileno(err))) std::fputs("\r\x1b[K", err);
    std::fprintf(err, "kw52-snap: the display %s went away (its X server ended)\n", display ? display : "");
    if (g_runOptions)
        for (std::size_t i = g_runPage; i < g_runOptions->addresses.size(); ++i)
            std::fprintf(err, "%s\n",
                         PageFailedLine(g_runOptions->addresses[i], "not captured: the display went away").c_str());
    std::fflush(err);
}

int RunSnap(const SnapOptions& options, const std::vector<std::string>& paths, std::FILE* out, std::FILE* err) {
    const int count = static_cast<int>(options.addresses.size());
    std::vector<FailedPage> failed;
    g_runOptions = &options;
    {
        Snapper snapper(options, out, err);
        for (int i = 0; i < count; ++i) {
            g_runPage = i;
            const std::string error = snapper.Capture(i + 1, count, options.addresses[i], paths[i]);
            if (!error.empty()) {
                failed.push_back({options.addresses[i], error});
                snapper.Failed(options.addresses[i], error);
            }
        }
    }
    TurnMainLoopPending();
    // A batch's failures are named again at its end, where they are not lost
    // among the lines of the pages that were written; --quiet keeps only them.
    if (count > 1 && (!options.quiet || !failed.empty())) {
        std::fputs(BatchSummary(count - static_cast<int>(failed.size()), failed).c_str(), err);
        std::fflush(err);
    }
    return SnapExitStatus(count, static_cast<int>(failed.size()));
}

}  // namespace kw52
