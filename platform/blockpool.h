// Blocks of one size for objects made and freed by the hundred thousand: carved in
// order from slabs and taken back onto a free list, so that they lie side by side. A
// slab of the huge-page size or more is table memory (huge pages where the system
// offers them), so that objects read at random cost no page-table walk. Blocks are
// made and freed on any thread, under the pool's lock; a free block is poisoned under
// AddressSanitizer.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ruvo::platform {

class BlockPool {
public:
    // Blocks are aligned to the greatest power of two up to 64 that divides
    // `blockBytes`; a slab holds as many as fit in `slabBytes`.
    BlockPool(std::size_t blockBytes, std::size_t slabBytes);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Throws std::bad_alloc when there is no memory.
    void* Take();
    void Give(void* taken) noexcept;
    std::size_t InUse();
    // The bytes of the slabs held, in use or not.
    std::size_t SlabBytesHeld();
    // The slabs go back once no block is in use.
    void Release();

    std::size_t BlockBytes() const { return block_; }
    std::size_t Alignment() const { return align_; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    char* NewSlab() const;
    void FreeSlab(char* slab) const noexcept;

    const std::size_t block_;
    const std::size_t slab_;
    const std::size_t align_;
    std::mutex lock_;
    FreeBlock* free_ = nullptr;
    char* next_ = nullptr;  // the rest of the newest slab
    char* end_ = nullptr;
    std::vector<char*> slabs_;
    std::size_t inUse_ = 0;
};

// The allocator of a share (std::shared_ptr's constructor or std::allocate_shared):
// its one block from the pool `Pool()` gives, whose blocks are `Block` bytes; anything
// larger or of several elements, which no share asks for, from the heap.
template <class T, std::size_t Block, BlockPool& (*Pool)()>
struct PooledAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = PooledAllocator<U, Block, Pool>;
    };
    PooledAllocator() = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U, Block, Pool>&) noexcept {}  // NOLINT: rebinding

    static constexpr bool Pooled(std::size_t n) {
        return n == 1 && sizeof(T) <= Block && alignof(T) <= 64 && Block % alignof(T) == 0;
    }
    T* allocate(std::size_t n) {
        if (Pooled(n)) return static_cast<T*>(Pool().Take());
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (Pooled(n)) {
            Pool().Give(p);
        } else {
            std::allocator<T>{}.deallocate(p, n);
        }
    }
    template <class U>
    bool operator==(const PooledAllocator<U, Block, Pool>&) const noexcept {
        return true;
    }
};

}  // namespace ruvo::platform
