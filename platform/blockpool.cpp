/*
 * Hands out equal blocks, the one given back last first, then the next uncut piece of the newest
 * slab, and gets a new slab only when neither is left. A free block holds the list's link in its
 * own first bytes, so a block must have room for a pointer. The slab size alone picks where a slab
 * comes from and goes back to, so both ends agree.
 */
#include "platform/blockpool.h"

#include <new>

#include "platform/tablememory.h"

#if defined(__SANITIZE_ADDRESS__)
#define RUVO_POISON_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUVO_POISON_BLOCKS 1
#endif
#endif
#ifdef RUVO_POISON_BLOCKS
#include <sanitizer/asan_interface.h>
#endif

namespace ruvo::platform {

namespace {

void Poison([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef RUVO_POISON_BLOCKS
    ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}

void Unpoison([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef RUVO_POISON_BLOCKS
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
}

std::size_t AlignmentOf(std::size_t bytes) {
    // Halves until it divides: 96 leaves 32 over 64, then nothing over 32, so the answer is 32.
    std::size_t align = 64;
    while (align > 1 && bytes % align != 0) align /= 2;
    return align;
}

}  // namespace

BlockPool::BlockPool(std::size_t blockBytes, std::size_t slabBytes)
    : block_(blockBytes), slab_(slabBytes), align_(AlignmentOf(blockBytes)) {}

char* BlockPool::NewSlab() const {
    // Table memory of the huge-page size or more starts on a huge page, so on a line.
    if (slab_ >= kHugePageBytes) return static_cast<char*>(AllocateTable(slab_));
    return static_cast<char*>(::operator new(slab_, std::align_val_t{align_}));
}

void BlockPool::FreeSlab(char* slab) const noexcept {
    if (slab_ >= kHugePageBytes) {
        ReleaseTable(slab, slab_);
    } else {
        ::operator delete(slab, std::align_val_t{align_});
    }
}

void* BlockPool::Take() {
    const std::lock_guard guard(lock_);
    if (free_ != nullptr) {
        FreeBlock* block = free_;
        // The link lies inside the poisoned block, so this comes before reading it.
        Unpoison(block, block_);
        free_ = block->next;
        ++inUse_;
        return block;
    }
    // Both pointers start null, so the first call finds zero bytes left and makes a slab.
    if (static_cast<std::size_t>(end_ - next_) < block_) {
        char* slab = NewSlab();
        try {
            slabs_.push_back(slab);
        } catch (...) {
            // The slab is not yet listed, so nothing else would free it; the pool stays as it was.
            FreeSlab(slab);
            throw;
        }
        Poison(slab, slab_);
        next_ = slab;
        end_ = slab + slab_;
    }
    void* block = next_;
    next_ += block_;
    Unpoison(block, block_);
    ++inUse_;
    return block;
}

void BlockPool::Give(void* taken) noexcept {
    const std::lock_guard guard(lock_);
    auto* block = static_cast<FreeBlock*>(taken);
    block->next = free_;
    free_ = block;
    // Only after the link is written, since that write touches the block.
    Poison(block, block_);
    --inUse_;
}

std::size_t BlockPool::InUse() {
    const std::lock_guard guard(lock_);
    return inUse_;
}

std::size_t BlockPool::SlabBytesHeld() {
    const std::lock_guard guard(lock_);
    return slabs_.size() * slab_;
}

void BlockPool::Release() {
    const std::lock_guard guard(lock_);
    // One block still out keeps every slab, and the call changes nothing.
    if (inUse_ != 0) return;
    for (char* slab : slabs_) {
        Unpoison(slab, slab_);
        FreeSlab(slab);
    }
    slabs_.clear();
    slabs_.shrink_to_fit();
    free_ = nullptr;
    next_ = end_ = nullptr;
}

}  // namespace ruvo::platform
