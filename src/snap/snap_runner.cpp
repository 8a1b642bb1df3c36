#include "snap/snap_runner.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include <gtkmm/offscreenwindow.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/page_capture.h"
#include "capture/streamed_image_file.h"
#include "platform/main_loop.h"
#include "platform/web_browser.h"
#include "platform/web_context.h"

namespace kw52 {

namespace {

// The view is as tall as the quick snapshot window's browser.
constexpr int kViewHeight = 768;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

class Snapper {
public:
    Snapper(const SnapOptions& options, std::FILE* out, std::FILE* err)
        : options_(options), out_(out), reporter_(err, options.quiet) {
        browser_.SetSilent(true);
        browser_.SetShowErrorPages(false);
        window_.add(browser_.widget());
        window_.show_all();
        // Sized without waiting: the view is laid out while the first page
        // loads, and each page is checked for its size once loaded.
        browser_.SetViewSize(options.width, kViewHeight, 0);
    }

    // One address; returns the error text, "" on success.
    std::string Capture(int n, int count, const std::string& address, const std::string& path) {
        const auto start = Clock::now();
        const AddressCheck check = CheckSnapAddress(address);
        if (!check.error.empty()) return check.error;
        if (std::string problem = OutputProblem(path); !problem.empty()) return problem;
        const ImageFormat format = *FormatForExtension(ExtensionOf(path));

        reporter_.Bar(n, count, 0);
        if (n > 1) StartAfresh();
        if (std::string error = Load(check.uri); !error.empty()) return error;
        if (!browser_.SetViewSize(options_.width, kViewHeight, 5000)) return "the page could not be laid out";
        if (options_.delaySeconds > 0) TurnMainLoopUntil([] { return false; }, Milliseconds(options_.delaySeconds));
        if (!options_.waitFor.empty())
            if (std::string error = WaitFor(start); !error.empty()) return error;

        CaptureOptions captureOptions;
        captureOptions.keepScrollbar = options_.keepScrollbar;
        captureOptions.raiseBottom = options_.raiseBottom;
        captureOptions.loadLazy = options_.loadLazy;
        // Fonts and images are waited for within what is left of --timeout.
        captureOptions.settleTimeoutMs = std::max(Milliseconds(options_.timeoutSeconds - SecondsSince(start)), 0);
        CaptureHooks hooks;
        hooks.checkSize = [&](int width, int height) { return TooLargeForFormat(format, width, height).value_or(""); };
        hooks.progress = [&](int done, int rows) { reporter_.Bar(n, count, rows > 0 ? 0.9 * done / rows : 0); };
        // The file is encoded while the engine paints the rest of the page.
        StreamedImageFile file(path, format, options_.quality);
        const CaptureResult result = CaptureDocument(browser_, captureOptions, hooks, file);
        const bool captured = result.status == CaptureResult::Status::Ok;
        const auto written = file.finish(captured);

        if (written) return "cannot write " + path + ": " + written->description;
        if (!captured) return result.error.empty() ? "capture failed" : result.error;
        const int width = file.width(), height = file.height();
        struct stat st{};
        stat(path.c_str(), &st);
        reporter_.Line(PageDoneLine(n, count, address, path, width, height, st.st_size, SecondsSince(start)), false);
        if (options_.printPaths) {
            std::fprintf(out_, "%s\n", path.c_str());
            std::fflush(out_);
        }
        return "";
    }

    void Failed(const std::string& address, const std::string& error) {
        reporter_.Line(PageFailedLine(address, error), true);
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
        bool started = false, complete = false;
        std::string failure;
        sigc::connection a = browser_.signalBeforeNavigate.connect([&] { started = true; });
        sigc::connection b = browser_.signalDocumentComplete.connect([&](const std::string&) {
            if (started && failure.empty()) complete = true;
        });
        sigc::connection c = browser_.signalNavigateError.connect([&](const std::string&, const std::string& message) {
            if (failure.empty()) failure = message;
        });
        browser_.Navigate(uri);
        const bool ended =
            TurnMainLoopUntil([&] { return complete || !failure.empty(); }, Milliseconds(options_.timeoutSeconds));
        a.disconnect();
        b.disconnect();
        c.disconnect();
        if (!failure.empty()) {
            browser_.Stop();
            return "cannot load: " + failure;
        }
        if (!ended) {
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
            if (left <= 0) break;
            const auto callStart = Clock::now();
            const auto answer = browser_.CallAsyncFunction(body, Milliseconds(left));
            if (answer == "true") return "";
            if (!answer && SecondsSince(callStart) < left - 0.05)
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

    const SnapOptions& options_;
    std::FILE* out_;
    Reporter reporter_;
    WebBrowser browser_;
    Gtk::OffscreenWindow window_;
};

}  // namespace

int RunSnap(const SnapOptions& options, const std::vector<std::string>& paths, std::FILE* out, std::FILE* err) {
    const int count = static_cast<int>(options.addresses.size());
    int failures = 0;
    {
        Snapper snapper(options, out, err);
        for (int i = 0; i < count; ++i) {
            const std::string error = snapper.Capture(i + 1, count, options.addresses[i], paths[i]);
            if (!error.empty()) {
                ++failures;
                snapper.Failed(options.addresses[i], error);
            }
        }
    }
    TurnMainLoopPending();
    return SnapExitStatus(count, failures);
}

}  // namespace kw52
