// The order tests' central object: its queues hold the reference-data set of
// fixtures/refdata.txt, built item by item, so that states name real contracts,
// order types and accounts. With a builder of states, the order log's lines and
// hooks that count what the queue asks of the parts after it.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/fill.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "ruvoapi.h"
#include "support/repository_fixture.h"

namespace ruvo::test {

// Exchanges, commodities, contracts, order types, accounts and rates of the set.
void LoadReferenceItems(TClassAPI& api);
// A state of the account's order in the contract with the order's figures alone;
// side 'B' buys, any other sells.
std::shared_ptr<TOrderItem> MakeOrderState(const std::string& id, TOrderStatus status,
                                           const std::shared_ptr<TContractItem>& contract, const std::string& account,
                                           char side, int32_t targetLots, int32_t actualLots, int32_t filled,
                                           double price);
// A Eurex FGBL DEC25 limit buy for ACC1, as order entry fills one: 10 lots at 97.5,
// sent at 20251103 101500.
std::shared_ptr<TOrderItem> NewOrderState(TClassAPI& api, const std::string& id, TOrderStatus status,
                                          int32_t targetLots = 10, int32_t actualLots = 10, int32_t filled = 0,
                                          double price = 97.5);

// A plain fill (type 1) of the account in the contract, as the fill messages make one.
std::shared_ptr<TFill> MakeFill(const std::string& id, const std::shared_ptr<TContractItem>& contract, char side,
                                int32_t lots, double price, const std::string& account = "ACC1",
                                const std::string& orderID = "");
// Queued and applied to its contract's positions, as the fill messages do.
std::shared_ptr<TFill> QueueAndApply(TClassAPI& api, const std::shared_ptr<TFill>& fill);

// A text into a record's field: cut to the field, zero-filled behind it.
template <std::size_t N>
void PutField(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// An entry record for a limit buy of ACC1 in Eurex FGBL `date` at 97.5.
NewOrderStruct LimitBuyRecord(const std::string& date, int32_t lots);

// The host-id request state and the ids in hand, under the ids' lock.
int32_t OrderIDRequestState(TClassAPI& api);
void SetOrderIDRequestState(TClassAPI& api, int32_t state);
std::size_t HostIDCount(TClassAPI& api);

class OrderQueueTest : public RepositoryTest {
protected:
    void SetUp() override;
    void TearDown() override;
    TOrderQ& Queue() { return *Api().OrderQ; }

    std::shared_ptr<TContractItem> Contract(const std::string& exchange, const std::string& commodity,
                                            const std::string& date);
    std::shared_ptr<TOrderItem> NewState(const std::string& id, TOrderStatus status, int32_t targetLots = 10,
                                         int32_t actualLots = 10, int32_t filled = 0, double price = 97.5) {
        return NewOrderState(Api(), id, status, targetLots, actualLots, filled, price);
    }
    // Add, asserting that the queue took it.
    void Store(const std::shared_ptr<TOrderItem>& state);
    // The statuses of the order's history, newest first.
    std::vector<TOrderStatus> History(const std::string& id);

    // The trace log's lines (GenerateOrderLog is on in these tests).
    std::vector<std::string> TraceLines() const;

    // What the hooks saw.
    static inline int accountChanges = 0;
    static inline int amendsSettled = 0;
    static inline std::vector<std::string> replays;
};

}  // namespace ruvo::test
