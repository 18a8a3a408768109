/*
 * Lists the streamed properties of the reference items and runs the queues that find those items
 * by key. GetKey derives a key from the item itself and the look-ups build one from the caller's
 * names, so the two must stay in step. Commodities and order types take their exchange by name
 * from the central object's queue and then hold a shared reference to it. Making an exchange
 * through FindOrAdd and replacing the logon each run under a lock of their own, because both take
 * several steps on the queue.
 */
#include "model/refdata.h"

#include "model/clientpath.h"
#include "platform/files.h"

#include "model/classapi.h"
#include "model/propfields.h"
#include "model/subscriptions.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// Gives a borrowed pointer that the central object still owns. It is null both when there is no
// central object and when its exchange queue has not been made, so callers test one result for
// both.
TExchangeQ* CentralExchangeQ() {
    TClassAPI* api = API();
    return api != nullptr ? api->ExchangeQ.get() : nullptr;
}

}  // namespace

// ---- Items -------------------------------------------------------------------------

const TPropList& TExchange::PublishedProperties() {
    // Built on the first call and shared afterwards; the language lets only one thread run that
    // initialisation. The atomic entries are loaded one at a time with relaxed order, so a reader
    // may see one field already changed and its neighbour not yet.
    static const TPropList list{
        Field<&TExchange::Name>("Name"),
        AtomicField<&TExchange::QueryEnabled>("QueryEnabled"),
        AtomicField<&TExchange::AmendEnabled>("AmendEnabled"),
        AtomicField<&TExchange::StrategyCreator>("StrategyCreator"),
        AtomicField<&TExchange::CustomDecimal>("CustomDecimal"),
        AtomicField<&TExchange::Decimals>("Decimals"),
        AtomicField<&TExchange::TicketType>("TicketType"),
        AtomicField<&TExchange::RFQA>("RFQA"),
        AtomicField<&TExchange::RFQT>("RFQT"),
        AtomicField<&TExchange::EnableBlock>("EnableBlock"),
        AtomicField<&TExchange::EnableBasis>("EnableBasis"),
        AtomicField<&TExchange::EnableAA>("EnableAA"),
        AtomicField<&TExchange::EnableCross>("EnableCross"),
    };
    return list;
}

const TPropList& TCommodity::PublishedProperties() {
    // ExchangeName goes through its getter and setter, not a plain field, so streaming a commodity
    // in also finds or adds its exchange.
    static const TPropList list{
        Property<&TCommodity::ExchangeName, &TCommodity::SetExchangeName>("ExchangeName"),
        Field<&TCommodity::Name>("Name"),
        TextField<&TCommodity::Currency>("Currency"),
        TextField<&TCommodity::Group>("Group"),
        AtomicField<&TCommodity::OnePoint>("OnePoint"),
        AtomicField<&TCommodity::TickSize>("TickSize"),
        AtomicField<&TCommodity::TicksPerPoint>("TicksPerPoint"),
        // Variable tick sizes: published, never streamed, and no message fills them.
        Unstreamed("VTSList"),
        AtomicField<&TCommodity::MarketSubscriptionCount>("MarketSubscriptionCount"),
    };
    return list;
}

std::string TCommodity::ExchangeName() const { return exchange_ ? exchange_->Name : exchangeName_; }

void TCommodity::SetExchangeName(std::string name) {
    // This must run before the move below, which may leave `name` empty. Without a queue the
    // look-up is skipped and the name is kept only as text.
    if (TExchangeQ* exchanges = CentralExchangeQ()) exchange_ = exchanges->FindOrAdd(name);
    exchangeName_ = std::move(name);
}

const TPropList& TOrderTypeItem::PublishedProperties() {
    static const TPropList list{
        Field<&TOrderTypeItem::Name>("Name"),
        Property<&TOrderTypeItem::ExchangeName, &TOrderTypeItem::SetExchangeName>("ExchangeName"),
        AtomicField<&TOrderTypeItem::PricesRequired>("PricesRequired"),
        AtomicField<&TOrderTypeItem::VolumesRequired>("VolumesRequired"),
        AtomicField<&TOrderTypeItem::DatesRequired>("DatesRequired"),
        AtomicField<&TOrderTypeItem::OrderTypeID>("OrderTypeID"),
        AtomicField<&TOrderTypeItem::AutoCreated>("AutoCreated"),
        AtomicField<&TOrderTypeItem::TimeTriggered>("TimeTriggered"),
        AtomicField<&TOrderTypeItem::RealSynthetic>("RealSynthetic"),
        AtomicField<&TOrderTypeItem::GTCFlag>("GTCFlag"),
        Field<&TOrderTypeItem::TicketType>("TicketType"),
    };
    return list;
}

std::string TOrderTypeItem::ExchangeName() const { return exchange_ ? exchange_->Name : std::string(); }

void TOrderTypeItem::SetExchangeName(std::string name) {
    TExchangeQ* exchanges = CentralExchangeQ();
    // Find, not FindOrAdd: an order type never brings an exchange into being, so the exchange must
    // already be in the queue when this runs.
    exchange_ = exchanges != nullptr ? exchanges->Find(name) : nullptr;
}

bool TOrderTypeItem::IsSynthetic() const {
    // Any type not listed here counts as not synthetic, so a new synthetic type has to be added to
    // the cases.
    switch (OrderTypeID.load()) {
        case otSyntheticStop: case otSyntheticStopLimit: case otSyntheticMIT: case otSyntheticMLM:
            return true;
        default:
            return false;
    }
}

const TPropList& TExchangeRate::PublishedProperties() {
    static const TPropList list{
        Field<&TExchangeRate::Currency>("Currency"),
        AtomicField<&TExchangeRate::Rate>("Rate"),
    };
    return list;
}

const TPropList& TReportType::PublishedProperties() {
    static const TPropList list{Field<&TReportType::ReportType>("ReportType")};
    return list;
}

const TPropList& TUserMessage::PublishedProperties() {
    static const TPropList list{
        Field<&TUserMessage::Sequence>("Sequence"),
        Field<&TUserMessage::Content>("Content"),
        AtomicField<&TUserMessage::IsAlert>("IsAlert"),
        AtomicField<&TUserMessage::Status>("Status"),
    };
    return list;
}

const TPropList& TUserLogon::PublishedProperties() {
    static const TPropList list{
        Field<&TUserLogon::Sequence>("Sequence"),
        Field<&TUserLogon::UserName>("UserName"),
        Field<&TUserLogon::LastDate>("LastDate"),
        Field<&TUserLogon::DBSequence>("DBSequence"),
        Field<&TUserLogon::RefSequence>("RefSequence"),
        Field<&TUserLogon::DBIdentifier>("DBIdentifier"),
    };
    return list;
}

// ---- Queues ----------------------------------------------------------------------

TExchangeQ::TExchangeQ() : TIndexList("Exchanges", ClassOf<TExchange>()) { SetSorted(true); }

std::string TExchangeQ::GetKey(const TStreamable& item) const { return static_cast<const TExchange&>(item).Name; }

std::shared_ptr<TExchange> TExchangeQ::Find(std::string_view name) const { return ItemByKeyAs<TExchange>(name); }

std::shared_ptr<TExchange> TExchangeQ::FindOrAdd(std::string_view name) {
    // Look-up and add share one lock; without it two callers could both miss the name and each add
    // an exchange. A direct Add on the queue does not take this lock, so code that may race must
    // come through here.
    std::lock_guard guard(addLock_);
    if (auto found = Find(name)) return found;
    auto exchange = std::make_shared<TExchange>(std::string(name));
    Add(exchange);
    return exchange;
}

void TExchangeQ::SubscribeBroadcast(const std::shared_ptr<TExchange>& exchange) {
    TClassAPI* api = API();
    // Without a central object or its subscriptions the request is dropped silently.
    if (api != nullptr && api->Subscriptions) api->Subscriptions->QueueBroadcast(exchange, true);
}

void TExchangeQ::UnsubscribeBroadcast(const std::shared_ptr<TExchange>& exchange) {
    TClassAPI* api = API();
    if (api != nullptr && api->Subscriptions) api->Subscriptions->QueueBroadcast(exchange, false);
}

TCommodityQ::TCommodityQ() : TIndexList("Commodities", ClassOf<TCommodity>()) { SetSorted(true); }

std::string TCommodityQ::MakeKey(std::string_view exchange, std::string_view commodity) {
    // GetKey and FindCommodity both compose the key here, so a stored item and a look-up agree on
    // its form.
    return JoinKey(exchange, commodity);
}

std::string TCommodityQ::GetKey(const TStreamable& item) const {
    const auto& commodity = static_cast<const TCommodity&>(item);
    // The key uses the resolved exchange name, so SetExchangeName and Name must both be done
    // before the commodity is added.
    return MakeKey(commodity.ExchangeName(), commodity.Name);
}

std::shared_ptr<TCommodity> TCommodityQ::FindCommodity(std::string_view exchange, std::string_view commodity) const {
    return ItemByKeyAs<TCommodity>(MakeKey(exchange, commodity));
}

TOrderTypeQ::TOrderTypeQ() : TIndexList("Order Type", ClassOf<TOrderTypeItem>()) { SetSorted(true); }

std::string TOrderTypeQ::MakeKey(std::string_view exchange, std::string_view orderType) {
    return JoinKey(exchange, orderType);
}

std::string TOrderTypeQ::GetKey(const TStreamable& item) const {
    const auto& type = static_cast<const TOrderTypeItem&>(item);
    return MakeKey(type.ExchangeName(), type.Name);
}

std::shared_ptr<TOrderTypeItem> TOrderTypeQ::FindOrderType(std::string_view exchange,
                                                           std::string_view orderType) const {
    return ItemByKeyAs<TOrderTypeItem>(MakeKey(exchange, orderType));
}

std::shared_ptr<TOrderTypeItem> TOrderTypeQ::FindOrAdd(std::string_view exchange, std::string_view name,
                                                       const TMadeType& made) {
    if (auto found = FindOrderType(exchange, name)) return found;
    // The item is filled before Add, so no other thread can meet it half set. VolumesRequired and
    // DatesRequired are not part of `made` and keep their default of 0.
    auto type = std::make_shared<TOrderTypeItem>();
    type->SetExchangeName(std::string(exchange));
    type->Name = std::string(name);
    type->OrderTypeID = made.typeID;
    type->AutoCreated = made.autoCreated;
    type->PricesRequired = made.pricesRequired;
    type->TicketType = std::string(made.ticketType);
    // The position that Add returns is read back instead of returning `type` itself, because the
    // queue may already hold another item under the same key.
    return std::static_pointer_cast<TOrderTypeItem>(Items(Add(type)));
}

std::shared_ptr<TOrderTypeItem> TOrderTypeQ::FindByTypeID(const TExchange* exchange, TOrderTypes typeID) const {
    // A linear walk, since the type ID is no part of the key. Exchanges are compared by address,
    // not by name, and a null `exchange` matches types that have none.
    for (const ItemPtr& item : Snapshot()) {
        auto type = std::static_pointer_cast<TOrderTypeItem>(item);
        if (type->Exchange().get() == exchange && type->OrderTypeID == typeID) return type;
    }
    return nullptr;
}

TExchangeRateQ::TExchangeRateQ() : TIndexList("Exchange Rate", ClassOf<TExchangeRate>()) { SetSorted(true); }

std::string TExchangeRateQ::GetKey(const TStreamable& item) const {
    return static_cast<const TExchangeRate&>(item).Currency;
}

std::shared_ptr<TExchangeRate> TExchangeRateQ::Find(std::string_view currency) const {
    return ItemByKeyAs<TExchangeRate>(currency);
}

double TExchangeRateQ::GetRate(std::string_view currency) const {
    const auto rate = Find(currency);
    // A rate stored as 0 gives the same result as an unknown currency; a caller that must tell
    // them apart uses Find.
    return rate ? rate->Rate.load() : 0.0;
}

TReportTypeQ::TReportTypeQ() : TIndexList("Report Type", ClassOf<TReportType>()) { SetSorted(true); }

std::string TReportTypeQ::GetKey(const TStreamable& item) const {
    return static_cast<const TReportType&>(item).ReportType;
}

TUserMessageQ::TUserMessageQ() : TIndexList("User Messages", ClassOf<TUserMessage>()) { SetSorted(true); }

std::string TUserMessageQ::GetKey(const TStreamable& item) const {
    return MakeKey(static_cast<const TUserMessage&>(item).Sequence);
}

std::shared_ptr<TUserMessage> TUserMessageQ::FindMessage(std::string_view sequence) const {
    return ItemByKeyAs<TUserMessage>(MakeKey(sequence));
}

// Left unsorted, unlike the other queues here: SetLogon depends on a new entry going to the end.
TUserLogonQ::TUserLogonQ() : TIndexList("User Logon", ClassOf<TUserLogon>()) {}

std::string TUserLogonQ::GetKey(const TStreamable&) const { return {}; }

void TUserLogonQ::SetLogon(std::shared_ptr<TUserLogon> logon) {
    // Keeps two replacements from counting the same old entries and then deleting one too many.
    std::lock_guard guard(setLock_);
    // The new entry goes in before the old ones leave, so Current never finds none.
    const int old = Count();
    Add(std::move(logon));
    // Removing at index 0 takes the oldest entries: with one old entry the list grows to two, one
    // removal follows, and the new logon moves to index 0, where Current looks.
    for (int i = 0; i < old; ++i) DeleteIndex(0);
}

std::shared_ptr<TUserLogon> TUserLogonQ::Current() const { return ItemAs<TUserLogon>(0); }

namespace {
// No separator is put between the two parts, so GetClientPath has to return a path that ends in
// one.
std::string LogonFile() { return GetClientPath() + "logon.dat"; }
}  // namespace

bool TUserLogonQ::LoadLogon() {
    const std::string path = LogonFile();
    // True means that the file was there and LoadFromFile came back without throwing, not that it
    // held an entry.
    if (!platform::FileExists(path)) return false;
    LoadFromFile(path);
    return true;
}

// Written beside and renamed over the old file, so a failed save leaves it whole.
void TUserLogonQ::SaveLogon() const { SaveToFile(LogonFile()); }

}  // namespace ruvo
