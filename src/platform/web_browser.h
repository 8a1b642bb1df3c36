// A browser view over the WebKit engine with the members the windows use:
// navigation commands, the current document's address and title, scripts
// evaluated in the page, snapshots of the laid-out document, and events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cairomm/surface.h>
#include <sigc++/sigc++.h>

#include "platform/result.h"
#include "platform/typed_address.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _GCancellable GCancellable;
namespace Gtk {
class Widget;
}

namespace kw52 {

class SubresourceCount;

class WebBrowser {
public:
    WebBrowser();
    // A view for a page that asked for a new window from `related`.
    explicit WebBrowser(WebBrowser& related);
    // A view in a web context of its own (web-context.h), not the shared one.
    explicit WebBrowser(WebKitWebContext* context);
    ~WebBrowser();
    WebBrowser(const WebBrowser&) = delete;
    WebBrowser& operator=(const WebBrowser&) = delete;

    Gtk::Widget& widget();
    WebKitWebView* view() { return view_; }

    void Navigate(const std::string& address);
    void Stop();
    void Refresh();
    void GoBack();
    void GoForward();
    bool CanGoBack() const;
    bool CanGoForward() const;
    bool IsLoading() const;

    std::string Url() const;
    std::string Title() const;
    // How many top-level loads have started since the browser was made. Work
    // spread over several turns of the main loop (a capture) notes it and
    // compares: when it changed, the document it was working on went away.
    unsigned long LoadsStarted() const { return loadsStarted_; }
    // One-shot timers (setTimeout, up to a couple of seconds) that the page
    // set itself, outside another such timer, and that have not run yet:
    // while there are some, the page is still about to change. 0 when the
    // page does not answer.
    int PendingPageTimers();
    // Resources the page asked for less than `youngerThanMs` ago and has not
    // received yet (any kind, main document included).
    int PendingSubresources(int youngerThanMs) const;
    // Whether the page could change when it is scrolled (it watches for
    // elements coming into view, listens to scrolling, polls, loads lazily,
    // has frames...): true unless the page is known not to.
    bool MayReactToScrolling();
    // Whether the page could answer a scroll only a while after it (it
    // listens to scrolling, polls, has frames): true unless known not to.
    bool MayAnswerScrollingLate();
    // A mark of what the page has set up that could answer scrolling: it
    // differs once the page sets up more. Nothing when it cannot be read.
    std::optional<std::string> ScrollHooks();
    // Whether the page could still change by itself in a way the counts of
    // its short timers and of requests on their way do not show (a frame
    // loop, an interval, messages, workers, sockets, frames, running
    // animations...): true unless the page is known not to.
    bool MayWorkLater();
    // Whether the page could answer the engine's next rendering update
    // (observers, resize and scroll handlers, media queries, frame loops):
    // true unless the page is known not to.
    bool MayAnswerRendering();
    // Whether the page has asked for an animation frame (a frame loop, or
    // work put off to the next rendering update): true unless known not to.
    bool MayAskForFrames();
    // The HTTP status the shown document was answered with, and its reason
    // ("404", "Not Found"); 0 for documents that come without one (file:,
    // data:) or before one has come.
    int MainDocumentStatus() const;
    static std::string HttpStatusReason(int status);

    // A silent browser shows no dialogs of its own (script alerts and the
    // like); a page's "leave this page?" question is answered yes.
    // A user style sheet of the caller's, applied to the pages loaded from
    // now on (and the one shown); "" takes it away.
    void SetExtraStyleSheet(const std::string& css);
    // Whether the page's own scripts (its <script> elements and event
    // attributes) run; the program's scripts run either way.
    void SetPageScriptsEnabled(bool enabled);
    // The User-Agent header and navigator.userAgent; "" for the engine's.
    void SetUserAgent(const std::string& userAgent);
    // For a silent browser: the answer to a server's HTTP authentication
    // challenge ("" for none: the load fails with kAuthenticationRequired).
    // A server that refuses them fails the load with kAuthenticationRefused.
    void SetCredentials(const std::string& user, const std::string& password);
    // Extra HTTP headers ("Name", "value") for the requests the page sends
    // to `host`, from the next load on: requests to other hosts go without
    // them, and so does a redirect to another host. An empty list takes
    // them away. They live in the page's web process, through the web
    // extension of web-context.h; this waits (the main loop turning) until
    // the process has them. Over plain http they go only when `scheme` is
    // not https.
    using HeaderList = std::vector<std::pair<std::string, std::string>>;
    Status SetRequestHeaders(const std::string& scheme, const std::string& host, const HeaderList& headers,
                             int timeoutMs = 5000);
    // Puts a cookie for `host` (all its paths) in the view's context, as if
    // its server had set it; waits (the main loop turning) until it is kept.
    // Fails with the engine's reason, or TimedOut.
    Status AddCookie(const std::string& name, const std::string& value, const std::string& host, int timeoutMs = 5000);

    void SetSilent(bool silent) { silent_ = silent; }
    bool Silent() const { return silent_; }
    // Whether a failed load shows the engine's error page (the default);
    // without it the view keeps what it showed and no load completes.
    void SetShowErrorPages(bool show) { showErrorPages_ = show; }
    // The cancellable of the window that holds the browser: once it is
    // cancelled, the scripts and snapshots under way end at once, unanswered,
    // and new ones end unstarted.
    void SetCancellable(GCancellable* cancellable);

    // Asks for the view's size (pixels) and returns at once: the window lays
    // it out when the main loop next turns.
    void RequestViewSize(int width, int height);
    // Sizes the view (pixels) and waits until the page is laid out at that
    // size; TimedOut when that did not happen within the time limit.
    Status SetViewSize(int width, int height, int timeoutMs = 5000);

    // Evaluates `script` in the page's top frame and waits for its result,
    // returned as JSON text; nullopt on a script error or after the time limit.
    std::optional<std::string> EvaluateScript(const std::string& script, int timeoutMs = 10000);

    // Runs `body` as the body of an async function in the page's top frame
    // (it may `await`) and waits for its settled result, as JSON text;
    // nullopt when it throws, rejects, or the time limit passes.
    std::optional<std::string> CallAsyncFunction(const std::string& body, int timeoutMs = 10000);

    // Device pixels per CSS pixel of the view (GDK_SCALE): snapshots are
    // this many times the page's CSS size.
    int ScaleFactor() const;

    enum class SnapshotRegion { Visible, FullDocument };
    // The page as laid out at the view's size; the engine's reason (PageFailed)
    // or TimedOut when there is none.
    Result<Cairo::RefPtr<Cairo::ImageSurface>> Snapshot(SnapshotRegion region, int timeoutMs = 60000);

    // The same calls without waiting: `done` runs on the main loop once the
    // engine answers. The engine carries out scripts and snapshots in the
    // order they were asked for, so several may be on their way at once.
    // The browser must outlive the answers.
    using ScriptDone = std::function<void(std::optional<std::string> json)>;
    void EvaluateScriptAsync(const std::string& script, ScriptDone done);
    using SnapshotDone = std::function<void(Cairo::RefPtr<Cairo::ImageSurface> surface, std::string error)>;
    void SnapshotAsync(SnapshotRegion region, SnapshotDone done);

    // The same script calls in a script world of the program's own: the
    // scripts share the document with the page's but not its globals, so a
    // page can neither replace what they call (window.scrollTo, ...) nor
    // see what they keep. Their globals last as long as the document.
    std::optional<std::string> EvaluateIsolatedScript(const std::string& script, int timeoutMs = 10000);
    void EvaluateIsolatedScriptAsync(const std::string& script, ScriptDone done);
    std::optional<std::string> CallIsolatedAsyncFunction(const std::string& body, int timeoutMs = 10000);
    // The same, giving up (nullopt) as soon as `stop` answers true: for a
    // wait that has no point once, say, the page went away.
    std::optional<std::string> CallIsolatedAsyncFunction(const std::string& body, int timeoutMs,
                                                         const std::function<bool()>& stop);
    // In that world, window.__kw52LastChange() answers when (performance.now())
    // the document last changed: an element or text put in, taken out or an
    // attribute changed, since the document began.

    // Events. A top-level navigation started / reached its address / the
    // document finished loading (a cancelled or failed load does not count as
    // finished; the engine's error page that follows does).
    sigc::signal<void()> signalBeforeNavigate;
    sigc::signal<void(const std::string&)> signalNavigateComplete;
    sigc::signal<void(const std::string&)> signalDocumentComplete;
    // A top-level load failed (not a cancelled one): the address and the
    // engine's description of the failure.
    sigc::signal<void(const std::string&, const std::string&)> signalNavigateError;
    // The last failed top-level load's error: the GError's domain name and
    // code, and the engine's message (see LoadErrorText).
    struct LoadError {
        std::string domain;
        int code = 0;
        std::string message;
    };
    const LoadError& LastLoadError() const { return lastLoadError_; }
    // 1: forward possible or not; 2: back possible or not.
    sigc::signal<void(int, bool)> signalCommandStateChange;
    sigc::signal<void(const std::string&)> signalStatusTextChange;
    sigc::signal<void(const std::string&)> signalTitleChange;

    // Asked when a page starts a download (a link to a file the engine does
    // not show, or an attachment): return the full path to write it to, or
    // "" to refuse it. With no handler, downloads are refused.
    std::function<std::string(const std::string& suggestedName)> downloadDestinationHandler;
    // A download this browser started has ended: its file and whether it was written.
    sigc::signal<void(const std::string& path, bool written)> signalDownloadFinished;

    // Asked when a page wants a new window: return the browser that receives
    // it, or nullptr to refuse. With no handler, new windows are refused.
    std::function<WebBrowser*()> newWindowHandler;

    // Pages that misbehave. A page's print() opens no dialog: the page stays
    // as it is. An HTTP authentication challenge gets the engine's own login
    // form, except in a silent browser, which refuses it at once: the load
    // fails with kAuthenticationRequired.
    static constexpr const char* kAuthenticationRequired = "authentication required";
    static constexpr const char* kAuthenticationRefused = "the server refused the credentials (--auth)";
    // Why the page's web process ended.
    enum class WebProcessEnd { Crashed, OutOfMemory, Ended };
    // The page's web process ended (crashed, went over its memory limit, or
    // was ended by TerminateWebProcess), with a one-line reason. The view is
    // empty until the next load, which starts a fresh process.
    sigc::signal<void(const std::string& reason)> signalWebProcessTerminated;
    // How the last web process ended; nullopt when none has ended since the
    // browser was made.
    std::optional<WebProcessEnd> LastWebProcessEnd() const { return lastEnd_; }
    static std::string WebProcessEndReason(WebProcessEnd end);
    // Ends the page's web process, for a page that no longer answers:
    // whatever was waiting on it (scripts, snapshots, a load) fails at once.
    void TerminateWebProcess();
    // False while the web process has not answered the engine for a while.
    bool IsWebProcessResponsive() const;

private:
    // Whether the page world's `flag` is anything but a plain false.
    bool PageMayBe(const char* flag);
    void Connect();
    void ForgetDownload(WebKitDownload* download);
    void EvaluateInWorld(const char* world, const std::string& script, ScriptDone done);
    std::optional<std::string> CallAsyncInWorld(const char* world, const std::string& body, int timeoutMs,
                                                const std::function<bool()>& stop = {});
    std::optional<std::string> EvaluateAndWaitInWorld(const char* world, const std::string& script, int timeoutMs);
    void ConnectGuards();
    struct Guards;
    friend struct Guards;
    std::optional<WebProcessEnd> lastEnd_;
    struct Callbacks;
    friend struct Callbacks;

    WebKitWebView* view_ = nullptr;
    Gtk::Widget* widget_ = nullptr;
    bool silent_ = false;
    bool showErrorPages_ = true;
    bool loadFailed_ = false;
    bool shownDocument_ = false;  // a document was committed in this view
    unsigned long loadsStarted_ = 0;
    std::unique_ptr<SubresourceCount> subresources_;
    WebKitUserStyleSheet* extraSheet_ = nullptr;
    std::string authUser_, authPassword_;
    bool requestHeadersSet_ = false;  // the page's web process holds headers
    LoadError lastLoadError_;
    std::vector<WebKitDownload*> downloads_;
    GCancellable* cancellable_ = nullptr;  // a reference of ours
};

}  // namespace kw52
