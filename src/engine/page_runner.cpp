#include "engine/page_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include <glib.h>
#include <gtkmm/offscreenwindow.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "capture/page_capture.h"
#include "capture/streamed_image_file.h"
#include "engine/memory_watch.h"
#include "engine/redirect_check.h"
#include "net/address_proxy.h"
#include "platform/main_loop.h"
#include "platform/page_preferences.h"
#include "platform/page_script.h"
#include "platform/web_browser.h"
#include "platform/web_context.h"
#include "web_extension/page_headers_message.h"

namespace kw52 {

namespace {

// How long the page being left may stay silent before it is taken for stuck.
constexpr double kLeftPageSilenceSeconds = 3;
// How long after its document came a page whose load waits only for web
// fonts is waited for: a font server that does not answer (a font host
// behind a firewall) leaves the text in its fallback font.
constexpr double kFontLoadSeconds = 8;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Milliseconds(double seconds) { return static_cast<int>(std::min(seconds * 1000.0, 2e9)); }

std::string Seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, s == std::floor(s) ? "%.0f" : "%g", s);
    return buffer;
}

// The user style sheet of a job: its --hide and --remove rules, which win
// over the page's own. A selector that is not one voids only its own rule.
std::string PageStyle(const PageOptions& options) {
    std::string css;
    for (const std::string& selector : options.hide) css += "\n" + selector + "{visibility:hidden !important}";
    for (const std::string& selector : options.remove) css += "\n" + selector + "{display:none !important}";
    // A masked element keeps its box, filled with one colour; whatever it
    // holds (text, pictures, children) is not painted.
    for (const std::string& selector : options.mask) {
        const std::string is = ":is(" + selector + ")";
        const std::string colour = std::string("#") + kMaskColour + " !important";
        css += "\n" + is + "{background:" + colour + ";border-color:" + colour +
               ";color:transparent !important;box-shadow:none !important;text-shadow:none !important;"
               "object-position:-100000px 0 !important}";
        css += "\n" + is + " *," + is + "::before," + is + "::after{visibility:hidden !important}";
    }
    return css;
}

bool IsWebAddress(const std::string& uri) {
    char* scheme = g_uri_parse_scheme(uri.c_str());
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return web;
}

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

}  // namespace

class PageRunner::Impl {
public:
    Impl(MemoryWatch& memory, const std::optional<AddressPolicy>& policy, bool webOnly)
        : memory_(memory),
          context_(NewEphemeralWebContext(memory.limitMb())),
          browser_(context_),
          watchdog_(browser_),
          webOnly_(webOnly) {
        if (policy) {
            proxy_ = std::make_unique<AddressProxy>(*policy);
            if (Status started = proxy_->Start(); started)
                SetWebContextProxy(context_, proxy_->Uri());
            else
                proxyProblem_ = started.error().message;
        }
        browser_.SetSilent(true);
        browser_.SetShowErrorPages(false);
        browser_.signalWebProcessTerminated.connect([this](const std::string&) {
            processEnded_ = true;
            ++processEnds_;
        });
        window_.add(browser_.widget());
        window_.show_all();
    }
    ~Impl() {
        watchdog_.Disarm();
        warming_.disconnect();
    }

    JobResult Run(const CaptureJob& job, JobFacts& facts, const Calls& calls) {
        const auto start = Clock::now();
        job_ = &job;
        calls_ = &calls;
        std::unique_ptr<StreamedImageFile> file;
        if (proxy_) proxy_->TakeRefused();  // the last page's late connections
        JobResult result = RunJob(job, facts, file);
        watchdog_.Disarm();
        if (proxy_) facts.refused += static_cast<int>(proxy_->TakeRefused().size());
        job_ = nullptr;
        calls_ = nullptr;
        if (file) {
            // The whole page is in the encoder's hands: the view is free for
            // the next job while the file is finished. Nothing of the view
            // is touched from here on.
            if (calls.released) calls.released();
            result = Finish(std::move(file), std::move(result));
        }
        facts.seconds = SecondsSince(start);
        return result;
    }

    void StartWarming() {
        warm_ = false;
        warming_ = browser_.signalDocumentComplete.connect([this](const std::string&) {
            warm_ = true;
            warming_.disconnect();
        });
        browser_.Navigate("about:blank");
    }
    bool warm() const { return warm_; }
    unsigned long webProcessEnds() const { return processEnds_; }

private:
    const PageOptions& options() const { return job_->options; }
    bool cancelled() const { return calls_->cancelled && calls_->cancelled(); }

    // A page captured whole leaves its file, still being encoded, in `file`.
    JobResult RunJob(const CaptureJob& job, JobFacts& facts, std::unique_ptr<StreamedImageFile>& file) {
        if (std::string problem = OutputProblem(job.path); !problem.empty())
            return Fail(ErrorKind::CannotWrite, problem);
        const auto format = FormatForExtension(ExtensionOf(job.path));
        if (!format)
            return Fail(ErrorKind::BadInput,
                        "\"" + job.path + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
        if (!proxyProblem_.empty()) return Fail(ErrorKind::Unavailable, proxyProblem_);
        if (webOnly_ && !IsWebAddress(job.uri))
            return Fail(ErrorKind::BadInput, "only http: and https: addresses are loaded here");
        if (Status fits = ViewFits(); !fits) return fits.error();
        processEnded_ = false;
        memoryKilled_ = false;
        watchdog_.Reset();
        JobResult result = CaptureLoaded(job, *format, facts, file);
        watchdog_.Disarm();
        if (result.ok()) return result;
        if (result.error().kind == ErrorKind::Cancelled) {
            browser_.Stop();
            return result;
        }
        if (watchdog_.fired() && !loadTimedOut_)
            return Fail(ErrorKind::TimedOut, "the page stopped answering for " + Seconds(options().timeoutSeconds) +
                                                 " s (--timeout); its web process was ended");
        // The next page must not inherit a web process that no longer answers.
        if (!processEnded_ && loaded_ && !browser_.EvaluateScript("0", 2000)) {
            browser_.TerminateWebProcess();
            return Fail(result.error().kind,
                        result.error().message + "; the page stopped answering and its web process was ended");
        }
        return result;
    }

    JobResult CaptureLoaded(const CaptureJob& job, ImageFormat format, JobFacts& facts,
                            std::unique_ptr<StreamedImageFile>& pending) {
        const auto start = Clock::now();
        if (calls_->progress) calls_->progress(0);
        StartAfresh();
        // Sized before the load: the page is laid out at the asked width
        // from its start, and checked for its size once loaded.
        browser_.RequestViewSize(options().width, options().height);
        browser_.SetExtraStyleSheet(PageStyle(options()));
        browser_.SetPageScriptsEnabled(options().javascript);
        browser_.SetUserAgent(options().userAgent);
        const auto colon = options().auth.find(':');
        browser_.SetCredentials(options().auth.substr(0, colon),
                                colon == std::string::npos ? "" : options().auth.substr(colon + 1));
        if (Status cookies = AddCookies(job.uri); !cookies) return cookies.error();
        if (Status look = CheckPreferences(); !look) return look.error();
        if (Status headers = GiveHeaders(job.uri); !headers) return headers.error();
        loaded_ = false;
        if (Status loading = Load(job.uri); !loading) return loading.error();
        loaded_ = true;
        facts.httpStatus = browser_.MainDocumentStatus();
        // The server's error page ("Not Found") is not the page asked for.
        if (const int status = facts.httpStatus; status >= 400 && !options().allowHttpError) {
            const std::string reason = WebBrowser::HttpStatusReason(status);
            return Fail(ErrorKind::LoadFailed, "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason));
        }
        watchdog_.Arm(options().timeoutSeconds);
        // Bounded by the watchdog: a page that does not answer is ended first.
        if (!browser_.SetViewSize(options().width, options().height, Milliseconds(options().timeoutSeconds + 1)).ok())
            return Fail(ErrorKind::PageFailed, "the page could not be laid out");
        if (options().delaySeconds > 0) {
            // The page has nothing to answer while the delay runs.
            watchdog_.Disarm();
            TurnMainLoopUntil([&] { return processEnded_ || cancelled(); }, Milliseconds(options().delaySeconds));
            if (cancelled()) return Fail(ErrorKind::Cancelled, "cancelled");
            if (processEnded_) return WhyProcessEnded();
            watchdog_.Arm(options().timeoutSeconds);
        }
        if (Status selectors = CheckSelectors(); !selectors) return selectors.error();
        // The --style goes after the page's own style sheets, as one more of
        // them: where both set the same thing, it wins.
        if (!options().style.empty())
            browser_.EvaluateIsolatedScript(PageScript("add_style", ScriptArgs().Set("css", options().style)), 5000);
        if (!options().waitFor.empty())
            if (Status waited = WaitFor(start); !waited) return waited.error();
        if (!options().script.empty())
            if (Status ran = RunScript(start); !ran) return ran.error();

        CaptureOptions captureOptions;
        captureOptions.keepScrollbar = options().keepScrollbar;
        captureOptions.raiseBottom = options().raiseBottom;
        captureOptions.loadLazy = options().loadLazy;
        captureOptions.firstViewOnly = options().viewportOnly;
        captureOptions.selector = options().selector;
        captureOptions.padding = options().padding;
        captureOptions.maxHeight = options().maxHeight;
        // Fonts and images are waited for within what is left of --timeout.
        captureOptions.settleTimeoutMs = std::max(Milliseconds(options().timeoutSeconds - SecondsSince(start)), 0);
        CaptureHooks hooks;
        const double silence = options().timeoutSeconds;
        watchdog_.Arm(silence);
        hooks.checkSize = [format](int width, int height) { return FitsFormat(format, width, height); };
        hooks.progress = [&](int done, int rows) {
            watchdog_.Arm(silence);
            if (calls_->progress) calls_->progress(rows > 0 ? double(done) / rows : 0);
        };
        // The time-out holds for the whole page, its capture included (a
        // page that is very slow to paint); only the --delay asked for is
        // not counted.
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                          options().timeoutSeconds + std::max(options().delaySeconds, 0.0)));
        bool overdue = false;
        hooks.cancelled = [&] {
            if (!overdue && Clock::now() >= deadline) overdue = true;
            return cancelled() || overdue;
        };
        // The file is encoded while the engine paints the rest of the page.
        auto file = std::make_unique<StreamedImageFile>(job.path, format, options().quality);
        const CaptureResult result = CaptureDocument(browser_, captureOptions, hooks, *file);
        if (result.ok() && !processEnded_) {
            PageWritten page;
            page.path = job.path;
            page.wentOnTo = result.value().address;
            page.width = file->width();
            page.height = file->height();
            page.notes = notes_;
            if (const int whole = result.value().cutFrom; whole > 0)
                page.notes.push_back("the page is " + std::to_string(whole) +
                                     " px long and grew as it was scrolled: the picture holds its first " +
                                     std::to_string(options().maxHeight) + " px (--max-height)");
            pending = std::move(file);
            return page;
        }
        if (const Status written = file->finish(false); !written)
            return Fail(ErrorKind::CannotWrite, "cannot write " + job.path + ": " + written.error().message);
        if (!result && result.error().kind == ErrorKind::Cancelled && overdue && !cancelled())
            return Fail(ErrorKind::TimedOut,
                        "the page was not captured within " + Seconds(options().timeoutSeconds) + " s (--timeout)");
        if (!result && result.error().kind == ErrorKind::Cancelled) return Fail(ErrorKind::Cancelled, "cancelled");
        if (processEnded_ && !watchdog_.fired()) return WhyProcessEnded();
        // Only the refusal of checkSize above is TooLarge.
        const std::string why = result ? "" : result.error().message;
        return Fail(!result && result.error().kind == ErrorKind::TooLarge ? ErrorKind::TooLarge : ErrorKind::PageFailed,
                    why.empty() ? "capture failed" : why);
    }

    // Waits for the encoder to put the file of a page captured whole in
    // place: the page's result, or why the file could not be written.
    static JobResult Finish(std::unique_ptr<StreamedImageFile> file, JobResult result) {
        PageWritten page = std::move(result.value());
        if (const Status written = file->finish(true); !written)
            return Fail(ErrorKind::CannotWrite, "cannot write " + page.path + ": " + written.error().message);
        struct stat st {};
        if (stat(page.path.c_str(), &st) == 0) page.bytes = st.st_size;
        return page;
    }

    Error WhyProcessEnded() {
        if (!memoryKilled_) memoryKilled_ = memory_.ClaimKill();
        if (memoryKilled_ || browser_.LastWebProcessEnd() == WebBrowser::WebProcessEnd::OutOfMemory)
            return Fail(ErrorKind::TooLarge, "the page needed more than " + std::to_string(memory_.limitMb()) +
                                                 " MB of memory (--max-memory)");
        return Fail(
            ErrorKind::PageFailed,
            WebBrowser::WebProcessEndReason(browser_.LastWebProcessEnd().value_or(WebBrowser::WebProcessEnd::Crashed)));
    }

    // Every page starts from the state a fresh view would find: nothing
    // stored, no cookies, no cached resources, no window name left by the
    // page before (the view, its size and the scroll position are set for
    // each page anyway).
    void StartAfresh() {
        if (!used_) {
            used_ = true;
            return;
        }
        browser_.EvaluateIsolatedScript("window.name = ''; true", 2000);
        // Clearing the website data leaves a service worker registered (and
        // answering every later page of its site) when its page registered
        // it: it is unregistered from that page first, and the page then
        // left for a blank one, so that no page of its keeps it alive.
        const auto unregistered = browser_.CallIsolatedAsyncFunction(PageScriptBody("forget_service_workers"), 2000);
        if (unregistered != std::optional<std::string>("0")) LeaveForBlank();
        ClearWebsiteData(context_);
    }

    // Shows about:blank, waiting a short while for it.
    void LeaveForBlank() {
        bool blank = false;
        sigc::connection done =
            browser_.signalDocumentComplete.connect([&](const std::string& uri) { blank = uri == "about:blank"; });
        browser_.Navigate("about:blank");
        TurnMainLoopUntil([&] { return blank || processEnded_; }, 2000);
        done.disconnect();
    }

    // The view is painted into buffers of its whole size several times over
    // (the web process's, the display's, each snapshot): a view whose one
    // copy takes more than a quarter of --max-memory is refused before it
    // is made, instead of taking the machine's memory beside the limit.
    Status ViewFits() {
        const long long scale = browser_.ScaleFactor();
        const long long bytes = 4LL * options().width * options().height * scale * scale;
        const long long limit = static_cast<long long>(memory_.limitMb()) * 1024 * 1024;
        if (bytes <= limit / 4) return Done{};
        return Fail(ErrorKind::TooLarge, "a view of " + std::to_string(options().width) + " x " +
                                             std::to_string(options().height) + " px takes " +
                                             std::to_string(bytes / (1024 * 1024)) +
                                             " MB for each copy the engine paints: more than a quarter of "
                                             "--max-memory (" +
                                             std::to_string(memory_.limitMb()) + " MB)");
    }

    // Navigates and waits for the document to complete.
    Status Load(const std::string& uri) {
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
        auto ended = [&] { return complete || !failure.empty() || processEnded_ || watchdog_.fired() || cancelled(); };
        watchdog_.Arm(options().timeoutSeconds);
        notes_.clear();
        const auto loadStart = Clock::now();
        browser_.Navigate(uri);
        // The page being left may hold the engine (a long unload handler):
        // when it has not answered for a while and the new page has not
        // come, it gets a fresh web process and the load starts again.
        bool restarted = false;
        std::optional<Error> headersLost;
        auto asked = std::make_shared<bool>(false), answered = std::make_shared<bool>(false);
        auto askedAt = Clock::now();
        while (!TurnMainLoopUntil(ended, 500)) {
            if (committed && SecondsSince(loadStart) >= kFontLoadSeconds &&
                browser_.EvaluateIsolatedScript(PageScript("only_fonts_left"), 2000) == "true") {
                // The fonts' requests are ended with the load: the text
                // stays in its fallback font, which no late font changes.
                complete = true;
                a.disconnect();
                b.disconnect();
                c.disconnect();
                d.disconnect();
                browser_.Stop();
                notes_.push_back("a web font did not come within " + Seconds(kFontLoadSeconds) +
                                 " s: its text is drawn in the fallback font");
                break;
            }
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
                watchdog_.Arm(options().timeoutSeconds);
                // The new web process has to be given the headers again.
                if (Status headers = GiveHeaders(uri); !headers) {
                    headersLost = headers.error();
                    break;
                }
                browser_.Navigate(uri);
            }
        }
        a.disconnect();
        b.disconnect();
        c.disconnect();
        d.disconnect();
        if (headersLost) return *headersLost;
        if (cancelled()) return Fail(ErrorKind::Cancelled, "cancelled");
        // A connection the address policy refused before the page came: the
        // page's own address, or where it was redirected.
        if (!committed && proxy_)
            if (const auto refused = proxy_->TakeRefused(); !refused.empty())
                return Fail(ErrorKind::Refused, "the address policy refused the page: " + RefusedText(refused.front()));
        if (!failure.empty()) {
            browser_.Stop();
            if (failure == WebBrowser::kAuthenticationRequired || failure == WebBrowser::kAuthenticationRefused)
                return Fail(ErrorKind::LoadFailed, failure);
            // The engine refuses a redirect to data: (after committing the
            // load) with a message about network ports: the server is asked
            // where it sent the browser.
            if (const auto target = NonWebRedirectTarget(uri, 5000, ProxyUri()))
                return Fail(ErrorKind::LoadFailed, NonWebRedirectError(*target));
            return Fail(ErrorKind::LoadFailed, "cannot load: " + failure);
        }
        if (processEnded_ && !watchdog_.fired()) {
            if (!committed && browser_.LastWebProcessEnd() == WebBrowser::WebProcessEnd::Crashed) {
                // A kill for memory is not a redirect: it is taken first.
                memoryKilled_ = memory_.ClaimKill();
                if (!memoryKilled_)
                    if (const auto target = NonWebRedirectTarget(uri, 5000, ProxyUri()))
                        return Fail(ErrorKind::LoadFailed, NonWebRedirectError(*target));
            }
            Error why = WhyProcessEnded();
            why.message += " while the page loaded";
            return why;
        }
        if (!complete) {
            loadTimedOut_ = true;
            browser_.Stop();
            return Fail(ErrorKind::TimedOut,
                        "the page did not complete within " + Seconds(options().timeoutSeconds) + " s (--timeout)");
        }
        // The engine answers addresses it refuses to fetch (blocked ports) with an empty page.
        if (browser_.Url() == "about:blank" && uri != "about:blank")
            return Fail(ErrorKind::LoadFailed, "cannot load: the address is blocked");
        return Done{};
    }

    // The job's cookies, for the host of the page it loads.
    Status AddCookies(const std::string& uri) {
        if (options().cookies.empty()) return Done{};
        GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
        const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        if (parsed) g_uri_unref(parsed);
        if (host.empty()) return Fail(ErrorKind::BadInput, "--cookie needs an address with a host");
        for (const std::string& cookie : options().cookies) {
            const auto equals = cookie.find('=');
            if (const Status kept = browser_.AddCookie(cookie.substr(0, equals), cookie.substr(equals + 1), host);
                !kept)
                return Fail(ErrorKind::PageFailed, "the cookie could not be set: " + kept.error().message);
        }
        return Done{};
    }

    // The job's extra headers for the requests to the page's host, in the
    // page's web process before the page loads (and taken away when the
    // job has none, from a process that holds a job's before).
    Status GiveHeaders(const std::string& uri) {
        GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
        const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        const std::string scheme = parsed && g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
        if (parsed) g_uri_unref(parsed);
        if (host.empty() && !options().headers.empty())
            return Fail(ErrorKind::BadInput, "--header needs an address with a host");
        const Status given = browser_.SetRequestHeaders(scheme, host, options().headers);
        if (given) return Done{};
        std::string why = "the page's web process did not take the --header headers (" + given.error().message + ")";
        if (WebExtensionsFolder().empty())
            why += ": the engine's module " + std::string(kPageHeadersModule) + " is not where kw52 looks for it";
        return Fail(ErrorKind::PageFailed, why);
    }

    // The look the job asks for is the one the process gives every page.
    Status CheckPreferences() {
        const std::string scheme = PagesColorScheme();
        if (options().colorScheme != scheme)
            return Fail(ErrorKind::BadInput, "the page asks for the " + options().colorScheme +
                                                 " colour scheme, and this process shows every page in the " + scheme +
                                                 " one (--color-scheme holds for the whole process)");
        if (options().reducedMotion != PagesReduceMotion())
            return Fail(ErrorKind::BadInput, std::string("the page asks for ") +
                                                 (options().reducedMotion ? "reduced" : "full") +
                                                 " motion, and this process shows every page with " +
                                                 (options().reducedMotion ? "full" : "reduced") +
                                                 " motion (--reduced-motion holds for the whole process)");
        return Done{};
    }

    // Every --hide and --remove selector is one the page can look up.
    Status CheckSelectors() {
        for (const auto* list : {&options().hide, &options().remove, &options().mask})
            for (const std::string& selector : *list) {
                const std::string check = PageScript("is_selector", ScriptArgs().Set("selector", selector));
                if (browser_.EvaluateIsolatedScript(check, 5000) != std::optional<std::string>("true"))
                    return Fail(ErrorKind::BadInput, "not a CSS selector: " + selector);
            }
        return Done{};
    }

    // The --script, in the page's own world; a promise it returns is awaited.
    Status RunScript(Clock::time_point start) {
        const double left = options().timeoutSeconds - SecondsSince(start);
        const auto callStart = Clock::now();
        const auto answer = browser_.CallAsyncFunction(options().script + "\n", Milliseconds(std::max(left, 0.0)));
        if (answer) {
            watchdog_.Arm(options().timeoutSeconds);
            return Done{};
        }
        if (watchdog_.fired() || processEnded_) return Fail(ErrorKind::PageFailed, "the page stopped answering");
        if (SecondsSince(callStart) >= left - 0.05)
            return Fail(ErrorKind::TimedOut,
                        "the --script did not end within " + Seconds(options().timeoutSeconds) + " s (--timeout)");
        return Fail(ErrorKind::PageFailed, "the --script failed with a script error");
    }

    // Polls the --wait-for expression until it is true, within the time limit.
    Status WaitFor(Clock::time_point start) {
        const std::string body = "return !!(await (" + options().waitFor + "\n));";
        for (;;) {
            const double left = options().timeoutSeconds - SecondsSince(start);
            if (left <= 0 || watchdog_.fired() || processEnded_) break;
            if (cancelled()) return Fail(ErrorKind::Cancelled, "cancelled");
            const auto callStart = Clock::now();
            const auto answer = browser_.CallAsyncFunction(body, Milliseconds(left));
            if (answer) watchdog_.Arm(options().timeoutSeconds);  // it answers
            if (answer == "true") return Done{};
            if (!answer && SecondsSince(callStart) < left - 0.05 && !watchdog_.fired() && !processEnded_)
                return Fail(ErrorKind::PageFailed, "the --wait-for expression failed with a script error");
            TurnMainLoopUntil([] { return false; }, 50);
        }
        return Fail(ErrorKind::TimedOut,
                    "--wait-for was not true within " + Seconds(options().timeoutSeconds) + " s (--timeout)");
    }

    std::string ProxyUri() const { return proxy_ ? proxy_->Uri() : ""; }

    MemoryWatch& memory_;
    // Declared before the browser: the view is made in it and ends first.
    struct ContextRef {
        explicit ContextRef(WebKitWebContext* c) : context(c) {}
        ~ContextRef() { g_object_unref(context); }
        operator WebKitWebContext*() const { return context; }
        WebKitWebContext* context;
    } context_;
    WebBrowser browser_;
    Gtk::OffscreenWindow window_;
    Watchdog watchdog_;
    const CaptureJob* job_ = nullptr;
    const Calls* calls_ = nullptr;
    bool used_ = false;
    bool warm_ = false;
    sigc::connection warming_;
    bool processEnded_ = false;
    unsigned long processEnds_ = 0;
    bool memoryKilled_ = false;
    bool loadTimedOut_ = false;
    bool loaded_ = false;
    std::vector<std::string> notes_;  // of the page being captured
    const bool webOnly_;
    std::unique_ptr<AddressProxy> proxy_;
    std::string proxyProblem_;  // why the proxy could not start: every job fails with it
};

PageRunner::PageRunner(MemoryWatch& memory, const std::optional<AddressPolicy>& policy, bool webOnly)
    : impl_(std::make_unique<Impl>(memory, policy, webOnly)) {}

PageRunner::~PageRunner() = default;

JobResult PageRunner::Run(const CaptureJob& job, JobFacts& facts, const Calls& calls) {
    return impl_->Run(job, facts, calls);
}

void PageRunner::StartWarming() { impl_->StartWarming(); }

bool PageRunner::warm() const { return impl_->warm(); }

unsigned long PageRunner::webProcessEnds() const { return impl_->webProcessEnds(); }

}  // namespace kw52
