// The event queue on its own: order, record bytes and reuse across its segments,
// what closing, opening and releasing do to what it holds, and many producers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "model/events.h"

namespace ruvo {
namespace {

// A record whose first four bytes are its number, `size` bytes long.
struct Numbered {
    uint8_t bytes[RV_EVENT_DATA_SIZE];
    explicit Numbered(uint32_t number) {
        std::memset(bytes, 0xA5, sizeof bytes);
        std::memcpy(bytes, &number, sizeof number);
    }
};

uint32_t NumberOf(const QueuedEvent& item) {
    uint32_t number;
    std::memcpy(&number, item.Data, sizeof number);
    return number;
}

// Pushes `count` items numbered from `first`, with sizes that vary from none to the
// whole data, and reads them back, checking each one's id, number and bytes.
void PushAndCheck(CallbackQueue& queue, CallbackQueue::Reader& reader, uint32_t first, uint32_t count) {
    static constexpr std::size_t kSizes[] = {4, RV_EVENT_DATA_SIZE, 5, 63, 64, 200, 0};
    const std::atomic<bool> stop{false};
    for (uint32_t i = 0; i < count; ++i) {
        const Numbered record(first + i);
        const std::size_t size = kSizes[i % std::size(kSizes)];
        ASSERT_TRUE(queue.Push(static_cast<int32_t>(1 + (first + i) % 30), size == 0 ? nullptr : record.bytes, size));
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t number = first + i;
        const std::size_t size = kSizes[i % std::size(kSizes)];
        const QueuedEvent item = queue.Next(reader, stop);
        ASSERT_NE(item.Data, nullptr);
        ASSERT_EQ(item.EventID, static_cast<int32_t>(1 + number % 30)) << "item " << number;
        if (size >= sizeof number) {
            EXPECT_EQ(NumberOf(item), number);
        }
        const Numbered expected(number);
        for (std::size_t b = 0; b < RV_EVENT_DATA_SIZE; ++b) {
            ASSERT_EQ(item.Data[b], b < size ? expected.bytes[b] : 0) << "item " << number << " byte " << b;
        }
    }
}

TEST(CallbackQueueTest, ItemsComeOutInOrderWithTheirBytesAcrossSegmentsAndTheirReuse) {
    // Counts about a segment's size, and bursts of many segments, each run several
    // times over on one queue so that segments come back from the pool for new rounds.
    const uint32_t kCounts[] = {1, CallbackQueue::kSlots - 1, CallbackQueue::kSlots, CallbackQueue::kSlots + 1,
                                3 * CallbackQueue::kSlots + 7, 1000};
    CallbackQueue queue;
    queue.Open();
    CallbackQueue::Reader reader;
    uint32_t next = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (const uint32_t count : kCounts) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", " << count << " items");
            PushAndCheck(queue, reader, next, count);
            next += count;
        }
    }
    // The bursts after the first were served by the kept segments.
    const uint64_t firstBurst = (1000 + CallbackQueue::kSlots - 1) / CallbackQueue::kSlots + 1;
    EXPECT_LE(queue.GetStats().allocated, firstBurst);
    EXPECT_EQ(queue.GetStats().queued, next);
    queue.Leave(reader);
}

TEST(CallbackQueueTest, ANewReaderTakesUpWhereTheLastOneLeft) {
    CallbackQueue queue;
    queue.Open();
    const std::atomic<bool> stop{false};
    for (uint32_t i = 0; i < 100; ++i) {
        const Numbered record(i);
        ASSERT_TRUE(queue.Push(4, record.bytes, sizeof record.bytes));
    }
    uint32_t expected = 0;
    // Readers leave after 1, 63 and 30 items (the last one holding an item when it
    // leaves, which counts as taken); the next one goes on with the item after.
    for (const uint32_t take : {1u, 63u, 30u, 6u}) {
        CallbackQueue::Reader reader;
        for (uint32_t i = 0; i < take; ++i, ++expected) {
            const QueuedEvent item = queue.Next(reader, stop);
            ASSERT_NE(item.Data, nullptr);
            ASSERT_EQ(NumberOf(item), expected);
        }
        queue.Leave(reader);
    }
    EXPECT_EQ(expected, 100u);
}

TEST(CallbackQueueTest, ClosedItRefusesAndOpenedAgainItDropsWhatItHeld) {
    CallbackQueue queue;
    const std::atomic<bool> stop{false};
    const Numbered record(7);
    EXPECT_FALSE(queue.Push(4, record.bytes, sizeof record.bytes));  // never opened
    queue.Open();
    CallbackQueue::Reader first;
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(queue.Push(4, Numbered(i).bytes, RV_EVENT_DATA_SIZE));
    ASSERT_EQ(NumberOf(queue.Next(first, stop)), 0u);
    queue.Leave(first);
    // Two items and a segment and more still queued when the queue closes.
    for (uint32_t i = 3; i < 3 + CallbackQueue::kSlots + 5; ++i) {
        ASSERT_TRUE(queue.Push(4, Numbered(i).bytes, RV_EVENT_DATA_SIZE));
    }
    queue.Close();
    EXPECT_FALSE(queue.Push(4, record.bytes, sizeof record.bytes));
    queue.Open();
    ASSERT_TRUE(queue.Push(5, Numbered(1000).bytes, RV_EVENT_DATA_SIZE));
    CallbackQueue::Reader second;
    const QueuedEvent item = queue.Next(second, stop);
    ASSERT_NE(item.Data, nullptr);
    EXPECT_EQ(item.EventID, 5);
    EXPECT_EQ(NumberOf(item), 1000u);
    queue.Leave(second);
}

TEST(CallbackQueueTest, AReaderStillHoldingAnItemWhenTheQueueIsReleasedKeepsIt) {
    CallbackQueue queue;
    queue.Open();
    const std::atomic<bool> stop{false};
    for (uint32_t i = 0; i < 3 * CallbackQueue::kSlots; ++i) {
        ASSERT_TRUE(queue.Push(4, Numbered(i).bytes, RV_EVENT_DATA_SIZE));
    }
    CallbackQueue::Reader old;
    QueuedEvent held;
    for (uint32_t i = 0; i <= CallbackQueue::kSlots + 2; ++i) held = queue.Next(old, stop);
    queue.Close();
    queue.Release();
    // The record handed out is still the reader's to read (the address sanitizer
    // would see it freed otherwise), and the queue serves a new reader afresh.
    EXPECT_EQ(NumberOf(held), CallbackQueue::kSlots + 2);
    queue.Open();
    ASSERT_TRUE(queue.Push(6, Numbered(42).bytes, RV_EVENT_DATA_SIZE));
    CallbackQueue::Reader fresh;
    const QueuedEvent item = queue.Next(fresh, stop);
    ASSERT_NE(item.Data, nullptr);
    EXPECT_EQ(NumberOf(item), 42u);
    EXPECT_EQ(NumberOf(held), CallbackQueue::kSlots + 2);
    queue.Leave(old);
    queue.Leave(fresh);
}

TEST(CallbackQueueTest, ManyProducersKeepEachOnesOrderAndLoseNothing) {
    constexpr int kProducers = 4;
    constexpr uint32_t kEach = 5000;
    CallbackQueue queue;
    queue.Open();
    std::atomic<bool> stop{false};
    std::vector<uint32_t> nextOf(kProducers, 0);
    std::atomic<uint32_t> received{0};
    bool inOrder = true;
    std::thread consumer([&] {
        CallbackQueue::Reader reader;
        while (received < kProducers * kEach) {
            const QueuedEvent item = queue.Next(reader, stop);
            if (item.Data == nullptr) break;
            const auto producer = static_cast<std::size_t>(item.EventID);
            inOrder = inOrder && producer < nextOf.size() && NumberOf(item) == nextOf[producer];
            if (producer < nextOf.size()) ++nextOf[producer];
            received.fetch_add(1, std::memory_order_release);
        }
        queue.Leave(reader);
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kEach; ++i) queue.Push(p, Numbered(i).bytes, sizeof(uint32_t));
        });
    }
    for (auto& t : producers) t.join();
    // A lost item would leave the consumer waiting: it is stopped after a generous deadline.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         received.load(std::memory_order_acquire) < kProducers * kEach && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
    stop = true;
    queue.Wake();
    consumer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kProducers * kEach);
}

}  // namespace
}  // namespace ruvo
