/*
 * Checks that Owned<GObject> gives up exactly the one reference it holds when it goes out of
 * scope, and that a moved-from handle, or one emptied by release(), gives up none; a weak pointer
 * shows when the object ends.
 */
#include "platform/owned.h"

#include <gtest/gtest.h>

namespace kw52 {
namespace {

// A plain GObject whose end shows through a weak pointer.
GObject* NewWatched(gpointer* weak) {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    *weak = object;
    // GObject sets the weak pointer to null when the object is finalised.
    g_object_add_weak_pointer(object, weak);
    return object;
}

TEST(Owned, ReleasesItsReferenceOnceWhenItGoes) {
    gpointer weak = nullptr;
    {
        Owned<GObject> owned(NewWatched(&weak));
        g_object_ref(owned.get());  // a second holder
    }
    ASSERT_NE(weak, nullptr) << "the other holder's reference was released too";
    g_object_unref(G_OBJECT(weak));
    EXPECT_EQ(weak, nullptr);
}

TEST(Owned, MovedAndReleasedHandlesDoNotRelease) {
    gpointer weak = nullptr;
    Owned<GObject> first(NewWatched(&weak));
    Owned<GObject> second = std::move(first);
    GObject* raw = nullptr;
    {
        Owned<GObject> third = std::move(second);
        raw = third.release();
    }
    ASSERT_NE(weak, nullptr);
    g_object_unref(raw);
    EXPECT_EQ(weak, nullptr);
}

}  // namespace
}  // namespace kw52
