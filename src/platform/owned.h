#pragma once
// Owning handles for references of GLib-style libraries (GObject, GBytes,
// GUri, cairo): the reference is released once, when the handle goes, on
// every path out of a function.

#include <cairo.h>
#include <glib-object.h>

#include <memory>

namespace kw52 {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* reference) const {
        if (reference) Release(reference);
    }
};

template <typename T>
using Owned = std::unique_ptr<T, ReleaseWith<g_object_unref>>;
using OwnedBytes = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using OwnedUri = std::unique_ptr<GUri, ReleaseWith<g_uri_unref>>;
using OwnedText = std::unique_ptr<char, ReleaseWith<g_free>>;
using OwnedError = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using OwnedSurface = std::unique_ptr<cairo_surface_t, ReleaseWith<cairo_surface_destroy>>;

}  // namespace kw52
