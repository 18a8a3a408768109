/*
 * Serves blocks under kHugePageBytes from aligned operator new and larger ones from aligned_alloc;
 * the release tells the two apart by `bytes` alone, so it must be given the size that was
 * allocated.
 */
#include "platform/tablememory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace ruvo::platform {

namespace {

// 3 MB becomes 4 MB, while 4 MB stays.
std::size_t HugeRounded(std::size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

}  // namespace

void* AllocateTable(std::size_t bytes, std::size_t alignment) {
    if (bytes < kHugePageBytes) return ::operator new(bytes, std::align_val_t{alignment});
    // Near the top of size_t the rounding up would wrap to a small size.
    if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes) throw std::bad_alloc();
    const std::size_t rounded = HugeRounded(bytes);
    void* table = std::aligned_alloc(kHugePageBytes, rounded);
    if (table == nullptr) throw std::bad_alloc();
    // A hint: without huge pages the table is only in ordinary ones.
    (void)::madvise(table, rounded, MADV_HUGEPAGE);
    return table;
}

void ReleaseTable(void* table, std::size_t bytes, std::size_t alignment) noexcept {
    if (table == nullptr) return;
    if (bytes < kHugePageBytes) {
        ::operator delete(table, std::align_val_t{alignment});
    } else {
        std::free(table);
    }
}

}  // namespace ruvo::platform
