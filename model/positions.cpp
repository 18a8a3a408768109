/*
 * Keeps one netted position record per account for each contract and works out profit and loss,
 * lots and margin from them. A fill is resolved into facts before the list's lock is taken and
 * applied to the record under it; a rebuild resets the record and replays the fill queue's fills
 * instead. LastApplied and ReplayedUpTo hold queue sequence numbers by which these two paths
 * neither lose a fill nor count it twice. A new record is entered in the position directory, which
 * the account-wide figures walk, and changes are noted on the account to outdate its cached
 * totals.
 */
#include "model/positions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

std::string Number(double value) { return platform::FormatGeneral(value); }
std::string Number(int64_t value) { return platform::FormatInt(value); }

bool OptionRiskMargin() {
    TClassAPI* api = API();
    return api != nullptr && api->Functions.Has(TFunction::OptionRiskMargin);
}

double OnePointOf(const TContractItem& contract) {
    const std::shared_ptr<TCommodity> commodity = contract.Commodity();
    return commodity ? commodity->OnePoint.load() : 0;
}

std::string CurrencyOf(const TContractItem& contract) {
    const std::shared_ptr<TCommodity> commodity = contract.Commodity();
    return commodity ? commodity->Currency.Get() : std::string();
}

// 0 stands for no rate. The profit totals then leave an amount unconverted, whereas
// GetPositionMargin counts it as nothing.
double RateOf(const TClassAPI& api, std::string_view currency) {
    return api.ExchangeRateQ ? api.ExchangeRateQ->GetRate(currency) : 0;
}

// The rate of a currency, looked up once for a run of contracts in one currency.
class RateCache {
public:
    explicit RateCache(const TClassAPI& api) : api_(api) {}
    // Use one overload per instance: this one leaves commodity_ alone, so a later call with the
    // last commodity would return the rate of whatever currency came in between.
    double Of(const std::string& currency) {
        if (!looked_ || currency != currency_) {
            currency_ = currency;
            rate_ = RateOf(api_, currency);
            looked_ = true;
        }
        return rate_;
    }
    // The rate of the commodity's currency; the currency is read only for a
    // commodity other than the last, and copied only when it differs from the last.
    double Of(const std::shared_ptr<TCommodity>& commodity) {
        if (looked_ && commodity == commodity_) return rate_;
        commodity_ = commodity;  // held, so that no other takes its address meanwhile
        if (commodity == nullptr) return Of(std::string());
        if (looked_ && commodity->Currency.Equals(currency_)) return rate_;
        return Of(commodity->Currency.Get());
    }
    const std::string& Currency() const { return currency_; }

private:
    const TClassAPI& api_;
    std::string currency_;
    std::shared_ptr<TCommodity> commodity_;
    double rate_ = 0;
    bool looked_ = false;
};

}  // namespace

int32_t ClampLots(int64_t lots) {
    // Sums run in 64 bits and saturate on the way out instead of wrapping: 3,000,000,000 becomes
    // 2,147,483,647.
    return static_cast<int32_t>(std::clamp<int64_t>(lots, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// ---- The netted list ---------------------------------------------------------------

int64_t TNettedFillList::SumLots() const {
    // Lots carry no sign. The list holds fills of one side at a time, so the sum is the size of
    // the open position and the side is kept beside it.
    int64_t sum = 0;
    for (const TPosFill& entry : Entries()) sum += entry.Lots;
    return sum;
}

void TNettedFillList::PopOldest() {
    // Needs a list that is not empty. The head moves on instead of the front being erased at each
    // step; the used part is cut off once it has at least 8 entries and is at least half of the
    // vector. With 20 entries that happens at the tenth pop.
    if (++head_ == entries_.size()) {
        ClearFills();
    } else if (head_ >= 8 && std::size_t{head_} * 2 >= entries_.size()) {
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

double TNettedFillList::AveragePrice() const {
    // Weighted by lots. Each price is first turned into a decimal by its own entry's ticks per
    // point, since fractional notations cannot be added up. Two lots at 100 and one at 103 give
    // 303 / 3 = 101. A flat list gives 0 and avoids the division.
    const int64_t lots = SumLots();
    if (lots == 0) return 0;
    double total = 0;
    for (const TPosFill& entry : Entries()) {
        total += static_cast<double>(entry.Lots) * FractionalToDecimal(entry.TicksPerPoint, entry.Price);
    }
    return total / static_cast<double>(lots);
}

void TNettedFillList::AddFill(const TFillFacts& fill, TPurchase& side) {
    TPosFill entry;
    entry.Lots = fill.Lots;
    entry.Price = fill.Price;
    entry.TicksPerPoint = fill.TicksPerPoint;
    entry.BuySell = fill.BuySell;
    MaxTicksPerPoint = std::max(MaxTicksPerPoint, fill.TicksPerPoint);
    if (fill.BuySell == side || Empty()) {
        entries_.push_back(entry);
        side = fill.BuySell;
        return;
    }
    const int64_t open = SumLots();
    if (open > entry.Lots) {
        // Against the oldest first; each step removes an entry or ends.
        int64_t left = entry.Lots;
        // Lots of 3 and 5 against a fill of 4: the 3 is used up, 1 is left, and the 5 shrinks to
        // 4. When nothing is left, the next entry keeps its lots and ends the loop. As open
        // exceeds the fill, the list does not run empty here.
        while (!Empty()) {
            TPosFill& oldest = entries_[head_];
            if (oldest.Lots <= left) {
                left -= oldest.Lots;
                PopOldest();
            } else {
                oldest.Lots = ClampLots(oldest.Lots - left);
                break;
            }
        }
        return;
    }
    ClearFills();
    // The fill closes everything and its surplus opens the other side at its own price: 8 against
    // 5 open leaves 3. An exact match leaves the list empty and the side as it was.
    entry.Lots = ClampLots(entry.Lots - open);
    if (entry.Lots == 0) return;
    entries_.push_back(entry);
    side = fill.BuySell;
}

// ---- Resolving a fill ------------------------------------------------------------------

TFillFacts ResolveFill(const TFill& fill) {
    // Takes the order queue's lock, so AddFill and Rebuild call it before they take lock_; the
    // facts can then be applied without another queue look-up.
    TFillFacts facts;
    facts.BuySell = fill.BuySell;
    facts.Lots = fill.Lots;
    facts.Price = fill.Price;
    facts.IsSODFill = fill.IsSODFill;
    facts.Retained = fill.FillType == fltpRETAINED;
    facts.QueueSequence = fill.QueueSequence();
    facts.Account = fill.AccountName();
    facts.Contract = fill.Contract;
    if (facts.Retained || !fill.Contract) return facts;
    const TContractItem& contract = *fill.Contract;
    int32_t ticks = 0;
    bool ofOrder = false;
    TClassAPI* api = API();
    if (api != nullptr && api->OrderQ) {
        TListLock queueLock(*api->OrderQ);
        // The contract of the fill's order gives the ticks per point when the order is found;
        // ofOrder keeps a value of 0 from it apart from no order at all.
        if (const std::shared_ptr<TOrderItem> order = api->OrderQ->FindOrder(fill.OrderID); order && order->Contract) {
            ticks = order->Contract->TicksPerPoint();
            ofOrder = true;
        }
    }
    facts.TicksPerPoint = ofOrder ? ticks : contract.TicksPerPoint();
    if (api != nullptr && api->ContractQ) {
        // Looked up by name, since the contract the fill holds need not be the one in the queue.
        // The option method later applies only to a contract found here.
        const std::shared_ptr<TContractItem> found =
            api->ContractQ->FindContract(contract.ExchangeName(), contract.CommodityName(), contract.ContractDate());
        facts.ContractFound = found != nullptr;
        facts.Option = found && found->IsOption();
    }
    return facts;
}

void ApplyFill(const TFill& fill) {
    if (!fill.Contract || fill.FillType == fltpRETAINED) return;
    fill.Contract->MakePositions().AddFill(fill);
}

// ---- The position list ---------------------------------------------------------------

std::string_view TTraderPosition::RecordKey(std::string_view account) {
    // Cut first and trimmed after, so blanks that end up at the cut go too. The result points into
    // the caller's text.
    return platform::Trim(account.substr(0, kPositionAccountLength));
}

// The Locked functions expect the caller to hold lock_.
TAccountPosition* TTraderPosition::FindLocked(std::string_view account) const {
    const auto found = byName_.find(RecordKey(account));
    return found != byName_.end() ? *found : nullptr;
}

TAccountPosition& TTraderPosition::FindOrAddLocked(std::string_view account) {
    if (TAccountPosition* found = FindLocked(account)) return *found;
    // Each record is allocated on its own: byName_, open views and the position directory keep its
    // address, which must survive growth of records_.
    auto record = std::make_unique<TAccountPosition>();
    record->Account = std::string(account.substr(0, kPositionAccountLength));
    records_.push_back(std::move(record));
    byName_.insert(records_.back().get());
    return *records_.back();
}

TAccountPositionView TTraderPosition::ViewOf(TAccountPosition& record) const {
    TAccountPositionView view;
    // It is this list's lock that the view takes and holds as long as it lives, so the record must
    // belong to this list.
    view.lock_ = std::unique_lock(lock_);
    view.record_ = &record;
    return view;
}

TAccountPositionView TTraderPosition::GetAccountPosition(std::string_view account) const {
    TAccountPositionView view;
    view.lock_ = std::unique_lock(lock_);
    view.record_ = FindLocked(account);
    if (view.record_ == nullptr) view.lock_.unlock();
    return view;
}

int TTraderPosition::RecordCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(records_.size());
}

bool TTraderPosition::CopyRecord(std::string_view account, TAccountPosition& out) const {
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    if (record == nullptr) return false;
    out = *record;
    return true;
}

// Books the profit made up to this fill before adding its lots. In the general case the net lots
// held so far are valued at the move from the last fill price to this one. Buying 2 at 100 books
// 0; selling 1 at 103 then books 2 * 3 = 6 and leaves 1 lot measured from 103. At 105 that lot
// adds 2, and the 8 equals 3 on the sold lot plus 5 on the open one.
void TTraderPosition::ApplyLocked(TAccountPosition& record, const TFillFacts& fill) {
    // The totals before the fill; the cases below need them, so Bought and Sold are raised only at
    // the end.
    const int64_t bought = record.Bought;
    const int64_t sold = record.Sold;
    // Netting goes first because it may raise MaxTicksPerPoint, which the price differences below
    // use.
    record.NetList.AddFill(fill, record.Side);
    const int32_t tpp = record.NetList.MaxTicksPerPoint;
    const int64_t s = record.NetList.SODPosition.LongLots;
    const int64_t l = fill.BuySell == TPurchase::Buy ? int64_t{fill.Lots} : -int64_t{fill.Lots};
    const bool optionMethod = OptionRiskMargin() && fill.ContractFound && fill.Option;
    const auto move = [&](double from) { return FractionalPriceDifference(tpp, fill.Price, from); };
    // With 5 lots from the start of day and 2 sold, a sale of 3 stays covered (5 - 2 - 3 = 0) and
    // sets BookedPL to 0; a sale of 4 gives -1 and goes to the next case.
    if (optionMethod && !fill.IsSODFill && s > 0 && s - sold >= 0 && s - sold + l >= 0) {
        // Covered by start-of-day long lots.
        record.BookedPL = 0;
        if (fill.BuySell == TPurchase::Buy) {
            record.LastFillPrice = fill.Price;
            // Counts the lots bought beyond the start-of-day ones, measured from the last cover
            // price; the sum waits in CarriedPL until a fill takes the general case, which adds it
            // once and clears it.
            record.CarriedPL += static_cast<double>(bought - s) * move(record.CoverPrice);
        }
        record.CoverPrice = fill.Price;
    } else if (optionMethod && s - sold > 0 && s - sold + l < 0) {
        // Leaving the cover.
        record.BookedPL += static_cast<double>(bought - s) * move(record.LastFillPrice);
        record.LastFillPrice = fill.Price;
    } else {
        record.BookedPL += static_cast<double>(bought - sold) * move(record.LastFillPrice) + record.CarriedPL;
        record.CarriedPL = 0;
        record.LastFillPrice = fill.Price;
    }
    if (fill.BuySell == TPurchase::Buy) {
        record.Bought += fill.Lots;
    } else {
        record.Sold += fill.Lots;
    }
    if (Switch(Debugging)) {
        LogLine("AddFill - CurrentPL " + Number(record.BookedPL) + "\r\n          LastPrice " +
                Number(record.LastFillPrice) + "\r\n          LongPosn  " + Number(record.Bought) +
                "\r\n          ShortPosn " + Number(record.Sold));
    }
}

void TTraderPosition::ResetLocked(TAccountPosition& record) {
    // Trimming does not change the name's RecordKey. LastApplied and ReplayedUpTo must outlive the
    // reset, because they mark places in the fill queue and not the position.
    record.Account = std::string(platform::Trim(record.Account));
    record.NetList.ClearFills();
    record.Side = TPurchase::Buy;
    record.Bought = 0;
    record.Sold = 0;
    record.LastFillPrice = 0;
    record.CoverPrice = 0;
    record.BookedPL = 0;
    record.CarriedPL = 0;
}

namespace {

// The account of the fill learns that its positions moved and, for a fill, that it
// trades the contract.
void MarkAccount(std::string_view account, const std::shared_ptr<TContractItem>& traded = nullptr) {
    TClassAPI* api = API();
    if (api == nullptr || !api->TraderAccountQ) return;
    if (const std::shared_ptr<TTraderAccountItem> item = api->TraderAccountQ->FindAccount(account)) {
        // Callers come here after the record has changed. If the change were noted first,
        // GetTotalPos could read the old record and store its totals as current.
        item->NotePositionChange();
        if (traded) item->AddContractPosition(traded);
    }
}

void Register(const std::string& account, const std::shared_ptr<TContractItem>& contract, TAccountPosition& record) {
    TClassAPI* api = API();
    if (api == nullptr || !api->PositionDirectory || !contract || !api->ContractQ) return;
    api->PositionDirectory->Add(TTraderPosition::RecordKey(account), contract, api->ContractQ->GetKey(*contract),
                                &record);
}

}  // namespace

void TTraderPosition::AddFill(const TFill& fill) {
    if (fill.FillType == fltpRETAINED) return;
    const TFillFacts facts = ResolveFill(fill);
    TAccountPosition* added = nullptr;
    {
        std::lock_guard guard(lock_);
        if (facts.ContractFound && records_.empty()) {
            if (TClassAPI* api = API(); api != nullptr && api->ContractQ && facts.Contract) {
                api->ContractQ->KeepList.Add(TContractQ::NameKeyOf(*facts.Contract), facts.Contract);
            }
        }
        const std::size_t before = records_.size();
        TAccountPosition& record = FindOrAddLocked(facts.Account);
        if (records_.size() != before) added = &record;
        // A rebuild since the fill was queued has replayed it already.
        if (facts.QueueSequence == 0 || facts.QueueSequence > record.ReplayedUpTo) {
            ApplyLocked(record, facts);
            record.LastApplied = std::max(record.LastApplied, facts.QueueSequence);
        }
    }
    // Done outside lock_, so the directory's lock is not taken inside it; the record's address
    // stays good because records are allocated singly.
    if (added != nullptr) Register(facts.Account, facts.Contract, *added);
    MarkAccount(facts.Account, facts.Contract);
}

void TTraderPosition::Rebuild(std::string_view account, const TFill* sodFill) {
    TClassAPI* api = API();
    if (api == nullptr || !api->FillQ) return;
    const std::string name(platform::Trim(account));
    std::vector<std::shared_ptr<TFill>> fills;
    std::vector<TFillFacts> facts;
    // A fill queued after the fills were read and applied before the lock was taken
    // would be lost to the reset: read them again. Each round ends unless another
    // fill of this account and contract came meanwhile.
    for (;;) {
        const uint64_t readAt = api->FillQ->FillsOf(&contract_, name, fills);
        facts.clear();
        if (sodFill == nullptr) {
            for (const auto& fill : fills) {
                if (fill->FillType != fltpRETAINED) facts.push_back(ResolveFill(*fill));
            }
        } else {
            // After a start-of-day fill, the first such fill in the queue is replayed ahead of the
            // others, and the remaining fills follow from last to first: S, a, b is applied as S,
            // b, a. Further start-of-day fills are left out, and sodFill itself only chooses this
            // path.
            const auto first = std::find_if(fills.begin(), fills.end(), [](const auto& fill) {
                return fill->IsSODFill && fill->FillType != fltpRETAINED;
            });
            if (first != fills.end()) facts.push_back(ResolveFill(**first));
            for (auto it = fills.rbegin(); it != fills.rend(); ++it) {
                if (!(*it)->IsSODFill && (*it)->FillType != fltpRETAINED) facts.push_back(ResolveFill(**it));
            }
        }
        TAccountPosition* added = nullptr;
        {
            std::lock_guard guard(lock_);
            TAccountPosition* record = FindLocked(name);
            if (record == nullptr) {
                // Only a full rebuild with something to replay makes a record; otherwise an
                // account without one is left as it is.
                if (sodFill != nullptr || facts.empty()) return;
                record = &FindOrAddLocked(name);
                added = record;
            }
            // With readAt 20 and LastApplied 21, resetting would drop fill 21. The guard is
            // released as the round ends, and the fills are read again.
            if (record->LastApplied > readAt) continue;
            ResetLocked(*record);
            if (sodFill != nullptr) record->NetList.SODPosition.LongLotsLeft = record->NetList.SODPosition.LongLots;
            for (const TFillFacts& fill : facts) ApplyLocked(*record, fill);
            // Tells AddFill which fills still on their way are already counted. Taking the larger
            // value keeps an older read from lowering the mark.
            record->ReplayedUpTo = std::max(record->ReplayedUpTo, readAt);
        }
        if (added != nullptr && !fills.empty()) Register(name, fills.front()->Contract, *added);
        MarkAccount(name);
        return;
    }
}

void TTraderPosition::RebuildAccount(std::string_view account) { Rebuild(account, nullptr); }

void TTraderPosition::RebuildAfterSOD(const TFill& sodFill) { Rebuild(sodFill.AccountName(), &sodFill); }

double TTraderPosition::GetAveragePrice(std::string_view account, bool) const {
    // A decimal price, unlike GetLastFillPrice, which returns the fill's own notation; 0 also when
    // the account is flat.
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    return record != nullptr ? record->NetList.AveragePrice() : 0;
}

int32_t TTraderPosition::GetSODLots(std::string_view account) const {
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    if (record == nullptr) return 0;
    const TSODPosition& sod = record->NetList.SODPosition;
    return ClampLots(int64_t{sod.LongLots} - sod.ShortLots);
}

double TTraderPosition::GetLastFillPrice(std::string_view account) const {
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    return record != nullptr ? record->LastFillPrice : 0;
}

int32_t TTraderPosition::GetOpenLots(std::string_view account) const {
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    // Unsigned; GetSide tells whether the lots are long or short.
    return record != nullptr ? ClampLots(record->NetList.SumLots()) : 0;
}

int32_t TTraderPosition::GetSold(std::string_view account) const {
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    return record != nullptr ? ClampLots(record->Sold) : 0;
}

TPurchase TTraderPosition::GetSide(std::string_view account) const {
    std::lock_guard guard(lock_);
    const TAccountPosition* record = FindLocked(account);
    return record != nullptr ? record->Side : TPurchase::Illegal;
}

// ---- The figures -------------------------------------------------------------------------

namespace {

// GetContractPos, with the contract's commodity for the caller; the record, when
// the caller has it from the position directory, is read without a look-up.
void ContractPos(const TContractItem& contract, std::string_view account, TAccountPosition* record, double& pl,
                 int32_t& bought, int32_t& sold, std::shared_ptr<TCommodity>& commodity) {
    pl = 0;
    bought = 0;
    sold = 0;
    const TTraderPosition* positions = contract.Positions();
    if (positions == nullptr) return;
    const TPriceEntry lastEntry = contract.GetPrice(5);
    // A blank price becomes 0, and with 0 no profit is worked out, though the lots are still
    // reported.
    const double last = lastEntry.Blank != 0 ? 0 : lastEntry.Price;
    commodity = contract.Commodity();
    const double onePoint = commodity ? commodity->OnePoint.load() : 0;
    const bool optionBuy = OptionRiskMargin() && contract.IsOption();
    TPurchase side = TPurchase::Illegal;
    int64_t boughtLots = 0, soldLots = 0;
    double booked = 0, lastFill = 0;
    int32_t ticks = 0;
    {
        // The figures are copied under one hold of the lock, so they belong to the same moment;
        // the arithmetic and the logging run after it is released.
        TAccountPositionView view =
            record != nullptr ? positions->ViewOf(*record) : positions->GetAccountPosition(account);
        if (!view) return;
        side = view->Side;
        boughtLots = view->Bought;
        soldLots = view->Sold;
        booked = view->BookedPL;
        lastFill = view->LastFillPrice;
        ticks = view->NetList.MaxTicksPerPoint;
    }
    if (last != 0) {
        // Under option risk margin a long option shows only what was booked; otherwise the net
        // lots are also valued from the last fill price to the current one. With 6 booked, 2
        // bought, 1 sold, a last fill at 103, a price of 105 and a point worth 50, that is (6 + 1
        // * 2) * 50 = 400.
        if (optionBuy && side == TPurchase::Buy) {
            pl = booked * onePoint;
        } else {
            pl = (booked + static_cast<double>(boughtLots - soldLots) *
                               FractionalPriceDifference(ticks, last, lastFill)) *
                 onePoint;
        }
    }
    bought = ClampLots(boughtLots);
    sold = ClampLots(soldLots);
    if (Switch(Debugging) && pl != 0) {
        LogLine("GetContractPos: " + contract.TraceName() + " - " + std::string(account) + "\r\n         TickPL " +
                Number(booked) + "\r\n  LastFillPrice " + Number(lastFill) +
                "\r\n          Buys  " + Number(int64_t{bought}) + "\r\n          Sells " + Number(int64_t{sold}) +
                "\r\n   CurrentPrice " + Number(last) + "\r\n     PointValue " + Number(onePoint) +
                "\r\n      CurrentPL " + Number(pl));
    }
}

}  // namespace

void GetContractPos(const TContractItem& contract, std::string_view account, bool, double& pl, int32_t& bought,
                    int32_t& sold) {
    std::shared_ptr<TCommodity> commodity;
    ContractPos(contract, account, nullptr, pl, bought, sold, commodity);
}

void GetOpenPositionPL(const TContractItem& contract, std::string_view account, bool flag, double& pl,
                       int32_t& longLots, int32_t& shortLots) {
    pl = 0;
    longLots = 0;
    shortLots = 0;
    const TTraderPosition* positions = contract.Positions();
    if (positions == nullptr) return;
    const bool optionMethod = OptionRiskMargin() && contract.IsOption();
    const TPriceEntry lastEntry = contract.GetPrice(5);
    const double lastPrice = lastEntry.Blank != 0 ? 0 : lastEntry.Price;
    const int32_t ticks = contract.TicksPerPoint();
    double average = 0, lastFill = 0;
    TPurchase side = TPurchase::Illegal;
    int64_t open = 0, sodLots = 0, soldLots = 0;
    {
        TAccountPositionView view = positions->GetAccountPosition(account);
        if (!view) return;
        average = view->NetList.AveragePrice();
        side = view->Side;
        open = view->NetList.SumLots();
        lastFill = view->LastFillPrice;
        sodLots = int64_t{view->NetList.SODPosition.LongLots} - view->NetList.SODPosition.ShortLots;
        soldLots = view->Sold;
    }
    int64_t n;
    if (side == TPurchase::Buy) {
        // Under option risk margin a long option reports no lots unless flag is set, and with n at
        // 0 no profit either.
        longLots = OptionRiskMargin() && contract.IsOption() && !flag ? 0 : ClampLots(open);
        n = longLots;
    } else {
        shortLots = ClampLots(open);
        // Negative, so that a falling price is a gain: 2 short lots at an average of 100 with a
        // price of 97 give -3 * -2 = 6 points.
        n = -int64_t{shortLots};
    }
    const double onePoint = OnePointOf(contract);
    const double lastDecimal = FractionalToDecimal(ticks, lastPrice);
    if (OptionRiskMargin() && flag) {
        // Here flag changes the valuation: the last fill price takes the place of the current one,
        // whether or not the contract is an option.
        pl = (FractionalToDecimal(ticks, lastFill) - average) * static_cast<double>(n) * onePoint;
    } else {
        pl = (lastDecimal - average) * static_cast<double>(n) * onePoint;
    }
    // While the lots sold stay within the net start-of-day lots, an option shows no open profit. A
    // missing current price has the same effect below, even where the last fill price was used.
    if (optionMethod && sodLots > 0 && soldLots <= sodLots) pl = 0;
    if (lastDecimal == 0) pl = 0;
}

void GetOptionOpenPositions(const TClassAPI& api, std::string_view account, bool flag, double& pl, int32_t& longLots,
                            int32_t& shortLots) {
    pl = 0;
    longLots = 0;
    shortLots = 0;
    const std::string name(platform::Trim(account));
    if (!api.TraderAccountQ || !api.PositionDirectory || !api.TraderAccountQ->FindAccount(name)) return;
    thread_local std::vector<TContractItem*> contracts;
    api.PositionDirectory->ContractsOf(TTraderPosition::RecordKey(name), contracts);
    int64_t longSum = 0, shortSum = 0;
    const bool optionMethod = api.Functions.Has(TFunction::OptionRiskMargin);
    RateCache rates(api);
    for (TContractItem* contract : contracts) {
        // The directory can still list contracts that have left the queue, so they are passed over
        // here.
        if (!contract->InQueue || !contract->IsOption()) continue;
        double p = 0;
        int32_t l = 0, s = 0;
        GetOpenPositionPL(*contract, name, flag, p, l, s);
        longSum += l;
        shortSum += s;
        // The lots of each option count, but profit is summed only for net long ones, with flag
        // set and option risk margin on.
        if (!(flag && optionMethod && l > s) || p == 0) continue;
        const double rate = rates.Of(CurrencyOf(*contract));
        pl += rate != 0 ? p / rate : p;
    }
    contracts.clear();
    longLots = ClampLots(longSum);
    shortLots = ClampLots(shortSum);
}

void GetTotalPos(const TClassAPI& api, std::string_view account, bool flag, double& pl, int32_t& bought, int32_t& sold) {
    pl = 0;
    bought = 0;
    sold = 0;
    const std::string name(platform::Trim(account));
    const std::shared_ptr<TTraderAccountItem> item = api.TraderAccountQ ? api.TraderAccountQ->FindAccount(name) : nullptr;
    if (!item) return;
    TPositionTotals totals;
    if (item->CachedTotals(flag, totals)) {
        pl = totals.PL;
        bought = totals.Bought;
        sold = totals.Sold;
        return;
    }
    // Read before the walk: whatever moves during it leaves the account dirty.
    const TPositionEpoch epoch = item->PositionEpoch();
    thread_local std::vector<TPositionDirectory::Entry> entries;
    if (api.PositionDirectory) api.PositionDirectory->EntriesOf(TTraderPosition::RecordKey(name), entries);
    double sumPL = 0;
    int64_t sumBought = 0, sumSold = 0;
    RateCache rates(api);
    std::shared_ptr<TCommodity> commodity;
    for (const TPositionDirectory::Entry& entry : entries) {
        TContractItem* contract = entry.contract;
        if (!contract->InQueue) continue;
        double p = 0;
        int32_t b = 0, s = 0;
        commodity.reset();
        ContractPos(*contract, name, entry.record, p, b, s, commodity);
        // With flag set, net long options add their lots but not their profit;
        // GetOptionOpenPositions is where profit on them is summed.
        if (flag && b > s && contract->IsOption()) p = 0;
        if (p != 0) {
            const double rate = rates.Of(commodity);
            if (Switch(Debugging)) LogLine("Currency: " + rates.Currency() + "\r\n     Rate " + Number(rate));
            // A rate of 1.5 turns 120 into 80; without a rate the amount goes in unconverted.
            if (rate != 0) p /= rate;
        }
        sumPL += p;
        sumBought += b;
        sumSold += s;
        if (auto step = TotalPosWalkStep.load()) step();
    }
    entries.clear();
    totals.PL = sumPL;
    totals.Bought = ClampLots(sumBought);
    totals.Sold = ClampLots(sumSold);
    item->StoreTotals(flag, epoch, totals);
    pl = totals.PL;
    bought = totals.Bought;
    sold = totals.Sold;
    if (Switch(Debugging)) {
        LogLine("GetTotalPos: \r\n       PL    " + Number(pl) + "\r\n       Buys  " + Number(int64_t{bought}) +
                "\r\n       Sells " + Number(int64_t{sold}));
    }
}

double GetPositionMargin(const TClassAPI& api, std::string_view account) {
    if (!api.PositionDirectory) return 0;
    thread_local std::vector<TContractItem*> contracts;
    api.PositionDirectory->ContractsOf(TTraderPosition::RecordKey(account), contracts);
    double margin = 0;
    for (TContractItem* contract : contracts) {
        if (!contract->InQueue) continue;
        double pl = 0;
        int32_t bought = 0, sold = 0;
        GetContractPos(*contract, account, false, pl, bought, sold);
        // Long and short positions need the same margin: 3 bought and 5 sold make 2 lots. At 500 a
        // lot and a rate of 1.25 that adds 800.
        double m = std::fabs(static_cast<double>(int64_t{bought} - sold)) * contract->MarginRequired();
        if (m == 0) continue;
        const std::string currency = CurrencyOf(*contract).substr(0, 10);
        const double rate = currency.empty() ? 0 : RateOf(api, currency);
        m = rate != 0 ? m / rate : 0;
        margin += m;
    }
    contracts.clear();
    return margin;
}

// ---- The directory of records ------------------------------------------------------------

void TPositionDirectory::Add(std::string_view account, const std::shared_ptr<TContractItem>& contract,
                             std::string queueKey, TAccountPosition* record) {
    std::lock_guard guard(lock_);
    // held_ owns the contract, which keeps the bare pointers in the slots valid. The key is fixed
    // at the first entry and a later one does not replace it, so slots sorted by it stay in order.
    const auto [entry, fresh] = held_.try_emplace(contract.get());
    if (fresh) entry->second = Held{contract, std::move(queueKey)};
    const std::string& key = entry->second.key;
    const auto keyOf = [this](const Slot& slot) -> const std::string& { return held_.find(slot.contract)->second.key; };
    std::vector<Slot>& slots = byAccount_[std::string(account)];
    // Finds the first slot whose key is not below the new one, so the slots stay sorted and
    // without equal keys.
    const auto at = std::partition_point(slots.begin(), slots.end(), [&](const Slot& slot) {
        return platform::CompareKeys(keyOf(slot), key) < 0;
    });
    if (at == slots.end() || platform::CompareKeys(keyOf(*at), key) != 0) {
        slots.insert(at, Slot{contract.get(), record});
        return;
    }
    // The queue holds one contract of a key: one that left it gives way to its successor.
    if (at->contract != contract.get() && !at->contract->InQueue) *at = Slot{contract.get(), record};
}

void TPositionDirectory::EntriesOf(std::string_view account, std::vector<Entry>& out) const {
    // The account must already be in RecordKey form. The entries are copied out so that the caller
    // walks them without the directory's lock.
    out.clear();
    std::lock_guard guard(lock_);
    const auto found = byAccount_.find(std::string(account));
    if (found == byAccount_.end()) return;
    out.reserve(found->second.size());
    for (const Slot& slot : found->second) out.push_back(Entry{slot.contract, slot.record});
}

void TPositionDirectory::ContractsOf(std::string_view account, std::vector<TContractItem*>& out) const {
    out.clear();
    std::lock_guard guard(lock_);
    const auto found = byAccount_.find(std::string(account));
    if (found == byAccount_.end()) return;
    out.reserve(found->second.size());
    for (const Slot& slot : found->second) out.push_back(slot.contract);
}

// ---- An order's account change -------------------------------------------------------------

void FillsFollowAccount(TClassAPI& api, const TOrderItem& current, const TOrderItem& state) {
    if (!api.FillQ) return;
    const std::string oldName = current.TraderAccountName();
    const std::string newName = state.TraderAccountName();
    // The fills must move before the rebuilds, which read the queue by account name: the old
    // account's replay then no longer finds them and the new account's does.
    api.FillQ->MoveOrderFills(state.ID.Get(), state.TraderAccount, newName);
    if (!state.Contract) return;
    TTraderPosition& positions = state.Contract->MakePositions();
    // An old account left with no fills still has its record reset to zero; a new account without
    // a record gets one if there is a fill to replay.
    positions.RebuildAccount(oldName);
    positions.RebuildAccount(newName);
}

}  // namespace ruvo
