// The parts of WebBrowser that deal with pages that misbehave: print
// requests, authentication challenges, new windows without end, and web
// processes that end or stop answering.
#include <webkit2/webkit2.h>

#include "platform/popup_budget.h"
#include "platform/web_browser.h"

namespace kw52 {

struct WebBrowser::Guards {
    // A page's print() would open the engine's modal print dialog, which
    // blocks every window of the process: the request is dropped.
    static gboolean Print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

    static gboolean Authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        if (!self->silent_) return FALSE;  // the engine asks the user
        // Credentials given beforehand answer the first challenge.
        const bool retry = webkit_authentication_request_is_retry(request);
        if (!self->authUser_.empty() && !retry) {
            WebKitCredential* credential = webkit_credential_new(self->authUser_.c_str(), self->authPassword_.c_str(),
                                                                 WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
            webkit_authentication_request_authenticate(request, credential);
            webkit_credential_free(credential);
            return TRUE;
        }
        // Nobody can answer: refuse now instead of waiting for an answer
        // that never comes. What the server sends with its refusal is not
        // the page that was asked for, so the load counts as failed.
        webkit_authentication_request_cancel(request);
        self->loadFailed_ = true;
        const char* uri = webkit_web_view_get_uri(view);
        self->signalNavigateError.emit(uri ? uri : "",
                                       self->authUser_.empty() ? kAuthenticationRequired : kAuthenticationRefused);
        return TRUE;
    }

    // A page opens a window only from the user's click or key (the
    // engine's default: script alone cannot), and all pages together at
    // most a few at a time, so that a page asking again and again cannot
    // fill the screen and the memory with windows.
    static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        if (!self->newWindowHandler) return nullptr;
        static PopupBudget budget;
        if (!budget.Take(PopupBudget::Clock::now())) return nullptr;
        WebBrowser* target = self->newWindowHandler();
        return target ? GTK_WIDGET(target->view_) : nullptr;
    }

    static void Terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<WebBrowser*>(data);
        switch (reason) {
            case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: self->lastEnd_ = WebProcessEnd::OutOfMemory; break;
            case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: self->lastEnd_ = WebProcessEnd::Ended; break;
            default: self->lastEnd_ = WebProcessEnd::Crashed; break;
        }
        self->requestHeadersSet_ = false;  // they went with the process
        self->signalWebProcessTerminated.emit(WebProcessEndReason(*self->lastEnd_));
    }
};

void WebBrowser::ConnectGuards() {
    g_signal_connect(view_, "print", G_CALLBACK(Guards::Print), this);
    g_signal_connect(view_, "create", G_CALLBACK(Guards::Create), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(Guards::Authenticate), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Guards::Terminated), this);
}

std::string WebBrowser::WebProcessEndReason(WebProcessEnd end) {
    switch (end) {
        case WebProcessEnd::OutOfMemory: return "the page used more memory than its web process may have";
        case WebProcessEnd::Ended: return "the page's web process was ended";
        case WebProcessEnd::Crashed: break;
    }
    return "the page's web process crashed";
}

void WebBrowser::TerminateWebProcess() { webkit_web_view_terminate_web_process(view_); }

bool WebBrowser::IsWebProcessResponsive() const { return webkit_web_view_get_is_web_process_responsive(view_); }

}  // namespace kw52
