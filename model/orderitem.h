// One state (one version) of an order. Every change the library makes or the host
// reports is a new state; the order queue keeps each order's states newest first.
// The published properties are what the cache file holds for every order.
//
// Threads: a state that is in the order queue changes only under the queue's lock.
// The tick reads the three countdowns and the id of the states that the failure
// lists point to without that lock, so those are atomic or guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/shared.h"
#include "model/stream.h"
#include "model/types.h"

namespace ruvo {

class TContractItem;
class TOrderTypeItem;
class TTraderAccountItem;

// The text properties kept in a state's text store, by name. Most are empty in any
// one state, so a state keeps only those that hold something.
#define RUVO_ORDER_TEXTS(X)                                                                            \
    X(APIMUser) X(Badge) X(BasisRef) X(BatchID) X(BatchStatus) X(BatchType) X(BigRefField) X(BOFID)    \
    X(CashPrice) X(ClientID) X(CreationDate) X(DateClientSent) X(DateExchangeAcknowledged)             \
    X(DateExchangeReceived) X(DateFilled) X(DateHostReceived) X(EntryDate) X(EntryTime) X(ESARef)      \
    X(ExchangeField) X(ExchangeID) X(ExchangeName) X(ExecutionID) X(GoodTillDate) X(ICSFarLegPrice)    \
    X(ICSNearLegPrice) X(ISINCode) X(LinkedOrder) X(LocalBOF) X(LocalEAC) X(LocalOrderID)             \
    X(LocalTraderAccount) X(LocalUserName) X(NonExecReason) X(ParentID) X(Pr1Price) X(Pr2Price)       \
    X(Pr3Price) X(QuoteID) X(Rawprice) X(Rawprice2) X(RoutingID1) X(RoutingID2) X(SenderLocationID)   \
    X(StPrice) X(StType) X(TicketType) X(TicketVersion) X(TimeClientSent) X(TimeExchangeAcknowledged) \
    X(TimeExchangeReceived) X(TimeFilled) X(TimeHostReceived) X(TriggerDate) X(TriggeredDate)         \
    X(TriggeredTime) X(TriggerTime) X(UserName) X(VokraDateSent) X(VokraTimeSent) X(YDSPAudit)

enum class TOrderText : uint8_t {
#define RUVO_ORDER_TEXT_ENUM(name) name,
    RUVO_ORDER_TEXTS(RUVO_ORDER_TEXT_ENUM)
#undef RUVO_ORDER_TEXT_ENUM
    // Behind the accessors of the same names.
    Reference,
    TraderAccountName,
};

class TOrderItem : public TStreamable {
public:
    RUVO_STREAMABLE(TOrderItem)
    TOrderItem() = default;
    // A new state, as the library makes every one: its share's count stands in a pool
    // beside the other states' counts instead of in the state's own allocation, so
    // that a look-up that answers a share of one state among many reads a line of a
    // few megabytes of counts, not one in each of hundreds of megabytes of states.
    static std::shared_ptr<TOrderItem> MakeShared();
    // The pool's counts in use (every share's count of a state from MakeShared), and
    // the release of its memory once none is; the library's unload calls it.
    static std::size_t PooledCounts();
    static void ReleasePooledCounts();
    static const TPropList& PublishedProperties();
    // The contract reference, then the order type's name.
    void SaveExtra(TStreamWriter& stream) const override;
    // Both parts are read before an unknown contract refuses the state, so that a
    // list's stream stays in step; loading raises the central object's message
    // sequence above the state's.
    void LoadExtra(TStreamReader& stream) override;

    // Lots and counters.
    int32_t ActualLots = 0;
    int32_t BatchCount = 0;
    int32_t ChildCount = 0;
    int32_t Filled = 0;
    int32_t LastSequence = 0;
    int32_t LotsPosted = 0;
    int32_t MaxClipSize = 0;
    int32_t MinClipSize = 0;
    int32_t NoOfFills = 0;
    int32_t OFSeqNumber = 0;
    int32_t OrderHistorySeq = 0;
    int32_t Pr1Volume = 0;
    int32_t Pr2Volume = 0;
    int32_t Pr3Volume = 0;
    int32_t Priority = 0;
    int32_t SubState = 0;
    int32_t TargetLots = 0;
    int32_t TimeOut = 0;
    int32_t UpdateSequence = 0;
    int32_t XRef = 0;
    int32_t XRefP = 0;
    // Seconds left before the failure events; the tick counts them down.
    std::atomic<int32_t> CancelTimeOut{0};
    std::atomic<int32_t> QueuedTimeOut{0};
    std::atomic<int32_t> SentTimeOut{0};

    char APIM = '\0';
    char DoneForDay = '\0';
    char Methodology = '\0';
    char OpenOrClose = '\0';
    char ProfitLevel = '\0';
    char Randomise = '\0';
    char VokraStage = '\0';

    double AveragePrice = 0;
    double MarginRequired = 0;
    double OPr = 0;
    double Price = 0;
    double Price2 = 0;
    double StSteps1 = 0;
    double StSteps2 = 0;

    bool CancelSent = false;
    bool Checked = false;
    bool IsProtectionOrder = false;

    TPurchase BuySell = TPurchase::Illegal;
    TOrderStatus Status = osIllegal;

    // At most 10 characters: a host number, "N" + a local counter or "S" + the
    // synthetic counter.
    SharedText ID;
    SharedText DisplayID;

    std::shared_ptr<TContractItem> Contract;
    std::shared_ptr<TOrderTypeItem> OrderType;
    std::shared_ptr<TTraderAccountItem> TraderAccount;

    // The view lasts until the next SetText of this state.
    std::string_view Text(TOrderText which) const;
    void SetText(TOrderText which, std::string_view value);
    // Room for that many bytes of texts (each takes kTextHeader more than its
    // characters), so that a state filled from a record grows its store once.
    static constexpr std::size_t kTextHeader = 5;
    void ReserveTexts(std::size_t bytes) { texts_.reserve(bytes); }
    // Writing keeps at most the first 25 characters.
    std::string_view Reference() const { return Text(TOrderText::Reference); }
    void SetReference(std::string_view value);
    // The trader account's name; the text as written while the account is unknown,
    // so that a save never loses it.
    std::string TraderAccountName() const;
    // Trims the text and looks the account up (during the initial download an
    // unknown account is created).
    void SetTraderAccountName(std::string_view value);

    // The trimmed id.
    std::string OrderID() const;

    // A new state equal in every published property, naming the same contract, order
    // type and account; it shares nothing else with this one.
    std::shared_ptr<TOrderItem> Copy() const;

private:
    // Only the texts that hold something, one after another in one block of bytes,
    // each its TOrderText, its length (four bytes) and its characters: a state is
    // filled text by text, and a text of its own block costs no allocation of its
    // own. A few dozen at most, and `present_` answers at once for every text the
    // state lacks.
    std::vector<char> texts_;
    uint64_t present_ = 0;  // bit n: texts_ holds TOrderText n
    // Where the text's header starts; its length is given back.
    std::size_t FindText(TOrderText which, uint32_t& length) const;
    static uint64_t Bit(TOrderText which) { return uint64_t{1} << static_cast<unsigned>(which); }
    static_assert(static_cast<unsigned>(TOrderText::TraderAccountName) < 64, "one bit per text");
};

// Order ids are at most 10 characters; the queue keys its lists by the id cut so.
inline constexpr std::size_t kOrderIDLength = 10;
// Cut to 10 characters, then trimmed.
std::string OrderKey(std::string_view id);
// The same, as a part of `id`.
std::string_view OrderKeyView(std::string_view id);

}  // namespace ruvo
