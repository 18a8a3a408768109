// Tests of changes of live orders against the test host in either dialect: the host's
// order desk, orders placed in the queue as the host would have reported them, the
// requests that reached the host, the order events, and a clock that watches the
// order-rate throttle's sleeps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "comms/orderids.h"
#include "engine/order_amend.h"
#include "engine/tick.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_download.h"
#include "support/order_desk.h"
#include "support/order_fixture.h"
#include "support/repository_fixture.h"

namespace ruvo::test {

constexpr int64_t kOneHour = 3'600'000;

// The test's clock, which also notes every sleep of the order-rate throttle and
// whether its thread held the order queue's lock meanwhile.
class ThrottleWatch final : public platform::Clock {
public:
    explicit ThrottleWatch(int64_t utc) : inner_(utc, kOneHour) {}
    int64_t UtcMillis() const override { return inner_.UtcMillis(); }
    int64_t MonotonicMillis() const override { return inner_.MonotonicMillis(); }
    int64_t LocalOffsetMillis(int64_t utc) const override { return inner_.LocalOffsetMillis(utc); }
    void SleepFor(int64_t millis) override {
        TClassAPI* api = API();
        if (api != nullptr && api->OrderQ && api->OrderQ->HeldByCurrentThread()) ++underLock;
        ++sleeps;
        inner_.SleepFor(millis);
    }
    void Advance(int64_t millis) { inner_.Advance(millis); }

    std::atomic<int> sleeps{0};
    std::atomic<int> underLock{0};

private:
    platform::ManualClock inner_;
};

class OrderChangeTest : public DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    void SetUp() override {
        platform::SetClock(&clock_);
        DownloadedTest::SetUp();
        LogOnAndDownload(GetParam());
        host_->OnFrame([this](TestPeer& peer, const PeerFrame& frame) { desk_.Handle(peer, frame); });
        if (Quellor()) {
            API()->ClearNewOrderIDs();
            SetRequestState(-1);
            CheckPreAllocatedOrderIDs(*API());
            ASSERT_TRUE(Eventually([&] { return HostIDs() >= 6; }));
        }
        API()->TraderAccountQ->FindOrAdd("ACC3")->Tradable = true;
        Eurex()->AmendEnabled = true;
        Drain();
    }
    void TearDown() override {
        DownloadedTest::TearDown();
        platform::SetClock(nullptr);
    }
    bool Quellor() const { return GetParam() == PeerDialect::FieldList; }
    void SetRequestState(int32_t state) { SetOrderIDRequestState(*API(), state); }
    std::size_t HostIDs() { return HostIDCount(*API()); }
    std::shared_ptr<TExchange> Eurex() { return API()->ExchangeQ->Find("Eurex"); }

    // An order as the host would have reported it: ACC1 buys 10 FGBL MAR26 at 97.5.
    std::shared_ptr<TOrderItem> Place(const std::string& id, TOrderStatus status, const std::string& account = "ACC1",
                                      TOrderTypes type = otLimit) {
        auto state = NewOrderState(*API(), id, status);
        state->Contract = API()->ContractQ->FindContract("Eurex", "FGBL", "MAR26");
        if (type == otAggregateOrder) {
            state->OrderType = API()->OrderTypeQ->FindOrAdd("Eurex", "AggOrder", {otAggregateOrder, true, 0, "00"});
        } else if (type == otCustomerRequest) {
            state->OrderType = API()->OrderTypeQ->FindOrAdd("Eurex", "CustReq", {otCustomerRequest, true, 1, "00"});
        }
        state->SetTraderAccountName(account);
        state->SetText(TOrderText::ExchangeID, "EX" + id);
        state->SetReference("R0");
        EXPECT_TRUE(API()->OrderQ->Add(state)) << id;
        return state;
    }
    std::shared_ptr<TOrderItem> Current(const std::string& id) { return API()->OrderQ->FindOrder(id); }
    std::size_t HistoryLength(const std::string& id) {
        TListLock lock(*API()->OrderQ);
        const auto list = API()->OrderQ->FindOrderList(id, false);
        return list ? static_cast<std::size_t>(list->Count()) : 0;
    }
    AmendOrderStruct Own(const std::string& id) {
        TListLock lock(*API()->OrderQ);
        return AmendmentOf(*Current(id));
    }
    // The requests of one code for the order that reached the host.
    std::vector<PeerFrame> Requests(int code, const std::string& id) const {
        std::vector<PeerFrame> mine;
        for (const PeerFrame& frame : FramesWithCode(*host_, code)) {
            if (host_->Read(frame, frame.dialect == PeerDialect::Classic ? "ID" : "OID") == id) mine.push_back(frame);
        }
        return mine;
    }
    std::vector<PeerFrame> Amendments(const std::string& id) const { return Requests(3302, id); }
    // Sends an amendment of a fresh working order and waits for it at the host: every
    // request sent before it has arrived by then.
    void Barrier() {
        const std::string id = std::to_string(++barriers_);
        Place(id, osWorking);
        AmendOrderStruct amendment = Own(id);
        ASSERT_EQ(rvAmendOrder(id.c_str(), &amendment), 0);
        ASSERT_TRUE(Eventually([&] { return !Amendments(id).empty(); }));
    }
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            OnTimer(*API());
        }
    }
    // The order events (5) and amendment failures (25) delivered since the last call.
    std::vector<std::string> Drain() {
        AddMessageCallback("MARK");
        std::vector<std::string> out;
        EXPECT_TRUE(Eventually([&] {
            const auto events = EventRecorder::Instance().Events();
            for (std::size_t i = consumed_; i < events.size(); ++i) {
                if (events[i].id == RV_EVENT_MESSAGE && Describe(events[i]) == "4 MARK") {
                    out.clear();
                    for (std::size_t j = consumed_; j < i; ++j) {
                        if (events[j].id == RV_EVENT_ORDER || events[j].id == RV_EVENT_AMEND_FAILURE) {
                            out.push_back(Describe(events[j]));
                        }
                    }
                    consumed_ = i + 1;
                    return true;
                }
            }
            return false;
        }));
        return out;
    }

    // A new order whose answers the desk holds back: it stays queued.
    std::string HeldBackOrder() {
        std::string next;
        {
            std::lock_guard guard(API()->OrderIDs.OrderIDLock);
            next = API()->OrderIDs.PreAllocatedOrderIDs.front();
        }
        desk_.Hold(next);
        const NewOrderStruct record = LimitBuyRecord("MAR26", 3);
        char id[11] = {};
        EXPECT_EQ(rvAddOrder(&record, id), 0);
        EXPECT_EQ(std::string(id), next);
        EXPECT_TRUE(Eventually([&] { return desk_.Waiting(next) == 2; })) << "sent and working, held back";
        return id;
    }
    std::string NewOrder() {
        const NewOrderStruct record = LimitBuyRecord("MAR26", 1);
        char id[11] = {};
        EXPECT_EQ(rvAddOrder(&record, id), 0);
        return id;
    }
    bool Becomes(const std::string& id, TOrderStatus status) {
        return Eventually([&] {
            TListLock lock(*API()->OrderQ);
            const auto current = Current(id);
            return current && current->Status == status;
        });
    }

    ThrottleWatch clock_{kClockStartUtc};
    OrderDesk desk_{5001};
    std::size_t consumed_ = 0;
    int barriers_ = 9000;
};

}  // namespace ruvo::test
