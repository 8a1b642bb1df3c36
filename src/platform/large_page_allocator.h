// Memory for pictures of many megabytes in the kernel's large pages where
// it offers them on request (transparent huge pages in "madvise" mode):
// such a picture is then touched in a few dozen page faults instead of tens
// of thousands, which on a virtual machine take most of the time spent
// filling it. Smaller blocks come from the usual allocator.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace kw52 {

template <typename T>
struct LargePageAllocator {
    using value_type = T;
    static constexpr std::size_t kLargePage = std::size_t(2) << 20;
    // From this size on a block is given its own large pages.
    static constexpr std::size_t kLargeBlock = std::size_t(8) << 20;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kLargePage) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kLargeBlock) return std::allocator<T>().allocate(n);
        const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        void* block = std::aligned_alloc(kLargePage, rounded);
        if (!block) throw std::bad_alloc();
        // Only advice: where the kernel has no large pages the block is as any other.
        madvise(block, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) {
        if (n * sizeof(T) < kLargeBlock)
            std::allocator<T>().deallocate(block, n);
        else
            std::free(block);
    }
    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const LargePageAllocator<U>&) const {
        return false;
    }
};

}  // namespace kw52
