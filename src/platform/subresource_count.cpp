/*
 * Counts a web view's resource loads from start to end, keyed by resource, with each one's start
 * time in microseconds. A resource leaves the count when it finishes or when the engine frees it,
 * whichever comes first. Both of these cases remove that resource's handler and weak reference, as
 * the destructor does for every resource still counted, so no callback reaches a freed counter.
 */
#include "platform/subresource_count.h"

#include <webkit2/webkit2.h>

namespace kw52 {

SubresourceCount::SubresourceCount(WebKitWebView* view) : view_(view) {
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(&SubresourceCount::Started), this);
}

SubresourceCount::~SubresourceCount() {
    g_signal_handlers_disconnect_by_data(view_, this);
    for (const auto& [resource, since] : pending_) {
        g_signal_handlers_disconnect_by_data(resource, this);
        g_object_weak_unref(G_OBJECT(resource), &SubresourceCount::Gone, this);
    }
}

void SubresourceCount::Started(WebKitWebView*, WebKitWebResource* resource, void*, void* data) {
    auto* self = static_cast<SubresourceCount*>(data);
    // A resource already counted is not connected again; its start time stays the first one.
    if (!self->pending_.emplace(resource, g_get_monotonic_time()).second) return;
    g_signal_connect(resource, "finished", G_CALLBACK(&SubresourceCount::Finished), self);
    // A resource the engine drops without finishing it (its page went
    // away) must not stay counted.
    g_object_weak_ref(G_OBJECT(resource), &SubresourceCount::Gone, self);
}

int SubresourceCount::pending(int youngerThanMs) const {
    // Example: youngerThanMs 500 puts the cut-off 500000 µs before now, and only loads started
    // after it are counted.
    const long long after = g_get_monotonic_time() - static_cast<long long>(youngerThanMs) * 1000;
    int count = 0;
    for (const auto& [resource, since] : pending_)
        if (since > after) ++count;
    return count;
}

void SubresourceCount::Finished(WebKitWebResource* resource, void* data) {
    auto* self = static_cast<SubresourceCount*>(data);
    g_signal_handlers_disconnect_by_data(resource, self);
    // The weak reference is removed before erasing; otherwise Gone would later run for a resource
    // the counter no longer holds.
    g_object_weak_unref(G_OBJECT(resource), &SubresourceCount::Gone, self);
    self->pending_.erase(resource);
}

void SubresourceCount::Gone(void* data, GObject* resource) {
    // The object is being finalised: its handlers go with it, and the pointer serves only as the
    // map key.
    static_cast<SubresourceCount*>(data)->pending_.erase(reinterpret_cast<WebKitWebResource*>(resource));
}

}  // namespace kw52
