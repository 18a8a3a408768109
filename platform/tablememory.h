// Storage for large tables read at random, such as a queue's hash index of the day's
// fills or of every contract: from 2 MB on it is asked for in huge pages where the
// system offers them, so that a look-up does not wait for a page-table walk on top of
// the table's line. Smaller tables come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>

namespace ruvo::platform {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Throws std::bad_alloc when there is no memory. `bytes` is passed again to the release.
void* AllocateTable(std::size_t bytes);
void ReleaseTable(void* table, std::size_t bytes) noexcept;

// An allocator for std::vector that takes its storage so.
template <class T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) noexcept {}  // NOLINT: rebinding
    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateTable(count * sizeof(T)));
    }
    void deallocate(T* table, std::size_t count) noexcept { ReleaseTable(table, count * sizeof(T)); }
    template <class U>
    bool operator==(const TableAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace ruvo::platform
