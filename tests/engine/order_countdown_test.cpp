// The tick's failure countdowns of orders that got no reply, and the order event's
// sequence number, as the application receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tick.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/orderq.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

// Calls the tick by hand on an initialised library and compares the drained events as text, the
// event number first and its fields after it. Set-up turns off the memory check and the bandwidth
// report and empties the event queue, so that what a test drains comes from its own orders. The
// countdown tests then read one batch of events per tick, while the sequence test raises its order
// events directly.
class OrderCountdownTest : public test::InitialisedTest {
protected:
    void SetUp() override {
        test::InitialisedTest::SetUp();
        TClassAPI& api = Api();
        api.ReadMemoryStatus = nullptr;
        api.Bandwidth.BandwidthReportPeriod = 0;
        // The countdowns stand still without a logon, so no failure event would come.
        api.Logon.LoggedOn = true;
        test::LoadReferenceItems(api);
        DrainEvents();
    }
    std::shared_ptr<TOrderItem> Add(const std::string& id, TOrderStatus status) {
        auto state = test::NewOrderState(Api(), id, status);
        EXPECT_TRUE(Api().OrderQ->Add(state));
        return state;
    }
};

TEST_F(OrderCountdownTest, UnansweredOrdersRaiseTheirFailureEventsOnTheTick) {
    TClassAPI& api = Api();
    api.OrderQueuedFailureDelay = 3;
    api.OrderSentFailureDelay = 1;
    Add("N1", osQueued);
    Add("202", osSent);
    const auto cancel = test::NewOrderState(api, "303", osCancelPending);
    cancel->CancelTimeOut = 2;
    api.CancelTimeouts->Add(cancel);

    std::vector<std::vector<std::string>> ticks;
    for (int tick = 0; tick < 4; ++tick) {
        OnTimer(api);
        ticks.push_back(DrainedEvents());
    }
    // A delay of n fires on the nth tick: 1 for the sent order, 2 for the cancel, 3 for the queued
    // one. The empty fourth tick shows that a countdown fires once.
    const std::vector<std::vector<std::string>> expected = {
        {"28 202"}, {"15 303"}, {"29 N1"}, {}};
    EXPECT_EQ(ticks, expected);
}

TEST_F(OrderCountdownTest, NothingCountsDownDuringTheDownloadOrBeforeTheLogon) {
    TClassAPI& api = Api();
    const auto sent = Add("202", osSent);  // delay 0: the first counted tick fires it
    api.Logon.InitialDownload = true;
    OnTimer(api);
    api.Logon.InitialDownload = false;
    api.Logon.LoggedOn = false;
    OnTimer(api);
    EXPECT_TRUE(DrainedEvents().empty());
    // The held ticks must not take the countdown below 0 either.
    EXPECT_EQ(sent->SentTimeOut.load(), 0);
    api.Logon.LoggedOn = true;
    OnTimer(api);
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{"28 202"});
}

TEST_F(OrderCountdownTest, TheOrderEventCarriesTheCurrentStatesSequence) {
    Add("101", osQueued);
    Add("101", osSent);
    Add("101", osWorking);
    // Three states of 101 were added, hence sequence 3; 999 was never added and gives 0.
    AddOrderCallback("101", "N1", osWorking);
    AddOrderCallback("999", "", osRejected);
    EXPECT_EQ(DrainedEvents(), (std::vector<std::string>{"5 101 from 'N1' status 3 seq 3",
                                                          "5 999 from '' status 4 seq 0"}));
}

}  // namespace
}  // namespace ruvo
