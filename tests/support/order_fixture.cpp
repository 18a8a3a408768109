/*
 * Fills a central object's queues from the reference fixture and builds the orders, fills and
 * entry records of the order tests on top of them. LoadReferenceItems has to run first, since
 * NewOrderState looks its contract and order type up in those queues. OrderQueueTest does this in
 * SetUp, then hangs counting hooks on the order queue and takes them off again in TearDown. In
 * between, a test builds states, stores them and reads back the history, the trace lines and the
 * hooks' counts.
 */
#include "support/order_fixture.h"

#include <mutex>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "platform/numtext.h"
#include "support/refdata_fixture.h"

namespace ruvo::test {
namespace {

// The value starts at 0 and the outcome of the read is not looked at, so a field that leaves it
// untouched counts as 0.
double Number(const FixtureItem& item, const std::string& name) {
    double value = 0;
    platform::TryReadFloat(item.Value(name), value);
    return value;
}

}  // namespace

// Takes the fixture in its own order and links by name as it goes, so a commodity has to stand
// before the contracts that name it. An item of another kind is passed over.
void LoadReferenceItems(TClassAPI& api) {
    for (const FixtureItem& item : LoadReferenceFixture()) {
        if (item.kind == "exchange") {
            api.ExchangeQ->FindOrAdd(item.Value("Name"));
        } else if (item.kind == "commodity") {
            auto commodity = std::make_shared<TCommodity>();
            commodity->Name = item.Value("Name");
            commodity->SetExchangeName(item.Value("Exchange"));
            commodity->Currency.Set(item.Value("Currency"));
            // Numbers come out of the fixture as double, and the cast cuts toward zero: 100 stays
            // 100, 2.5 would become 2.
            commodity->TicksPerPoint = static_cast<int32_t>(Number(item, "TicksPerPoint"));
            commodity->TickSize = Number(item, "TickSize");
            api.CommodityQ->Add(commodity);
        } else if (item.kind == "contract") {
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(api.CommodityQ->FindCommodity(item.Value("Exchange"), item.Value("Commodity")));
            contract->SetContractDate(item.Value("Date"));
            contract->SetMarginRequired(Number(item, "Margin"));
            api.ContractQ->Add(contract);
        } else if (item.kind == "ordertype") {
            auto type = std::make_shared<TOrderTypeItem>();
            type->Name = item.Value("Name");
            type->SetExchangeName(item.Value("Exchange"));
            type->OrderTypeID = static_cast<TOrderTypes>(Number(item, "ID"));
            type->PricesRequired = static_cast<uint8_t>(Number(item, "Prices"));
            api.OrderTypeQ->Add(type);
        } else if (item.kind == "account") {
            api.TraderAccountQ->FindOrAdd(item.Value("Name"))->Tradable = item.Value("Tradable") == "Y";
        } else if (item.kind == "rate") {
            auto rate = std::make_shared<TExchangeRate>();
            rate->Currency = item.Value("Currency");
            rate->Rate = Number(item, "Rate");
            api.ExchangeRateQ->Add(rate);
        }
    }
}

int32_t OrderIDRequestState(TClassAPI& api) {
    std::lock_guard guard(api.OrderIDs.OrderIDLock);
    return api.OrderIDs.OrderIDRequestState;
}

void SetOrderIDRequestState(TClassAPI& api, int32_t state) {
    std::lock_guard guard(api.OrderIDs.OrderIDLock);
    api.OrderIDs.OrderIDRequestState = state;
}

std::size_t HostIDCount(TClassAPI& api) {
    std::lock_guard guard(api.OrderIDs.OrderIDLock);
    return api.OrderIDs.PreAllocatedOrderIDs.size();
}

// The braces zero the record first, so a field not set here is zero. The price goes in as text,
// unlike the double of an order state.
NewOrderStruct LimitBuyRecord(const std::string& date, int32_t lots) {
    NewOrderStruct record{};
    PutField(record.TraderAccount, "ACC1");
    PutField(record.OrderType, "Limit");
    PutField(record.ExchangeName, "Eurex");
    PutField(record.ContractName, "FGBL");
    PutField(record.ContractDate, date);
    record.BuySell = 'B';
    PutField(record.Price, "97.5");
    record.TargetLots = lots;
    return record;
}

void OrderQueueTest::SetUp() {
    RepositoryTest::SetUp();
    SetTraceDepth(kTraceDepth);
    OpenTraceLog();
    GenerateOrderLog = true;
    LoadReferenceItems(Api());
    // These are static members, shared by the tests of one run, so they have to start afresh here.
    // Being static also lets the hooks below reach them without capturing the fixture. The hooks
    // come after the loading, which therefore cannot add to the counts.
    accountChanges = 0;
    amendsSettled = 0;
    replays.clear();
    Queue().Hooks.AccountChanged = [](TClassAPI&, const TOrderItem&, const TOrderItem&) { ++accountChanges; };
    Queue().Hooks.AmendSettled = [](TClassAPI&, const TOrderItem&, const TOrderItem&) { ++amendsSettled; };
    Queue().Hooks.ReplayPendingAmend = [](TClassAPI&, const std::string& id) { replays.push_back(id); };
}

void OrderQueueTest::TearDown() {
    // The hooks go before the base's teardown, so nothing it does can still reach the counts.
    Queue().Hooks = {};
    RepositoryTest::TearDown();
}

std::shared_ptr<TContractItem> OrderQueueTest::Contract(const std::string& exchange, const std::string& commodity,
                                                        const std::string& date) {
    return Api().ContractQ->FindContract(exchange, commodity, date);
}

std::shared_ptr<TFill> MakeFill(const std::string& id, const std::shared_ptr<TContractItem>& contract, char side,
                                int32_t lots, double price, const std::string& account, const std::string& orderID) {
    auto fill = std::make_shared<TFill>();
    fill->FillID = id;
    fill->FillType = fltpFILL;
    fill->BuySell = side == 'B' ? TPurchase::Buy : TPurchase::Sell;
    fill->Lots = lots;
    fill->Price = price;
    fill->OrderID = orderID;
    fill->Contract = contract;
    fill->SetAccountName(account);
    return fill;
}

// The fill is queued before it is applied, and the same pointer comes back, so the call can be
// wrapped around MakeFill.
std::shared_ptr<TFill> QueueAndApply(TClassAPI& api, const std::shared_ptr<TFill>& fill) {
    api.FillQ->Add(fill);
    ApplyFill(*fill);
    return fill;
}

std::shared_ptr<TOrderItem> MakeOrderState(const std::string& id, TOrderStatus status,
                                           const std::shared_ptr<TContractItem>& contract, const std::string& account,
                                           char side, int32_t targetLots, int32_t actualLots, int32_t filled,
                                           double price) {
    auto state = TOrderItem::MakeShared();
    state->ID.Set(id);
    state->Status = status;
    state->TargetLots = targetLots;
    state->ActualLots = actualLots;
    state->Filled = filled;
    state->Price = price;
    state->BuySell = side == 'B' ? TPurchase::Buy : TPurchase::Sell;
    state->Contract = contract;
    state->SetTraderAccountName(account);
    return state;
}

std::shared_ptr<TOrderItem> NewOrderState(TClassAPI& api, const std::string& id, TOrderStatus status,
                                          int32_t targetLots, int32_t actualLots, int32_t filled, double price) {
    auto state = MakeOrderState(id, status, api.ContractQ->FindContract("Eurex", "FGBL", "DEC25"), "ACC1", 'B',
                                targetLots, actualLots, filled, price);
    state->OrderType = api.OrderTypeQ->FindOrderType("Eurex", "Limit");
    state->SetText(TOrderText::UserName, "TRADER1");
    state->SetText(TOrderText::DateClientSent, "20251103");
    state->SetText(TOrderText::TimeClientSent, "101500");
    return state;
}

void OrderQueueTest::Store(const std::shared_ptr<TOrderItem>& state) {
    // ASSERT_TRUE leaves Store, not the test that called it: a refused state marks the test
    // failed, but the lines after the call still run.
    ASSERT_TRUE(Queue().Add(state)) << state->ID.Get();
}

std::vector<TOrderStatus> OrderQueueTest::History(const std::string& id) {
    std::vector<TOrderStatus> statuses;
    // When no list comes back, the history is empty rather than an error.
    if (const std::shared_ptr<TOrderList> list = Queue().FindOrderList(id, false)) {
        for (const auto& state : list->States()) statuses.push_back(state->Status);
    }
    return statuses;
}

std::vector<std::string> OrderQueueTest::TraceLines() const {
    // Without the time stamps the lines can be compared with fixed text from run to run.
    return WithoutTimeStamps(SplitLines(TraceLog()));
}

}  // namespace ruvo::test
