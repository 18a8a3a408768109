#include "model/orderitem.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/propfields.h"
#include "model/refdata.h"
#include "platform/blockpool.h"
#include "platform/nodestructor.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// The share counts of the states, side by side in a pool of blocks, a few to a cache
// line: a share's count with its pointer and deleter.
constexpr std::size_t kCountBlock = 32;

platform::BlockPool& CountBlocks() {
    static platform::NoDestructor<platform::BlockPool> blocks(kCountBlock, 2048 * kCountBlock);
    return *blocks;
}

template <class T>
using TCountAllocator = platform::PooledAllocator<T, kCountBlock, &CountBlocks>;

constexpr std::size_t kReferenceLength = 25;

// A text of the store as a published property.
template <TOrderText Which>
struct StoredText {
    using Class = TOrderItem;
    using Type = std::string;
    static const std::string& Get(const TStreamable& item) { return static_cast<const TOrderItem&>(item).Text(Which); }
    static void Set(TStreamable& item, std::string value) { static_cast<TOrderItem&>(item).SetText(Which, value); }
};

template <TOrderText Which>
TPropInfo OrderText(std::string_view name) {
    return streamdetail::MakeProperty<StoredText<Which>>(name, TPropKind::Unstreamed);
}

const std::string kEmpty;

}  // namespace

const TPropList& TOrderItem::PublishedProperties() {
#define RUVO_ORDER_TEXT_PROPERTY(name) OrderText<TOrderText::name>(#name),
    static const TPropList list{
        RUVO_ORDER_TEXTS(RUVO_ORDER_TEXT_PROPERTY)
        Field<&TOrderItem::ActualLots>("ActualLots"),
        Field<&TOrderItem::APIM>("APIM"),
        Field<&TOrderItem::AveragePrice>("AveragePrice"),
        Field<&TOrderItem::BatchCount>("BatchCount"),
        Field<&TOrderItem::BuySell>("BuySell"),
        Field<&TOrderItem::CancelSent>("CancelSent"),
        AtomicField<&TOrderItem::CancelTimeOut>("CancelTimeOut"),
        Field<&TOrderItem::Checked>("Checked"),
        Field<&TOrderItem::ChildCount>("ChildCount"),
        Unstreamed("Contract"),
        TextField<&TOrderItem::DisplayID>("DisplayID"),
        Field<&TOrderItem::DoneForDay>("DoneForDay"),
        Field<&TOrderItem::Filled>("Filled"),
        TextField<&TOrderItem::ID>("ID"),
        Field<&TOrderItem::IsProtectionOrder>("IsProtectionOrder"),
        Field<&TOrderItem::LastSequence>("LastSequence"),
        Field<&TOrderItem::LotsPosted>("LotsPosted"),
        Field<&TOrderItem::MarginRequired>("MarginRequired"),
        Field<&TOrderItem::MaxClipSize>("MaxClipSize"),
        Field<&TOrderItem::Methodology>("Methodology"),
        Field<&TOrderItem::MinClipSize>("MinClipSize"),
        Field<&TOrderItem::NoOfFills>("NoOfFills"),
        Field<&TOrderItem::OFSeqNumber>("OFSeqNumber"),
        Field<&TOrderItem::OpenOrClose>("OpenOrClose"),
        Field<&TOrderItem::OPr>("OPr"),
        Field<&TOrderItem::OrderHistorySeq>("OrderHistorySeq"),
        Unstreamed("OrderType"),
        Field<&TOrderItem::Pr1Volume>("Pr1Volume"),
        Field<&TOrderItem::Pr2Volume>("Pr2Volume"),
        Field<&TOrderItem::Pr3Volume>("Pr3Volume"),
        Field<&TOrderItem::Price>("Price"),
        Field<&TOrderItem::Price2>("Price2"),
        Field<&TOrderItem::Priority>("Priority"),
        Field<&TOrderItem::ProfitLevel>("ProfitLevel"),
        AtomicField<&TOrderItem::QueuedTimeOut>("QueuedTimeOut"),
        Field<&TOrderItem::Randomise>("Randomise"),
        Property<&TOrderItem::Reference, &TOrderItem::SetReference>("Reference"),
        AtomicField<&TOrderItem::SentTimeOut>("SentTimeOut"),
        Field<&TOrderItem::Status>("Status"),
        Field<&TOrderItem::StSteps1>("StSteps1"),
        Field<&TOrderItem::StSteps2>("StSteps2"),
        Field<&TOrderItem::SubState>("SubState"),
        Field<&TOrderItem::TargetLots>("TargetLots"),
        Field<&TOrderItem::TimeOut>("TimeOut"),
        Unstreamed("TraderAccount"),
        Property<&TOrderItem::TraderAccountName, &TOrderItem::SetTraderAccountName>("TraderAccountName"),
        Field<&TOrderItem::UpdateSequence>("UpdateSequence"),
        Field<&TOrderItem::VokraStage>("VokraStage"),
        Field<&TOrderItem::XRef>("XRef"),
        Field<&TOrderItem::XRefP>("XRefP"),
    };
#undef RUVO_ORDER_TEXT_PROPERTY
    return list;
}

const std::string& TOrderItem::Text(TOrderText which) const {
    if ((present_ & Bit(which)) == 0) return kEmpty;
    for (const auto& [key, text] : texts_) {
        if (key == which) return text;
    }
    return kEmpty;
}

void TOrderItem::SetText(TOrderText which, std::string_view value) {
    if ((present_ & Bit(which)) == 0) {
        if (value.empty()) return;
        texts_.emplace_back(which, std::string(value));
        present_ |= Bit(which);
        return;
    }
    const auto found = std::find_if(texts_.begin(), texts_.end(), [&](const auto& entry) { return entry.first == which; });
    if (!value.empty()) {
        found->second.assign(value.data(), value.size());
        return;
    }
    if (found + 1 != texts_.end()) *found = std::move(texts_.back());
    texts_.pop_back();
    present_ &= ~Bit(which);
}

void TOrderItem::SetReference(std::string_view value) {
    SetText(TOrderText::Reference, value.substr(0, kReferenceLength));
}

std::string TOrderItem::TraderAccountName() const {
    return TraderAccount ? TraderAccount->TraderAccount : Text(TOrderText::TraderAccountName);
}

void TOrderItem::SetTraderAccountName(std::string_view value) {
    const std::string_view name = platform::Trim(value);
    SetText(TOrderText::TraderAccountName, name);
    TClassAPI* api = API();
    TraderAccount = api != nullptr && api->TraderAccountQ ? api->TraderAccountQ->FindAccount(name) : nullptr;
}

std::string TOrderItem::OrderID() const { return std::string(platform::Trim(ID.Get())); }

std::shared_ptr<TOrderItem> TOrderItem::MakeShared() {
    // The deleter frees the state if the count cannot be had.
    return std::shared_ptr<TOrderItem>(new TOrderItem(), std::default_delete<TOrderItem>(),
                                       TCountAllocator<TOrderItem>());
}

std::size_t TOrderItem::PooledCounts() { return CountBlocks().InUse(); }

void TOrderItem::ReleasePooledCounts() { CountBlocks().Release(); }

std::shared_ptr<TOrderItem> TOrderItem::Copy() const {
    TStreamWriter writer;
    WriteProperties(*this, writer);
    TStreamReader reader(writer.Data());
    auto copy = MakeShared();
    ReadProperties(*copy, reader);
    // The references as they stand, not as a look-up by name would find them now.
    copy->Contract = Contract;
    copy->OrderType = OrderType;
    copy->TraderAccount = TraderAccount;
    return copy;
}

void TOrderItem::SaveExtra(TStreamWriter& stream) const {
    if (Contract) {
        WriteContractRef(stream, *Contract);
    } else {
        WriteCommodityRef(stream, "", "");
        StreamWriteText(stream, "");
    }
    StreamWriteText(stream, OrderType ? OrderType->Name : std::string());
}

void TOrderItem::LoadExtra(TStreamReader& stream) {
    std::shared_ptr<TContractItem> contract = ReadContractRef(stream);
    const std::string typeName = StreamReadText(stream);
    if (!contract) throw EItemSkipped("Contract of order " + ID.Get() + " is not known");
    Contract = std::move(contract);
    TClassAPI* api = API();
    if (api == nullptr) return;
    OrderType = api->OrderTypeQ ? api->OrderTypeQ->FindOrderType(Contract->ExchangeName(), typeName) : nullptr;
    // States added after this one sort after it.
    if (UpdateSequence == std::numeric_limits<int32_t>::max()) return;
    int32_t sequence = api->MessageSequence.load();
    while (sequence <= UpdateSequence && !api->MessageSequence.compare_exchange_weak(sequence, UpdateSequence + 1)) {
    }
}

std::string OrderKey(std::string_view id) { return std::string(OrderKeyView(id)); }

std::string_view OrderKeyView(std::string_view id) { return platform::Trim(id.substr(0, kOrderIDLength)); }

}  // namespace ruvo
