/*
 * Turns fill messages and start-of-day positions into TFill objects, stores them in the fill queue
 * and carries their effect on to positions, order counts, margin and events. Both fill decoders
 * find the contract first, fill in a fresh object and hand it to TakeFill, which stores it and
 * then applies it. A start-of-day record is made into a netted fill and takes its own path,
 * because its figures must reach the account position before the rebuild. Whether the queue
 * already held the fill decides which effects are applied, so a repeated message is not counted
 * twice.
 */
#include "comms/fill_messages.h"

#include <cmath>
#include <memory>
#include <string>

#include "comms/decoding.h"
#include "comms/order_replies.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

using namespace decoding;

// An ordinal outside its enumeration is stored as none of them.
TPurchase SideOf(int32_t value) {
    return value >= 0 && value <= kOrdinalLimit<TPurchase> ? static_cast<TPurchase>(value) : TPurchase::Illegal;
}

// The range test relies on fltpIllegal and fltpRETAINED being the ends of the enumeration. An
// illegal type is still stored, but FillLabel gives it "ILLEGAL" and no event follows.
TFillType FillTypeOf(int32_t value) {
    return value >= fltpIllegal && value <= fltpRETAINED ? static_cast<TFillType>(value) : fltpIllegal;
}

std::string DumpFill(std::string_view heading, const TFill& fill) {
    const auto number = [](int64_t value) { return platform::FormatInt(value); };
    std::string text(heading);
    text.append("\r\n   FillID:           ").append(fill.FillID);
    text.append("\r\n   FillType:         ").append(number(fill.FillType));
    text.append("\r\n   OrderID:          ").append(fill.OrderID);
    text.append("\r\n   AccountName:      ").append(fill.AccountName());
    text.append("\r\n   UserName:         ").append(fill.UserName);
    text.append("\r\n   BuySell:          ").append(number(static_cast<int>(fill.BuySell)));
    text.append("\r\n   Lots:             ").append(number(fill.Lots));
    text.append("\r\n   Price:            ").append(platform::FormatGeneral(fill.Price));
    text.append("\r\n   DateFilled:       ").append(fill.DateFilled);
    text.append("\r\n   TimeFilled:       ").append(fill.TimeFilled);
    text.append("\r\n   DateHostReceived: ").append(fill.DateHostReceived);
    text.append("\r\n   TimeHostReceived: ").append(fill.TimeHostReceived);
    text.append("\r\n   ExchangeOrderID:  ").append(fill.ExchangeOrderID);
    text.append("\r\n   ExchangeFillID:   ").append(fill.ExchangeFillID);
    text.append("\r\n   ExchangeRawPrice: ").append(fill.ExchangeRawPrice);
    text.append("\r\n   ExecutionID:      ").append(fill.ExecutionID);
    text.append("\r\n   IsSODFill:        ").append(fill.IsSODFill ? "True" : "False");
    return text;
}

// What a message leaves of a fill the queue holds: the properties it does not set.
enum class Carried { Classic, FieldList, StartOfDay };

// A classic body has no exchange fill ID, raw price, execution ID or start-of-day mark, so all
// four come from the held fill. A field list sets them itself and takes over the status alone; a
// start-of-day record sets only the mark. A new TFill property needs a decision here, or a
// repeated message resets it.
void CarryOver(const TFill& held, TFill& fresh, Carried carried) {
    fresh.Status = held.Status;
    if (carried == Carried::FieldList) return;
    fresh.ExchangeFillID = held.ExchangeFillID;
    fresh.ExchangeRawPrice = held.ExchangeRawPrice;
    fresh.ExecutionID = held.ExecutionID;
    if (carried == Carried::Classic) fresh.IsSODFill = held.IsSODFill;
}

// The fill into the queue under its key, under the queue's lock: a new one added, or
// the one held replaced by it. True when it is new.
bool StoreFill(TFillQ& queue, const std::shared_ptr<TFill>& fill, Carried carried) {
    // Held over both lookup and change, so that two threads cannot each find the key missing and
    // add the same fill.
    TListLock lock(queue);
    const std::shared_ptr<TFill> held = queue.ItemByKeyAs<TFill>(TFillQ::KeyOf(*fill));
    if (held) {
        // Done before the replacement, so that the fresh fill is complete by the time others can
        // find it in the queue.
        CarryOver(*held, *fill, carried);
        queue.Replace(held, fill);
        return false;
    }
    queue.Add(fill);
    return true;
}

// The positions, the order's count, the margin entry of an external fill (field list
// alone), the confirmation and event 9: all once the fill queue's lock is left.
void ApplyStoredFill(TClassAPI& api, const TFill& fill, bool isNew, bool fieldList) {
    TContractItem& contract = *fill.Contract;
    // Runs for a replaced fill as well as a new one, since the netted figures may have changed.
    if (fill.ExchangeOrderID == "NETTED" && fill.FillType == fltpNETTED) {
        contract.MakePositions().RebuildAfterSOD(fill);
    }
    if (isNew) {
        // A rebuild just made has replayed the fill already: the positions skip it then.
        ApplyFill(fill);
        // Only a new fill counts, so a fill sent again during a later download leaves the order's
        // count as it was.
        if (fill.FillType == fltpFILL && api.OrderQ) api.OrderQ->IncFillCount(fill.OrderID);
        if (fieldList && fill.FillType == fltpEXTERNAL) {
            if (const std::shared_ptr<TTraderAccountItem> account = fill.TraderAccount()) {
                account->AddFillMarginOrder(fill);
            }
        }
    }
    // The event carries this label where an order ID would stand, e.g. "EXTERNAL" for an external
    // fill. During the initial download neither confirmation nor event goes out; the application
    // gets one completion event instead.
    const std::string label = FillLabel(fill.FillType, fill.OrderID);
    if (api.Logon.InitialDownload || label == "ILLEGAL") return;
    if (fieldList) SendConfirmMsg(api, fill.OrderID, osFilled);
    AddFillCallback(label, fill.FillID);
}

// The contract of a fill or position, kept in the reference cache for a fill; none,
// after the trace line, when the contract is not known.
std::shared_ptr<TContractItem> FindContractOf(TClassAPI& api, std::string_view exchange, std::string_view commodity,
                                              std::string_view date, std::string_view what, bool keep) {
    TContractQ& contracts = Need(api.ContractQ);
    std::shared_ptr<TContractItem> contract = contracts.FindContract(exchange, commodity, date);
    if (!contract) {
        std::string line = "Cannot find Contract ";
        line.append(platform::Trim(exchange)).append(" \\ ");
        line.append(platform::Trim(commodity)).append(" \\ ").append(platform::Trim(date));
        LogLine(line.append(" for ").append(what));
    } else if (keep) {
        // Start-of-day positions pass keep as false and so add nothing to this list.
        contracts.KeepList.Add(TContractQ::NameKeyOf(*contract), contract);
    }
    return contract;
}

// A decoded fill: its trace line, then into the queue and on to the rest.
void TakeFill(TClassAPI& api, const std::shared_ptr<TFill>& fill, std::string_view heading, Carried carried) {
    // The switch is tested first, so the dump text is not built for every fill in normal running.
    if (Switch(Debugging)) LogLine(DumpFill(heading, *fill));
    const bool isNew = StoreFill(Need(api.FillQ), fill, carried);
    ApplyStoredFill(api, *fill, isNew, carried == Carried::FieldList);
}

}  // namespace

// Filled and retained types answer with the order's own ID, the others with a fixed word.
// ApplyStoredFill tests for "ILLEGAL" to suppress the event, so that word must stay the same in
// both places.
std::string FillLabel(TFillType type, std::string_view orderID) {
    switch (type) {
        case fltpFILL:
        case fltpRETAINED: return std::string(orderID);
        case fltpEXTERNAL: return "EXTERNAL";
        case fltpNETTED: return "NETTED";
        default: return "ILLEGAL";
    }
}

std::string YesterdayText() {
    // The floor drops the time of day, so taking away 1 lands on midnight of the day before. On 1
    // March 2024 at 15:30 the result is "20240229".
    const platform::TDateTime yesterday = std::floor(platform::NowLocal()) - 1;
    const platform::DateTimeParts parts = platform::DecodeDateTime(yesterday);
    std::string text = platform::FormatInt(parts.year * 10000 + parts.month * 100 + parts.day);
    // Pads to the eight characters of a date field; only a year below 1000 comes out shorter.
    if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
    return text;
}

// ---- Classic -----------------------------------------------------------------------

void TMFill::Receive(std::string_view body) {
    DecoderTrace trace("TMFill.Receive");
    const std::string fillID = Trimmed(body, 4, 70);
    // A fill without an ID has no identity to store it under, so it is dropped before the contract
    // lookup can log anything.
    if (fillID.empty()) return;
    // The fields lie end to end after the ID: exchange at 74, commodity at 84, date at 94, which
    // ends at 144 where the side digit begins. A change of one width moves every offset after it.
    std::shared_ptr<TContractItem> contract =
        FindContractOf(api_, Raw(body, 74, 10), Raw(body, 84, 10), Raw(body, 94, 50), "Fill " + fillID, true);
    if (!contract) return;

    auto fill = TFill::MakeShared();
    fill->FillID = fillID;
    fill->Contract = std::move(contract);
    fill->BuySell = SideOf(IntAt(body, 144, 1));
    fill->Lots = IntAt(body, 145, 10);
    fill->Price = FloatAt(body, 155, 10);
    fill->OrderID = Trimmed(body, 165, 10);
    // Dates and times keep their full width untrimmed, eight and six characters, so a short body
    // leaves blanks here and not empty text.
    fill->DateFilled = Raw(body, 175, 8);
    fill->TimeFilled = Raw(body, 183, 6);
    fill->DateHostReceived = Raw(body, 189, 8);
    fill->TimeHostReceived = Raw(body, 197, 6);
    fill->ExchangeOrderID = Trimmed(body, 203, 30);
    fill->FillType = FillTypeOf(IntAt(body, 233, 1));
    fill->SetAccountName(Trimmed(body, 234, 20));
    fill->UserName = Trimmed(body, 254, 10);
    TakeFill(api_, fill, "Fill: ", Carried::Classic);
}

// ---- Field list --------------------------------------------------------------------

void TMFill::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMFill.ReceiveFields");
    const std::string fillID = TrimmedField(fields, "FID");
    if (fillID.empty()) return;
    std::shared_ptr<TContractItem> contract =
        FindContractOf(api_, fields.FieldView("Ex"), fields.FieldView("C"), fields.FieldView("CD"), "Fill " + fillID,
                       true);
    if (!contract) return;

    auto fill = TFill::MakeShared();
    fill->FillID = fillID;
    fill->Contract = std::move(contract);
    fill->BuySell = SideOf(IntField(fields, "BS"));
    fill->Lots = IntField(fields, "Fil");
    fill->Price = FloatField(fields, "Pr");
    fill->OrderID = TrimmedField(fields, "OID");
    // Date and time arrive in one value here, where the classic body has two separate fields.
    const DateAndTime filled = SplitDateTime(fields.FieldView("DF"));
    fill->DateFilled = filled.date;
    fill->TimeFilled = filled.time;
    const DateAndTime received = SplitDateTime(fields.FieldView("HRx"));
    fill->DateHostReceived = received.date;
    fill->TimeHostReceived = received.time;
    fill->ExchangeOrderID = TrimmedField(fields, "EID");
    fill->FillType = FillTypeOf(IntField(fields, "FTy"));
    fill->SetAccountName(TrimmedField(fields, "TA"));
    fill->UserName = TrimmedField(fields, "Usr");
    fill->ExchangeFillID = TrimmedField(fields, "EFID");
    // Kept exactly as received, without the trimming its neighbours get.
    fill->ExchangeRawPrice = std::string(fields.FieldView("ErPr"));
    fill->ExecutionID = TrimmedField(fields, "XcnId");
    // Set outright because CarryOver does not copy the mark for a field list: a held start-of-day
    // fill replaced by this message loses it.
    fill->IsSODFill = false;
    TakeFill(api_, fill, "Fill.ReceiveFields: ", Carried::FieldList);
}

// ---- Start-of-day positions --------------------------------------------------------

void TMSODPosition::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMSODPosition.ReceiveFields");
    const std::string exchange = TrimmedField(fields, "Ex");
    const std::string commodity = TrimmedField(fields, "C");
    const std::string date = TrimmedField(fields, "CD");
    const std::shared_ptr<TContractItem> contract =
        FindContractOf(api_, exchange, commodity, date, "SOD Position", false);
    if (!contract) return;
    TSODPosition record;
    // The record keeps the account text as sent; the trimmed copy made further down serves for the
    // fill's ID and account name.
    record.Account = std::string(fields.FieldView("TA"));
    record.LongLots = IntField(fields, "Psl");
    record.LongLotsLeft = record.LongLots;
    record.ShortLots = IntField(fields, "Pss");
    const std::string price = TrimmedField(fields, "Pr");
    // Stricter than the other numbers: text that cannot be read as a price throws, and this
    // happens before the queue or any position is touched. The premium below goes through the
    // lenient reader.
    if (!platform::TryReadFloat(price, record.Price)) {
        throw EConvertError("'" + price + "' is not a valid floating point value");
    }
    record.Premium = FloatField(fields, "OPr");
    if (Switch(Debugging)) {
        LogLine("TMSODPosition.ReceiveFields: \r\n   Account:      " + record.Account +
                "\r\n   LongLots:     " + platform::FormatInt(record.LongLots) +
                "\r\n   ShortLots:    " + platform::FormatInt(record.ShortLots) +
                "\r\n   Price:        " + platform::FormatGeneral(record.Price) +
                "\r\n   Premium:      " + platform::FormatGeneral(record.Premium));
    }

    const std::string account(platform::Trim(record.Account));
    const std::string yesterday = YesterdayText();
    auto fill = TFill::MakeShared();
    // The message brings no fill ID, so one is built from account, commodity and contract date. A
    // later record for the same three builds the same ID.
    fill->FillID = BuildOPKey(account, commodity, date);
    fill->Contract = contract;
    // One fill carries one side, and long lots win. With Psl 5 and Pss 3 the fill buys 5, and the
    // 3 short lots remain only in the record; with Psl 0 and Pss 3 it sells 3.
    if (record.LongLots > 0) {
        fill->BuySell = TPurchase::Buy;
        fill->Lots = record.LongLots;
    } else {
        fill->BuySell = TPurchase::Sell;
        fill->Lots = record.ShortLots;
    }
    fill->Price = record.Price;
    fill->OrderID = "0";
    // Dated to the day before at midnight, which places the opening position ahead of today's
    // fills by date.
    fill->DateFilled = yesterday;
    fill->DateHostReceived = yesterday;
    fill->TimeFilled = "000000";
    fill->TimeHostReceived = "000000";
    fill->ExchangeOrderID = "NETTED";
    fill->FillType = fltpNETTED;
    fill->SetAccountName(account);
    fill->UserName = api_.Logon.LogonUserName.Get();
    fill->IsSODFill = true;

    // Stored directly and not through TakeFill, since the record has to be placed between storing
    // the fill and rebuilding the positions. No confirmation is sent on this path either.
    const bool isNew = StoreFill(Need(api_.FillQ), fill, Carried::StartOfDay);
    // The start-of-day record first wherever the account has a position record, so
    // that the rebuild counts its covered lots from the new figures; a new position
    // takes it once its record is made.
    const auto storeRecord = [&] {
        // The view is empty while the account has no position in this contract; the call then does
        // nothing, which is why it is made again after ApplyFill.
        if (TAccountPositionView view = contract->GetAccountPosition(fill->AccountName())) {
            view->NetList.SODPosition = record;
        }
    };
    storeRecord();
    // Rebuilds on every record, new or repeated, so corrected figures from the host take effect.
    // It must follow StoreFill, so that the queue already holds the new fill.
    contract->MakePositions().RebuildAfterSOD(*fill);
    if (const std::shared_ptr<TTraderAccountItem> trader = fill->TraderAccount()) trader->AddFillMarginOrder(*fill);
    // A replaced fill is not applied again; the rebuild above has already taken in its figures.
    if (isNew) {
        ApplyFill(*fill);
        storeRecord();
    }
    if (!api_.Logon.InitialDownload) AddFillCallback("NETTED", fill->FillID);
}

}  // namespace ruvo
