/*
 * Keeps bytes in one block between a read count and a write count: Write appends, Peek shows the
 * unread span and Remove moves the read count forward. The growing form enlarges the block first,
 * then uses the same Write.
 */
#include "comms/buffer.h"

#include <cstring>
#include <limits>
#include <new>

namespace ruvo {

TBuffer::TBuffer() : data_(new uint8_t[kInitialCapacity]), capacity_(kInitialCapacity) {}

TBuffer::~TBuffer() = default;

int32_t TBuffer::Write(const void* source, int32_t len) {
    // Room behind the written bytes only; space already read comes back once Remove has consumed
    // everything.
    const int32_t free = capacity_ - writeCount_;
    if (free < 1 || len <= 0) return 0;
    const int32_t n = len < free ? len : free;
    std::memcpy(data_.get() + writeCount_, source, static_cast<std::size_t>(n));
    writeCount_ += n;
    return n;
}

const uint8_t* TBuffer::Peek(int32_t& len) const {
    const int32_t unread = writeCount_ - readCount_;
    if (unread > 0) {
        len = unread;
        return data_.get() + readCount_;
    }
    len = 0;
    return nullptr;
}

int32_t TBuffer::Remove(int32_t len) {
    const int32_t unread = writeCount_ - readCount_;
    if (unread < 1 || len <= 0) return 0;
    const int32_t n = len < unread ? len : unread;
    readCount_ += n;
    if (readCount_ == writeCount_) {
        readCount_ = 0;
        writeCount_ = 0;
    }
    return n;
}

void TBuffer::Wipe() {
    // Volatile keeps the compiler from dropping stores to a block nobody reads again.
    volatile uint8_t* p = data_.get();
    for (int32_t i = 0; i < capacity_; ++i) p[i] = 0;
    readCount_ = 0;
    writeCount_ = 0;
}

int32_t TDynamicBuffer::Write(const void* source, int32_t len) {
    if (len <= 0) return 0;
    const int32_t free = capacity_ - writeCount_;
    if (len > free) {
        if (len > std::numeric_limits<int32_t>::max() - writeCount_) throw std::bad_alloc();
        // With 1500 of 1514 bytes written, 100 more fall short by 86 and give 1600.
        const int32_t newCapacity = capacity_ + (len - free);
        std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<std::size_t>(newCapacity)]);
        // Only the written part of the old block carries bytes worth keeping.
        std::memcpy(block.get(), data_.get(), static_cast<std::size_t>(writeCount_));
        // Frees the old block, so a pointer from an earlier Peek is no longer valid.
        data_ = std::move(block);
        capacity_ = newCapacity;
    }
    return TBuffer::Write(source, len);
}

}  // namespace ruvo
