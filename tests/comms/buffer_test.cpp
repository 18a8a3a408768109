/*
 * Checks how the byte buffer counts, grows and empties. Writes append at the write count and
 * Remove advances the read count; the bytes between them are unread. The base class's Write cuts
 * its input to the free space, while the dynamic one enlarges the block. Once everything is read
 * both counts return to zero, so a buffer drained after each message keeps its size.
 */
#include "comms/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo {
namespace {

// Peek gives null when nothing is unread. Copying by length keeps zero bytes in the result.
std::string Unread(const TBuffer& buffer) {
    int32_t len = 0;
    const uint8_t* data = buffer.Peek(len);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), len);
}

TEST(BufferTest, StartsEmptyWithItsInitialCapacity) {
    TDynamicBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), 1514);
    EXPECT_EQ(buffer.DataLength(), 0);
    // Starts at 99 so that the 0 below proves Peek sets the length even when it returns null.
    int32_t len = 99;
    EXPECT_EQ(buffer.Peek(len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buffer.Remove(5), 0);
}

TEST(BufferTest, FixedWriteTakesOnlyWhatFits) {
    TDynamicBuffer buffer;
    const std::vector<char> block(1504, 'x');
    // The qualified name picks the base class's fixed write; a plain buffer.Write would grow the
    // block instead.
    ASSERT_EQ(buffer.TBuffer::Write(block.data(), 1504), 1504);
    const std::string more(25, 'y');
    EXPECT_EQ(buffer.TBuffer::Write(more.data(), 25), 10);  // 10 bytes were free
    EXPECT_EQ(buffer.WriteCount(), 1514);
    EXPECT_EQ(buffer.TBuffer::Write(more.data(), 25), 0);   // full: nothing, counts unchanged
    EXPECT_EQ(buffer.WriteCount(), 1514);
    EXPECT_EQ(buffer.ReadCount(), 0);
    EXPECT_EQ(buffer.Capacity(), 1514);
}

TEST(BufferTest, DynamicWriteGrowsByExactlyTheShortfall) {
    TDynamicBuffer buffer;
    const std::vector<char> big(2000, 'a');
    EXPECT_EQ(buffer.Write(big.data(), 2000), 2000);
    EXPECT_EQ(buffer.Capacity(), 2000);

    // Three writes that each overflow grow three times, each by its own shortfall.
    TDynamicBuffer framed;
    const std::vector<char> part(1000, 'b');
    framed.Write(part.data(), 1000);
    EXPECT_EQ(framed.Capacity(), 1514);
    // 1000 bytes are held and 1000 more come: 2000 - 1514 = 486 are short. The block is then
    // exactly full, so the next 3 bytes add 3.
    framed.Write(part.data(), 1000);
    EXPECT_EQ(framed.Capacity(), 2000);
    framed.Write(part.data(), 3);
    EXPECT_EQ(framed.Capacity(), 2003);
    EXPECT_EQ(framed.DataLength(), 2003);
}

TEST(BufferTest, GrowthKeepsTheUnreadBytes) {
    TDynamicBuffer buffer;
    buffer.Write("hello", 5);
    buffer.Remove(2);
    const std::string tail(1600, 'z');
    buffer.Write(tail.data(), static_cast<int32_t>(tail.size()));
    EXPECT_EQ(Unread(buffer), "llo" + tail);
    // The consumed prefix still counts against the capacity.
    EXPECT_EQ(buffer.Capacity(), 1605);
}

TEST(BufferTest, RemoveConsumesAndRewindsWhenDrained) {
    TDynamicBuffer buffer;
    buffer.Write("abcdef", 6);
    EXPECT_EQ(buffer.Remove(2), 2);
    EXPECT_EQ(Unread(buffer), "cdef");
    EXPECT_EQ(buffer.ReadCount(), 2);
    buffer.Write("gh", 2);  // appended behind the unread bytes
    EXPECT_EQ(Unread(buffer), "cdefgh");
    EXPECT_EQ(buffer.WriteCount(), 8);

    // 8 written less 2 read leaves 6. Only now do the counts rewind; after the first Remove they
    // stood at 2 and 6.
    EXPECT_EQ(buffer.Remove(100), 6);  // more than unread: all of it
    EXPECT_EQ(buffer.ReadCount(), 0);
    EXPECT_EQ(buffer.WriteCount(), 0);
    buffer.Write("X", 1);
    EXPECT_EQ(buffer.Data()[0], 'X');  // the block is reused from its start
}

TEST(BufferTest, WipeZeroesTheWholeBlockAndEmptiesIt) {
    TDynamicBuffer buffer;
    buffer.Write("password", 8);
    // Some bytes are consumed first, so the check below also covers the part of the block that
    // Peek no longer shows.
    buffer.Remove(3);
    buffer.Wipe();
    EXPECT_EQ(buffer.DataLength(), 0);
    EXPECT_EQ(buffer.ReadCount(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 8), std::string(8, '\0'));
}

// 70000 bytes pass through in all. Without the draining, the third frame would need 2100 bytes and
// force the block to grow.
TEST(BufferTest, DrainedAfterEachMessageNeverGrows) {
    TDynamicBuffer buffer;
    const std::string frame(700, 'm');
    for (int i = 0; i < 100; ++i) {
        buffer.Write(frame.data(), 700);
        int32_t len = 0;
        buffer.Peek(len);
        buffer.Remove(len);
    }
    EXPECT_EQ(buffer.Capacity(), 1514);
}

TEST(BufferTest, NonPositiveLengthsDoNothing) {
    TDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("abc", 0), 0);
    EXPECT_EQ(buffer.Write("abc", -4), 0);
    buffer.Write("abc", 3);
    // A negative count must not move the read position back, so all 3 bytes stay unread.
    EXPECT_EQ(buffer.Remove(-1), 0);
    EXPECT_EQ(buffer.DataLength(), 3);
}

}  // namespace
}  // namespace ruvo
