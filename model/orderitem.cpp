#include "model/orderitem.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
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
    static Type Get(const TStreamable& item) { return Type(static_cast<const TOrderItem&>(item).Text(Which)); }
    static void Set(TStreamable& item, std::string value) { static_cast<TOrderItem&>(item).SetText(Which, value); }
};

template <TOrderText Which>
TPropInfo OrderText(std::string_view name) {
    return streamdetail::MakeProperty<StoredText<Which>>(name, TPropKind::Unstreamed);
}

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
        TextProperty<&TOrderItem::Reference, &TOrderItem::SetReference>("Reference"),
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

std::size_t TOrderItem::FindText(TOrderText which, uint32_t& length) const {
    const char* const bytes = texts_.data();
    for (std::size_t at = 0; at < texts_.size(); at += kTextHeader + length) {
        std::memcpy(&length, bytes + at + 1, sizeof length);
        if (static_cast<TOrderText>(bytes[at]) == which) return at;
    }
    length = 0;
    return texts_.size();
}

// A text the state lacks: empty, yet at an address, as an empty std::string's is, so
// that a copy of its bytes is a copy of none.
constexpr std::string_view kNoText("", 0);

std::string_view TOrderItem::Text(TOrderText which) const {
    if ((present_ & Bit(which)) == 0) return kNoText;
    uint32_t length = 0;
    const std::size_t at = FindText(which, length);
    return at < texts_.size() ? std::string_view(texts_.data() + at + kTextHeader, length) : kNoText;
}

void TOrderItem::SetText(TOrderText which, std::string_view value) {
    // A text of this very state is copied first: the block may move.
    if (!texts_.empty() && value.data() >= texts_.data() && value.data() < texts_.data() + texts_.size()) {
        const std::string copy(value);
        return SetText(which, copy);
    }
    if ((present_ & Bit(which)) != 0) {
        uint32_t length = 0;
        const std::size_t at = FindText(which, length);
        if (length == value.size()) {
            std::memcpy(texts_.data() + at + kTextHeader, value.data(), value.size());
            return;
        }
        const auto first = texts_.begin() + static_cast<std::ptrdiff_t>(at);
        texts_.erase(first, first + static_cast<std::ptrdiff_t>(kTextHeader + length));
        present_ &= ~Bit(which);
    }
    if (value.empty()) return;
    if (value.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("An order text is too long");
    const auto length = static_cast<uint32_t>(value.size());
    const std::size_t needed = texts_.size() + kTextHeader + value.size();
    if (needed > texts_.capacity()) texts_.reserve(std::max(needed, 2 * texts_.capacity()));
    char header[kTextHeader];
    header[0] = static_cast<char>(which);
    std::memcpy(header + 1, &length, sizeof length);
    texts_.insert(texts_.end(), header, header + kTextHeader);
    texts_.insert(texts_.end(), value.begin(), value.end());
    present_ |= Bit(which);
}

void TOrderItem::SetReference(std::string_view value) {
    SetText(TOrderText::Reference, value.substr(0, kReferenceLength));
}

std::string TOrderItem::TraderAccountName() const {
    return TraderAccount ? TraderAccount->TraderAccount : std::string(Text(TOrderText::TraderAccountName));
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
