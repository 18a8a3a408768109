/*
 * Cancels live orders, one by id or many for a trader account, and ends each in the same worker. A
 * single cancel looks the order up under the queue's lock, lets the worker choose between a host
 * request, a local cancel, a deferral and nothing, and sends what was queued after the lock is
 * left. A bulk cancel first takes a sorted list of ids, then looks each one up again before
 * cancelling it. The CancelSent mark on a state keeps a repeated cancel from queueing a second
 * request.
 */
#include "engine/order_cancel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "comms/connection.h"
#include "engine/order_amend.h"
#include "engine/order_sends.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

constexpr int32_t kFieldListCancel = 3303;
constexpr int32_t kClassicCancel = 72;

// A link without a connection object counts as down, just like one whose session is not connected.
bool HostConnected(TClassAPI& api) {
    const std::shared_ptr<TConnection> connection = Connection(api, psHost);
    return connection && connection->SessionConnected;
}

// The statuses a bulk cancel collects. The worker accepts more, since it defers queued, sent and
// pending orders and lets some rejected ones through, but those are not picked up here.
bool Cancellable(TOrderStatus status) {
    return status == osWorking || status == osPart || status == osORPIPart || status == osHeldOrder;
}

// Empty when the state has no contract or the contract no commodity, so a comparison with an
// exchange name simply fails.
std::string ExchangeOf(const TOrderItem& state) {
    const std::shared_ptr<TCommodity> commodity = state.Contract ? state.Contract->Commodity() : nullptr;
    return commodity ? std::string(platform::Trim(commodity->ExchangeName())) : std::string();
}

// One order the cancel-many exports found, with its nearness to the market.
struct Candidate {
    std::string id;
    std::string key;
    double nearness = 0;
};

// The account's working orders (of the contract and side when given), in the order
// found (from the last queue index to the first), nearest the market first; orders
// without a key last.
std::vector<Candidate> Collect(TClassAPI& api, const TTraderAccountItem& account, const TContractItem* contract,
                               int side, std::string_view userName) {
    TOrderQ& queue = *api.OrderQ;
    std::vector<Candidate> found;
    const bool filter = api.UserIDFilter;
    TListLock lock(queue);
    for (int index = queue.Count() - 1; index >= 0; --index) {
        const std::shared_ptr<TOrderList> list = queue.ListAt(index);
        const std::shared_ptr<TOrderItem> state = list ? list->Current() : nullptr;
        if (!state || state->TraderAccount.get() != &account || !Cancellable(state->Status)) continue;
        if (contract != nullptr && state->Contract.get() != contract) continue;
        // Sides other than 1 and 2 filter nothing; CancelAll passes 3 for that.
        if ((side == 1 && state->BuySell != TPurchase::Buy) || (side == 2 && state->BuySell != TPurchase::Sell)) {
            continue;
        }
        if (filter && state->Text(TOrderText::UserName) != userName) continue;
        Candidate candidate{state->ID.Get(), NearMarketKey(*state), 0};
        if (!candidate.key.empty()) platform::TryReadFloat(candidate.key, candidate.nearness);
        found.push_back(std::move(candidate));
    }
    // A higher key is nearer the market and goes first: keys 99.5, none and 98 come out as 99.5,
    // 98, none. The sort is stable, so equal keys keep the order they were found in.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.key.empty() != b.key.empty()) return b.key.empty();
        return !a.key.empty() && a.nearness > b.nearness;
    });
    return found;
}

// Each order in turn, its state read again under the lock: another thread may have
// moved it on since it was collected. The answers are not collected.
void CancelEach(TClassAPI& api, const std::vector<Candidate>& orders, std::string_view userName,
                const std::string& tracePrefix, bool traceKey) {
    TOrderQ& queue = *api.OrderQ;
    for (const Candidate& order : orders) {
        if (Switch(TraceAppCalls)) {
            LogLine(tracePrefix + order.id + (traceKey ? " NrMktStr " + order.key : std::string()));
        }
        {
            TListLock lock(queue);
            // An id the queue no longer finds is passed over, and the worker's result is dropped,
            // so one refused order does not stop the rest.
            if (const std::shared_ptr<TOrderItem> state = queue.FindOrder(order.id)) {
                CancelOrderWorker(api, *state, userName);
            }
        }
        // Sent after each order rather than once at the end, so the requests for the nearest
        // orders leave first.
        SendQueuedRequests(queue);
    }
}

// The format's decimals: one for every character of the tick size's text beyond the
// second (0.01 two, 0.5 one, 1 none).
int KeyDecimals(double tickSize) {
    const std::size_t length = platform::FormatGeneral(tickSize).size();
    // The length is unsigned, so it is compared before 2 is taken off; a one-character text would
    // otherwise wrap to a huge count.
    return length > 2 ? static_cast<int>(length - 2) : 0;
}

// Seven digits before the point, zero-padded.
std::string KeyText(double value, int decimals) {
    // The absolute value is formatted so that a minus sign does not count as a digit in the
    // padding. With one decimal, -50 becomes 50.0, then 0000050.0, and gets its sign last:
    // -0000050.0.
    std::string digits = platform::FormatFixed(std::fabs(value), decimals);
    const std::size_t point = digits.find('.');
    const std::size_t whole = point == std::string::npos ? digits.size() : point;
    if (whole < 7) digits.insert(0, 7 - whole, '0');
    // A value that rounds to zero carries no sign.
    double rounded = 0;
    // With two decimals, -0.004 gives 0000000.00, which reads back as zero and stays unsigned.
    platform::TryReadFloat(digits, rounded);
    if (value < 0 && rounded != 0) digits.insert(0, 1, '-');
    return digits;
}

}  // namespace

std::string NearMarketKey(const TOrderItem& state) {
    if (!state.Contract) return {};
    const TContractItem& contract = *state.Contract;
    const int32_t ticks = contract.TicksPerPoint();
    // The best bid for a buy, the best offer for any other side, read from the slots
    // themselves: the contract's change mark stays for the price events.
    const double market = FractionalToDecimal(ticks, contract.GetPrice(state.BuySell == TPurchase::Buy ? 0 : 1).Price);
    const double price = FractionalToDecimal(ticks, state.Price);
    // The distance is a percentage of the market price: a buy at 190 against a best bid of 200 is
    // 5 away, so a tick size of 0.5 gives the key 0000095.0. A market of zero cannot be divided
    // by; the distance is then 0 and the key reads as if the order stood at the market.
    const double distance = market == 0 ? 0 : std::fabs(market - price) * 100 / market;
    return KeyText(100 - distance, KeyDecimals(contract.TickSize()));
}

int32_t CancelOrderWorker(TClassAPI& api, TOrderItem& state, std::string_view userName) {
    switch (state.Status) {
        case osWorking:
        case osPart:
        case osORPIPart:
        case osHeldOrder:
            break;
        case osRejected:
            // A rejected order of this exchange goes on through the same checks and request as a
            // working one; on any other exchange the answer is 0 and nothing is done.
            if (ExchangeOf(state) == "IFX") break;
            return 0;
        case osQueued:
        case osSent:
        case osCancelPending:
        case osAmendPending:
            // Deferred before the account, permission and link checks below, so the 0 returned
            // here does not mean that those have passed.
            DeferRequest(api, state, TAmendAction::Cancel, nullptr, userName);
            return 0;
        default:
            return 0;
    }
    if (!state.TraderAccount || !state.TraderAccount->Tradable) return RV_ERR_VIEW_ONLY_ACCOUNT;
    if (!state.Contract || !state.Contract->CanSubscribe()) return RV_ERR_NO_PERMISSION;
    const std::string id = state.ID.Get();
    if (state.CancelSent) {
        if (Switch(GenerateOrderLog)) LogLine("Order ID " + id + " is in state osCancelSent");
        return 0;
    }
    const bool held = state.Status == osHeldOrder;
    if (!held && !HostConnected(api)) return RV_ERR_HOST_LINK_DOWN;
    // Set before the two paths part, so a second cancel of this same state stops at the check
    // above and answers 0.
    state.CancelSent = true;
    if (held) {
        // No host request is made for a held order, so its cancelled state is built here from a
        // copy. The hold is given back and the event raised only when the queue accepts that
        // state.
        const std::shared_ptr<TOrderItem> cancelled = state.Copy();
        cancelled->Status = osCancHeldOrder;
        if (api.OrderQ->Add(cancelled)) {
            api.OrderQ->GiveBackHeldOrder(id);
            AddOrderCallback(id, id, osCancHeldOrder);
        }
        return 0;
    }
    // The cancelling user's name goes onto the state before the request is queued from it.
    state.SetText(TOrderText::UserName, userName);
    if (api.QuellorMode) {
        QueueFieldListRequest(kFieldListCancel, state);
    } else {
        QueueClassicRequest(kClassicCancel, state);
    }
    return 0;
}

int32_t CancelOrder(TClassAPI& api, std::string_view orderID, std::string_view userName) {
    // The host link is the worker's to check: a held order is cancelled without it.
    if (Switch(TraceAppCalls)) LogLine("rvCancelOrder " + std::string(orderID));
    TOrderQ& queue = *api.OrderQ;
    int32_t result = 0;
    {
        // The inner block ends the lock before the requests are sent. The two early returns have
        // queued nothing, so they can skip the send.
        TListLock lock(queue);
        if (queue.Count() == 0) return RV_ERR_NO_DATA;
        const std::shared_ptr<TOrderItem> state = queue.FindOrder(orderID);
        if (!state) return RV_ERR_INVALID_ORDER_ID;
        result = CancelOrderWorker(api, *state, userName);
    }
    SendQueuedRequests(queue);
    return result;
}

int32_t CancelOrdersWorker(TClassAPI& api, std::string_view traderAccount, std::string_view exchangeName,
                           std::string_view contractName, std::string_view contractDate, int side,
                           std::string_view userName) {
    // Unlike CancelOrder, a bulk cancel needs the host link even when only held orders would be
    // found.
    if (!HostConnected(api)) return RV_ERR_HOST_LINK_DOWN;
    const auto trimmed = [](std::string_view text) { return std::string(platform::Trim(text)); };
    if (Switch(TraceAppCalls)) {
        LogLine("CancelOrders " + trimmed(traderAccount) + ", " + trimmed(exchangeName) + " \\ " +
                trimmed(contractName) + " \\ " + trimmed(contractDate));
    }
    if (api.OrderQ->Count() == 0) return RV_ERR_NO_DATA;
    const std::shared_ptr<TContractItem> contract = api.ContractQ->FindContract(exchangeName, contractName, contractDate);
    const std::shared_ptr<TTraderAccountItem> account = api.TraderAccountQ->FindAccount(trimmed(traderAccount));
    // An unknown contract or account gives 0, the same answer as when no order matches.
    if (!contract || !account) return 0;
    CancelEach(api, Collect(api, *account, contract.get(), side, userName), userName, "CancelOrders is cancelling ",
               false);
    return 0;
}

int32_t CancelAll(TClassAPI& api, std::string_view traderAccount, std::string_view userName,
                  std::string_view exportName) {
    if (!HostConnected(api)) return RV_ERR_HOST_LINK_DOWN;
    if (Switch(TraceAppCalls)) LogLine("rvCancelAll " + std::string(traderAccount));
    if (api.OrderQ->Count() == 0) return RV_ERR_NO_DATA;
    const std::shared_ptr<TTraderAccountItem> account =
        api.TraderAccountQ->FindAccount(platform::Trim(traderAccount));
    if (!account) return 0;
    CancelEach(api, Collect(api, *account, nullptr, 3, userName), userName,
               std::string(exportName) + " is cancelling ", true);
    return 0;
}

}  // namespace ruvo
