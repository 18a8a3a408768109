/*
 * Fills the fixed-layout OrderDetailStruct from one version of an order. OrderToStruct fetches the
 * version, clears the record, copies the same-named texts through a table of offsets and then sets
 * the fields that need converting or come from the list itself. The trigger is stored in UTC and
 * goes out in local time, and statuses are renumbered for the interface. An unknown version or a
 * malformed trigger ends the call with an exception.
 */
#include "model/orderdetail.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "model/contracts.h"
#include "model/errors.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// Indexed by the value of TOrderStatus, so the rows must follow the order of that enumeration. The
// numbers differ from the index after osPart: osFilled is at index 10 and gives 8. Several
// statuses share 0 with osIllegal, so 0 cannot be turned back into a status. A row missing at the
// end would compile and read as 0.
constexpr std::array<uint8_t, kOrderStatusCount> kInterfaceStatus = {
    0,  // osIllegal
    1,  // osQueued
    2,  // osSent
    3,  // osWorking
    4,  // osRejected
    5,  // osCancelled
    6,  // osBalCancelled
    7,  // osPart
    0,  // osUnabled
    0,  // osBalUnabled
    8,  // osFilled
    9,  // osCancelPending
    10,  // osAmendPending
    11,  // osORPIFilled
    12,  // osORPIPart
    13,  // osHeldOrder
    14,  // osCancHeldOrder
    0,  // osPartRejected
    0,  // osParked
    0,  // osCancelParked
    20,  // osTransferred
};

// The record's texts that are the state's texts of the same name.
struct DetailText {
    std::size_t offset;
    std::size_t capacity;
    TOrderText text;
};
// One name picks both the record's field and the state's text, so a name missing from either side
// fails to compile. The sizeof is that of the whole array, which keeps the capacity in step with
// the declaration.
#define RUVO_DETAIL_TEXT(name) \
    DetailText { offsetof(OrderDetailStruct, name), sizeof(OrderDetailStruct::name), TOrderText::name }
// A further text of the same name and form needs just a row here. Texts that change form stay out:
// TriggerDate and TriggerTime go through PutTrigger, and the prices are formatted in
// OrderToStruct.
constexpr DetailText kTexts[] = {
    RUVO_DETAIL_TEXT(ExchangeID),       RUVO_DETAIL_TEXT(UserName),
    RUVO_DETAIL_TEXT(DateClientSent),   RUVO_DETAIL_TEXT(TimeClientSent),
    RUVO_DETAIL_TEXT(DateHostReceived), RUVO_DETAIL_TEXT(TimeHostReceived),
    RUVO_DETAIL_TEXT(DateExchangeReceived), RUVO_DETAIL_TEXT(TimeExchangeReceived),
    RUVO_DETAIL_TEXT(DateExchangeAcknowledged), RUVO_DETAIL_TEXT(TimeExchangeAcknowledged),
    RUVO_DETAIL_TEXT(NonExecReason),    RUVO_DETAIL_TEXT(GoodTillDate),
    RUVO_DETAIL_TEXT(Reference),        RUVO_DETAIL_TEXT(BatchID),
    RUVO_DETAIL_TEXT(BatchType),        RUVO_DETAIL_TEXT(BatchStatus),
    RUVO_DETAIL_TEXT(ParentID),         RUVO_DETAIL_TEXT(BigRefField),
    RUVO_DETAIL_TEXT(QuoteID),          RUVO_DETAIL_TEXT(SenderLocationID),
    RUVO_DETAIL_TEXT(Rawprice),         RUVO_DETAIL_TEXT(Rawprice2),
    RUVO_DETAIL_TEXT(ExecutionID),      RUVO_DETAIL_TEXT(ClientID),
    RUVO_DETAIL_TEXT(ESARef),           RUVO_DETAIL_TEXT(ISINCode),
    RUVO_DETAIL_TEXT(CashPrice),        RUVO_DETAIL_TEXT(BasisRef),
    RUVO_DETAIL_TEXT(EntryDate),        RUVO_DETAIL_TEXT(EntryTime),
    RUVO_DETAIL_TEXT(APIMUser),         RUVO_DETAIL_TEXT(ICSNearLegPrice),
    RUVO_DETAIL_TEXT(ICSFarLegPrice),   RUVO_DETAIL_TEXT(CreationDate),
    RUVO_DETAIL_TEXT(ExchangeField),    RUVO_DETAIL_TEXT(BOFID),
    RUVO_DETAIL_TEXT(Badge),            RUVO_DETAIL_TEXT(LocalUserName),
    RUVO_DETAIL_TEXT(LocalTraderAccount), RUVO_DETAIL_TEXT(LocalBOF),
    RUVO_DETAIL_TEXT(LocalOrderID),     RUVO_DETAIL_TEXT(LocalEAC),
    RUVO_DETAIL_TEXT(RoutingID1),       RUVO_DETAIL_TEXT(RoutingID2),
};
#undef RUVO_DETAIL_TEXT

// The capacity is deduced from the array itself, so it cannot be misstated, and a plain pointer is
// refused by the compiler.
template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
    platform::CopyToField(field, N, text);
}

char SideLetter(TPurchase side) {
    switch (side) {
        case TPurchase::Buy: return 'B';
        case TPurchase::Sell: return 'S';
        case TPurchase::TwoSided: return 'T';
        case TPurchase::Cross: return 'X';
        // The zero is the same value the cleared record holds, so any other side reads as not set.
        default: return '\0';
    }
}

// Decides where OrderToStruct takes TargetLots from. A pending cancel does not count, as the order
// is not yet cancelled.
bool IsCancelled(TOrderStatus status) {
    return status == osCancelled || status == osBalCancelled || status == osCancHeldOrder;
}

// `count` characters from `first` (from 0) as a number; each must be a digit.
int Digits(const std::string& text, std::size_t first, std::size_t count) {
    int value = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        // The length is tested before the character is read, so a text that is too short throws
        // just like one with a letter in it.
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            throw EConvertError("'" + text + "' is not a valid date or time");
        }
        // For "143005" with first 2 and count 2 the value goes from 0 to 3 to 30.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Where the stored UTC "yyyymmdd" and "hhnnss" hold each part of the trigger.
struct TriggerPart {
    // A pointer to member lets one loop fill all the parts of the date and time.
    int platform::DateTimeParts::*part;
    bool inDate;
    std::size_t first;
    std::size_t count;
};
constexpr TriggerPart kTriggerParts[] = {
    {&platform::DateTimeParts::year, true, 0, 4},    {&platform::DateTimeParts::month, true, 4, 2},
    {&platform::DateTimeParts::day, true, 6, 2},     {&platform::DateTimeParts::hour, false, 0, 2},
    {&platform::DateTimeParts::minute, false, 2, 2}, {&platform::DateTimeParts::second, false, 4, 2},
};

// The trigger as the local "ddmmyyyy" and "hhnnss" of the present offset; both stay
// zero without a trigger date.
void PutTrigger(const TOrderItem& state, OrderDetailStruct& record) {
    const std::string date(state.Text(TOrderText::TriggerDate));
    // Trimming serves this test alone; the date is then read untrimmed, so a leading blank before
    // the digits throws. Without a date the time is not looked at.
    if (platform::Trim(date).empty()) return;
    const std::string time(state.Text(TOrderText::TriggerTime));
    platform::DateTimeParts parts;
    // Once there is a date the time is required too: an empty time throws in Digits.
    for (const TriggerPart& p : kTriggerParts) parts.*p.part = Digits(p.inDate ? date : time, p.first, p.count);
    platform::TDateTime utc = 0;
    // Every part can consist of digits and still name no real moment, such as month 13; this
    // catches those.
    if (!platform::TryEncodeDateTime(parts, utc)) {
        throw EConvertError("'" + date + " " + time + "' is not a valid date and time");
    }
    // Date and time are converted as one value because the offset can move the day: 23:30 UTC at
    // one hour ahead is 00:30 on the next day.
    const platform::DateTimeParts local = platform::DecodeDateTime(ConvertTime(false, utc));
    char text[16];
    // The day comes first here, while the stored date begins with the year. The remainders hold
    // each part to its width, so eight digits and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%02d%02d%04d", local.day % 100, local.month % 100, local.year % 10000);
    Put(record.TriggerDate, text);
    std::snprintf(text, sizeof text, "%02d%02d%02d", local.hour % 100, local.minute % 100, local.second % 100);
    Put(record.TriggerTime, text);
}

}  // namespace

uint8_t InterfaceStatus(TOrderStatus status) {
    // A status beyond the table answers 0, like osIllegal, instead of reading past the end.
    return status < kInterfaceStatus.size() ? kInterfaceStatus[status] : 0;
}

void OrderToStruct(const TOrderList& list, int version, OrderDetailStruct& record) {
    // The shared pointer keeps this state alive until the copying is done. The version is checked
    // before the record is cleared, so an unknown one leaves the caller's record untouched.
    const std::shared_ptr<TOrderItem> held = list.State(version);
    if (!held) throw EListError("List index out of bounds (" + platform::FormatInt(version) + ")");
    const TOrderItem& state = *held;
    // Clearing has to come before all the copies: fields skipped below, such as the contract's
    // names when there is no contract or the trigger without a date, rely on these zeros.
    std::memset(&record, 0, sizeof record);
    char* const base = reinterpret_cast<char*>(&record);
    for (const DetailText& field : kTexts) platform::CopyToField(base + field.offset, field.capacity, state.Text(field.text));

    // The condition groups as (version != 0 || NewList), so 'N' is given just for version 0 of a
    // list whose NewList is not set.
    record.Historic = version != 0 || list.NewList ? 'Y' : 'N';
    record.Checked = state.Checked ? 'Y' : 'N';
    Put(record.ID, state.ID.Get());
    Put(record.DisplayID, state.DisplayID.Get());
    Put(record.TraderAccountName, state.TraderAccountName());
    if (state.OrderType) Put(record.OrderType, state.OrderType->Name);
    if (state.Contract) {
        Put(record.ExchangeName, state.Contract->ExchangeName());
        Put(record.ContractName, state.Contract->CommodityName());
        Put(record.ContractDate, state.Contract->ContractDate());
    }
    record.BuySell = SideLetter(state.BuySell);
    Put(record.Price, platform::FormatGeneral(state.Price));
    Put(record.Price2, platform::FormatGeneral(state.Price2));
    // For a cancelled state the figure comes from the list, and WorkingLots is not told the
    // version, so it belongs to the order as a whole and not to the version asked for.
    record.TargetLots = IsCancelled(state.Status) ? list.WorkingLots() : state.TargetLots;
    // The linked order is also held by the list, so it does not depend on the version.
    Put(record.LinkedOrder, list.LinkedOrderID);
    record.Filled = state.Filled;
    record.NoOfFills = state.NoOfFills;
    Put(record.AveragePrice, platform::FormatGeneral(state.AveragePrice));
    record.Status = InterfaceStatus(state.Status);
    record.OpenOrClose = state.OpenOrClose;
    record.XRef = state.XRef;
    record.XRefP = state.XRefP;
    record.UpdateSequence = state.UpdateSequence;
    record.Priority = state.Priority;
    // This can throw on a malformed trigger, with the fields above already filled and those below
    // still zero, so a caller must not use the record after a failure.
    PutTrigger(state, record);
    record.SubState = state.SubState;
    record.BatchCount = state.BatchCount;
    record.DoneForDay = state.DoneForDay;
    record.TimeOut = state.TimeOut;
    record.LotsPosted = state.LotsPosted;
    record.ChildCount = state.ChildCount;
    record.ActualLots = state.ActualLots;
    record.Methodology = state.Methodology;
    record.APIM = state.APIM;
    record.OrderHistorySeq = state.OrderHistorySeq;
    record.MinClipSize = state.MinClipSize;
    record.MaxClipSize = state.MaxClipSize;
    record.Randomise = state.Randomise;
    record.ProfitLevel = state.ProfitLevel;
    record.OFSeqNumber = state.OFSeqNumber;
}

}  // namespace ruvo
