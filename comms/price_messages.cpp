#include "comms/price_messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/snapshots.h"
#include "model/subscriptions.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// PriceFlags: bid, offer and last trade taken from a price array.
constexpr uint8_t kFlagBid = 1;
constexpr uint8_t kFlagOffer = 2;
constexpr uint8_t kFlagLast = 4;

constexpr int kBidSlot = 0;
constexpr int kOfferSlot = 1;
constexpr int kLastSlot = kLastTradeSlot;
constexpr int kTotalVolumeSlot = 25;
constexpr int kBidDepthSlot = 30;
constexpr int kOfferDepthSlot = 50;
constexpr int kDepthEndSlot = 69;
constexpr int kDepthRowsPerSide = 20;
constexpr std::size_t kRowWidth = 21;  // depth rows: price 11, volume 10

std::atomic<LastTradeCheck> gLastTradeCheck{nullptr};

// A fixed-width field of the body; what lies past a short body is missing, which
// every reader below takes as blanks.
std::string_view At(std::string_view body, std::size_t offset, std::size_t width) {
    if (offset >= body.size()) return {};
    return body.substr(offset, width);
}

std::string_view TrimmedAt(std::string_view body, std::size_t offset, std::size_t width) {
    return platform::Trim(At(body, offset, width));
}

double FloatAt(std::string_view body, std::size_t offset, std::size_t width) {
    return StrToFloatTrailingMinus(At(body, offset, width), 0);
}

int32_t IntAt(std::string_view body, std::size_t offset, std::size_t width, int32_t otherwise = 0) {
    return StrToIntTrailingMinus(At(body, offset, width), otherwise);
}

// The same for a field with the field readers' width of the body behind its start,
// as every number of a full price array has: read a field at a time.
bool WideInside(std::string_view body, std::size_t offset) {
    return offset + detail::kFieldReadWidth <= body.size();
}

double FloatField(std::string_view body, std::size_t offset, std::size_t width) {
    if (width <= detail::kFieldReadWidth && WideInside(body, offset)) {
        return FieldToFloatTrailingMinus(body.data() + offset, width, 0);
    }
    return FloatAt(body, offset, width);
}

int32_t IntField(std::string_view body, std::size_t offset, std::size_t width) {
    if (width <= detail::kFieldReadWidth && WideInside(body, offset)) {
        return FieldToIntTrailingMinus(body.data() + offset, width, 0);
    }
    return IntAt(body, offset, width);
}

char CharAt(std::string_view body, std::size_t offset) { return offset < body.size() ? body[offset] : ' '; }

// The contract named at 4 (exchange), 14 (commodity) and 24 (contract date).
struct NamedContract {
    std::string_view exchange, commodity, date;
};
NamedContract NamesOf(std::string_view body) { return {At(body, 4, 10), At(body, 14, 10), At(body, 24, 50)}; }

// The look-ups of a reading thread by the 70 bytes of names as they stand in its
// frames, each remembered with the contract queues' membership count: while that
// count stands, the queue would answer the same. Four ways per set, the oldest
// giving way, and a byte of each name's hash beside them in a table of their own,
// small enough to stay in cache, so that a look-up waits for the one entry it reads.
// An entry is two cache lines, and keeps the addresses of its contract's price lines,
// which are asked for as soon as the entry is found, alongside the making sure of the
// contract. A remembered contract is held weakly, so a contract freed since is not
// kept alive and is looked up again.
class NameCache {
public:
    static constexpr std::size_t kNames = 70;

    // `prefetchSlots` >= 0: the contract's price lines up to that slot are asked for.
    std::shared_ptr<TContractItem> Find(TContractQ& queue, const NamedContract& names, int prefetchSlots) {
        const char* const raw = names.exchange.data();
        const uint64_t membership = TContractQ::Membership();
        const uint64_t hash = Hash(raw);
        const auto tag = static_cast<uint8_t>((hash >> 56) | 1);  // never 0, the mark of an empty way
        const std::size_t set = hash & (kSets - 1);
        Tags& tags = tags_[set];
        Entry* const ways = &entries_[set * kWays];
        for (std::size_t way = 0; way < kWays; ++way) {
            if (tags.tag[way] != tag) continue;
            Entry& entry = ways[way];
            if (prefetchSlots >= 0) TContractItem::PrefetchPriceLines(entry.lines, prefetchSlots);
            if (entry.membership == membership && SameNames(entry.names, raw) && queue.Sorted()) {
                if (std::shared_ptr<TContractItem> contract = entry.contract.lock()) {
                    // The slot array is made by the contract's first store.
                    if (entry.lines.slots == nullptr) {
                        entry.lines = contract->PriceLineAddresses();
                        if (prefetchSlots >= 0) TContractItem::PrefetchPriceLines(entry.lines, prefetchSlots);
                    }
                    return contract;
                }
            }
        }
        // Read before the look-up: a change during it leaves the entry outdated.
        std::shared_ptr<TContractItem> contract = queue.FindContract(names.exchange, names.commodity, names.date);
        if (!contract) return contract;
        const std::size_t way = tags.oldest;
        tags.oldest = static_cast<uint8_t>((way + 1) % kWays);
        Entry& entry = ways[way];
        std::memcpy(entry.names, raw, kNames);
        entry.membership = membership;
        entry.contract = contract;
        entry.lines = contract->PriceLineAddresses();
        tags.tag[way] = tag;
        if (prefetchSlots >= 0) TContractItem::PrefetchPriceLines(entry.lines, prefetchSlots);
        return contract;
    }

private:
    static constexpr std::size_t kSets = 1024, kWays = 4;
    struct alignas(128) Entry {
        uint64_t membership = 0;
        std::weak_ptr<TContractItem> contract;
        TContractItem::PriceLines lines;
        char names[kNames];
    };
    static_assert(sizeof(Entry) == 128);
    struct Tags {
        uint8_t tag[kWays] = {};  // 0: empty
        uint8_t oldest = 0;
    };
    static uint64_t Word(const char* raw, std::size_t at) {
        uint64_t word;
        std::memcpy(&word, raw + at, sizeof word);
        return word;
    }
    // Every byte reaches the low bits, which pick the set: a product carries a byte
    // only upwards, so each word's product folds its high half back down. The words
    // are multiplied side by side, not one after the other.
    static uint64_t Hash(const char* raw) {
        constexpr uint64_t kFactors[] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                                         0xD6E8FEB86659FD93u, 0xFF51AFD7ED558CCDu, 0xC4CEB9FE1A85EC53u,
                                         0x94D049BB133111EBu, 0xBF58476D1CE4E5B9u, 0x8CB92BA72F3D8DD7u};
        constexpr std::size_t kWords = std::size(kFactors);
        static_assert(kWords * 8 >= kNames && (kWords - 1) * 8 < kNames);
        uint64_t h = 0;
        for (std::size_t i = 0; i < kWords; ++i) {
            // The last word ends with the names, overlapping the one before it.
            const uint64_t product = Word(raw, std::min(i * 8, kNames - 8)) * kFactors[i];
            h += product ^ (product >> 32);
        }
        h *= 0x9E3779B97F4A7C15u;
        return h ^ (h >> 29);
    }
    static bool SameNames(const char* a, const char* b) {
        uint64_t differ = 0;
        for (std::size_t at = 0; at + 8 <= kNames; at += 8) differ |= Word(a, at) ^ Word(b, at);
        return (differ | (Word(a, kNames - 8) ^ Word(b, kNames - 8))) == 0;
    }
    std::unique_ptr<Tags[]> tags_ = std::make_unique<Tags[]>(kSets);
    std::unique_ptr<Entry[]> entries_ = std::make_unique<Entry[]>(kSets * kWays);
};

// `prefetchSlots` >= 0: the contract's price lines up to that slot are asked for as
// soon as the contract is known.
std::shared_ptr<TContractItem> FindNamed(TClassAPI& api, const NamedContract& names, int prefetchSlots = -1) {
    if (!api.ContractQ) return nullptr;
    // The names whole and side by side, as a frame holds them: the thread's cache.
    const char* const raw = names.exchange.data();
    if (names.exchange.size() == 10 && names.commodity.size() == 10 && names.date.size() == 50 &&
        names.commodity.data() == raw + 10 && names.date.data() == raw + 20) {
        thread_local NameCache cache;
        return cache.Find(*api.ContractQ, names, prefetchSlots);
    }
    std::shared_ptr<TContractItem> contract =
        api.ContractQ->FindContract(names.exchange, names.commodity, names.date);
    if (contract && prefetchSlots >= 0) contract->PrefetchPriceState(prefetchSlots);
    return contract;
}

// The contract's own identity texts: the key of its events, without a lock.
ContractKey IdentityKey(const TContractItem& contract) {
    return ContractKey{contract.ExchangeStr(), contract.CommodityStr(), contract.ContractDate()};
}

bool IsEurex(std::string_view exchange) { return platform::EqualIgnoringCase(platform::Trim(exchange), "EUREX"); }

std::string TraceNames(std::string_view exchange, std::string_view commodity, std::string_view date) {
    std::string text(exchange);
    text += '\\';
    text += commodity;
    text += '\\';
    text += date;
    return text;
}

// The bid, offer and last-trade notes of one frame: whether a store into slot 0, 1
// or 5 changed its price, or its volume at an equal price.
struct ChangeNotes {
    bool bid = false, offer = false, last = false;

    void Note(const TContractItem::PriceAccess& prices, int slot, int32_t volume, double price) {
        if (slot != kBidSlot && slot != kOfferSlot && slot != kLastSlot) return;
        const TPriceEntry old = prices.GetPrice(slot);
        const bool changed = price != old.Price || volume != old.Volume;
        (slot == kBidSlot ? bid : slot == kOfferSlot ? offer : last) |= changed;
    }
};

// The three slots the ticker event shows, read under the same taking of the lock.
struct TickerPrices {
    PriceAndVolume bid, offer, last;
    void Read(const TContractItem::PriceAccess& prices) {
        const TPriceEntry b = prices.GetPrice(kBidSlot), o = prices.GetPrice(kOfferSlot), l = prices.GetPrice(kLastSlot);
        bid = {b.Price, b.Volume};
        offer = {o.Price, o.Volume};
        last = {l.Price, l.Volume};
    }
};

void QueueTicker(const TContractItem& contract, const TickerPrices& prices, const ChangeNotes& notes) {
    AddTickerCallback(IdentityKey(contract), prices.bid, prices.offer, prices.last, notes.bid, notes.offer,
                      notes.last);
}

// ---- Price array ---------------------------------------------------------------------

// The slot each change flag (or pair of flags) fills, in the order they are applied:
// bid, offer and last trade first, then the rest; an offset of 0 stands for the
// number 0.
struct ArrayField {
    int flagA, flagB;  // flagB -1: one flag
    int slot;
    std::size_t priceAt, volumeAt;
};
constexpr ArrayField kArrayFields[] = {
    {0, 10, kBidSlot, 94, 204},  {1, 11, kOfferSlot, 105, 215}, {2, 13, kLastSlot, 116, 237},
    {3, -1, 26, 127, 0},         {4, -1, 27, 138, 0},           {5, -1, 28, 149, 171},
    {6, -1, 29, 160, 0},         {12, -1, 25, 0, 226},          {14, 15, 2, 248, 259},
    {16, 17, 3, 270, 281},       {18, -1, 4, 0, 292},
};
constexpr std::size_t kArrayFieldCount = std::size(kArrayFields);
constexpr int kSlotsOfArray = 29;  // the highest slot a price array writes
enum ArrayFieldIndex : std::size_t { kBidField, kOfferField, kLastField, kFirstOtherField };
constexpr std::size_t kTotalVolumeAt = 226;
constexpr std::size_t kFlagsAt = 74;
constexpr std::size_t kFlagCount = 19;
constexpr std::size_t kStatusFlagAt = 93;
constexpr std::size_t kStatusAt = 303;

// Every number of a price array, read from the body before the contract's lock is
// taken, so that the lock covers the stores alone. Reading a field is free of side
// effects, so the fields of flags that are not set are read too.
struct ArrayValues {
    std::array<double, kArrayFieldCount> price;
    std::array<int32_t, kArrayFieldCount> volume;
    std::array<bool, kArrayFieldCount> set;
    int32_t totalVolume;

    ArrayValues(std::string_view body, const std::array<char, kFlagCount>& flags) {
        for (std::size_t i = 0; i < kArrayFieldCount; ++i) {
            const ArrayField& field = kArrayFields[i];
            price[i] = field.priceAt == 0 ? 0.0 : FloatField(body, field.priceAt, 11);
            volume[i] = field.volumeAt == 0 ? 0 : IntField(body, field.volumeAt, 11);
            set[i] = flags[static_cast<std::size_t>(field.flagA)] == '1' ||
                     (field.flagB >= 0 && flags[static_cast<std::size_t>(field.flagB)] == '1');
        }
        totalVolume = volume[kFirstOtherField + 4];  // slot 25's volume is the total at 226
        static_assert(kArrayFields[kFirstOtherField + 4].volumeAt == kTotalVolumeAt);
    }
};

// A status for every contract of an exchange, or of one of its commodities.
void ApplyStatusToMany(TClassAPI& api, std::string_view body, const NamedContract& names) {
    if (api.Logon.InitialDownload || !api.ExchangeQ || !api.CommodityQ || !api.ContractQ) return;
    const std::string_view exchangeName = platform::Trim(names.exchange);
    const std::string_view commodityName = platform::Trim(names.commodity);
    const auto exchange = api.ExchangeQ->Find(exchangeName);
    if (!exchange) return;
    std::shared_ptr<TCommodity> commodity;
    if (!commodityName.empty()) {
        commodity = api.CommodityQ->FindCommodity(exchangeName, commodityName);
        if (!commodity) return;
    }
    const int32_t status = IntAt(body, kStatusAt, 11);
    for (const TIndexList::ItemPtr& item : api.ContractQ->Snapshot()) {
        auto& contract = static_cast<TContractItem&>(*item);
        const auto own = contract.Commodity();
        const bool inScope = commodity ? own == commodity
                                       : (own ? own->Exchange() == exchange : contract.ExchangeStr() == exchange->Name);
        if (!inScope || contract.ContractStatus == status) continue;
        contract.ContractStatus = status;
        if (contract.PriceSubscriptionCount > 0) AddStatusChangeCallback(contract);
    }
}

// A last trade of a contract that held orders wait for.
void TraceSyntheticPrice(TClassAPI& api, const TContractItem& contract, std::string_view body) {
    const std::shared_ptr<TCommodity> commodity = contract.Commodity();
    const std::string exchange = commodity ? commodity->ExchangeName() : contract.ExchangeName();
    const std::string date(contract.ContractDate());
    if (!api.OrderQ || !api.OrderQ->HasHeldOrderContract(exchange + contract.CommodityName() + date)) return;
    LogLine("Synthetic Price Update for " + exchange + "\\" + contract.CommodityName() + "\\" + date +
            " Last Price\\Volume " + std::string(At(body, 116, 11)) + "\\" + std::string(At(body, 237, 11)));
}

}  // namespace

void TMPriceArray::Receive(std::string_view body) {
    const ScopedTrace trace("TMPriceArray.Receive", "", "");
    const NamedContract names = NamesOf(body);
    if (CharAt(body, kStatusFlagAt) == '1' && platform::Trim(names.date).empty()) {
        ApplyStatusToMany(api_, body, names);
        return;
    }
    const std::shared_ptr<TContractItem> contract = FindNamed(api_, names, kSlotsOfArray);
    if (!contract) return;
    std::array<char, kFlagCount> flags;
    for (std::size_t k = 0; k < kFlagCount; ++k) flags[k] = CharAt(body, kFlagsAt + k);
    // A first array after the slots were made, and every array of code 84 (the only
    // code there is), is applied in full whatever its flags say.
    const uint8_t priceFlags = contract->PriceFlags.load();
    if ((priceFlags & kPriceFlagFirstArray) == 0 || body.substr(0, 4) == "0084" || IntAt(body, 0, 4) == 84) {
        flags.fill('1');
        if ((priceFlags & kPriceFlagFirstArray) == 0) contract->PriceFlags.fetch_or(kPriceFlagFirstArray);
    }
    const ArrayValues values(body, flags);
    // During the initial download no event is queued, so nothing is noted for one.
    const bool events = !api_.Logon.InitialDownload;
    ChangeNotes notes;
    TickerPrices ticker;
    bool written = false;
    bool lastApplied = false;
    bool traceSynthetic = false;  // written once the contract's lock is left
    uint8_t fromArray = 0;  // the PriceFlags bits of the bid, offer and last trade applied
    {
        TContractItem::PriceAccess prices = contract->LockPrices(trace.StartedAt());
        const auto store = [&](std::size_t i) {
            if (events) notes.Note(prices, kArrayFields[i].slot, values.volume[i], values.price[i]);
            written |= prices.SetPrice(kArrayFields[i].slot, values.volume[i], values.price[i]);
        };
        if (values.set[kBidField]) {
            store(kBidField);
            fromArray |= kFlagBid;
        }
        if (values.set[kOfferField]) {
            store(kOfferField);
            fromArray |= kFlagOffer;
        }
        if (values.set[kLastField]) {
            const double price = values.price[kLastField];
            const int32_t volume = values.volume[kLastField];
            if (events) notes.Note(prices, kLastSlot, volume, price);
            traceSynthetic = contract->HasHeldOrders() && Switch(SyntheticTrace);
            const TPriceEntry last = prices.GetPrice(kLastSlot);
            // The same trade again (same total, last volume and price) shifts nothing.
            const bool repeated = prices.GetPrice(kTotalVolumeSlot).Volume == values.totalVolume &&
                                  last.Volume == volume && last.Price == price;
            if (!repeated) {
                written |= prices.SetPrice(kLastSlot, IsEurex(names.exchange) ? last.Volume : volume, price);
                fromArray |= kFlagLast;
                lastApplied = true;
            }
        }
        for (std::size_t i = kFirstOtherField; i < kArrayFieldCount; ++i) {
            if (!values.set[i]) continue;
            if (kArrayFields[i].slot == 29 && values.price[i] == 0) continue;
            store(i);
        }
        // Raised once; a contract's flags stay raised.
        if ((contract->PriceFlags.load(std::memory_order_relaxed) & fromArray) != fromArray) {
            contract->PriceFlags.fetch_or(fromArray);
        }
        if (events) ticker.Read(prices);
    }
    if (CharAt(body, kStatusFlagAt) == '1') {
        const int32_t status = IntAt(body, kStatusAt, 11);
        if (contract->ContractStatus != status) {
            contract->ContractStatus = status;
            if (events) AddStatusChangeCallback(IdentityKey(*contract), status);
        }
    }
    if (traceSynthetic) TraceSyntheticPrice(api_, *contract, body);
    if (lastApplied) {
        if (const LastTradeCheck check = gLastTradeCheck.load(std::memory_order_acquire)) check(*contract);
    }
    if (written && events) {
        QueueTicker(*contract, ticker, notes);
        AddPriceCallback(IdentityKey(*contract));
    }
    if (api_.Snapshots) api_.Snapshots->HandOff(*contract);
}

// ---- Settlement prices -------------------------------------------------------------------

namespace {

constexpr std::size_t kUntypedSettlementLength = 99;

void TraceSettlement(std::string_view exchange, std::string_view commodity, std::string_view date, double price) {
    if (!Switch(Debugging)) return;
    LogLine("StlPrice: " +
            TraceNames(platform::Trim(exchange), platform::Trim(commodity), platform::Trim(date)) + " " +
            platform::FormatGeneral(price));
}

// Types 7, 25 and 24 have slots of their own; type 23 raises no event.
void ApplyTypedSettlement(TClassAPI& api, TContractItem& contract, int32_t type, double price) {
    if (!api.Logon.InitialDownload && type != 23) {
        AddSettlementCallback(contract, type, price);  // stores the slot, then queues event 22
        return;
    }
    switch (type) {
        case 7: contract.SetPrice(75, 0, price); break;
        case 25: contract.SetPrice(76, 0, price); break;
        case 24: contract.SetPrice(77, 0, price); break;
        default: break;
    }
}

}  // namespace

void TMSettlementPrice::Receive(std::string_view body) {
    const ScopedTrace trace("TMSettlementPrice.Receive", "", "");
    const NamedContract names = NamesOf(body);
    const std::shared_ptr<TContractItem> contract = FindNamed(api_, names);
    if (!contract || TrimmedAt(body, 74, 11).empty()) return;
    const double price = FloatAt(body, 74, 11);
    TraceSettlement(names.exchange, names.commodity, names.date, price);
    if (body.size() == kUntypedSettlementLength) {
        // The untyped form: its type field lies past the body, so it is a price of slot
        // 29 and nothing else.
        contract->SetPrice(29, 0, price);
        AddPriceCallback(IdentityKey(*contract));
        return;
    }
    ApplyTypedSettlement(api_, *contract, IntAt(body, 99, 2), price);
}

void TMSettlementPrice::ReceiveFields(const TFieldsList& fields) {
    const ScopedTrace trace("TMSettlementPrice.ReceiveFields", "", "");
    const std::string_view exchange = fields.FieldView("Ex"), commodity = fields.FieldView("C"),
                           date = fields.FieldView("CD");
    if (!api_.ContractQ) return;
    const std::shared_ptr<TContractItem> contract = api_.ContractQ->FindContract(exchange, commodity, date);
    if (!contract) return;
    const double price = StrToFloatTrailingMinus(fields.FieldView("Pr"), 0);
    TraceSettlement(exchange, commodity, date, price);
    ApplyTypedSettlement(api_, *contract, StrToIntTrailingMinus(fields.FieldView("PT"), 0), price);
}

// ---- Market depth ------------------------------------------------------------------------

namespace {

// Depth rows from `firstRow` into consecutive slots from `firstSlot`, each a price
// (11) and a volume (10), the rows starting at `rowsAt`.
void SetDepthRows(TContractItem::PriceAccess& prices, ChangeNotes& notes, std::string_view body,
                  std::size_t rowsAt, int firstSlot, int firstRow, int count) {
    for (int i = 0; i < count; ++i) {
        const std::size_t row = rowsAt + kRowWidth * static_cast<std::size_t>(firstRow + i);
        const double price = FloatAt(body, row, 11);
        const int32_t volume = IntAt(body, row + 11, 10);
        notes.Note(prices, firstSlot + i, volume, price);
        prices.SetPrice(firstSlot + i, volume, price);
    }
}

// Row 20 of either depth message, the last trade: taken when it traded, differs from
// slot 5, and no price array supplies the last trade (always on EUREX).
void SetDepthLastTrade(TContractItem& contract, TContractItem::PriceAccess& prices, ChangeNotes& notes,
                       std::string_view body, std::size_t rowsAt, std::string_view exchange) {
    const std::size_t row = rowsAt + kRowWidth * kDepthRowsPerSide;
    const double price = FloatAt(body, row, 11);
    const int32_t volume = IntAt(body, row + 11, 10);
    if (volume <= 0) return;
    if ((contract.PriceFlags & kFlagLast) != 0 && !IsEurex(exchange)) return;
    const TPriceEntry last = prices.GetPrice(kLastSlot);
    if (volume == last.Volume && price == last.Price) return;
    SetDepthRows(prices, notes, body, rowsAt, kLastSlot, kDepthRowsPerSide, 1);
}

void QueueDepthEvents(TClassAPI& api, const TContractItem& contract, const TickerPrices& ticker,
                      const ChangeNotes& notes) {
    if (api.Logon.InitialDownload) return;
    QueueTicker(contract, ticker, notes);
    AddDOMCallback(IdentityKey(contract));
}

bool DepthFromPriceLink(const TClassAPI& api, TPriceSource link) {
    return link == psPriceFeed && api.Functions.Has(TFunction::DepthEnabled);
}

// Both depth messages: `write` stores the rows under the contract's lock, then the
// last trade of row 20 and the events follow. A frame that fails is dropped where it
// failed, silently; what was written stays.
template <typename Write>
void ReceiveDepth(TClassAPI& api, TPriceSource link, std::string_view body, std::size_t rowsAt, Write write) {
    if (!DepthFromPriceLink(api, link)) return;
    try {
        const NamedContract names = NamesOf(body);
        const std::shared_ptr<TContractItem> contract = FindNamed(api, names);
        if (!contract) return;
        ChangeNotes notes;
        TickerPrices ticker;
        {
            TContractItem::PriceAccess prices = contract->LockPrices();
            write(*contract, prices, notes);
            SetDepthLastTrade(*contract, prices, notes, body, rowsAt, names.exchange);
            ticker.Read(prices);
        }
        QueueDepthEvents(api, *contract, ticker, notes);
    } catch (...) {
    }
}

}  // namespace

void TMDOM::Receive(std::string_view body) {
    constexpr std::size_t kRowsAt = 74;
    ReceiveDepth(api_, link_, body, kRowsAt,
                 [&](const TContractItem& contract, TContractItem::PriceAccess& prices, ChangeNotes& notes) {
                     SetDepthRows(prices, notes, body, kRowsAt, kBidDepthSlot, 0, 10);
                     // Until a price array supplies the bid, the best depth row stands in for it.
                     if ((contract.PriceFlags & kFlagBid) == 0) {
                         SetDepthRows(prices, notes, body, kRowsAt, kBidSlot, 0, 1);
                     }
                     SetDepthRows(prices, notes, body, kRowsAt, kOfferDepthSlot, 10, 10);
                 });
}

void TMVarDOM::Receive(std::string_view body) {
    constexpr std::size_t kRowsAt = 153;
    // Twenty rows are shared by both sides: the counts are kept inside them.
    const int bids = std::clamp(IntAt(body, 149, 2), 0, kDepthRowsPerSide);
    const int offers = std::clamp(IntAt(body, 151, 2), 0, kDepthRowsPerSide - bids);
    ReceiveDepth(api_, link_, body, kRowsAt,
                 [&](const TContractItem&, TContractItem::PriceAccess& prices, ChangeNotes& notes) {
                     for (int slot = kBidDepthSlot; slot <= kDepthEndSlot; ++slot) prices.SetPrice(slot, 0, 0);
                     SetDepthRows(prices, notes, body, kRowsAt, kBidDepthSlot, 0, bids);
                     SetDepthRows(prices, notes, body, kRowsAt, kOfferDepthSlot, bids, offers);
                 });
}

// ---- At-best and subscriber depth ------------------------------------------------------

namespace {

// The rows of a side list whose volume is above 0: as many as the count at
// `countAt` names (none when it is no number), but no more than the body holds.
template <typename Row, typename Make>
std::vector<Row> RowsWithVolume(std::string_view body, std::size_t countAt, std::size_t rowsAt, std::size_t rowWidth,
                                std::size_t volumeAt, std::size_t volumeWidth, Make make) {
    const int32_t count = IntAt(body, countAt, 3, -1);
    const std::size_t held = body.size() > rowsAt ? (body.size() - rowsAt) / rowWidth : 0;
    const std::size_t rows = count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), held);
    std::vector<Row> out;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = rowsAt + rowWidth * r;
        const int32_t volume = IntAt(body, row + volumeAt, volumeWidth);
        if (volume > 0) out.push_back(make(row, volume));
    }
    return out;
}

}  // namespace

void TMAtBest::Receive(std::string_view body) {
    if (link_ != psPriceFeed) return;
    try {
        const std::shared_ptr<TContractItem> contract = FindNamed(api_, NamesOf(body));
        if (!contract) return;
        // Rows from 105: firm 3, volume 11, side 1.
        std::vector<TAtBest> rows = RowsWithVolume<TAtBest>(body, 80, 105, 15, 3, 11, [&](std::size_t row, int32_t v) {
            return TAtBest{std::string(At(body, row, 3)), v, std::string(At(body, row + 14, 1))};
        });
        contract->AtBestBid = FloatAt(body, 83, 11);
        contract->AtBestOffer = FloatAt(body, 94, 11);
        contract->SetLastBuyer(std::string(TrimmedAt(body, 74, 3)));
        contract->SetLastSeller(std::string(TrimmedAt(body, 77, 3)));
        contract->SetAtBest(std::move(rows));
        if (!api_.Logon.InitialDownload) AddAtBestCallback(IdentityKey(*contract));
    } catch (...) {
        // Dropped silently; what was written stays.
    }
}

void TMSubscriberDepth::Receive(std::string_view body) {
    if (link_ != psPriceFeed) return;
    try {
        const std::shared_ptr<TContractItem> contract = FindNamed(api_, NamesOf(body));
        if (!contract) return;
        // Rows from 77: price 11, volume 10, firm 3, side 1.
        contract->SetSubscriberDepth(
            RowsWithVolume<TSubscriberDepth>(body, 74, 77, 25, 11, 10, [&](std::size_t row, int32_t v) {
                return TSubscriberDepth{FloatAt(body, row, 11), v, std::string(At(body, row + 21, 3)),
                                        std::string(At(body, row + 24, 1))};
            }));
        if (!api_.Logon.InitialDownload) AddSubscriberDepthCallback(IdentityKey(*contract));
    } catch (...) {
        // Dropped silently; what was written stays.
    }
}

// ---- Connectivity status -------------------------------------------------------------------

void TMConnectivityStatus::Receive(std::string_view body) {
    const ScopedTrace trace("TMConnectivity.Receive", "", "");
    if (link_ != psPriceFeed) return;
    constexpr std::pair<std::size_t, std::size_t> kFields[10] = {{29, 36},  {169, 16}, {185, 16}, {201, 16},
                                                                {217, 20}, {237, 255}, {492, 10}, {502, 20},
                                                                {522, 14}, {536, 10}};
    std::array<std::string_view, 10> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = At(body, kFields[i].first, kFields[i].second);
        if (texts[i].find('\0') != std::string_view::npos) return;
    }
    for (std::size_t i = 1; i <= 3; ++i) {
        if (StrToIntTrailingMinus(texts[i], 0) == 0) return;
    }
    AddConnectivityCallback(texts);
}

// ---- Generic prices -----------------------------------------------------------------------

int GenericPriceIndex(std::string_view priceType, int side) {
    if (side < 1 || side > 4) return 0;
    const std::string_view type = platform::Trim(priceType);
    if (type == "26") return side;
    if (type == "27") return side + 4;
    return 0;
}

void TMGenericPrice::Receive(std::string_view body) {
    const NamedContract names = NamesOf(body);
    const std::shared_ptr<TContractItem> contract = FindNamed(api_, names);
    if (!contract || !contract->CanSubscribe()) {
        LogLine(std::string(contract ? "Generic Price received for untradable contract : "
                                     : "Generic Price received for unknown contract : ") +
                TraceNames(names.exchange, names.commodity, names.date));
        return;
    }
    const std::string_view typeText = At(body, 74, 2);
    const int32_t type = StrToIntTrailingMinus(typeText, 0);
    const char side = CharAt(body, 76);
    const int sideNumber = side >= '0' && side <= '9' ? side - '0' : -1;
    const double price = FloatAt(body, 77, 10);
    const int32_t volume = IntAt(body, 87, 10);
    switch (type) {
        case 26:
        case 27: {
            AddGenericPriceCallback(ContractKey{names.exchange, names.commodity, names.date}, type, side);
            // A side outside 1 to 4 has no slot: nothing is stored for it.
            if (const int slot = GenericPriceIndex(typeText, sideNumber); slot != 0) {
                contract->SetGenericPrice(slot, volume, price);
            }
            break;
        }
        case 28: {
            {
                TContractItem::PriceAccess prices = contract->LockPrices();
                if (sideNumber == 1 || sideNumber == 3) prices.SetPrice(78, volume, price);
                if (sideNumber == 2 || sideNumber == 3) prices.SetPrice(79, volume, price);
            }
            AddPriceCallback(IdentityKey(*contract));
            break;
        }
        default:
            LogLine("Unknown Generic price type received. Type = " + std::string(typeText));
            break;
    }
}

// ---- Price blanking -------------------------------------------------------------------------

namespace {

// Every contract with a price subscription, under the lock of the subscriptions'
// list of them, so that none is subscribed or dropped halfway through the walk.
template <typename Visit>
void ForEachPriceSubscribed(TClassAPI& api, Visit visit) {
    if (api.Subscriptions) api.Subscriptions->ForEachPriceSubscribed(visit);
}

}  // namespace

void TMBlankPrices::Receive(std::string_view body) {
    const std::string_view exchange = TrimmedAt(body, 4, 10), commodity = TrimmedAt(body, 14, 10),
                           date = TrimmedAt(body, 24, 50);
    if (!date.empty()) {
        const std::shared_ptr<TContractItem> contract =
            api_.ContractQ ? api_.ContractQ->FindContract(exchange, commodity, date) : nullptr;
        if (!contract) {
            LogLine("Price Blanking received for unknown contract : " + TraceNames(exchange, commodity, date));
            return;
        }
        contract->BlankPrices(false);
        AddBlankPriceCallback(ContractKey{exchange, commodity, date});
    } else if (!commodity.empty()) {
        const std::shared_ptr<TCommodity> found =
            api_.CommodityQ ? api_.CommodityQ->FindCommodity(exchange, commodity) : nullptr;
        if (!found) {
            LogLine("Price Blanking received for unknown Commodity : " + std::string(exchange) + "\\" +
                    std::string(commodity));
            return;
        }
        ForEachPriceSubscribed(api_, [&](TContractItem& contract) {
            if (contract.Commodity() == found) contract.BlankPrices(false);
        });
        AddBlankPriceCallback(ContractKey{exchange, commodity, {}});
    } else if (!exchange.empty()) {
        // An exchange the host has not named has no contracts to blank, and the price
        // server may not add one.
        const std::shared_ptr<TExchange> found = api_.ExchangeQ ? api_.ExchangeQ->Find(exchange) : nullptr;
        if (!found) return;
        AddBlankPriceCallback(ContractKey{exchange, {}, {}});
        ForEachPriceSubscribed(api_, [&](TContractItem& contract) {
            const auto own = contract.Commodity();
            if (own && own->Exchange() == found) contract.BlankPrices(false);
        });
    }
}

// ---- Hooks ------------------------------------------------------------------------------------

void SetLastTradeCheck(LastTradeCheck check) { gLastTradeCheck.store(check, std::memory_order_release); }

}  // namespace ruvo
