// The resources a view's page has asked for and not yet received (its
// scripts, style sheets, images, fonts, frames, fetch and XHR requests,
// modules imported on the fly): the engine tells each one's start and end,
// so a capture can tell a page still filling itself in from one that is
// done, whatever started the request.
#pragma once

#include <map>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _GObject GObject;

namespace kw52 {

class SubresourceCount {
public:
    explicit SubresourceCount(WebKitWebView* view);
    ~SubresourceCount();
    SubresourceCount(const SubresourceCount&) = delete;
    SubresourceCount& operator=(const SubresourceCount&) = delete;

    // Those asked for less than `youngerThanMs` ago: one that has been on
    // its way for long is a stream or a long poll, not content to wait for.
    int pending(int youngerThanMs) const;

private:
    static void Started(WebKitWebView*, WebKitWebResource* resource, void* request, void* data);
    static void Finished(WebKitWebResource* resource, void* data);
    static void Gone(void* data, GObject* resource);
    void Forget(WebKitWebResource* resource);

    WebKitWebView* view_;
    std::map<WebKitWebResource*, long long> pending_;  // when each was asked for (µs)
};

}  // namespace kw52
