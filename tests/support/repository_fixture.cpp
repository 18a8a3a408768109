/*
 * Sets up the library for reference-data tests and reads back what it delivers through its
 * callbacks. RepositoryTest installs a bare central object, while InitialisedTest goes through
 * rvInitialise and registers the recorder's callbacks. DrainEvents queues a marker message, waits
 * until the recorder holds it and returns what came before it; Describe then decodes the raw event
 * bytes by fixed offsets into short lines that tests can compare.
 */
#include "support/repository_fixture.h"

#include <chrono>
#include <cstring>

#include "model/events.h"
#include "ruvoapi.h"

namespace ruvo::test {
namespace {

constexpr const char* kMarker = "~marker~";

// Reads a fixed-width text field. strnlen stops at the capacity, so a text that fills its field
// without a terminating zero does not run on into the next one. The caller must give an offset
// that lies within the event's data.
std::string TextAt(const DeliveredEvent& event, std::size_t offset, std::size_t capacity) {
    const char* text = reinterpret_cast<const char*>(event.data.data() + offset);
    return std::string(text, strnlen(text, capacity));
}

// Copies the bytes instead of casting the pointer, because the records are packed and a number may
// start at an odd offset such as 23 or 73.
int32_t IntAt(const DeliveredEvent& event, std::size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, event.data.data() + offset, sizeof value);
    return value;
}

std::string ContractOf(const DeliveredEvent& event) {
    return TextAt(event, 0, 11) + "|" + TextAt(event, 11, 11) + "|" + TextAt(event, 22, 51);
}

}  // namespace

void RepositoryTest::SetUp() {
    LibraryTest::SetUp();
    api_ = new TClassAPI;
    api_->StartupRepository();
    GlobalAPI = api_;  // the fixture's unload frees it
}

void InitialisedTest::SetUp() {
    LibraryTest::SetUp();
    // The recorder is shared between tests while consumed_ starts at 0 in each fixture, so it must
    // be emptied before the library can deliver anything.
    EventRecorder::Instance().Reset();
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "Test", "1.0", 0), 0);
    ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
}

// Unloads first and empties the recorder second, so that events delivered up to the unload do not
// reach the next test.
void InitialisedTest::TearDown() {
    LibraryTest::TearDown();
    EventRecorder::Instance().Reset();
}

std::vector<DeliveredEvent> InitialisedTest::DrainEvents() {
    AddMessageCallback(kMarker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<DeliveredEvent> events = EventRecorder::Instance().Events();
        for (std::size_t i = consumed_; i < events.size(); ++i) {
            if (events[i].id == RV_EVENT_MESSAGE && TextAt(events[i], 0, 11) == kMarker) {
                std::vector<DeliveredEvent> drained(events.begin() + static_cast<std::ptrdiff_t>(consumed_),
                                                    events.begin() + static_cast<std::ptrdiff_t>(i));
                // Steps over the marker itself. With three events and then the marker from index
                // 0, the caller gets 0 to 2 and the next call starts at 4; events behind the
                // marker wait for that call.
                consumed_ = i + 1;
                return drained;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the marker event was not delivered";
            // consumed_ stays where it was, so the undelivered marker costs the test a failure but
            // no recorded events.
            return {};
        }
        // Waits for one event more than the snapshot held, in slices of 100 ms, so that the
        // deadline above is checked even when nothing arrives.
        EventRecorder::Instance().WaitFor(events.size() + 1, std::chrono::milliseconds(100));
    }
}

std::vector<std::string> InitialisedTest::DrainedEvents() {
    std::vector<std::string> described;
    for (const DeliveredEvent& event : DrainEvents()) described.push_back(Describe(event));
    return described;
}

std::string Describe(const DeliveredEvent& event) {
    const std::string id = std::to_string(event.id);
    switch (event.id) {
        case RV_EVENT_MESSAGE:
        case RV_EVENT_EXCHANGE_RATE:
            return id + " " + TextAt(event, 0, 11);
        case RV_EVENT_PRICE_UPDATE:
        case RV_EVENT_CONTRACT_ADDED:
        case RV_EVENT_CONTRACT_DELETED:
        case RV_EVENT_AT_BEST_UPDATE:
        case RV_EVENT_SUBSCRIBER_DEPTH_UPDATE:
        case RV_EVENT_DOM_UPDATE:
        case RV_EVENT_BLANK_PRICES:
            return id + " " + ContractOf(event);
        case RV_EVENT_ORDER:
            // Two 11-byte texts fill bytes 0 to 21, so the status is the single byte at 22 and the
            // sequence number the four bytes from 23.
            return id + " " + TextAt(event, 0, 11) + " from '" + TextAt(event, 11, 11) + "' status " +
                   std::to_string(event.data[22]) + " seq " + std::to_string(IntAt(event, 23));
        case RV_EVENT_ORDER_CANCEL_FAILURE:
        case RV_EVENT_ORDER_SENT_FAILURE:
        case RV_EVENT_ORDER_QUEUED_FAILURE:
        case RV_EVENT_AMEND_FAILURE:
            return id + " " + TextAt(event, 0, 11);
        case RV_EVENT_FILL:
            return id + " " + TextAt(event, 0, 11) + " " + TextAt(event, 11, 71);
        // The three contract texts take 11 + 11 + 51 = 73 bytes; the type follows at 73 and, four
        // bytes later, the price text at 77.
        case RV_EVENT_SETTLEMENT:
            return id + " " + ContractOf(event) + " type " + std::to_string(IntAt(event, 73)) + " price " +
                   TextAt(event, 77, 11);
        default:
            return id;
    }
}

}  // namespace ruvo::test
