/*
 * Holds the contracts, the indexes that find them and their stream form. A contract keeps its
 * field message as raw text and parses it when a getter first needs a value, then caches the
 * result. Its texts, legs and price slots share one lock per contract; methods whose names end in
 * Locked expect the caller to hold it. The queue keeps a list sorted by key and an index by name
 * in step, so a contract is added to and removed from both. Saving a queue writes only the
 * contracts of its keep list, and loading offers each contract to the name index first.
 */
#include "model/contracts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "model/positions.h"
#include "model/propfields.h"
#include "model/refdata.h"
#include "model/repository.h"
#include "model/utils.h"
#include "platform/blockpool.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/nodestructor.h"
#include "platform/tablememory.h"

namespace ruvo {
namespace {

// Two minutes: how long a lookup by name that found nothing waits for a running read of the
// contracts cache before it looks again.
constexpr uint32_t kContractsReadWait = 120000;  // milliseconds

// Strategy codes whose contracts cannot be subscribed on a ticket-type "E" exchange
// while function 0x80000 is off.
constexpr std::string_view kOptionCodeTable[] = {"BC", "BP", "WC", "WP", "EC", "EP", "FC", "HC", "HP",
                                                 "RC", "SC", "KP", "MC", "MP", "DC", "DP", "LC", "LP"};

// TypeRank searches this text for a code between two quotes and ranks it by the place of the next
// comma. "C" and "P" share one quote and one comma, so they get the same rank.
constexpr std::string_view kContractTypeOrder = "\"F\",\"C\"P\",\"EF\",";

// Gives null while there is no API object. Callers then go by the kept exchange and commodity
// names, and Commodity() tries again at its next call.
TCommodityQ* CentralCommodityQ() {
    TClassAPI* api = API();
    return api != nullptr ? api->CommodityQ.get() : nullptr;
}

std::string FirstChars(std::string_view text, std::size_t count) { return std::string(text.substr(0, count)); }

// Part 1 gives "X1" and part 2 gives "X2". The leg is not in the name: it is the index of the
// value within that field.
std::string LegFieldName(int part) { return 'X' + std::to_string(part); }

// A contract with its share's count (the count, its weak count and its table
// pointer), in blocks of 16 bytes' alignment.
constexpr std::size_t kContractBlock = (sizeof(TContractItem) + 2 * sizeof(void*) + 15) / 16 * 16;

// The pool is kept from being destroyed at exit, so a contract whose last share goes late still
// has a pool to return its block to.
platform::BlockPool& ContractBlocks() {
    static platform::NoDestructor<platform::BlockPool> blocks(kContractBlock, platform::kHugePageBytes);
    return *blocks;
}

// The readBits of the texts a contract reads from its field list.
constexpr uint8_t kReadExpiry = 1;
// Each constant is a separate bit of the uint8_t readFromFields_. A raised bit says the field was
// already looked up, so an empty cached text is then the answer and not a reason to parse again.
constexpr uint8_t kReadLastTrade = 2;
constexpr uint8_t kReadMargin = 4;
constexpr uint8_t kReadMarketRef = 8;
// This one belongs to a single character, where '\0' stands for no value and so cannot tell by
// itself whether the field was read.
constexpr uint8_t kReadESATemplate = 16;

}  // namespace



// All zero except Blank. The flag is what tells a slot without a price from a slot whose price
// really is zero, which a contract of several legs may have.
TPriceEntry BlankPriceEntry() {
    TPriceEntry entry{};
    entry.Blank = 1;
    return entry;
}

// ---- The contract ------------------------------------------------------------------

TContractItem::TContractItem() : slot29Kept_(BlankPriceEntry()) {}

// The contract owns its positions through a plain atomic pointer, so it has to delete them itself;
// for a contract that made none the pointer is null and delete does nothing.
TContractItem::~TContractItem() { delete positions_.load(); }

// allocate_shared puts the contract and its counts into one pool block. The pool figures below
// count contracts made here, not those AddFromFields makes with std::make_shared.
std::shared_ptr<TContractItem> TContractItem::MakeShared() {
    return std::allocate_shared<TContractItem>(
        platform::PooledAllocator<TContractItem, kContractBlock, &ContractBlocks>());
}

std::size_t TContractItem::PooledContracts() { return ContractBlocks().InUse(); }

// Counts whole blocks, rounded up to a multiple of 16 and with room for the share's counts, so it
// comes to more than the number of contracts times the size of one.
std::size_t TContractItem::PooledContractBytes() { return ContractBlocks().InUse() * kContractBlock; }

std::size_t TContractItem::PooledContractSlabBytes() { return ContractBlocks().SlabBytesHeld(); }

void TContractItem::ReleasePooledContracts() { ContractBlocks().Release(); }

// Makes the positions at first need without the lock. Two threads may both build one; the exchange
// lets a single pointer in. The loser finds the winner's pointer in expected and returns it, while
// its own object is deleted by fresh.
TTraderPosition& TContractItem::MakePositions() {
    if (TTraderPosition* made = Positions()) return *made;
    auto fresh = std::make_unique<TTraderPosition>(*this);
    TTraderPosition* expected = nullptr;
    if (positions_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *expected;
}

// Reading does not make positions: a contract without any answers with an empty view.
TAccountPositionView TContractItem::GetAccountPosition(std::string_view account) const {
    TTraderPosition* positions = Positions();
    return positions != nullptr ? positions->GetAccountPosition(account) : TAccountPositionView();
}

// SaveWhole and LoadWhole handle these same properties by hand, in name order and without the two
// Unstreamed ones. A property added, removed or renamed here has to be changed in both of them
// too.
const TPropList& TContractItem::PublishedProperties() {
    static const TPropList list{
        TextProperty<&TContractItem::ExchangeStr, &TContractItem::SetExchangeStr>("ExchangeStr"),
        TextProperty<&TContractItem::CommodityStr, &TContractItem::SetCommodityStr>("CommodityStr"),
        Property<&TContractItem::ExpiryDate, &TContractItem::SetExpiryDate>("ExpiryDate"),
        Property<&TContractItem::LastTradeDate, &TContractItem::SetLastTradeDate>("LastTradeDate"),
        Property<&TContractItem::MarginRequired, &TContractItem::SetMarginRequired>("MarginRequired"),
        Property<&TContractItem::Legs, &TContractItem::SetLegs>("Legs"),
        Unstreamed("AtBest"),
        Unstreamed("SubscriberDepth"),
        AtomicField<&TContractItem::AtBestBid>("AtBestBid"),
        AtomicField<&TContractItem::AtBestOffer>("AtBestOffer"),
        Property<&TContractItem::LastBuyer, &TContractItem::SetLastBuyer>("LastBuyer"),
        Property<&TContractItem::LastSeller, &TContractItem::SetLastSeller>("LastSeller"),
        AtomicField<&TContractItem::FirstFillPrice>("FirstFillPrice"),
        AtomicField<&TContractItem::LastFillPrice>("LastFillPrice"),
        AtomicField<&TContractItem::FirstFillPriceEntered>("FirstFillPriceEntered"),
        AtomicField<&TContractItem::LastFillPriceEntered>("LastFillPriceEntered"),
        Property<&TContractItem::TickSize, &TContractItem::SetTickSize>("TickSize"),
        Property<&TContractItem::TicksPerPoint, &TContractItem::SetTicksPerPoint>("TicksPerPoint"),
        Property<&TContractItem::MarketSubscriptionCount, &TContractItem::SetMarketSubscriptionCount>(
            "MarketSubscriptionCount"),
        AtomicField<&TContractItem::GTStatus>("GTStatus"),
        Property<&TContractItem::Margin, &TContractItem::SetMargin>("Margin"),
        Property<&TContractItem::ESATemplate, &TContractItem::SetESATemplate>("ESATemplate"),
        Property<&TContractItem::MarketReference, &TContractItem::SetMarketReference>("MarketReference"),
    };
    return list;
}

// Parses the kept text anew at each call and hands the list over by value. Callers that need
// several fields should therefore hold on to one list, as LegsLocked does.
TFieldsList TContractItem::Fields() const {
    TFieldsList list;
    if (fieldsText_) {
        list.SetParseTrace(false);  // the message was traced when it came
        list.SetFields(std::string_view(fieldsText_.get(), fieldsLength_));
    }
    return list;
}

// Keeps a copy of exactly the text's length instead of the parsed list. Values already cached from
// an earlier text stay as they are, since neither the caches nor readFromFields_ are touched here.
void TContractItem::SetFields(const TFieldsList& fields) {
    std::string encoded;
    std::string_view text = fields.ParsedText();
    if (text.empty() && fields.Count() > 0) {
        // A list made field by field: its encoding parses to the same list.
        fields.AppendEncoding(encoded);
        text = encoded;
    }
    fieldsText_.reset();
    fieldsLength_ = 0;
    // An empty list leaves the pointer null, and that null is what Fields, CachedTextLocked and
    // SaveWhole test to see that there is nothing to parse.
    if (text.empty()) return;
    fieldsText_ = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(fieldsText_.get(), text.data(), text.size());
    fieldsLength_ = static_cast<uint32_t>(text.size());
}

std::shared_ptr<TCommodity> TContractItem::Commodity() const {
    std::lock_guard guard(lock_);
    // Only a commodity that was found is kept. While the lookup fails the pointer stays empty, so
    // each call looks again and a commodity that arrives later is picked up.
    if (!commodity_) {
        if (TCommodityQ* commodities = CentralCommodityQ()) {
            commodity_ = commodities->FindCommodity(exchangeStr_, commodityStr_);
        }
    }
    return commodity_;
}

void TContractItem::SetCommodity(std::shared_ptr<TCommodity> commodity) {
    // A null commodity leaves both names in place, so the next Commodity() call looks one up by
    // them again.
    if (commodity) {
        exchangeStr_ = commodity->ExchangeName();
        commodityStr_ = commodity->Name;
    }
    std::lock_guard guard(lock_);
    commodity_ = std::move(commodity);
}

std::string TContractItem::ExchangeName() const {
    // The commodity's own name wins over the kept text, which serves only while no commodity is
    // found. The local share keeps the commodity alive while its name is read.
    const auto commodity = Commodity();
    return commodity ? commodity->ExchangeName() : exchangeStr_.Str();
}

std::string TContractItem::CommodityName() const {
    const auto commodity = Commodity();
    return commodity ? commodity->Name : commodityStr_.Str();
}

std::string TContractItem::CachedText(platform::CompactText& cache, uint8_t readBit, std::string_view field,
                                      std::size_t limit) const {
    // The result is copied into a string under the lock, because the view points into the cache
    // and another thread may replace that text as soon as the lock is free.
    std::lock_guard guard(lock_);
    return std::string(CachedTextLocked(cache, readBit, field, limit, [this] { return Fields(); }));
}

// Reads one text through its cache. The fields argument is a callable, so the field list is parsed
// only if the cache has no answer; SaveWhole passes one that reuses a single parse for several
// texts.
template <class FieldsOf>
std::string_view TContractItem::CachedTextLocked(platform::CompactText& cache, uint8_t readBit,
                                                 std::string_view field, std::size_t limit,
                                                 const FieldsOf& fields) const {
    if (cache.empty() && (readFromFields_ & readBit) == 0) {
        // The view is copied into the cache within this one statement, while a list returned by
        // value is still alive. The limit cuts longer values: with 8, a field of 11 characters
        // keeps its first 8.
        if (fieldsText_) cache = fields().FieldView(field).substr(0, limit);
        // Raised even if the field was empty or there was no field text, so the lookup is not
        // repeated until a setter lowers the bit.
        readFromFields_ |= readBit;
    }
    return cache.View();
}

void TContractItem::StoreCachedText(platform::CompactText& target, uint8_t readBit, std::string_view value) {
    platform::CompactText made(value);  // outside the lock
    std::lock_guard guard(lock_);
    target = std::move(made);
    // Lowering the bit matters for an empty value: the cache is then empty and unread, so the next
    // getter takes the value from the field list again. A value that is not empty is returned as
    // stored.
    readFromFields_ &= static_cast<uint8_t>(~readBit);
}

void TContractItem::StoreText(platform::CompactText& target, std::string_view value) {
    platform::CompactText made(value);
    std::lock_guard guard(lock_);
    target = std::move(made);
}

std::string TContractItem::ExpiryDate() const { return CachedText(expiry_, kReadExpiry, "XD", 8); }

void TContractItem::SetExpiryDate(std::string_view value) { StoreCachedText(expiry_, kReadExpiry, value); }

std::string TContractItem::LastTradeDate() const { return CachedText(lastTrade_, kReadLastTrade, "LT", 8); }

void TContractItem::SetLastTradeDate(std::string_view value) { StoreCachedText(lastTrade_, kReadLastTrade, value); }

double TContractItem::MarginRequired() const {
    double value = marginRequired_;
    // -1.0 marks a number not worked out yet. The first call turns the margin text into a number,
    // with 0 as the default, and keeps it, so later calls do not parse.
    if (value == -1.0) {
        value = StrToFloatTrailingMinus(Margin(), 0);
        marginRequired_ = value;
    }
    return value;
}

// Counts the legs and takes their texts from the fields once; a negative legs_ means not done yet.
// legs_ keeps the full number of "X1" values, while texts are kept for kMaxLegs legs at most, so
// the count can exceed the legs that have texts.
int32_t TContractItem::LegsLocked() const {
    if (legs_ >= 0) return legs_;
    const TFieldsList& fields = Fields();
    const int32_t count = fields.ValueCount("X1");
    const auto kept = static_cast<std::size_t>(std::min<int32_t>(count, kMaxLegs));
    LegTable legs;
    // SplitLegs fills only the legs it finds, so the loop below must write each part of each leg
    // up to kept. Legs held beyond that keep their texts: with 3 held and 2 in the fields, the
    // third stays.
    const std::size_t had = SplitLegs(legTexts_, legs);
    for (std::size_t leg = 0; leg < kept; ++leg) {
        for (int part = 1; part <= kLegParts; ++part) {
            legs[leg][static_cast<std::size_t>(part - 1)] =
                platform::Trim(fields.FieldView(LegFieldName(part), static_cast<int>(leg)));
        }
    }
    // The table's views point into the field list and into the old legTexts_. JoinLegs copies them
    // all into a new text before this assignment lets the old one go.
    legTexts_ = JoinLegs(legs, std::max(had, kept));
    legs_ = count;
    return legs_;
}

int32_t TContractItem::Legs() const {
    std::lock_guard guard(lock_);
    return LegsLocked();
}

void TContractItem::SetLegs(int32_t value) {
    std::lock_guard guard(lock_);
    // Sets the count and not the texts. A count of 0 or more also stops LegsLocked from reading
    // the fields; a negative one makes it read them at the next need.
    legs_ = value;
}

double TContractItem::TickSize() const {
    if (const double value = tickSize_; value >= 0) return value;
    // The share returned by Commodity() is a temporary that lives until this statement ends, so
    // the plain pointer taken from it holds for the whole call. Commodity() takes the lock, which
    // is why TickSizeFrom gets the result and does not ask for it.
    return TickSizeFrom([this] { return Fields(); }, Commodity().get());
}

// Tries three sources in turn: the kept number, the field "TSz", the commodity. A field of 0
// counts as not given, so "0.25" is kept as 0.25, while "0" or a missing field falls through to
// the commodity's size.
template <class FieldsOf>
double TContractItem::TickSizeFrom(const FieldsOf& fields, const TCommodity* commodity) const {
    double value = tickSize_;
    if (value >= 0) return value;
    value = StrToFloatTrailingMinus(fields().FieldView("TSz"), 0);
    if (value == 0) {
        // Without its commodity yet, nothing is kept: it may still arrive.
        if (commodity == nullptr) return 0;
        value = commodity->TickSize;
    }
    // Once stored the number is 0 or more and ends the search for good, even if the commodity gets
    // another tick size afterwards.
    tickSize_ = value;
    return value;
}

int32_t TContractItem::TicksPerPoint() const {
    if (const int32_t value = ticksPerPoint_; value >= 0) return value;
    return TicksPerPointFrom([this] { return Fields(); }, Commodity().get());
}

// The same steps as TickSizeFrom with whole numbers and the field "TPP": a negative kept value
// means not settled, a 0 in the field passes the question to the commodity, and without a
// commodity 0 is returned but not kept.
template <class FieldsOf>
int32_t TContractItem::TicksPerPointFrom(const FieldsOf& fields, const TCommodity* commodity) const {
    int32_t value = ticksPerPoint_;
    if (value >= 0) return value;
    value = StrToIntTrailingMinus(fields().FieldView("TPP"), 0);
    if (value == 0) {
        if (commodity == nullptr) return 0;
        value = commodity->TicksPerPoint;
    }
    ticksPerPoint_ = value;
    return value;
}

std::string TContractItem::Margin() const { return CachedText(margin_, kReadMargin, "Mar", std::string_view::npos); }

void TContractItem::SetMargin(std::string_view value) { StoreCachedText(margin_, kReadMargin, value); }

std::string TContractItem::MarketReference() const {
    return CachedText(marketRef_, kReadMarketRef, "MkR", std::string_view::npos);
}

void TContractItem::SetMarketReference(std::string_view value) { StoreCachedText(marketRef_, kReadMarketRef, value); }

char TContractItem::ESATemplate() const {
    // A set character is read without the lock. Only '\0' is in doubt, either unread or really
    // empty, and settling that needs readFromFields_, which the lock guards.
    const char value = esaTemplate_;
    if (value != '\0') return value;
    std::lock_guard guard(lock_);
    return ESATemplateLocked();
}

char TContractItem::ESATemplateLocked() const {
    char value = esaTemplate_;
    if (value == '\0') {
        // Without a field text the bit stays down, unlike in CachedTextLocked, so a field text
        // that comes later is still looked at.
        if ((readFromFields_ & kReadESATemplate) != 0 || !fieldsText_) return esaTemplate_;
        const TFieldsList fields = Fields();
        const std::string_view field = fields.FieldView("ETe");
        value = field.empty() ? '\0' : field.front();
        esaTemplate_ = value;
        readFromFields_ |= kReadESATemplate;
    }
    return value;
}

void TContractItem::SetESATemplate(char value) {
    std::lock_guard guard(lock_);
    esaTemplate_ = value;
    // With the bit down, setting '\0' gives the choice back to the field list at the next read.
    readFromFields_ &= static_cast<uint8_t>(~kReadESATemplate);
}

std::string TContractItem::ContractType() const {
    std::lock_guard guard(lock_);
    return contractType_.Str();
}

void TContractItem::SetContractType(std::string_view value) { StoreText(contractType_, value); }

// Takes the joined text apart into views, so joined must outlive the table. Each text stands
// behind its length in one byte: "F" and "AB" are kept as 1 F 2 A B. A length byte of 0xFF
// announces a four-byte length after it. Returns the number of legs found; the rest of the table
// is left unset.
std::size_t TContractItem::SplitLegs(std::string_view joined, LegTable& legs) {
    std::size_t at = 0, count = 0;
    while (at < joined.size() && count < kMaxLegs) {
        for (LegText& text : legs[count]) {
            text = std::string_view();
            // Goes on instead of leaving the loop, so that the remaining parts of a leg cut short
            // are set to empty texts.
            if (at >= joined.size()) continue;
            std::size_t length = static_cast<unsigned char>(joined[at++]);
            if (length == 0xFF) {
                uint32_t longer = 0;
                if (at + sizeof longer > joined.size()) return count;  // never made so
                std::memcpy(&longer, joined.data() + at, sizeof longer);
                at += sizeof longer;
                length = longer;
            }
            // substr shortens a length that runs past the end, so the place moves on by the size
            // really taken and cannot pass the end of joined.
            text = joined.substr(at, length);
            at += text.size;
        }
        ++count;
    }
    return count;
}

// Builds the form that SplitLegs reads, in two passes that must agree to the byte: the first adds
// up the size, the second fills a room of just that size. A text of 254 bytes takes 255. One of
// 255 takes 260, since the byte 0xFF is the mark for a long length and cannot be a length itself.
platform::CompactText TContractItem::JoinLegs(const LegTable& legs, std::size_t count) {
    count = std::min<std::size_t>(count, kMaxLegs);
    std::size_t size = 0;
    for (std::size_t leg = 0; leg < count; ++leg) {
        for (const LegText& text : legs[leg]) size += 1 + (text.size >= 0xFF ? sizeof(uint32_t) : 0) + text.size;
    }
    return platform::CompactText::Made(size, [&](char* room) {
        for (std::size_t leg = 0; leg < count; ++leg) {
            for (const std::string_view text : legs[leg]) {
                if (text.size() < 0xFF) {
                    *room++ = static_cast<char>(text.size());
                } else {
                    *room++ = static_cast<char>(0xFF);
                    const auto length = static_cast<uint32_t>(text.size());  // a frame's text is far shorter
                    std::memcpy(room, &length, sizeof length);
                    room += sizeof length;
                }
                // An empty view may have a null pointer, which memcpy must not be given even for
                // zero bytes.
                if (!text.empty()) std::memcpy(room, text.data(), text.size());
                room += text.size();
            }
        }
    });
}

std::string TContractItem::GetLegField(int leg, int part) const {
    // Legs and parts count from 1 here, while the table counts from 0. Numbers out of range give
    // an empty text, the same answer as for a leg the contract does not have.
    if (leg < 1 || leg > kMaxLegs || part < 1 || part > kLegParts) return {};
    std::lock_guard guard(lock_);
    LegsLocked();
    LegTable legs;
    if (static_cast<std::size_t>(leg) > SplitLegs(legTexts_, legs)) return {};
    return std::string(std::string_view(legs[static_cast<std::size_t>(leg - 1)][static_cast<std::size_t>(part - 1)]));
}

void TContractItem::SetLegField(int leg, int part, std::string text) {
    if (leg < 1 || leg > kMaxLegs || part < 1 || part > kLegParts) return;
    std::lock_guard guard(lock_);
    // Texts from the fields first, so that a later read does not overwrite this one.
    LegsLocked();
    LegTable legs;
    const std::size_t had = SplitLegs(legTexts_, legs);
    const std::size_t count = std::max(had, static_cast<std::size_t>(leg));
    // Fills the gap that SplitLegs leaves unset. With one leg held and leg 3 to be written, legs 2
    // and 3 become empty first and three legs are joined; legs_ is not raised by this.
    for (std::size_t made = had; made < count; ++made) {
        for (LegText& empty : legs[made]) empty = std::string_view();
    }
    // The contract type is the first leg's type code.
    if (leg == 1 && part == 1) contractType_ = text;
    legs[static_cast<std::size_t>(leg - 1)][static_cast<std::size_t>(part - 1)] = text;
    legTexts_ = JoinLegs(legs, count);
}

// Makes the block of market data at the first store. Getters test side_ themselves and answer with
// empty values, so reading a contract does not allocate one.
TContractItem::MarketSide& TContractItem::SideLocked() {
    if (!side_) side_ = std::make_unique<MarketSide>();
    return *side_;
}

std::string TContractItem::LastBuyer() const {
    std::lock_guard guard(lock_);
    return side_ ? side_->lastBuyer : std::string();
}

void TContractItem::SetLastBuyer(std::string value) {
    std::lock_guard guard(lock_);
    // An empty text where there is no side yet (every loaded contract) makes none.
    if (value.empty() && !side_) return;
    SideLocked().lastBuyer = std::move(value);
}

std::string TContractItem::LastSeller() const {
    std::lock_guard guard(lock_);
    return side_ ? side_->lastSeller : std::string();
}

void TContractItem::SetLastSeller(std::string value) {
    std::lock_guard guard(lock_);
    // An empty text where there is no side yet (every loaded contract) makes none.
    if (value.empty() && !side_) return;
    SideLocked().lastSeller = std::move(value);
}

int32_t TContractItem::MarketSubscriptionCount() const {
    const auto commodity = Commodity();
    // Adds the subscriptions of the contract to those of its whole commodity: 2 of its own and 3
    // on the commodity give 5.
    return OwnMarketSubscriptionCount + (commodity ? commodity->MarketSubscriptionCount.load() : 0);
}

void TContractItem::SetAtBest(std::vector<TAtBest> entries) {
    // Declared before the guard, so it is destroyed after it: the old entries are freed when the
    // lock is already open. Swapping the two lines would free them under the lock.
    std::vector<TAtBest> old;
    std::lock_guard guard(lock_);
    old.swap(SideLocked().atBest);
    side_->atBest = std::move(entries);
}

std::vector<TAtBest> TContractItem::AtBest() const {
    std::lock_guard guard(lock_);
    return side_ ? side_->atBest : std::vector<TAtBest>();
}

std::size_t TContractItem::AtBestCount() const {
    std::lock_guard guard(lock_);
    return side_ ? side_->atBest.size() : 0;
}

void TContractItem::SetSubscriberDepth(std::vector<TSubscriberDepth> entries) {
    std::lock_guard guard(lock_);
    SideLocked().subscriberDepth = std::move(entries);
}

std::vector<TSubscriberDepth> TContractItem::SubscriberDepth() const {
    std::lock_guard guard(lock_);
    return side_ ? side_->subscriberDepth : std::vector<TSubscriberDepth>();
}

std::size_t TContractItem::SubscriberDepthCount() const {
    std::lock_guard guard(lock_);
    return side_ ? side_->subscriberDepth.size() : 0;
}

// ---- Price slots ---------------------------------------------------------------------

TContractItem::PriceAccess::PriceAccess(TContractItem& contract, int64_t utc)
    : contract_(contract), lock_(contract.lock_) {
    // The time of day changes once a second: each thread decodes it only then.
    struct TimeOfDay {
        // No real time has this second, so the first use on each thread always decodes.
        int64_t second = INT64_MIN;  // whole seconds of the local date-time
        uint8_t hour = 0, minute = 0, second_ = 0;
    };
    thread_local TimeOfDay last;
    const int64_t local = utc + platform::CurrentClock().LocalOffsetMillis(utc);
    // Rounds down also before 1970, where C++ division rounds towards zero: 1500 gives 1, while -1
    // gives 0 from the division and then -1 after the correction. Without it the seconds on both
    // sides of zero would share one number.
    const int64_t second = local / 1000 - (local % 1000 < 0 ? 1 : 0);
    if (second != last.second) {
        const platform::DateTimeParts parts = platform::DecodeDateTime(platform::UnixMillisToDateTime(local));
        last = {second, static_cast<uint8_t>(parts.hour), static_cast<uint8_t>(parts.minute),
                static_cast<uint8_t>(parts.second)};
    }
    hour_ = last.hour;
    minute_ = last.minute;
    second_ = last.second_;
    TClassAPI* api = API();
    // Read once for the whole access, so that each store made through it is given the same
    // starting age.
    ageStart_ = api != nullptr ? api->PriceAgeCounter.load() : 0;
}

// lock_ is a member and is released only after this body has run, so the change bits go up while
// the contract is still locked.
TContractItem::PriceAccess::~PriceAccess() {
    // The slots' change bits are published once, before the lock is left. Bits that
    // are up already stay up until a reader takes them, which it does under this lock
    // (TakePriceRecord), so it then finds these stores too: they are left as they are.
    if ((contract_.ChangeMask.load(std::memory_order_relaxed) & changed_) != changed_) {
        contract_.ChangeMask.fetch_or(changed_);
    }
}

// The returned object holds the contract's lock until it is destroyed. Several stores through one
// object therefore appear to a reader together and cost one taking of the lock and one reading of
// the clock.
TContractItem::PriceAccess TContractItem::LockPrices() {
    return PriceAccess(*this, platform::CurrentClock().UtcMillis());
}

TContractItem::PriceAccess TContractItem::LockPrices(int64_t utcMillis) { return PriceAccess(*this, utcMillis); }

void TContractItem::PrefetchPriceState(int lastSlot) const { PrefetchPriceLines(PriceLineAddresses(), lastSlot); }

// Collects addresses for prefetching and reads no price through them. The slots' address is null
// until the array has been made, which PrefetchPriceLines checks for.
TContractItem::PriceLines TContractItem::PriceLineAddresses() const {
    return {&lock_, &PriceFlags, &legs_, slots_.get()};
}

void TContractItem::PrefetchPriceLines(const PriceLines& lines, int lastSlot) {
    // The second argument 1 announces a write; the line of the legs is only going to be read.
    __builtin_prefetch(lines.lock, 1);
    __builtin_prefetch(lines.flags, 1);
    __builtin_prefetch(lines.legs);
    const auto* slots = static_cast<const TPriceEntry*>(lines.slots);
    if (slots == nullptr || lastSlot < 0 || lastSlot >= kPriceSlotCount) return;
    const char* from = reinterpret_cast<const char*>(slots);
    const char* to = reinterpret_cast<const char*>(slots + lastSlot + 1);
    for (const char* line = from; line < to; line += 64) __builtin_prefetch(line, 1);
    // The steps of 64 bytes start at the first slot, not at a cache line's start, so they can miss
    // the last line. Bytes 40 to 139 are stepped at 40 and 104, which touches two lines, while
    // byte 139 lies in a third.
    __builtin_prefetch(to - 1, 1);
}

void TContractItem::PrefetchWhole(const void* contract) {
    const char* from = static_cast<const char*>(contract);
    for (std::size_t at = 0; at < sizeof(TContractItem); at += 64) __builtin_prefetch(from + at);
    // The same reach for the last line as in PrefetchPriceLines, for a contract that does not
    // start on a line.
    __builtin_prefetch(from + sizeof(TContractItem) - 1);
}

void TContractItem::PrefetchLegTexts() const {
    // The address of the joined text changes when the legs are stored anew, so it is read under
    // the lock.
    std::lock_guard guard(lock_);
    __builtin_prefetch(legTexts_.c_str());
}

// Returns the slot array, bringing it into use if it is not. All slots then start blank except 29,
// whose value outlives the time without an array, and the ring of last trades starts at turn 0.
TPriceEntry* TContractItem::SlotsLocked() {
    if (!slotsLive_) {
        // The array is made once and then reused: a reset only marks it out of use.
        if (!slots_) slots_.Make();
        for (int i = 0; i < kPriceSlotCount; ++i) slots_[i] = BlankPriceEntry();
        slots_[29] = slot29Kept_;
        tradesTurn_ = 0;
        slotsLive_ = true;
    }
    return slots_.get();
}

TPriceEntry* TContractItem::GenericLocked() {
    // These entries start with Blank at 0, unlike the price slots, which start with it at 1.
    // GetGenericPrice returns the same all-zero entry for a slot not made yet.
    if (!generic_) generic_ = std::make_unique<TPriceEntry[]>(kGenericSlotCount);  // all zero
    return generic_.get();
}

// Stores one price and notes its change bit in changed, which the caller has to publish. A slot
// out of range changes nothing and returns false.
bool TContractItem::StoreLockedSlow(int slot, int32_t volume, double price, uint8_t hour, uint8_t minute,
                                    uint8_t second, uint8_t ageStart, uint32_t& changed) {
    if (slot < 0 || slot >= kPriceSlotCount) return false;
    TPriceEntry* entry;
    // Slot 29 has a place outside the array, so storing it does not bring the whole array into
    // use.
    if (!slotsLive_ && slot == 29) {
        entry = &slot29Kept_;
    } else {
        TPriceEntry* slots = slotsLive_ ? slots_.get() : SlotsLocked();
        if (slot == kLastTradeSlot) {
            // The ring turns: the oldest trade's place becomes slot 5, which starts as
            // a copy of the trade before (as a shift leaves it), so that the store
            // below keeps its direction and age on an equal price.
            const TPriceEntry previous = slots[SlotIndexLocked(kLastTradeSlot)];
            // Steps the turn back by one, from 0 round to the last place. With a turn of 3 the
            // newest trade is at index 5 + 3 = 8; the turn becomes 2, the new trade goes to index
            // 7, and the one at 8 now reads as slot 6 without being moved.
            tradesTurn_ = static_cast<uint8_t>(tradesTurn_ == 0 ? kLastTradeSlots - 1 : tradesTurn_ - 1);
            slots[SlotIndexLocked(kLastTradeSlot)] = previous;
        }
        entry = &slots[SlotIndexLocked(slot)];
    }
    // Blank is decided after the store and needs price and volume both 0 on a contract of exactly
    // one leg. A price of 0 with volume 3 is not blank, nor is 0 with 0 on two legs.
    StoreEntry(*entry, volume, price, hour, minute, second, ageStart);
    // A strategy's zero price is a price.
    entry->Blank = price == 0 && volume == 0 && (legs_ >= 0 ? legs_ : LegsLocked()) == 1 ? 1 : 0;
    changed |= kPriceSlotMasks[static_cast<std::size_t>(slot)];
    // Slot 5 takes the last trade, and a new one marks the positions of all accounts as needing
    // work.
    if (slot == kLastTradeSlot) TTraderAccountQ::SetAllPosDirty();
    return true;
}

// Unlike SetPrice, this raises no change bit, and Blank depends on price and volume alone,
// whatever the number of legs.
bool TContractItem::PriceAccess::SetGenericPrice(int slot, int32_t volume, double price) {
    if (slot < 0 || slot >= kGenericSlotCount) return false;
    TPriceEntry& entry = contract_.GenericLocked()[slot];
    StoreEntry(entry, volume, price, hour_, minute_, second_, ageStart_);
    entry.Blank = price == 0 && volume == 0 ? 1 : 0;
    return true;
}

TPriceEntry TContractItem::PriceAccess::GetGenericPrice(int slot) const {
    // Unmade generic slots read as the all-zero entries they would be made as.
    if (slot < 0 || slot >= kGenericSlotCount || !contract_.generic_) return TPriceEntry{};
    return contract_.generic_[slot];
}

bool TContractItem::SetPrice(int slot, int32_t volume, double price) {
    // The temporary access lasts until the end of the statement: the price is stored, then its
    // destructor publishes the change bit and the lock is released.
    return LockPrices().SetPrice(slot, volume, price);
}

TPriceEntry TContractItem::GetPrice(int slot) const {
    std::lock_guard guard(lock_);
    if (slot < 0 || slot >= kPriceSlotCount) return BlankPriceEntry();
    // The index goes through the ring, because the place of a last trade in the array depends on
    // the current turn.
    if (slotsLive_) return slots_[SlotIndexLocked(slot)];
    return slot == 29 ? slot29Kept_ : BlankPriceEntry();
}

bool TContractItem::SetGenericPrice(int slot, int32_t volume, double price) {
    return LockPrices().SetGenericPrice(slot, volume, price);
}

TPriceEntry TContractItem::GetGenericPrice(int slot) const {
    std::lock_guard guard(lock_);
    if (slot < 0 || slot >= kGenericSlotCount || !generic_) return TPriceEntry{};
    return generic_[slot];
}

// Copies all slots, the status and the change mask under one lock, so the mask taken belongs to
// the prices copied with it. The slots come out in plain order with the ring unrolled.
void TContractItem::TakePriceRecord(TPriceEntry (&slots)[kPriceSlotCount], int32_t& status, uint32_t& mask) {
    std::lock_guard guard(lock_);
    if (slotsLive_) {
        // The last trades newest first: from slot 5's place to the ring's end, then
        // from its start.
        const TPriceEntry* const from = slots_.get();
        // Were there ten trades and a turn of 3, the newest would stand at index 8: the first ring
        // copy would take the seven entries 8 to 14, the second the three entries 5 to 7. At turn
        // 0 the second copy has no bytes.
        const std::size_t turn = tradesTurn_, trades = kLastTradeSlots, first = kLastTradeSlot;
        std::memcpy(slots, from, sizeof(TPriceEntry) * first);
        std::memcpy(&slots[first], &from[first + turn], sizeof(TPriceEntry) * (trades - turn));
        std::memcpy(&slots[first + trades - turn], &from[first], sizeof(TPriceEntry) * turn);
        std::memcpy(&slots[first + trades], &from[first + trades],
                    sizeof(TPriceEntry) * (kPriceSlotCount - first - trades));
    } else {
        for (TPriceEntry& entry : slots) entry = BlankPriceEntry();
        slots[29] = slot29Kept_;
    }
    status = ContractStatus.load();
    mask = TakeChangeMask();
}

bool TContractItem::HasPriceSlots() const {
    std::lock_guard guard(lock_);
    return slotsLive_;
}

// Takes one from the age of each slot that has one. An entry of age 2 goes to 1 at the first call;
// at the second it reaches 0, loses its direction bits and raises its change bit. Returns whether
// that happened to at least one slot.
bool TContractItem::AgePrices() {
    std::lock_guard guard(lock_);
    if (!slotsLive_) return false;
    bool expired = false;
    uint32_t mask = 0;
    for (int slot = 0; slot < kPriceSlotCount; ++slot) {
        // The loop counts slots as readers number them and finds their places through the ring, so
        // that the bit raised below belongs to the right slot.
        TPriceEntry& entry = slots_[SlotIndexLocked(slot)];
        if (entry.Age == 0) continue;
        if (--entry.Age == 0) {
            entry.HourDir &= static_cast<uint8_t>(~(kDirectionUp | kDirectionDown));
            mask |= PriceSlotMask(slot);
            expired = true;
        }
    }
    if (mask != 0) ChangeMask.fetch_or(mask);
    return expired;
}

void TContractItem::BlankPrices(bool notify) {
    {
        std::lock_guard guard(lock_);
        // Leaves the whole method, so a contract without live slots raises no events either.
        if (!slotsLive_) return;
        for (int slot = 0; slot < kPriceSlotCount; ++slot) {
            // Blanks slots 0 to 4 and 30 to 69. The last trades, slot 29 and the slots from 70 on
            // keep their values.
            if (slot <= 4 || (slot >= 30 && slot <= 69)) slots_[slot] = BlankPriceEntry();
        }
        ChangeMask.fetch_or(kBlankedSlotsMask);
    }
    // Outside the lock, because building an event's key calls ExchangeName, which takes the
    // contract's lock again.
    if (notify && PriceSubscriptionCount > 0) {
        AddPriceCallback(*this);
        AddDOMCallback(*this);
    }
}

void TContractItem::FreePrices() {
    std::lock_guard guard(lock_);
    // Slot 29 is saved before the array goes out of use, and SlotsLocked puts it back. The array
    // itself stays allocated for the next use.
    if (slotsLive_) slot29Kept_ = slots_[29];
    slotsLive_ = false;
    PriceFlags.fetch_and(static_cast<uint8_t>(~kPriceFlagFirstArray));
}

// ---- Questions -----------------------------------------------------------------------

bool TContractItem::IsOption() const {
    // Only the first character of the first leg's type decides, so a longer code that begins with
    // C or P counts as well.
    const std::string type = GetLegField(1, 1);
    return !type.empty() && (type.front() == 'C' || type.front() == 'P');
}

// Finds the contract that trades one leg by itself: it has a single leg and the same parts 2, 3
// and 4. The result is not null; an impossible leg number, no queue or no match gives this
// contract back.
const TContractItem* TContractItem::FindSingleLegContract(int leg) const {
    if (leg < 1 || leg > Legs()) return this;
    // Read once before the loop, since each GetLegField takes the lock and splits the joined
    // texts.
    const std::string part4 = GetLegField(leg, 4), part2 = GetLegField(leg, 2), part3 = GetLegField(leg, 3);
    TClassAPI* api = API();
    if (api == nullptr || !api->ContractQ) return this;
    for (const TIndexList::ItemPtr& item : api->ContractQ->Snapshot()) {
        const auto& other = static_cast<const TContractItem&>(*item);
        if (other.Legs() == 1 && other.GetLegField(1, 4) == part4 && other.GetLegField(1, 2) == part2 &&
            other.GetLegField(1, 3) == part3) {
            return &other;
        }
    }
    return this;
}

bool TContractItem::CanSubscribe() const {
    TClassAPI* api = API();
    // Refusal needs several things at once: the function off, a known exchange, its ticket type
    // 'E' and a type from the table. If one of them is missing the answer is yes, so an unknown
    // exchange does not block.
    if (api == nullptr || api->Functions.Has(TFunction::EnabledFunction80000)) return true;
    const auto commodity = Commodity();
    const auto exchange = commodity ? commodity->Exchange() : nullptr;
    if (!exchange || exchange->TicketType != 'E') return true;
    const std::string type = GetLegField(1, 1);
    // The plain codes are allowed before the table is searched. On such an exchange "C" passes,
    // "BC" is refused and "F" passes because the table lacks it.
    if (type == "C" || type == "P") return true;
    return std::find(std::begin(kOptionCodeTable), std::end(kOptionCodeTable), type) == std::end(kOptionCodeTable);
}

std::string TContractItem::TraceName() const {
    std::string name(exchangeStr_.View());
    name.append(" \\ ").append(commodityStr_.View()).append(" \\ ").append(contractDate_.View());
    return name;
}

// Builds the key the queue sorts by: exchange, commodity, type rank, expiry, then contract date.
// With | for the separator, exchange X, commodity Y, type F, expiry 20300115 and date M give
// X|Y|E20300115M. The lock is held throughout because the expiry is a view into its cache.
std::string TContractItem::QueueKey() const {
    std::lock_guard guard(lock_);
    const std::string_view expiry = CachedTextLocked(expiry_, kReadExpiry, "XD", 8, [this] { return Fields(); });
    std::string key;
    key.reserve(exchangeStr_.size() + commodityStr_.size() + expiry.size() + contractDate_.size() + 3);
    key += exchangeStr_.View();
    key += kKeySeparator;
    key += commodityStr_.View();
    key += kKeySeparator;
    // The rank becomes one letter so that it sorts as text: F has rank 4 and gives E, C and P rank
    // 10 and K, EF rank 15 and P, other codes rank 16 and Q.
    key += static_cast<char>(65 + TContractQ::TypeRank(contractType_));
    key += expiry;
    key += contractDate_.View();
    return key;
}

// ---- Extra data ------------------------------------------------------------------------

void TContractItem::SaveExtra(TStreamWriter& stream) const {
    // GetPrice and WriteContractRef take the contract's lock themselves, so both come before the
    // guard below.
    StreamWriteExtended(stream, GetPrice(29).Price);
    WriteContractRef(stream, *this);
    // The 80 texts under one taking of the lock, straight from where they are kept.
    std::lock_guard guard(lock_);
    LegsLocked();
    WriteLegTextsLocked(stream);
}

void TContractItem::WriteLegTextsLocked(TStreamWriter& stream) const {
    // Asks once for the largest size the texts can need, writes without further checks, then
    // commits up to the end that was really reached.
    stream.Commit(PutLegTextsLocked(stream.Room(LegTextsMostLocked())));
}

std::size_t TContractItem::LegTextsMostLocked() const {
    // A length below 255 takes one byte where it is kept and at most two in the
    // stream; a longer one five in both. The texts of the legs it lacks, one each.
    return legTexts_.size() + 2 * kMaxLegs * kLegParts;
}

// Writes the leg texts in stream form and returns the end of what it wrote. The caller must have
// room for LegTextsMostLocked() bytes and must have called LegsLocked before, so that texts still
// in the fields are included.
char* TContractItem::PutLegTextsLocked(char* to) const {
    constexpr std::size_t kTexts = kMaxLegs * kLegParts;
    const std::string_view joined = legTexts_.View();
    // Texts shorter than 64 bytes are kept as the stream has them, each behind its
    // length in a byte: all such, they are copied at once.
    std::size_t at = 0, written = 0;
    // Only measures. A length byte of 0x40 or more, the mark 0xFF among them, stops it, and the
    // slower branch below then starts again from the first text.
    while (at < joined.size() && written < kTexts && static_cast<unsigned char>(joined[at]) < 0x40) {
        at += 1 + static_cast<unsigned char>(joined[at]);
        ++written;
    }
    if (at == joined.size()) {
        streamput::CopyShort(to, joined.data(), at);
        to += at;
    } else {
        // The parts in one pass over the joined texts, each written as it is met.
        at = 0;
        written = 0;
        while (at < joined.size() && written < kTexts) {
            std::size_t length = static_cast<unsigned char>(joined[at++]);
            if (length == 0xFF) {
                uint32_t longer = 0;
                if (at + sizeof longer > joined.size()) break;  // never made so
                std::memcpy(&longer, joined.data() + at, sizeof longer);
                at += sizeof longer;
                length = longer;
            }
            to = streamput::Text(to, joined.substr(at, length));
            at += length;
            ++written;
        }
    }
    // The texts of the legs it does not have: empty, a zero length each (all 80 of
    // them cleared, in moves of a size known here: the room has them).
    std::memset(to, 0, kTexts);
    // The clearing covers 80 bytes each time, but the end moves only past the missing texts: with
    // 8 written it moves by 72. The cleared bytes beyond that lie within the room and are not part
    // of the result.
    return to + (kTexts - written);
}

void TContractItem::SaveWhole(TStreamWriter& stream) const {
    // The bytes of the published properties in the stream's name order and of
    // SaveExtra, as the getters give them, but with one taking of the lock, one
    // parse of the field list for whatever is still to be read from it (none for a
    // contract without one), and one check of the room for all of them.
    std::lock_guard guard(lock_);
    // With no field text there is nothing to parse, so all such contracts share one empty list.
    if (!fieldsText_) {
        static const TFieldsList kNoFields;
        SaveWholeLocked(stream, [] () -> const TFieldsList& { return kNoFields; });
        return;
    }
    // Filled when a value is first missing and then kept, so that several missing texts share this
    // list. If the texts asking through it are all cached already, it stays empty.
    std::optional<TFieldsList> parsed;
    SaveWholeLocked(stream, [&]() -> const TFieldsList& {
        if (!parsed) parsed.emplace(Fields());
        return *parsed;
    });
}

// Gathers all values first, because the room needed depends on their lengths, and then writes them
// in one go. The views gathered stay valid since the caller holds the lock until the end.
template <class FieldsOf>
void TContractItem::SaveWholeLocked(TStreamWriter& stream, const FieldsOf& fields) const {
    // The legs' texts, read last, are asked for first: the block's address is known
    // only under the lock, and the rest of the item's work hides the wait for it.
    __builtin_prefetch(legTexts_.c_str());
    // The same lookup as in Commodity(), written out here because that method would take the lock
    // already held.
    if (!commodity_) {
        if (TCommodityQ* commodities = CentralCommodityQ()) {
            commodity_ = commodities->FindCommodity(exchangeStr_, commodityStr_);
        }
    }
    // Kept alive by the contract, which lets go of it only under the lock.
    const TCommodity* commodity = commodity_.get();
    const double tickSize = TickSizeFrom(fields, commodity);
    const int32_t ticksPerPoint = TicksPerPointFrom(fields, commodity);
    const char esaTemplate = ESATemplateLocked();
    const int32_t subscriptions =
        OwnMarketSubscriptionCount + (commodity ? commodity->MarketSubscriptionCount.load() : 0);
    const std::string_view margin = CachedTextLocked(margin_, kReadMargin, "Mar", std::string_view::npos, fields);
    double marginRequired = marginRequired_;
    // Follows MarginRequired() with the margin text just read, so the text has to be fetched
    // before this point.
    if (marginRequired == -1.0) {
        marginRequired = StrToFloatTrailingMinus(margin, 0);
        marginRequired_ = marginRequired;
    }
    const std::string_view expiry = CachedTextLocked(expiry_, kReadExpiry, "XD", 8, fields);
    const std::string_view lastTrade = CachedTextLocked(lastTrade_, kReadLastTrade, "LT", 8, fields);
    const std::string_view marketRef = CachedTextLocked(marketRef_, kReadMarketRef, "MkR", std::string_view::npos, fields);
    const std::string_view lastBuyer = side_ ? std::string_view(side_->lastBuyer) : std::string_view();
    const std::string_view lastSeller = side_ ? std::string_view(side_->lastSeller) : std::string_view();
    // ExchangeName() gives a string by value. It is kept in a local because refExchange points
    // into it until the bytes are written.
    const std::string exchangeName = commodity != nullptr ? commodity->ExchangeName() : std::string();
    const std::string_view refExchange = commodity != nullptr ? std::string_view(exchangeName) : exchangeStr_.View();
    const std::string_view refCommodity = commodity != nullptr ? std::string_view(commodity->Name) : commodityStr_.View();
    // Must run before the sizes are added up and the leg texts written: the first call may read
    // the legs from the fields and replace legTexts_.
    const int32_t legs = LegsLocked();
    const TPriceEntry slot29 = slotsLive_ ? slots_[29] : slot29Kept_;  // a packed entry: copied whole
    const std::string_view commodityStr = commodityStr_.View(), exchangeStr = exchangeStr_.View(),
                           contractDate = contractDate_.View();

    using namespace streamput;
    // Seven numbers, a character, six integers, eleven texts and the legs' texts.
    const std::size_t most = 7 * 10 + 1 + 6 * kVarIntMost + 11 * TextMost(0) + commodityStr.size() +
                             exchangeStr.size() + expiry.size() + lastBuyer.size() + lastSeller.size() +
                             lastTrade.size() + margin.size() + marketRef.size() + refExchange.size() +
                             refCommodity.size() + contractDate.size() + LegTextsMostLocked();
    // The writes below do not check for room. A value added to them has to be added to the sum
    // above as well, and read at the same place in LoadWhole.
    char* to = stream.Room(most);
    to = Extended(to, AtBestBid);
    to = Extended(to, AtBestOffer);
    to = Text(to, commodityStr);
    to = Byte(to, static_cast<uint8_t>(esaTemplate));
    to = Text(to, exchangeStr);
    to = Text(to, expiry);
    to = Extended(to, FirstFillPrice);
    to = VarInt(to, FirstFillPriceEntered ? 1 : 0);
    to = VarInt(to, GTStatus);
    to = Text(to, lastBuyer);
    to = Extended(to, LastFillPrice);
    to = VarInt(to, LastFillPriceEntered ? 1 : 0);
    to = Text(to, lastSeller);
    to = Text(to, lastTrade);
    to = VarInt(to, legs);
    to = Text(to, margin);
    to = Extended(to, marginRequired);
    to = Text(to, marketRef);
    to = VarInt(to, subscriptions);
    to = Extended(to, tickSize);
    to = VarInt(to, ticksPerPoint);
    // The extra data.
    to = Extended(to, slot29.Price);
    to = Text(to, refExchange);
    to = Text(to, refCommodity);
    to = Text(to, contractDate);
    stream.Commit(PutLegTextsLocked(to));
}

void TContractItem::LoadWhole(TStreamReader& stream) {
    // The published properties in the stream's name order, each stored as its setter
    // stores it, then the extra data. The texts are views of the stream's bytes until
    // they are stored. The numbers are stored relaxed: whoever publishes the contract
    // (a list's lock) orders them, and a full fence a number would cost more than the
    // rest of the decoding.
    constexpr auto relaxed = std::memory_order_relaxed;
    // Reads in exactly the order SaveWholeLocked writes. The values carry no names, so one read
    // left out or moved would shift all those after it.
    AtBestBid.store(StreamReadExtended(stream), relaxed);
    AtBestOffer.store(StreamReadExtended(stream), relaxed);
    commodityStr_ = StreamReadTextView(stream);
    const char esaTemplate = static_cast<char>(stream.ReadByte());
    exchangeStr_ = StreamReadTextView(stream);
    const std::string_view expiry = StreamReadTextView(stream);
    FirstFillPrice.store(StreamReadExtended(stream), relaxed);
    FirstFillPriceEntered.store(StreamReadVarInt(stream) != 0, relaxed);
    GTStatus.store(StreamReadVarInt(stream), relaxed);
    const std::string_view lastBuyer = StreamReadTextView(stream);
    LastFillPrice.store(StreamReadExtended(stream), relaxed);
    LastFillPriceEntered.store(StreamReadVarInt(stream) != 0, relaxed);
    const std::string_view lastSeller = StreamReadTextView(stream);
    const std::string_view lastTrade = StreamReadTextView(stream);
    const int32_t legs = StreamReadVarInt(stream);
    const std::string_view margin = StreamReadTextView(stream);
    marginRequired_.store(StreamReadExtended(stream), relaxed);
    const std::string_view marketRef = StreamReadTextView(stream);
    // The stream holds the sum of the contract's and the commodity's counts. It lands in the
    // contract's own count, which the queue sets to 0 when it takes in a loaded contract.
    OwnMarketSubscriptionCount.store(StreamReadVarInt(stream), relaxed);
    tickSize_.store(StreamReadExtended(stream), relaxed);
    ticksPerPoint_.store(StreamReadVarInt(stream), relaxed);
    {
        std::lock_guard guard(lock_);
        esaTemplate_.store(esaTemplate, relaxed);
        expiry_ = expiry;
        lastTrade_ = lastTrade;
        margin_ = margin;
        marketRef_ = marketRef;
        // The bits go down as they do in the setters: a text that is empty in the stream is looked
        // up again in the field list, if the contract has one.
        readFromFields_ &= static_cast<uint8_t>(~(kReadESATemplate | kReadExpiry | kReadLastTrade | kReadMargin |
                                                  kReadMarketRef));
        // Set before LoadExtra, whose LegsLocked then returns at once for a count of 0 or more and
        // does not parse the fields.
        legs_ = legs;
        // An empty name makes no market side, but it does overwrite a name in a side that is
        // already there.
        if (!lastBuyer.empty() || side_) SideLocked().lastBuyer = lastBuyer;
        if (!lastSeller.empty() || side_) SideLocked().lastSeller = lastSeller;
    }
    LoadExtra(stream);
}

namespace {

// Points to the memory of the innermost scope on this thread. While it is null, LoadExtra looks
// each commodity up afresh.
thread_local TLoadedCommodityScope::Last* gLastLoadedCommodity = nullptr;

}  // namespace

// Scopes nest: the new one takes over and its destructor gives the outer one back. They must
// therefore end in reverse order, on the thread that made them.
TLoadedCommodityScope::TLoadedCommodityScope() : outer_(gLastLoadedCommodity) { gLastLoadedCommodity = &last_; }

TLoadedCommodityScope::~TLoadedCommodityScope() { gLastLoadedCommodity = outer_; }

void TContractItem::LoadExtra(TStreamReader& stream) {
    // Everything is read first, then stored under one taking of the lock.
    const double price = StreamReadExtended(stream);
    const std::string_view exchange = StreamReadTextView(stream);
    const std::string_view commodityName = StreamReadTextView(stream);
    TCommodityQ* commodities = CentralCommodityQ();
    std::shared_ptr<TCommodity> commodity;
    TLoadedCommodityScope::Last* last = gLastLoadedCommodity;
    // Contracts of one commodity that follow each other share one lookup: a hundred in a row
    // search the queue once. A failed search is remembered as well. The queue is compared too, so
    // that a result from another queue is not used.
    if (last != nullptr && last->queue == commodities && commodities != nullptr && last->name == commodityName &&
        last->exchange == exchange) {
        commodity = last->commodity;
    } else {
        commodity = commodities != nullptr ? commodities->FindCommodity(exchange, commodityName) : nullptr;
        if (last != nullptr) {
            last->queue = commodities;
            last->exchange.assign(exchange);
            last->name.assign(commodityName);
            last->commodity = commodity;
            last->exchangeName = commodity ? commodity->ExchangeName() : std::string();
        }
    }
    if (commodity) {
        if (last != nullptr) {
            // Uses the name stored at the lookup and so spares a call of ExchangeName() for each
            // further contract of the commodity.
            exchangeStr_ = std::string_view(last->exchangeName);
        } else {
            exchangeStr_ = commodity->ExchangeName();
        }
        commodityStr_ = std::string_view(commodity->Name);
    } else {
        // Kept by name: the commodity may come later.
        exchangeStr_ = exchange;
        commodityStr_ = commodityName;
    }
    contractDate_ = StreamReadTextView(stream);
    // The 80 texts, then the legs' texts joined once; an empty text leaves its part as
    // it is, but for the type.
    LegTable texts;
    // The highest leg, counted from 1, that has a text in the stream; later legs need not be
    // joined.
    std::size_t highest = 1;  // the first leg always counts: its type is set
    // Most of the 80 are empty, a zero byte each: a run of them is passed at once.
    constexpr std::size_t kTexts = kMaxLegs * kLegParts;
    // An empty text is just its length byte 0. For the text "F" followed by 79 zero bytes, the
    // first round reads the text, the second skips all 79 and reaches 80, where the loop must end
    // before it reads another text.
    for (std::size_t at = 0; at < kTexts;) {
        for (std::size_t empty = stream.SkipZeroBytes(kTexts - at); empty > 0; --empty, ++at) {
            texts[at / kLegParts][at % kLegParts] = std::string_view();
        }
        if (at == kTexts) break;
        LegText& text = texts[at / kLegParts][at % kLegParts];
        text = StreamReadTextView(stream);
        if (!text.empty()) highest = std::max(highest, at / kLegParts + 1);
        ++at;
    }
    std::lock_guard guard(lock_);
    // Goes to the kept entry, which SlotsLocked copies into slot 29 when the array is brought into
    // use.
    slot29Kept_.Price = price;
    // A commodity not found does not push out one the contract already has.
    if (commodity) commodity_ = std::move(commodity);
    // Legs still waiting in the field text are read first, so that the stream's texts are laid
    // over them and not lost to a later read.
    LegsLocked();
    contractType_ = std::string_view(texts[0][0]);
    if (legTexts_.empty()) {
        // A contract read whole: nothing held to keep.
        legTexts_ = JoinLegs(texts, highest);
        return;
    }
    LegTable held;
    const std::size_t had = SplitLegs(legTexts_, held);
    for (std::size_t leg = 0; leg < std::min(highest, had); ++leg) {
        for (std::size_t part = 0; part < kLegParts; ++part) {
            // An empty text from the stream leaves the held one in place, except for the type of
            // the first leg. Held "F" and "AB" with "C" and an empty text from the stream become
            // "C" and "AB".
            if (texts[leg][part].empty() && !(leg == 0 && part == 0)) texts[leg][part] = held[leg][part];
        }
    }
    // Legs held beyond the last the stream gave stay as they are.
    for (std::size_t leg = highest; leg < had; ++leg) texts[leg] = held[leg];
    // texts holds views of the stream's bytes and of the old legTexts_; JoinLegs copies both
    // before the old text is replaced.
    legTexts_ = JoinLegs(texts, std::max(had, highest));
}

void WriteCommodityRef(TStreamWriter& stream, std::string_view exchange, std::string_view commodity) {
    StreamWriteText(stream, exchange);
    StreamWriteText(stream, commodity);
}

// Reads both texts whether or not there is a queue, so the stream always stands behind the
// reference. The names go back through the pointers, where given, even if no commodity was found,
// so a caller can still keep them.
std::shared_ptr<TCommodity> ReadCommodityRef(TStreamReader& stream, std::string* exchange, std::string* commodity) {
    std::string e = StreamReadText(stream);
    std::string c = StreamReadText(stream);
    TCommodityQ* commodities = CentralCommodityQ();
    auto found = commodities != nullptr ? commodities->FindCommodity(e, c) : nullptr;
    if (exchange != nullptr) *exchange = std::move(e);
    if (commodity != nullptr) *commodity = std::move(c);
    return found;
}

void WriteContractRef(TStreamWriter& stream, const TContractItem& contract) {
    WriteCommodityRef(stream, contract.ExchangeName(), contract.CommodityName());
    StreamWriteText(stream, contract.ContractDate());
}

std::shared_ptr<TContractItem> ReadContractRef(TStreamReader& stream) {
    std::string exchange, commodity;
    // Only the names matter here, so the commodity found is dropped. All three texts are read
    // before the queue is asked, which leaves the stream in the right place even if the result is
    // null.
    ReadCommodityRef(stream, &exchange, &commodity);
    const std::string date = StreamReadText(stream);
    TClassAPI* api = API();
    // This lookup may wait for the contracts cache if it is being read and the contract is not
    // found at once.
    return api != nullptr && api->ContractQ ? api->ContractQ->FindContract(exchange, commodity, date) : nullptr;
}

// ---- The keep list -------------------------------------------------------------------------

void TKeepList::Add(const std::string& key, std::shared_ptr<TContractItem> contract) {
    std::lock_guard guard(lock_);
    // The first contract under a key stays; adding another under the same key changes nothing.
    entries_.try_emplace(key, std::move(contract));
}

void TKeepList::Remove(const TContractItem* contract) {
    std::lock_guard guard(lock_);
    // Goes by the contract and not by a key, since one contract may be held under several keys;
    // all its entries leave together.
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.get() == contract; });
}

bool TKeepList::Contains(const TContractItem* contract) const {
    std::lock_guard guard(lock_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& entry) { return entry.second.get() == contract; });
}

int TKeepList::Count() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

std::vector<std::shared_ptr<TContractItem>> TKeepList::Snapshot() const {
    std::lock_guard guard(lock_);
    // The copied shares keep the contracts alive, so the caller can walk through them without the
    // list's lock.
    std::vector<std::shared_ptr<TContractItem>> contracts;
    contracts.reserve(entries_.size());
    for (const auto& entry : entries_) contracts.push_back(entry.second);
    return contracts;
}

void TKeepList::Clear() {
    // Outlives the guard because it is declared first: contracts whose last share is here are
    // destroyed after the lock is released.
    std::map<std::string, std::shared_ptr<TContractItem>, platform::KeyLess> old;
    std::lock_guard guard(lock_);
    old.swap(entries_);
}

// ---- The by-name index ---------------------------------------------------------------------

bool operator==(const TContractName& name, std::string_view key) {
    // Compares a contract with a joined name without building the text. It must follow the layout
    // of NameKeyInto exactly, trimming included, or lookups in the table would miss.
    const TContractItem& contract = *name.contract;
    const std::string_view parts[] = {platform::Trim(contract.ExchangeStr()), platform::Trim(contract.CommodityStr()),
                                      platform::Trim(contract.ContractDate())};
    // The 2 stands for the separators: "X", "AB" and "M" need a key of 1 + 2 + 1 + 2 = 6
    // characters. Equal sizes also keep the reads of key below within its bounds.
    if (parts[0].size() + parts[1].size() + parts[2].size() + 2 != key.size()) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0 && key[at++] != kKeySeparator) return false;
        if (key.compare(at, parts[i].size(), parts[i]) != 0) return false;
        at += parts[i].size();
    }
    return true;
}

int TContractNameIndex::Count() const {
    std::shared_lock guard(mutex_);
    return static_cast<int>(table_.Used());
}

bool TContractNameIndex::Add(std::shared_ptr<TContractItem> contract, bool logDuplicate) {
    if (!contract) return false;
    thread_local std::string key;
    TContractQ::NameKeyInto(key, contract->ExchangeStr(), contract->CommodityStr(), contract->ContractDate());
    {
        // The block releases the lock before a duplicate is logged. The key was built before the
        // lock was taken, in a string whose room each thread reuses.
        std::unique_lock guard(mutex_);
        if (table_.AddUnique(std::move(contract), key)) return true;
    }
    if (logDuplicate) LogDuplicateKey(key, name_);
    return false;
}

void TContractNameIndex::Remove(const TContractItem* contract) {
    if (contract == nullptr) return;
    thread_local std::string key;
    TContractQ::NameKeyInto(key, contract->ExchangeStr(), contract->CommodityStr(), contract->ContractDate());
    std::shared_ptr<TContractItem> share;  // let go of outside the lock
    std::unique_lock guard(mutex_);
    Table::Slot* slot = table_.Find(key);
    // Another contract may hold this name, for instance when this one was refused as a duplicate;
    // it must stay. The key comes from the current texts, so the contract has to be removed under
    // the names it was added with.
    if (slot == nullptr || slot->first.get() != contract) return;
    share = std::move(slot->first);
    table_.Erase(slot);
}

bool TContractNameIndex::Exists(std::string_view key) const {
    std::shared_lock guard(mutex_);
    return table_.Find(key) != nullptr;
}

std::shared_ptr<TContractItem> TContractNameIndex::Find(std::string_view key) const {
    std::shared_lock guard(mutex_);
    const Table::Slot* slot = table_.Find(key);
    return slot != nullptr ? slot->first : nullptr;
}

// Adds a whole run under one lock. Keys and hashes are worked out before it, and accepted gets 1
// or 0 for each contract. Of two with the same name in one run the first gets in, and no duplicate
// is logged.
void TContractNameIndex::AddLoaded(const std::vector<std::shared_ptr<TContractItem>>& contracts,
                                   std::vector<char>& accepted) {
    thread_local std::vector<std::string> keys;  // their room kept from one run to the next
    if (keys.size() < contracts.size()) keys.resize(contracts.size());
    std::vector<uint32_t> hashes(contracts.size());
    for (std::size_t i = 0; i < contracts.size(); ++i) {
        const TContractItem& contract = *contracts[i];
        TContractQ::NameKeyInto(keys[i], contract.ExchangeStr(), contract.CommodityStr(), contract.ContractDate());
        hashes[i] = indexdetail::HashOfKey(keys[i]);
    }
    accepted.assign(contracts.size(), 0);
    std::unique_lock guard(mutex_);
    // Room for the whole run is made before the prefetches, because a table that grew afterwards
    // would leave them pointing at its old place.
    table_.Reserve(table_.Used() + contracts.size());
    for (const uint32_t hash : hashes) table_.Prefetch(hash);
    for (std::size_t i = 0; i < contracts.size(); ++i) {
        accepted[i] = table_.AddUnique(contracts[i], keys[i], hashes[i]) ? 1 : 0;
    }
}

void TContractNameIndex::Reserve(std::size_t count) {
    std::unique_lock guard(mutex_);
    table_.Reserve(count);
}

void TContractNameIndex::Clear() {
    Table old;  // the shares go outside the lock
    std::unique_lock guard(mutex_);
    std::swap(old, table_);
}

// ---- The contract queue ------------------------------------------------------------------

TContractQ::TContractQ(TClassAPI* owner)
    : TIndexList("Contract Dates", ClassOf<TContractItem>()), ByName("Contract Dates By Name"), owner_(owner) {
    SetSorted(true);
}

TContractQ::~TContractQ() = default;

int TContractQ::TypeRank(std::string_view code) {
    // The first place where the code stands between two quotes, found without making
    // the quoted text (every key of the queue asks).
    const std::string_view order = kContractTypeOrder;
    // Starts at 1 so that there is a character before each hit to test. A hit not between quotes
    // is passed over: "E" is found inside "EF", fails the test and ends with 16, as does an empty
    // code.
    for (std::size_t at = order.find(code, 1); at != std::string_view::npos; at = order.find(code, at + 1)) {
        if (order[at - 1] == '"' && at + code.size() < order.size() && order[at + code.size()] == '"') {
            // The rank is the place of the next comma plus one. "F" stands before the comma at 3
            // and gets 4, "C" and "P" before the one at 9 and get 10, "EF" before the one at 14
            // and gets 15.
            return static_cast<int>(order.find(',', at - 1)) + 1;
        }
    }
    return 16;
}

std::string TContractQ::NameKey(std::string_view exchange, std::string_view commodity, std::string_view date) {
    return JoinKey(exchange, commodity, date);
}

void TContractQ::NameKeyInto(std::string& key, std::string_view exchange, std::string_view commodity,
                             std::string_view date) {
    key.assign(platform::Trim(exchange));
    key += kKeySeparator;
    key.append(platform::Trim(commodity));
    key += kKeySeparator;
    key.append(platform::Trim(date));
}

std::string TContractQ::NameKeyOf(const TContractItem& contract) {
    return NameKey(contract.ExchangeStr(), contract.CommodityStr(), contract.ContractDate());
}

std::string TContractQ::GetKey(const TStreamable& item) const {
    return static_cast<const TContractItem&>(item).QueueKey();
}

// Returns a reference to a string of this thread that the next call on the same thread overwrites,
// so a caller that needs the key for longer must copy it.
const std::string& TContractQ::NameLookUpKey(std::string_view exchange, std::string_view commodity,
                                             std::string_view date) {
    if (!Sorted()) SetSorted(true);
    thread_local std::string key;
    NameKeyInto(key, exchange, commodity, date);
    return key;
}

bool TContractQ::AwaitContractsRead() const {
    if (owner_ == nullptr || !owner_->ReadingContracts) return false;
    // The contracts cache is being read: the contract may be in it.
    owner_->ContractsReadEvent.WaitFor(kContractsReadWait);
    return true;
}

std::shared_ptr<TContractItem> TContractQ::FindContract(std::string_view exchange, std::string_view commodity,
                                                        std::string_view date) {
    const std::string& key = NameLookUpKey(exchange, commodity, date);
    if (auto found = ByName.Find(key)) return found;
    // The second look happens only after a wait. If nothing was being read the first answer
    // stands, and the miss returns at once.
    return AwaitContractsRead() ? ByName.Find(key) : nullptr;
}

// Takes a contract into the sorted list and the name index. While loading, the name index decides
// and a held name gives -1. Otherwise the list decides and the name follows. InQueue goes up only
// after the list has taken the contract.
int TContractQ::Add(ItemPtr item) {
    if (!item) throw EListError("No item to add to list " + Name());
    auto& contract = static_cast<TContractItem&>(*item);
    // Whatever flags the stream or an earlier use left, a contract enters the queue with both of
    // them down.
    contract.FirstFillPriceEntered = false;
    contract.LastFillPriceEntered = false;
    const bool loading = Loading();
    if (loading) {
        contract.OwnMarketSubscriptionCount = 0;
        // By name first, in one look: a contract whose name is held is left out quietly.
        if (!ByName.Add(std::static_pointer_cast<TContractItem>(item), false)) return -1;
        int index = 0;
        try {
            index = TIndexList::Add(item);
        } catch (...) {
            // Takes the name back so that the index does not hold a contract the list lacks.
            ByName.Remove(&contract);
            throw;
        }
        contract.InQueue = true;
        return index;
    }
    int index = 0;
    if (owner_ != nullptr && owner_->Logon.InitialDownload) {
        // Put in key order once, when that is next read, rather than one at a time.
        index = AddInBulk(item);
        if (index < 0) return index;
    } else {
        const std::string key = GetKey(contract);
        // The list may refuse the contract and return an index all the same, so the check below
        // asks who is now held under the key that was worked out beforehand.
        index = TIndexList::Add(item);
        // A refused contract stays out of the by-name index too.
        if (ItemByKey(key) != item) return index;
    }
    contract.InQueue = true;
    ByName.Add(std::static_pointer_cast<TContractItem>(std::move(item)));
    MembershipChanged();
    return index;
}

// Does for a run of contracts what Add does for one while loading. items may contain nulls, which
// are skipped; failures must be as long as items and receives errors at the same places. Contracts
// refused by name are not reported as failures.
void TContractQ::AddLoaded(std::vector<ItemPtr>& items, std::vector<std::exception_ptr>& failures) {
    std::vector<std::size_t> at;  // each contract's place in the run
    std::vector<std::shared_ptr<TContractItem>> contracts;
    std::vector<std::unique_ptr<indexdetail::Entry>> entries;
    std::vector<char> accepted;
    try {
        at.reserve(items.size());
        contracts.reserve(items.size());
        entries.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i]) continue;
            auto contract = std::static_pointer_cast<TContractItem>(items[i]);
            // Relaxed: the indexes' locks publish the contract.
            contract->FirstFillPriceEntered.store(false, std::memory_order_relaxed);
            contract->LastFillPriceEntered.store(false, std::memory_order_relaxed);
            contract->OwnMarketSubscriptionCount.store(0, std::memory_order_relaxed);
            entries.push_back(std::make_unique<indexdetail::Entry>(GetKey(*contract), items[i]));
            contracts.push_back(std::move(contract));
            at.push_back(i);
        }
    } catch (...) {
        // Nothing has been put into either index yet, so there is nothing to undo and each
        // contract of the run is marked as failed.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]) failures[i] = std::current_exception();
        }
        return;
    }
    // By name first: a contract whose name is held is left out quietly, the one held
    // came from the newer file.
    ByName.AddLoaded(contracts, accepted);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Closes the gaps: accepted 1, 0, 1 moves entry 2 to place 1 and two remain. After this
        // entries no longer lines up with contracts and accepted, so the loops below go through
        // contracts.
        if (accepted[k]) entries[kept++] = std::move(entries[k]);
    }
    entries.resize(kept);
    try {
        AppendLoaded(entries);
    } catch (...) {
        for (std::size_t k = 0; k < contracts.size(); ++k) {
            if (!accepted[k]) continue;
            ByName.Remove(contracts[k].get());
            // at leads back to the place in items: if item 1 was null, the second contract came
            // from item 2 and its error goes there.
            failures[at[k]] = std::current_exception();
        }
        return;
    }
    for (std::size_t k = 0; k < contracts.size(); ++k) {
        if (accepted[k]) contracts[k]->InQueue = true;
    }
}

void TContractQ::SaveToStream(TStreamWriter& stream) const {
    const std::string method = "SaveToStream: " + Name();
    AddTrace(dkStart, method, "");
    std::vector<std::shared_ptr<TContractItem>> kept = KeepList.Snapshot();
    // A contract kept under two keys is still one contract.
    std::unordered_set<const TContractItem*> seen;
    // Duplicates are dropped before the count is written, since the count has to match the number
    // of items that follow.
    std::erase_if(kept, [&](const std::shared_ptr<TContractItem>& contract) {
        return !contract || !seen.insert(contract.get()).second;
    });
    // The mark goes only to the very start of a stream; a list written after other data begins
    // with its count.
    if (stream.Position() == 0) StreamWriteVarInt(stream, kIndexListMagic);
    StreamWriteVarInt(stream, static_cast<int32_t>(kept.size()));
    for (const auto& contract : kept) SaveItem(*contract, stream);
    AddTrace(dkExit, method, "");
}

int TContractQ::Remove(const TStreamable* item) {
    const int index = TIndexList::Remove(item);
    // The cast gives null for an item that is no contract, which ByName.Remove passes over.
    // InQueue is lowered only if the list really held the item.
    ByName.Remove(dynamic_cast<const TContractItem*>(item));
    if (index >= 0) static_cast<const TContractItem*>(item)->InQueue = false;
    MembershipChanged();
    return index;
}

void TContractQ::RemoveCommodityContracts(const TCommodity* commodity) {
    if (commodity == nullptr) return;
    const std::string commodityKey = TCommodityQ::MakeKey(commodity->ExchangeName(), commodity->Name);
    // Works on a copy that holds shares, so the list can shrink during the walk and each contract
    // lives until its turn is over. The walk runs from the back.
    const std::vector<ItemPtr> all = Snapshot();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        auto& contract = static_cast<TContractItem&>(**it);
        const auto own = contract.Commodity();
        // A contract that knows its commodity is compared by identity; one that does not is
        // compared by its exchange and commodity names.
        const bool ofCommodity = own ? own.get() == commodity
                                     : JoinKey(contract.ExchangeStr(), contract.CommodityStr()) == commodityKey;
        if (!ofCommodity) continue;
        ByName.Remove(&contract);
        KeepList.Remove(&contract);
        TIndexList::Remove(&contract);
        contract.InQueue = false;
        MembershipChanged();
        if (owner_ != nullptr && owner_->RetiredItems) owner_->RetiredItems->Keep(*it);
    }
}

void TContractQ::Clear() {
    // Done first, because the contracts can no longer be reached through the list once it is
    // cleared.
    for (const ItemPtr& item : Snapshot()) static_cast<TContractItem&>(*item).InQueue = false;
    ByName.Clear();
    KeepList.Clear();
    TIndexList::Clear();
    MembershipChanged();
}

void TContractQ::Reserve(std::size_t count) {
    TIndexList::Reserve(count);
    ByName.Reserve(count);
}

int TContractQ::AddFromFields(std::string_view exchange, std::string_view commodity, const TFieldsList& fields,
                              std::string_view date, std::shared_ptr<TContractItem>* added) {
    auto contract = std::make_shared<TContractItem>();
    // Names, date, expiry and type are set before Add, which builds both keys from them; the
    // expiry is cut to the same 8 characters as in ExpiryDate().
    contract->SetExchangeStr(std::string(exchange));
    contract->SetCommodityStr(std::string(commodity));
    contract->SetContractDate(std::string(date));
    contract->SetExpiryDate(FirstChars(fields.FieldView("XD"), 8));
    contract->SetContractType(std::string(platform::Trim(fields.FieldView("X1"))));
    contract->SetFields(fields);
    // Handed out before Add, so the caller has the contract even if the queue refuses it.
    if (added != nullptr) *added = contract;
    return Add(std::move(contract));
}

}  // namespace ruvo
