/*
 * Wraps one WebKitWebView. Callbacks turn the engine's signals into the class's sigc signals and
 * into the load state loadFailed_, shownDocument_ and lastLoadError_. The browser holds references
 * to its own downloads until each one finishes. Engine calls that answer later (scripts,
 * snapshots, cookies, header messages) go through StartCall. The blocking variants wait for them
 * with AwaitAnswer or TurnMainLoopUntil, under a time limit. Each such call gets cancellable_, so
 * cancelling it stops them all, and the destructor disconnects everything from the view, its
 * shared context and its history before destroying the view.
 */
#include "platform/web_browser.h"

#include <algorithm>
#include <cstdlib>

#include <gtkmm/widget.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/load_error_text.h"
#include "platform/main_loop.h"
#include "platform/owned.h"
#include "platform/page_script.h"
#include "platform/page_world.h"
#include "platform/subresource_count.h"
#include "platform/web_context.h"
#include "web_extension/page_headers_message.h"

namespace kw52 {

namespace {

// A related view shares the web process and context of the view it relates to; any other view gets
// the given context or the shared one.
WebKitWebView* NewView(WebKitWebView* related, WebKitWebContext* context = nullptr) {
    WebKitUserContentManager* manager = NewContentManager();
    GObject* object = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                   "user-content-manager", manager, nullptr))
                              : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                   context ? context : SharedWebContext(),
                                                                   "user-content-manager", manager, nullptr));
    // The view keeps the content manager through its property; this releases the reference the
    // creating call returned.
    g_object_unref(manager);
    // Browsers draw text that names no font in a serif face (the engine's
    // own default is sans-serif, which sets such pages taller).
    webkit_settings_set_default_font_family(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(object)), "serif");
    // The widget is still floating here; Connect() sinks it.
    return WEBKIT_WEB_VIEW(object);
}

}  // namespace

struct WebBrowser::Callbacks {
    static void LoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        switch (event) {
            // Clearing the flag makes each new load report its own completion, whatever the
            // previous one did.
            case WEBKIT_LOAD_STARTED:
                self->loadFailed_ = false;
                ++self->loadsStarted_;
                self->signalBeforeNavigate.emit();
                break;
            case WEBKIT_LOAD_COMMITTED:
                // Recorded so LoadFailed can tell a download leaving a shown page from an address
                // that never showed one.
                self->shownDocument_ = true;
                self->signalNavigateComplete.emit(self->Url());
                break;
            case WEBKIT_LOAD_FINISHED:
                // A failed load still reaches FINISHED after load-failed. Skipping it here keeps
                // signalDocumentComplete for loads that produced a page, the error page's own load
                // included.
                if (!self->loadFailed_) self->signalDocumentComplete.emit(self->Url());
                break;
            default: break;
        }
    }
    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        // Every branch returns TRUE, so the engine never shows its own error page. A cancelled
        // load keeps loadFailed_ set, so its FINISHED reports nothing.
        self->loadFailed_ = true;
        // A cancelled load (Stop) shows nothing; other failures get the
        // engine's own error page, whose load completes normally.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
        // A link whose answer is a file to download: the page shown stays,
        // and its load counts as complete again (the download goes its own
        // way). Without a page shown, the address gave no page to show.
        if (self->shownDocument_ &&
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            self->loadFailed_ = false;
            return TRUE;
        }
        // Kept only when there is an error object, so a null error leaves the previous record in
        // place.
        if (error) self->lastLoadError_ = {g_quark_to_string(error->domain), error->code, error->message};
        self->signalNavigateError.emit(uri ? uri : "", error ? error->message : "load failed");
        // In place of the engine's page (in English whatever the locale),
        // the reason in the same words as everywhere else in the program.
        if (self->showErrorPages_ && error)
            webkit_web_view_load_alternate_html(
                self->view_,
                LoadErrorPage(
                    LoadErrorText(self->lastLoadError_.domain, self->lastLoadError_.code, self->lastLoadError_.message),
                    uri ? uri : "")
                    .c_str(),
                uri, nullptr);
        return TRUE;
    }
    static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        // Returning FALSE lets the engine show its own dialog when the browser is not silent; TRUE
        // marks the dialog as answered without showing it.
        if (!static_cast<WebBrowser*>(data)->silent_) return FALSE;
        // Nobody is there to answer "leave this page?": the page is left.
        // Unanswered, the engine would keep the page and drop the navigation.
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    static void HistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        // Command 1 carries the forward state and command 2 the back state.
        self->signalCommandStateChange.emit(1, self->CanGoForward());
        self->signalCommandStateChange.emit(2, self->CanGoBack());
    }
    static void MouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
        const char* uri =
            webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
        // An empty text when the pointer is not over a link clears the status.
        static_cast<WebBrowser*>(data)->signalStatusTextChange.emit(uri ? uri : "");
    }
    static void TitleNotify(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        self->signalTitleChange.emit(self->Title());
    }
    // Responses the engine cannot show, and attachments, become downloads.
    static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
        // Navigation and new-window decisions keep the engine's default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        bool download = !webkit_response_policy_decision_is_mime_type_supported(response);
        if (SoupMessageHeaders* headers =
                webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response))) {
            const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
            // Case-insensitive on the first ten characters: "Attachment; filename=a.pdf" becomes a
            // download.
            if (disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0) download = true;
        }
        if (!download) return FALSE;
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    static void DownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        // The context is shared by many views, so each browser takes only its own downloads.
        if (webkit_download_get_web_view(download) != self->view_) return;
        g_signal_connect(download, "decide-destination", G_CALLBACK(DecideDestination), self);
        g_signal_connect(download, "finished", G_CALLBACK(DownloadFinished), self);
        g_signal_connect(download, "failed", G_CALLBACK(DownloadFailed), self);
        // The reference is held until ForgetDownload, when the download finishes or the browser is
        // destroyed.
        self->downloads_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    }
    static gboolean DecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        const std::string path = self->downloadDestinationHandler
                                     ? self->downloadDestinationHandler(suggested ? suggested : "")
                                     : std::string();
        // Without a handler, or with a handler that gives no path, the download is cancelled; TRUE
        // tells the engine the destination is decided either way.
        if (path.empty()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked before replacing
        // The raw path is used when it cannot be turned into a file URI.
        webkit_download_set_destination(download, uri ? uri : path.c_str());
        g_free(uri);
        return TRUE;
    }
    static void DownloadFailed(WebKitDownload* download, GError*, gpointer data) {
        // The engine emits "finished" after "failed" as well, so the failure is only marked here
        // and reported by DownloadFinished.
        g_object_set_data(G_OBJECT(download), "kw52-failed", GINT_TO_POINTER(1));
    }
    static void DownloadFinished(WebKitDownload* download, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        const bool failed = g_object_get_data(G_OBJECT(download), "kw52-failed") != nullptr;
        std::string path;
        // A download cancelled before a destination was set has none, and emits no signal.
        if (const char* destination = webkit_download_get_destination(download)) {
            gchar* file = g_filename_from_uri(destination, nullptr, nullptr);
            path = file ? file : destination;
            g_free(file);
        }
        // Path and outcome are read first, because this drops the browser's reference to the
        // download.
        self->ForgetDownload(download);
        if (!path.empty()) self->signalDownloadFinished.emit(path, !failed);
    }
};

WebBrowser::WebBrowser() : view_(NewView(nullptr)) { Connect(); }

// The new view shares the related browser's web process and context.
WebBrowser::WebBrowser(WebBrowser& related) : view_(NewView(related.view_)) { Connect(); }

WebBrowser::WebBrowser(WebKitWebContext* context) : view_(NewView(nullptr, context)) { Connect(); }

void WebBrowser::Connect() {
    // Owning the view outright keeps it alive until the destructor, whichever container holds it.
    g_object_ref_sink(view_);
    widget_ = Glib::wrap(GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::LoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Callbacks::LoadFailed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(Callbacks::ScriptDialog), this);
    g_signal_connect(view_, "mouse-target-changed", G_CALLBACK(Callbacks::MouseTarget), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(Callbacks::TitleNotify), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::DecidePolicy), this);
    // Connected on the shared context, which outlives this browser; the destructor must disconnect
    // it by data.
    g_signal_connect(webkit_web_view_get_context(view_), "download-started", G_CALLBACK(Callbacks::DownloadStarted),
                     this);
    g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(Callbacks::HistoryChanged),
                     this);
    ConnectGuards();
    // Created last, when the view and its handlers are in place.
    subresources_ = std::make_unique<SubresourceCount>(view_);
}

void WebBrowser::ForgetDownload(WebKitDownload* download) {
    const auto it = std::find(downloads_.begin(), downloads_.end(), download);
    // A download not in the list is left alone, so a second call for the same download does
    // nothing.
    if (it == downloads_.end()) return;
    downloads_.erase(it);
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
}

WebBrowser::~WebBrowser() {
    if (cancellable_) g_object_unref(cancellable_);
    // Reset first, while view_ still exists, so the counter can disconnect from it.
    subresources_.reset();
    if (extraSheet_) webkit_user_style_sheet_unref(extraSheet_);
    // Downloads still under way end with their browser.
    while (!downloads_.empty()) {
        // A reference of its own keeps the download alive for the cancel after ForgetDownload
        // drops the list's one. The handlers are gone by then, so the cancel reports nothing to
        // this browser. Each pass removes the last entry, so the loop ends.
        WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(downloads_.back()));
        ForgetDownload(download);
        webkit_download_cancel(download);
        g_object_unref(download);
    }
    // Disconnected before the stop and destroy below, so none of their signals reach a browser
    // that is going away.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
    webkit_web_view_stop_loading(view_);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    // The last reference goes only after the widget is destroyed, from the reference taken in
    // Connect().
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
}

Gtk::Widget& WebBrowser::widget() { return *widget_; }

namespace {

// Turns one of the engine's features on or off for the view's next loads.
void SetFeature(WebKitWebView* view, const char* identifier, bool enabled) {
    // Every feature is checked by identifier; an unknown identifier changes nothing.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, enabled);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

void WebBrowser::Navigate(const std::string& address) {
    // Blank input gives "" and loads nothing.
    const std::string uri = NormalizeTypedAddress(address);
    if (uri.empty()) return;
    // A file: document's fonts come from the files beside it. Asked for
    // ahead by <link rel=preload crossorigin> (as generated documentation
    // does), the engine refuses them, file: documents having no origin to
    // share, and the face then takes the refused early copy: the text
    // would be drawn in a fallback font. Without the early requests the
    // fonts load as the style sheet asks for them.
    SetFeature(view_, "LinkPreload", g_ascii_strncasecmp(uri.c_str(), "file:", 5) != 0);
    webkit_web_view_load_uri(view_, uri.c_str());
}

void WebBrowser::Stop() { webkit_web_view_stop_loading(view_); }
void WebBrowser::Refresh() { webkit_web_view_reload(view_); }
void WebBrowser::GoBack() { webkit_web_view_go_back(view_); }
void WebBrowser::GoForward() { webkit_web_view_go_forward(view_); }
bool WebBrowser::CanGoBack() const { return webkit_web_view_can_go_back(view_); }
bool WebBrowser::CanGoForward() const { return webkit_web_view_can_go_forward(view_); }
bool WebBrowser::IsLoading() const { return webkit_web_view_is_loading(view_); }

std::string WebBrowser::Url() const {
    // An empty string before the view has an address.
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void WebBrowser::SetExtraStyleSheet(const std::string& css) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
    // The previous sheet is always removed first; an empty css removes it and adds nothing.
    if (extraSheet_) {
        webkit_user_content_manager_remove_style_sheet(manager, extraSheet_);
        webkit_user_style_sheet_unref(extraSheet_);
        extraSheet_ = nullptr;
    }
    if (css.empty()) return;
    extraSheet_ = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, extraSheet_);
}

void WebBrowser::SetPageScriptsEnabled(bool enabled) {
    // Only the markup setting changes: the page's own scripts are dropped, while scripts this
    // class evaluates still run.
    webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(view_), enabled);
}

void WebBrowser::SetUserAgent(const std::string& userAgent) {
    // An empty agent passes null, which puts back the engine's default.
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view_),
                                   userAgent.empty() ? nullptr : userAgent.c_str());
}

void WebBrowser::SetCredentials(const std::string& user, const std::string& password) {
    // Only stored; this call sends nothing.
    authUser_ = user;
    authPassword_ = password;
}

Status WebBrowser::AddCookie(const std::string& name, const std::string& value, const std::string& host,
                             int timeoutMs) {
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view_));
    // A max-age of -1 makes a session cookie, for path "/" on the given host.
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), "/", -1);
    // The answer outlives a wait that gives up: the engine answers into it later.
    struct Answer {
        bool done = false;
        std::string error;
    };
    auto* answer = new Answer;
    webkit_cookie_manager_add_cookie(
        cookies, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            GError* failure = nullptr;
            if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &failure))
                answer->error = failure ? failure->message : "the engine did not keep it";
            const OwnedError owned(failure);
            answer->done = true;
        },
        answer);
    soup_cookie_free(cookie);
    // Main-loop events keep being dispatched during the wait. On timeout, the Answer is left to
    // the engine's late callback.
    if (!TurnMainLoopUntil([answer] { return answer->done; }, timeoutMs))
        return Fail(ErrorKind::TimedOut,
                    "the cookie " + name + " was not kept within " + std::to_string(timeoutMs) + " ms");
    // After a completed wait the callback has run, so the Answer can be freed here.
    const std::unique_ptr<Answer> kept(answer);
    if (!kept->error.empty()) return Fail(ErrorKind::PageFailed, "the cookie " + name + ": " + kept->error);
    return Done{};
}

int WebBrowser::PendingSubresources(int youngerThanMs) const { return subresources_->pending(youngerThanMs); }

int WebBrowser::PendingPageTimers() {
    // "| 0" makes a missing or non-numeric value 0. The JSON answer, such as "3", is read with
    // atoi, and no answer gives 0.
    const auto answer = EvaluateScript("(window.__kw52PendingTimers | 0)", 2000);
    return answer ? std::atoi(answer->c_str()) : 0;
}

bool WebBrowser::PageMayBe(const char* flag) {
    // Anything but a plain "no" (no answer, a page that redefined it) counts as "yes".
    return EvaluateScript(PageScript("page_says_no", ScriptArgs().Set("name", flag)), 2000) !=
           std::optional<std::string>("true");
}

bool WebBrowser::MayReactToScrolling() { return PageMayBe("__kw52MayReactToScroll"); }

bool WebBrowser::MayAnswerScrollingLate() { return PageMayBe("__kw52MayAnswerScrollLate"); }

std::optional<std::string> WebBrowser::ScrollHooks() {
    auto mark = EvaluateScript("typeof window.__kw52ScrollHooks == 'string' ? window.__kw52ScrollHooks : null", 2000);
    // The JSON text of a string starts with a quote; null and the empty string are rejected. The
    // returned text keeps its quotes.
    if (!mark || mark->empty() || mark->front() != '"') return std::nullopt;
    return mark;
}

bool WebBrowser::MayAnswerRendering() { return PageMayBe("__kw52AnswersRendering"); }

bool WebBrowser::MayWorkLater() { return PageMayBe("__kw52MayWorkLater"); }

bool WebBrowser::MayAskForFrames() { return PageMayBe("__kw52AsksForFrames"); }

int WebBrowser::MainDocumentStatus() const {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    // 0 when there is no main resource or no response yet.
    return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

std::string WebBrowser::HttpStatusReason(int status) {
    // Newer statuses libsoup answers with "Unknown Error".
    static const std::pair<int, const char*> kNewer[] = {{418, "I'm a Teapot"},
                                                         {421, "Misdirected Request"},
                                                         {425, "Too Early"},
                                                         {426, "Upgrade Required"},
                                                         {428, "Precondition Required"},
                                                         {429, "Too Many Requests"},
                                                         {431, "Request Header Fields Too Large"},
                                                         {451, "Unavailable For Legal Reasons"},
                                                         {506, "Variant Also Negotiates"},
                                                         {508, "Loop Detected"},
                                                         {511, "Network Authentication Required"}};
    // The table is checked before libsoup, whose answer for these codes is its generic phrase.
    for (const auto& [code, phrase] : kNewer)
        if (code == status) return phrase;
    const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
    // Example: 429 gives "Too Many Requests", 404 gives libsoup's phrase, and a code neither
    // knows, such as 799, gives "".
    if (!phrase || std::string_view(phrase) == "Unknown Error") return "";
    return phrase;
}

std::string WebBrowser::Title() const {
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
}

void WebBrowser::RequestViewSize(int width, int height) {
    GtkWidget* widget = GTK_WIDGET(view_);
    gtk_widget_set_size_request(widget, width, height);
    if (GtkWidget* top = gtk_widget_get_toplevel(widget); top && GTK_IS_WINDOW(top))
        gtk_window_resize(GTK_WINDOW(top), 1, 1);  // shrink to the request when it got smaller
}

Status WebBrowser::SetViewSize(int width, int height, int timeoutMs) {
    GtkWidget* widget = GTK_WIDGET(view_);
    // There are two stages: GTK must allocate exactly the size, then the page must report it as
    // its viewport.
    RequestViewSize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const bool allocated = TurnMainLoopUntil(
        [&] {
            return gtk_widget_get_allocated_width(widget) == width && gtk_widget_get_allocated_height(widget) == height;
        },
        timeoutMs);
    if (!allocated)
        return Fail(ErrorKind::TimedOut,
                    "the view was not made " + size + " within " + std::to_string(timeoutMs) + " ms");
    // The web process lays out asynchronously: wait until the page sees it.
    const std::string expected = "[" + std::to_string(width) + "," + std::to_string(height) + "]";
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    while (g_get_monotonic_time() < deadline) {
        // Each try can itself wait up to timeoutMs, so the whole call can take longer than the
        // limit.
        if (EvaluateScript("[window.innerWidth,window.innerHeight]", timeoutMs) == expected) return Done{};
        // The condition is never true, so this turns the main loop for a full 20 ms between tries.
        TurnMainLoopUntil([] { return false; }, 20);
    }
    return Fail(ErrorKind::TimedOut,
                "the page was not laid out at " + size + " within " + std::to_string(timeoutMs) + " ms");
}

namespace {

// Carries a completion through GIO's user data: `finish` reads the answer.
using Finish = std::function<void(GObject*, GAsyncResult*)>;

// `start` runs at once, so callers may capture by reference. The completion is copied to the heap
// as user data, and the trampoline frees it after calling it, once.
void StartCall(const std::function<void(GAsyncReadyCallback, gpointer)>& start, Finish finish) {
    start(
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Finish> holder(static_cast<Finish*>(data));
            (*holder)(source, result);
        },
        new Finish(std::move(finish)));
}

// Waits, while the main loop turns, for an answer that `begin` asked for:
// `begin` gets the function to call with it. The answer lands in storage of
// its own, so one that comes after the wait gave up goes nowhere.
// False after the time limit.
template <typename Answer>
bool AwaitAnswer(const std::function<void(std::function<void(Answer)>)>& begin, Answer& answer, int timeoutMs,
                 const std::function<bool()>& stop = {}) {
    struct Pending {
        Answer answer{};
        bool done = false;
    };
    // Shared with the callback, so an answer arriving after the wait gave up still has storage to
    // land in.
    auto pending = std::make_shared<Pending>();
    begin([pending](Answer a) {
        pending->answer = std::move(a);
        pending->done = true;
    });
    // A wait ended by `stop` before any answer counts as no answer, like a timeout.
    if (!TurnMainLoopUntil([&] { return pending->done || (stop && stop()); }, timeoutMs) || !pending->done)
        return false;
    answer = std::move(pending->answer);
    return true;
}

// The JSON text of a script's value (taken over), nullopt for a script error.
std::optional<std::string> TakeJson(JSCValue* taken, GError* error) {
    // Takes over both the value and the error. A null value (a script error or a cancelled call)
    // gives nullopt, and a value with no JSON form gives "null". Example: "1+1" gives "2".
    const OwnedError ownedError(error);
    const Owned<JSCValue> value(taken);
    if (!value) return std::nullopt;
    const OwnedText json(jsc_value_to_json(value.get(), 0));
    return json ? std::string(json.get()) : std::string("null");
}

struct SnapshotAnswer {
    Cairo::RefPtr<Cairo::ImageSurface> surface;
    std::string error;
};

}  // namespace

void WebBrowser::EvaluateInWorld(const char* world, const std::string& script, ScriptDone done) {
    StartCall(
        [&](GAsyncReadyCallback callback, gpointer data) {
            // A null world is the page's own script world. cancellable_ lets a closing window stop
            // the call.
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, world, nullptr, cancellable_, callback,
                                                data);
        },
        [done = std::move(done)](GObject* source, GAsyncResult* res) {
            GError* error = nullptr;
            done(TakeJson(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error), error));
        });
}

std::optional<std::string> WebBrowser::CallAsyncInWorld(const char* world, const std::string& body, int timeoutMs,
                                                        const std::function<bool()>& stop) {
    std::optional<std::string> result;
    const bool answered = AwaitAnswer<std::optional<std::string>>(
        [&](ScriptDone done) {
            StartCall(
                [&](GAsyncReadyCallback callback, gpointer data) {
                    // The body runs as an async function with no arguments. The answer is the
                    // value its promise settles to.
                    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, world, nullptr,
                                                                   cancellable_, callback, data);
                },
                [done = std::move(done)](GObject* source, GAsyncResult* res) {
                    GError* error = nullptr;
                    done(TakeJson(
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error),
                        error));
                });
        },
        result, timeoutMs, stop);
    return answered ? result : std::nullopt;
}

void WebBrowser::EvaluateScriptAsync(const std::string& script, ScriptDone done) {
    EvaluateInWorld(nullptr, script, std::move(done));
}

std::optional<std::string> WebBrowser::EvaluateAndWaitInWorld(const char* world, const std::string& script,
                                                              int timeoutMs) {
    std::optional<std::string> result;
    const bool answered = AwaitAnswer<std::optional<std::string>>(
        [&](ScriptDone done) { EvaluateInWorld(world, script, std::move(done)); }, result, timeoutMs);
    // A timeout and a script error both give nullopt here.
    return answered ? result : std::nullopt;
}

std::optional<std::string> WebBrowser::EvaluateScript(const std::string& script, int timeoutMs) {
    return EvaluateAndWaitInWorld(nullptr, script, timeoutMs);
}

std::optional<std::string> WebBrowser::CallAsyncFunction(const std::string& body, int timeoutMs) {
    return CallAsyncInWorld(nullptr, body, timeoutMs);
}

void WebBrowser::EvaluateIsolatedScriptAsync(const std::string& script, ScriptDone done) {
    // The same as EvaluateScriptAsync, in the world named kIsolatedWorld instead of the page's
    // own.
    EvaluateInWorld(kIsolatedWorld, script, std::move(done));
}

std::optional<std::string> WebBrowser::EvaluateIsolatedScript(const std::string& script, int timeoutMs) {
    return EvaluateAndWaitInWorld(kIsolatedWorld, script, timeoutMs);
}

std::optional<std::string> WebBrowser::CallIsolatedAsyncFunction(const std::string& body, int timeoutMs) {
    return CallAsyncInWorld(kIsolatedWorld, body, timeoutMs);
}

std::optional<std::string> WebBrowser::CallIsolatedAsyncFunction(const std::string& body, int timeoutMs,
                                                                 const std::function<bool()>& stop) {
    return CallAsyncInWorld(kIsolatedWorld, body, timeoutMs, stop);
}

void WebBrowser::SetCancellable(GCancellable* cancellable) {
    // The new one is referenced before the old one is released, so passing the current cancellable
    // again keeps it alive; null clears it.
    if (cancellable) g_object_ref(cancellable);
    if (cancellable_) g_object_unref(cancellable_);
    cancellable_ = cancellable;
}

// At least 1, whatever GTK reports.
int WebBrowser::ScaleFactor() const { return std::max(gtk_widget_get_scale_factor(GTK_WIDGET(view_)), 1); }

void WebBrowser::SnapshotAsync(SnapshotRegion region, SnapshotDone done) {
    StartCall(
        [&](GAsyncReadyCallback callback, gpointer data) {
            webkit_web_view_get_snapshot(view_,
                                         region == SnapshotRegion::Visible ? WEBKIT_SNAPSHOT_REGION_VISIBLE
                                                                           : WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                                         WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable_, callback, data);
        },
        [done = std::move(done)](GObject* source, GAsyncResult* res) {
            GError* err = nullptr;
            OwnedSurface surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err));
            const OwnedError owned(err);
            std::string error = err ? err->message : "";
            Cairo::RefPtr<Cairo::ImageSurface> image;
            // Only image surfaces are accepted. The ImageSurface takes over the released
            // reference.
            if (surface && cairo_surface_get_type(surface.get()) == CAIRO_SURFACE_TYPE_IMAGE)
                image = Cairo::RefPtr<Cairo::ImageSurface>(new Cairo::ImageSurface(surface.release(), true));
            // The error is never empty when there is no image, so callers can go by the surface
            // alone.
            if (!image && error.empty()) error = "no snapshot";
            done(std::move(image), std::move(error));
        });
}

Result<Cairo::RefPtr<Cairo::ImageSurface>> WebBrowser::Snapshot(SnapshotRegion region, int timeoutMs) {
    SnapshotAnswer answer;
    const bool answered = AwaitAnswer<SnapshotAnswer>(
        [&](std::function<void(SnapshotAnswer)> done) {
            SnapshotAsync(region,
                          [done = std::move(done)](Cairo::RefPtr<Cairo::ImageSurface> surface, std::string message) {
                              done(SnapshotAnswer{std::move(surface), std::move(message)});
                          });
        },
        answer, timeoutMs);
    if (!answered) return Fail(ErrorKind::TimedOut, "the snapshot timed out");
    // A timeout reports TimedOut, and any other missing picture reports PageFailed with the
    // reason.
    if (!answer.surface) return Fail(ErrorKind::PageFailed, answer.error);
    return answer.surface;
}

Status WebBrowser::SetRequestHeaders(const std::string& scheme, const std::string& host, const HeaderList& headers,
                                     int timeoutMs) {
    // A message is skipped only when there is nothing to set and nothing set before. An empty list
    // after a non-empty one is still sent, so the web process drops the old headers.
    if (headers.empty() && !requestHeadersSet_) return Done{};
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ss)"));
    // Each header goes into the list as a (name, value) pair, in the list's order.
    for (const auto& [name, value] : headers) g_variant_builder_add(&list, "(ss)", name.c_str(), value.c_str());
    WebKitUserMessage* message =
        webkit_user_message_new(kPageHeadersMessage, g_variant_new("(ssa(ss))", scheme.c_str(), host.c_str(), &list));
    std::string error;
    const bool answered = AwaitAnswer<std::string>(
        [&](std::function<void(std::string)> done) {
            StartCall(
                [&](GAsyncReadyCallback callback, gpointer data) {
                    webkit_web_view_send_message_to_page(view_, message, nullptr, callback, data);
                },
                [done = std::move(done)](GObject* source, GAsyncResult* result) {
                    GError* failure = nullptr;
                    const Owned<WebKitUserMessage> reply(
                        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &failure));
                    const OwnedError owned(failure);
                    // An empty text means the page's web process accepted the headers.
                    done(failure ? failure->message : "");
                });
        },
        error, timeoutMs);
    // A missing answer is reported as PageFailed, not TimedOut.
    if (!answered) return Fail(ErrorKind::PageFailed, "no answer from the page's web process");
    if (!error.empty()) return Fail(ErrorKind::PageFailed, error);
    // Updated only after a confirmed answer, so a failed call leaves the previous state in place.
    requestHeadersSet_ = !headers.empty();
    return Done{};
}

}  // namespace kw52
