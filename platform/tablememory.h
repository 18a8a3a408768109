// Storage for large tables read at random, such as a queue's hash index of the day's
// fills or of every contract: from 2 MB on it is asked for in huge pages where the
// system offers them, so that a look-up does not wait for a page-table walk on top of
// the table's line. Smaller tables come from the ordinary heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace ruvo::platform {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Throws std::bad_alloc when there is no memory. `bytes` and `alignment` (a power of
// two) are passed again to the release.
void* AllocateTable(std::size_t bytes, std::size_t alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__);
void ReleaseTable(void* table, std::size_t bytes, std::size_t alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__) noexcept;

// An allocator for std::vector that takes its storage so.
template <class T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) noexcept {}  // NOLINT: rebinding
    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateTable(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* table, std::size_t count) noexcept { ReleaseTable(table, count * sizeof(T), alignof(T)); }
    template <class U>
    bool operator==(const TableAllocator<U>&) const noexcept {
        return true;
    }
};

// Where a table of `Slot`s stands as last published, for a thread that asks the cache
// for a slot before it holds the owner's lock, so that the slot comes while it waits
// for the lock. A table let go since, or the address of one table with the mask of
// another, are only asked for and never read, and asking for any address is harmless.
template <class Slot>
class PublishedTable {
public:
    // By the owner, whenever the table moves or empties.
    void Publish(const Slot* table, std::size_t size) {
        address_.store(size == 0 ? 0 : reinterpret_cast<uintptr_t>(table), std::memory_order_relaxed);
        mask_.store(size == 0 ? 0 : size - 1, std::memory_order_relaxed);
    }
    // Asks for the slot where a search for the hash starts.
    void Prefetch(uint32_t hash) const {
        const uintptr_t table = address_.load(std::memory_order_relaxed);
        const std::size_t mask = mask_.load(std::memory_order_relaxed);
        if (table != 0) __builtin_prefetch(reinterpret_cast<const void*>(table + (hash & mask) * sizeof(Slot)));
    }

private:
    std::atomic<uintptr_t> address_{0};
    std::atomic<std::size_t> mask_{0};
};

}  // namespace ruvo::platform
