/*
 * Works out the margin a trader account needs, for one contract or summed over the contracts it
 * has positions in, with or without a proposed trade. CalcMarginReq walks the contracts and hands
 * each to acalcmargin, which picks FutureCalcs (worst net position times a rating) or
 * OptionRiskCalcs (the larger of a buy side and a sell side). CalcStrategyMargin and TradeCalcs
 * are separate calculations on the same ratings. Those come from ContractRatingOf, which caches
 * them in the account, so a cached rating outlives the call. Positive lots are a buy and negative
 * lots a sale throughout.
 */
#include "model/risk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// Both conditions are needed: without the function switched on, an option is margined by the same
// arithmetic as a future.
bool OptionRated(const TClassAPI& api, const TContractItem& contract) {
    return api.Functions.Has(TFunction::OptionRiskMargin) && contract.IsOption();
}

// A price of the contract's notation in decimal (the identity for decimal contracts).
double Decimal(const TContractItem& contract, double price) {
    return FractionalToDecimal(contract.TicksPerPoint(), price);
}

// The value of bought lots, lots as the sums here keep them.
double BuyValue(const TClassAPI& api, const TContractItem& contract, int64_t lots, double decimalPrice) {
    return GetContractValue(api, contract, ClampLots(lots), TPurchase::Buy, decimalPrice);
}

// The contract's rating for the account: from the account's cache, else worked out
// with no lock held and cached (the first of two threads doing so at once stays).
// The cache goes by the contract's own texts, which a look-up reads without copying.
double ContractRatingOf(const TClassAPI& api, TTraderAccountItem& account, const TContractItem& contract) {
    const std::string& date = contract.ContractDate();
    double cached = 0;
    if (account.FindContractMargin(contract, cached)) return cached;
    const std::string exchange = contract.ExchangeName();
    const std::string commodity = contract.CommodityName();
    const std::string rating = account.MarginRating.Get();
    const bool optionRated = OptionRated(api, contract);
    // These starting values are neutral: with no rating queue the margin comes to 0, and that 0 is
    // cached like any other result.
    int32_t a = 0, pa = 0, g = 0, pg = 100;
    bool ownFound = false, classFound = false;
    if (api.MarginRatingQ) {
        ownFound = api.MarginRatingQ->FindAccountRating(account.TraderAccount, rating, a, pa, date, commodity,
                                                        exchange, optionRated);
        classFound = api.MarginRatingQ->FindClassRating(rating, exchange, g, pg, date, commodity, optionRated);
    }
    // Resetting after a miss keeps whatever the look-up left in its outputs away from the formula.
    // For a missing class rating pg returns to 100, so that the account's own amount counts in
    // full.
    if (!ownFound) a = pa = 0;
    if (!classFound) {
        g = 0;
        pg = 100;
    }
    // The class amount stands alone unless both ratings were found and the contract has at least
    // one non-empty text. With a = 100, pa = 50, g = 1000 and pg = 100, both found, classMargin is
    // 600 and the result 700. With the account's rating alone the result is 100, with the class
    // rating alone 1000.
    double classMargin = g;
    if (ownFound && classFound && !(exchange.empty() && commodity.empty() && date.empty())) {
        classMargin = g * (pa / 100.0) + a;
    }
    TContractRating result;
    result.Exchange = contract.ExchangeStr();
    result.Commodity = contract.CommodityStr();
    result.ContractDate = date;
    result.Margin = a * (pg / 100.0) + classMargin;
    // Read out before the move below, after which result must not be relied on.
    const double margin = result.Margin;
    account.AddContractRating(std::move(result), &contract);
    return margin;
}

// The account's lots bought and sold in the contract; 0 without a record.
void LotsOf(const TContractItem& contract, std::string_view account, int64_t& bought, int64_t& sold) {
    bought = 0;
    sold = 0;
    const TAccountPositionView view = contract.GetAccountPosition(account);
    if (!view) return;
    bought = view->Bought;
    sold = view->Sold;
}

// What the option method reads of the account's position in the contract, copied
// under the position lock into buffers of the thread's own.
struct PositionFacts {
    bool present = false;
    bool hasSOD = false;
    int64_t bought = 0;
    int64_t sold = 0;
    int32_t sodLong = 0;
    int32_t sodShort = 0;
    std::vector<TPosFill>* entries = nullptr;
};

void ReadPosition(const TContractItem& contract, std::string_view account, PositionFacts& facts) {
    // One buffer per thread saves an allocation per call. The pointer in facts is good until this
    // thread calls ReadPosition again. FilledCalcs reduces the lots in this copy, so the account's
    // own entries stay untouched.
    thread_local std::vector<TPosFill> entries;
    entries.clear();
    facts.entries = &entries;
    TAccountPositionView view = contract.GetAccountPosition(account);
    if (!view) return;
    facts.present = true;
    facts.bought = view->Bought;
    facts.sold = view->Sold;
    const TSODPosition& sod = view->NetList.SODPosition;
    // An empty account text in the start-of-day record means there is none.
    facts.hasSOD = !sod.Account.empty();
    facts.sodLong = sod.LongLots;
    facts.sodShort = sod.ShortLots;
    const auto open = view->NetList.Entries();
    entries.assign(open.begin(), open.end());
}

// The trade's lots less what its order has filled already.
int32_t UnfilledTradeLots(const TClassAPI& api, std::string_view orderID, int32_t lots) {
    // A blank id, a missing order queue or an unknown order leaves the lots whole.
    if (platform::Trim(orderID).empty() || !api.OrderQ) return lots;
    const std::shared_ptr<TOrderItem> order = api.OrderQ->FindOrder(orderID);
    if (!order) return lots;
    const int64_t filled = order->Filled;
    // Fills shrink the trade towards 0 and cannot turn its side: 10 lots with 4 filled give 6, -10
    // with 4 filled give -6, and 10 with 12 filled give 0.
    if (lots > 0) return ClampLots(std::max<int64_t>(lots - filled, 0));
    return ClampLots(std::min<int64_t>(lots + filled, 0));
}

// A part of the option method catches its own failure: what it summed so far stays.
template <typename Part>
void RunPart(const char* failure, Part&& part) {
    // The parts that follow still run, on whatever figures the failed one left. Exceptions not
    // derived from std::exception pass through.
    try {
        part();
    } catch (const std::exception&) {
        LogLine(failure);
    }
}

// Carries results from part to part, so the parts must run in order: SODCalcs sets shortLeft,
// which FilledCalcs uses up; WorkingCalcs sets netLong and netShort and lowers them by what
// working orders take, and OptionTrade reads the rest.
struct OptionFigures {
    double sodMargin = 0;
    int64_t shortLeft = 0;
    double filledSell = 0;
    double filledBuy = 0;
    double coverPremium = 0;
    double workingSell = 0;
    double workingBuy = 0;
    int64_t netLong = 0;
    int64_t netShort = 0;
    double tradeBuy = 0;
    double tradeSell = 0;
};

// Start-of-day short lots not bought back since are rated on the sell side.
void SODCalcs(const PositionFacts& position, double rating, OptionFigures& f) {
    if (!position.present || !position.hasSOD) return;
    f.shortLeft = position.sodShort;
    // With 10 lots short at the start of day and 4 bought since, 6 remain, which at a rating of
    // 500 gives 3000. Buying 12 leaves 0, not -2.
    if (f.shortLeft >= 1) {
        f.shortLeft = std::max<int64_t>(position.sodShort - position.bought, 0);
        f.sodMargin = static_cast<double>(f.shortLeft) * rating;
    }
}

// The open lots, less the start-of-day lots still held: sells rated, buys valued.
void FilledCalcs(const TClassAPI& api, const TContractItem& contract, const PositionFacts& position,
                 const std::vector<TMarginOrderItem>* marginOrders, int32_t kind, double rating, OptionFigures& f) {
    if (!position.present) return;
    int64_t longAvail = position.hasSOD ? std::max<int64_t>(position.sodLong - position.sold, 0) : 0;
    int64_t shortAvail = position.hasSOD ? std::max<int64_t>(position.sodShort - position.bought, 0) : 0;
    // Start-of-day lots still held are taken off the open entries in list order. With 5 long at
    // the start and 2 sold, 3 are available; buy entries of 2 and 4 lots then become 0 and 3.
    for (TPosFill& entry : *position.entries) {
        int64_t& avail = entry.BuySell == TPurchase::Buy ? longAvail : shortAvail;
        const int64_t take = std::min<int64_t>(entry.Lots, avail);
        entry.Lots = ClampLots(entry.Lots - take);
        avail -= take;
    }
    // The kind selects the sides: 2 and 3 leave out the filled sells, 1 leaves out the filled
    // buys.
    if (kind != 2 && kind != 3) {
        for (const TPosFill& entry : *position.entries) {
            if (entry.BuySell != TPurchase::Buy) f.filledSell += static_cast<double>(entry.Lots) * rating;
        }
    }
    if (kind != 1) {
        for (const TPosFill& entry : *position.entries) {
            if (entry.BuySell != TPurchase::Buy) continue;
            // Bought lots first close the short lots left by SODCalcs and carry no value for that.
            // With shortLeft at 3, an entry of 5 lots is valued for 2. The margin already in
            // sodMargin is not changed.
            const int64_t take = std::min<int64_t>(entry.Lots, f.shortLeft);
            const int64_t work = entry.Lots - take;
            f.shortLeft -= take;
            f.filledBuy += BuyValue(api, contract, work, Decimal(contract, entry.Price));
        }
    }
    // Collected apart from both sides, for sell orders with fills when the day began with long
    // lots. OptionRiskCalcs deducts it from the result if its flag is set.
    if (position.hasSOD && position.sodLong > 0 && marginOrders != nullptr) {
        for (const TMarginOrderItem& entry : *marginOrders) {
            if (entry.BuySell != TPurchase::Sell || entry.Filled <= 0) continue;
            f.coverPremium += BuyValue(api, contract, entry.CoverLots, Decimal(contract, entry.CoverPrice));
        }
    }
}

// The working orders' unfilled lots, less what the net position covers.
void WorkingCalcs(const TClassAPI& api, const TContractItem& contract, const PositionFacts& position,
                  const std::vector<TMarginOrderItem>* marginOrders, std::string_view orderID, double rating,
                  OptionFigures& f) {
    // Set ahead of the early return, because OptionTrade needs the net position even when there
    // are no margin orders. With 8 bought and 3 sold, netLong is 5 and netShort 0.
    f.netLong = std::max<int64_t>(position.bought - position.sold, 0);
    f.netShort = std::max<int64_t>(position.sold - position.bought, 0);
    if (marginOrders == nullptr) return;
    // A blank id excludes no order.
    const std::string_view excluded = platform::Trim(orderID);
    const auto counts = [&](const TMarginOrderItem& entry) {
        return CountsForMargin(entry.Status) && (excluded.empty() || platform::Trim(entry.OrderID) != excluded);
    };
    // Uses up the net position against an order's open lots and changes both: 7 open against 5 net
    // leave 2 and 0, 3 open against 5 net leave 0 and 2.
    const auto cover = [](int64_t& remaining, int64_t& net) {
        if (remaining >= net) {
            remaining -= net;
            net = 0;
        } else {
            net -= remaining;
            remaining = 0;
        }
    };
    // Anything that is not a buy counts as a sell here. With 5 net long, sells of 3 and 6 open
    // lots leave 0 and 4 uncovered, so 4 lots are rated.
    int64_t sells = 0;
    for (const TMarginOrderItem& entry : *marginOrders) {
        if (entry.BuySell == TPurchase::Buy || !counts(entry)) continue;
        int64_t remaining = int64_t{entry.Lots} - entry.Filled;
        cover(remaining, f.netLong);
        sells += remaining;
    }
    f.workingSell = rating * static_cast<double>(std::max<int64_t>(0, sells - f.netLong));
    for (const TMarginOrderItem& entry : *marginOrders) {
        if (entry.BuySell != TPurchase::Buy || !counts(entry)) continue;
        int64_t remaining = int64_t{entry.Lots} - entry.Filled;
        cover(remaining, f.netShort);
        if (remaining > 0) f.workingBuy += BuyValue(api, contract, remaining, Decimal(contract, entry.Price));
    }
}

void OptionTrade(const TClassAPI& api, const TContractItem& contract, int32_t lots, double price, std::string_view orderID,
                 double rating, OptionFigures& f) {
    // Only the part of the trade beyond the net position still free is charged. Buying 10 against
    // 4 net short values 6 lots; selling 10 against 4 net long rates 6.
    lots = UnfilledTradeLots(api, orderID, lots);
    if (lots > 0) {
        const int64_t bought = std::max<int64_t>(lots - std::max<int64_t>(f.netShort - f.netLong, 0), 0);
        f.tradeBuy = BuyValue(api, contract, bought, Decimal(contract, price));
    } else if (lots < 0) {
        // Widened before the sign change, since negating the lowest int32 would overflow.
        const int64_t sold = std::max<int64_t>(-int64_t{lots} - std::max<int64_t>(f.netLong - f.netShort, 0), 0);
        f.tradeSell = static_cast<double>(sold) * rating;
    }
}

double OptionRiskCalcs(const TClassAPI& api, const TContractItem& contract, TTraderAccountItem& account, int32_t lots,
                       double price, std::string_view orderID, int32_t kind, bool flag) {
    const std::string& name = account.TraderAccount;
    const double rating = ContractRatingOf(api, account, contract);
    PositionFacts position;
    ReadPosition(contract, name, position);
    thread_local std::vector<TMarginOrderItem> entries;
    // Null tells the parts that the account has no margin orders for this contract.
    const std::vector<TMarginOrderItem>* marginOrders = account.CopyMarginOrders(contract, entries) ? &entries : nullptr;

    OptionFigures f;
    RunPart("ORM method failed in SOD calcs", [&] { SODCalcs(position, rating, f); });
    RunPart("ORM method failed in Filled calcs",
            [&] { FilledCalcs(api, contract, position, marginOrders, kind, rating, f); });
    RunPart("ORM method failed in Working calcs",
            [&] { WorkingCalcs(api, contract, position, marginOrders, orderID, rating, f); });
    RunPart("ORM method failed in trade calcs", [&] { OptionTrade(api, contract, lots, price, orderID, rating, f); });
    // Drops what the copied entries hold now instead of at this thread's next call, while the
    // buffer keeps its capacity. It must come after the last part, as marginOrders points here.
    entries.clear();

    const double buySide = f.tradeBuy + f.workingBuy + f.filledBuy;
    const double sellSide =
        kind == 2 || kind == 3 ? 0 : f.tradeSell + f.workingSell + f.filledSell + f.sodMargin;
    // The sides are compared, not added. A buy side of 1200 and a sell side of 3000 give 3000;
    // with the flag set and a cover premium of 400, the result is 2600.
    const double result = std::max(buySide, sellSide);
    return flag ? result - f.coverPremium : result;
}

}  // namespace

// Queued orders fall under the default and do not count; CalcStrategyMargin admits them by a test
// of its own.
bool CountsForMargin(TOrderStatus status) {
    switch (status) {
        case osSent: case osWorking: case osBalCancelled: case osPart: case osFilled: case osCancelPending:
        case osAmendPending: case osORPIFilled: case osORPIPart:
            return true;
        default:
            return false;
    }
}

double GetContractValue(const TClassAPI& api, const TContractItem& contract, int32_t lots, TPurchase side,
                        double price) {
    // A sale has no value here, and neither has a contract without a commodity.
    if (side == TPurchase::Sell) return 0;
    const std::shared_ptr<TCommodity> commodity = contract.Commodity();
    if (!commodity) return 0;
    const double value = commodity->OnePoint.load() * lots * price;
    // A rate of 0 stands for no rate, and the value then stays unconverted. One point worth 10, 5
    // lots and a price of 2.5 make 125, which a rate of 1.25 turns into 100.
    const double rate = api.ExchangeRateQ ? api.ExchangeRateQ->GetRate(commodity->Currency.Get()) : 0.0;
    return rate != 0 ? value / rate : value;
}

// An unknown account is rated 0 instead of raising an error.
double GetContractRating(const TClassAPI& api, std::string_view accountName, const TContractItem& contract) {
    const std::shared_ptr<TTraderAccountItem> account =
        api.TraderAccountQ ? api.TraderAccountQ->FindAccount(accountName) : nullptr;
    return account ? ContractRatingOf(api, *account, contract) : 0;
}

double CalcStrategyMargin(const TClassAPI& api, const TContractItem* contract, TTraderAccountItem& account, int32_t lots,
                          std::string_view excludedID, double price, bool flag) {
    // Without a contract the method calls itself for the account's contracts at price 0. This
    // branch returns before the thread's entries buffer below is used, so the nested calls do not
    // disturb one another.
    if (contract == nullptr) {
        double sum = 0;
        for (const std::shared_ptr<TContractItem>& each : account.ContractPositions()) {
            sum += CalcStrategyMargin(api, each.get(), account, lots, excludedID, 0, flag);
        }
        return sum;
    }
    const std::string& name = account.TraderAccount;
    const double m = ContractRatingOf(api, account, *contract);
    int64_t bought = 0, sold = 0;
    LotsOf(*contract, name, bought, sold);
    const std::string_view excluded = platform::Trim(excludedID);

    if (OptionRated(api, *contract)) {
        thread_local std::vector<TMarginOrderItem> entries;
        account.CopyMarginOrders(*contract, entries);
        double premium = 0, shortMargin = 0;
        for (const TMarginOrderItem& entry : entries) {
            // Compared by address, so an entry tied to another contract or account object is
            // passed over, as is one whose account no longer exists.
            if (entry.Contract.get() != contract || entry.TraderAccount.lock().get() != &account) continue;
            if (!excluded.empty() && platform::Trim(entry.OrderID) == excluded) continue;
            // Unlike the option method behind acalcmargin, this also takes in orders that are
            // still queued.
            if (entry.Status != osQueued && !CountsForMargin(entry.Status)) continue;
            if (entry.BuySell == TPurchase::Buy) {
                premium += BuyValue(api, *contract, entry.Lots, Decimal(*contract, entry.Price));
            } else {
                shortMargin += entry.Lots * m;
            }
        }
        entries.clear();
        const double shortLots = lots < 0 ? -static_cast<double>(lots) : 0;
        const double buySide = lots * price + premium;
        const double sellSide = shortLots * m + shortMargin;
        return buySide > sellSide ? buySide : sellSide;
    }

    int64_t buys = 0, sells = 0;
    if (api.OrderQ) api.OrderQ->WorkingLots(account, *contract, excluded, true, buys, sells);
    if (lots > 0) buys += lots;
    if (lots < 0) sells -= int64_t{lots};
    const int64_t net = bought - sold;
    // The worst outcome is the larger distance from zero if just the buys or just the sells fill.
    // Net 6 with 5 buys and 20 sells gives 11 and 14, so 14 lots are rated.
    return m * static_cast<double>(std::max(std::llabs(net + buys), std::llabs(net - sells)));
}

double FutureCalcs(const TClassAPI& api, const TContractItem& contract, TTraderAccountItem& account,
                   std::string_view orderID, int32_t lots) {
    const std::string& name = account.TraderAccount;
    double rating = 0;
    int64_t workingLong = 0, workingShort = 0;
    // A failure is logged and the calculation goes on with what was reached: if the rating failed
    // the result is 0, if a later step failed the position itself is still rated.
    try {
        rating = ContractRatingOf(api, account, contract);
        // The id goes where CalcStrategyMargin passes its excluded order; the trade's unfilled
        // lots are added separately below.
        if (api.OrderQ) api.OrderQ->WorkingLots(account, contract, orderID, false, workingLong, workingShort);
        lots = UnfilledTradeLots(api, orderID, lots);
        if (lots > 0) workingLong += lots;
        if (lots < 0) workingShort -= int64_t{lots};
    } catch (const std::exception&) {
        LogLine("ORM method failed in Future calcs");
    }
    int64_t bought = 0, sold = 0;
    LotsOf(contract, name, bought, sold);
    const int64_t net = bought - sold;
    // An end position on the other side of zero counts as 0. Net 6 with 2 lots working on the sell
    // side gives 6 long and 0 short.
    const int64_t worstLong = std::max<int64_t>(workingLong + net, 0);
    const int64_t worstShort = -std::min<int64_t>(net - workingShort, 0);
    return rating * static_cast<double>(std::max(worstLong, worstShort));
}

double TradeCalcs(const TClassAPI& api, const TContractItem& contract, double price, int32_t lots,
                  std::string_view account) {
    // Judges the trade on its own, without the account's position or working orders: a bought
    // option costs its value, a sold one its lots times the rating, and a future is rated alike on
    // both sides.
    const double rating = GetContractRating(api, account, contract);
    if (OptionRated(api, contract)) {
        if (lots >= 0) return GetContractValue(api, contract, lots, TPurchase::Buy, Decimal(contract, price));
        return -static_cast<double>(lots) * rating;
    }
    return std::fabs(static_cast<double>(lots)) * rating;
}

// A failure is logged and gives 0 for this contract, so CalcMarginReq can go on summing the
// others. For kinds 2 and 3 a contract that is not option-rated contributes 0.
double acalcmargin(const TClassAPI& api, const TContractItem& contract, TTraderAccountItem& account, int32_t lots,
                   double price, std::string_view orderID, int32_t kind, bool flag) {
    try {
        if (!OptionRated(api, contract)) {
            if (kind == 2 || kind == 3) return 0;
            return FutureCalcs(api, contract, account, orderID, lots);
        }
        return OptionRiskCalcs(api, contract, account, lots, price, orderID, kind, flag);
    } catch (const std::exception&) {
        LogLine("ORM method failed in acalcmargin method");
        return 0;
    }
}

double CalcMarginReq(const TClassAPI& api, const TContractItem* contract, TTraderAccountItem& account,
                     std::string_view orderID, int32_t kind, int32_t lots, double price, bool flag) {
    // A contract without lots asks for that contract alone as it stands, with no order left out.
    if (contract != nullptr && lots == 0) return acalcmargin(api, *contract, account, 0, 0, {}, kind, flag);
    double sum = 0;
    try {
        thread_local std::vector<std::shared_ptr<TContractItem>> contracts;
        // The shared pointers keep the contracts alive through the loop; the clear after it
        // releases them but not the buffer's memory.
        account.ContractPositions(contracts);
        bool matched = false;
        for (const std::shared_ptr<TContractItem>& each : contracts) {
            // The trade is added to its own contract; the others are taken at 0 lots but with the
            // same order id. With a null contract, the lots and price are not used.
            if (each.get() == contract) {
                matched = true;
                sum += acalcmargin(api, *each, account, lots, price, orderID, kind, flag);
            } else {
                sum += acalcmargin(api, *each, account, 0, 0, orderID, kind, flag);
            }
        }
        contracts.clear();
        // A trade in a contract the account has no position in would be missed by the loop. With
        // no order id passed, its lots count whole, without a deduction for fills.
        if (contract != nullptr && !matched) sum += acalcmargin(api, *contract, account, lots, price, {}, kind, flag);
    } catch (const std::exception&) {
        LogLine("Error in CalcMarginReq ");
    }
    // After a failure this is the sum reached so far.
    return sum;
}

}  // namespace ruvo
