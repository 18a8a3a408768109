// Byte buffers of the send path: a block with a write count and a read count, and
// the growing form every message serialises its frame into.
#pragma once

#include <cstdint>
#include <memory>

namespace ruvo {

class TBuffer {
public:
    static constexpr int32_t kInitialCapacity = 1514;

    TBuffer();
    virtual ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // Copies as many of the bytes as fit behind the written ones; the count copied.
    int32_t Write(const void* source, int32_t len);
    // The unread bytes and their count; nullptr and 0 when there are none.
    const uint8_t* Peek(int32_t& len) const;
    // Consumes up to `len` unread bytes; once all are consumed the block is reused
    // from its start. The count consumed.
    int32_t Remove(int32_t len);
    // Zeroes the whole block and empties it: for a buffer that held a secret.
    void Wipe();

    int32_t Capacity() const { return capacity_; }
    int32_t WriteCount() const { return writeCount_; }
    int32_t ReadCount() const { return readCount_; }
    const uint8_t* Data() const { return data_.get(); }

protected:
    std::unique_ptr<uint8_t[]> data_;
    int32_t capacity_ = 0;
    int32_t writeCount_ = 0;
    int32_t readCount_ = 0;
};

class TDynamicBuffer : public TBuffer {
public:
    int32_t DataLength() const { return writeCount_ - readCount_; }
    // Grows the block by exactly the shortfall when the bytes do not fit, so that
    // every byte is taken; the count written.
    int32_t Write(const void* source, int32_t len);
};

}  // namespace ruvo
