/*
 * Applies reference-data messages to the lists held by the api object. The Receive methods cut a
 * classic text body at fixed offsets and the ReceiveFields methods read a field list by name; both
 * then find the item by its key and create, update or remove it. An item built here is filled
 * before it joins its list. Messages depend on earlier ones: a contract needs its commodity, a
 * report its type, a margin rating whatever it refers to, and one that arrives too early is
 * dropped. While Logon.InitialDownload is set, most callbacks are held back.
 */
#include "comms/refdata_messages.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "comms/classic_fields.h"
#include "comms/decoding.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "model/repository.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

using namespace decoding;

// Splits one trace entry over several lines, so that a record is written by a single LogLine call.
constexpr const char* kLineBreak = "\r\n";
// Two minutes: the longest that NewRating holds up a message while the contracts are still being
// read.
constexpr uint32_t kContractsReadWait = 120000;  // milliseconds

// Yes/no fields of the field-list dialect: only the exact text "Y".
bool YesField(const TFieldsList& fields, std::string_view name) { return fields.FieldView(name) == "Y"; }

// A status or alert digit: a blank gives `blank`, a digit its number, anything else 2.
uint8_t DigitOr(char c, uint8_t blank) {
    // Tested first because a blank has a default of its own for each field: alNormal for the
    // alert, altPending for the status. An unreadable character gives 2 for both, so 'X' becomes 2
    // and '1' becomes 1.
    if (platform::IsBlankOrControl(c)) return blank;
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    return 2;
}

// The three parts that identify a contract in the contract callbacks, in the order exchange,
// commodity, date.
ContractKey KeyOf(std::string_view exchange, std::string_view commodity, std::string_view date) {
    return ContractKey{exchange, commodity, date};
}

// ---- Shared steps ------------------------------------------------------------------

void AddUserMessage(TClassAPI& api, const std::string& id, std::string content, TAlert alert,
                    TAlertStatus status, std::string_view traceText) {
    TUserMessageQ& messages = Need(api.UserMessageQ);
    // The first message under an id wins. One sent again leaves the stored text and status alone
    // and raises no second callback.
    if (messages.FindMessage(id)) return;
    auto message = std::make_shared<TUserMessage>();
    message->Sequence = id;
    message->Content = std::move(content);
    message->IsAlert = alert;
    message->Status = status;
    messages.Add(message);
    if (Switch(Debugging)) LogLine("User Message: " + id + ": " + std::string(traceText));
    // Comes after Add, so the id is already in the list when it is announced. An alert is
    // announced whatever NotifyAllMessages says; a normal message with that flag off is stored
    // silently.
    if (!api.Logon.InitialDownload && (api.NotifyAllMessages || alert == alAlert)) AddMessageCallback(id);
}

// Returns before any text is built when debugging is off. Callers run it after the figures are
// set, so the entry shows the values now in force.
void TraceCommodity(const TCommodity& commodity, std::string_view exchange) {
    if (!Switch(Debugging)) return;
    std::string line = "  Market Name    " + std::string(exchange);
    line += kLineBreak + std::string("  Currency       ") + commodity.Currency.Get();
    line += kLineBreak + std::string("  Contract Type  ") + commodity.Group.Get();
    line += kLineBreak + std::string("  One Point      ") + platform::FormatGeneral(commodity.OnePoint);
    line += kLineBreak + std::string("  Ticks / Point  ") + platform::FormatInt(commodity.TicksPerPoint);
    line += kLineBreak + std::string("  Tick Size      ") + platform::FormatGeneral(commodity.TickSize);
    LogLine(line);
}

// The commodity's contracts go first, while they still find it by its key; then the
// commodity itself. Both are kept alive for whatever still points at them.
void DeleteCommodity(TClassAPI& api, const std::shared_ptr<TCommodity>& commodity) {
    if (Switch(Debugging)) LogLine("  Delete contract");
    Need(api.ContractQ).RemoveCommodityContracts(commodity.get());
    Need(api.CommodityQ).Remove(commodity.get());
    // The caller's shared_ptr carries the commodity from its removal to this call. Without a
    // RetiredItems list it lives only as long as something else still holds it.
    if (api.RetiredItems) api.RetiredItems->Keep(commodity);
}

// Extract hands the removed exchange over through `taken`, so that it can be kept for whatever
// still points at it. If nothing comes back nothing is kept, but the trace line is written all the
// same.
void DeleteExchange(TClassAPI& api, const std::string& name) {
    TIndexList::ItemPtr taken;
    Need(api.ExchangeQ).Extract(name, &taken);
    if (taken && api.RetiredItems) api.RetiredItems->Keep(std::move(taken));
    if (Switch(Debugging)) LogLine("Exchange (del): " + name);
}

// Adds an order type that no order type message announced, and marks it AutoCreated. It runs for
// every 3664 exchange message while OMIEnabled is set, so an exchange sent twice brings the same
// types here again and relies on the list to refuse them.
void AddAutomaticOrderType(TClassAPI& api, const std::shared_ptr<TExchange>& exchange, const char* name,
                           TOrderTypes typeID, uint8_t pricesRequired) {
    auto type = std::make_shared<TOrderTypeItem>();
    type->SetExchange(exchange);
    type->Name = name;
    type->OrderTypeID = typeID;
    type->AutoCreated = true;
    type->PricesRequired = pricesRequired;
    // The same value that TMOrderType::ReceiveFields uses when the message has no ticket type.
    type->TicketType = "00";
    // One already there refuses it (the list logs the duplicate); it is dropped.
    Need(api.OrderTypeQ).Add(type);
}

// Call it once the new rate is stored, since only the currency is passed on and the receiver has
// to look the rate up. Deleting a rate does not come through here.
void NotifyExchangeRate(TClassAPI& api, const std::string& currency) {
    if (!api.Logon.InitialDownload) AddExchangeRateCallback(currency);
}

// The common form into which both dialects put a margin rating. The six texts together are the
// lookup key; the two numbers are the figures that a repeated message replaces. An empty account,
// exchange, commodity or date leaves that reference unset, while the indicator is a single space
// when there is none, never empty.
struct RatingParts {
    std::string rating, account, exchange, commodity, date, indicator;
    int32_t marginReq = 0;
    int32_t marginPC = 0;
};

// A new rating takes its references from the parts given; one that does not resolve
// drops the rating.
std::shared_ptr<TMarginRating> NewRating(TClassAPI& api, const RatingParts& parts, bool waitForContracts) {
    auto rating = std::make_shared<TMarginRating>();
    rating->Rating = parts.rating;
    rating->CommodityIndicator = parts.indicator;
    // No account given and an account not found are different cases. The first makes a rating
    // without an account; the second must drop it, or it would be stored looking like the first.
    if (!parts.account.empty()) {
        rating->TraderAccount = Need(api.TraderAccountQ).FindAccount(parts.account);
        if (!rating->TraderAccount) return nullptr;
    }
    if (!parts.exchange.empty()) {
        rating->Exchange = Need(api.ExchangeQ).Find(parts.exchange);
        if (!rating->Exchange) return nullptr;
    }
    // A commodity or contract date without the parts above it cannot be found.
    if (!parts.commodity.empty()) {
        if (parts.exchange.empty()) return nullptr;
        rating->Commodity = Need(api.CommodityQ).FindCommodity(parts.exchange, parts.commodity);
        if (!rating->Commodity) return nullptr;
    }
    if (!parts.date.empty()) {
        if (parts.exchange.empty() || parts.commodity.empty()) return nullptr;
        // A contract may be missing only because the contracts are still being read, so this
        // blocks the thread handling the message until they are in. After the time-out the lookup
        // runs anyway, and a contract still missing drops the rating. Only field-list ratings ask
        // for this wait.
        if (waitForContracts && api.ReadingContracts) api.ContractsReadEvent.WaitFor(kContractsReadWait);
        rating->Contract = Need(api.ContractQ).FindContract(parts.exchange, parts.commodity, parts.date);
        if (!rating->Contract) return nullptr;
    }
    return rating;
}

// Finds the rating by all six key parts. One that exists keeps its references and just takes the
// new margin figures; otherwise NewRating builds it. The same message received twice therefore
// leaves one rating.
void ApplyRating(TClassAPI& api, const RatingParts& parts, bool quellor, bool clearAccountRatings) {
    TMarginRatingQ& ratings = Need(api.MarginRatingQ);
    auto rating = ratings.FindByParts(parts.rating, parts.account, parts.indicator, parts.exchange, parts.commodity,
                                      parts.date);
    const bool isNew = !rating;
    if (isNew) rating = NewRating(api, parts, quellor);
    // Null here means that a part did not resolve. The list is left as it was, but the clearing
    // below still runs if it was asked for.
    if (rating) {
        rating->MarginReq = parts.marginReq;
        rating->MarginPC = parts.marginPC;
        if (isNew) ratings.Add(rating);
    }
    // After the new rating is in, so that margins worked out afresh see it.
    if (clearAccountRatings) Need(api.TraderAccountQ).ClearAllContractRatings();
}

}  // namespace

// ---- User messages and broadcasts ---------------------------------------------------------

void TMUserMessage::Receive(std::string_view body) {
    // The offsets follow on from the four-character code: id at 4 to 13, alert digit at 14, text
    // at 15 to 514, status digit at 515. Changing one width moves everything behind it.
    DecoderTrace trace("TMUserMessage.Receive");
    const std::string id = Trimmed(body, 4, 10);
    const std::string text = Raw(body, 15, 500);
    // The text goes in twice: trimmed as the stored content, and as received for the trace.
    AddUserMessage(api_, id, std::string(platform::Trim(text)), static_cast<TAlert>(DigitOr(Raw(body, 14, 1)[0], alNormal)),
                   static_cast<TAlertStatus>(DigitOr(Raw(body, 515, 1)[0], altPending)), text);
}

// This dialect reads no alert or status digit, so every message counts as a pending alert and is
// announced after the download even when NotifyAllMessages is off.
void TMUserMessage::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMUserMessage.ReceiveFields");
    const std::string id = TrimmedField(fields, "Seq");
    std::string content = TrimmedField(fields, "Txt");
    // Copied before the move below, which leaves `content` without a value to rely on.
    const std::string traced = content;
    AddUserMessage(api_, id, std::move(content), alAlert, altPending, traced);
}

void TMBroadcastMsg::Receive(std::string_view body) {
    DecoderTrace trace("TMBroadcastMsg.Receive");
    auto message = std::make_shared<TUserMessage>();
    // A broadcast brings no id, so the api numbers it. Nothing is looked up first, and the same
    // broadcast received twice is stored as two messages.
    message->Sequence = platform::FormatInt(api_.NextLocalMessageID());
    // Joins the ten characters at 4 and the text at 14: "DESK" and "Closing early" become "DESK:
    // Closing early".
    message->Content = Trimmed(body, 4, 10) + ": " + Trimmed(body, 14, 500);
    message->IsAlert = alNormal;
    message->Status = altPending;
    Need(api_.UserMessageQ).Add(message);
    if (Switch(Debugging)) LogLine("Broadcast Message: " + message->Sequence + ": " + message->Content);
    // Broadcasts are stored as normal messages, so unlike alerts they are announced only when
    // NotifyAllMessages is set.
    if (!api_.Logon.InitialDownload && api_.NotifyAllMessages) AddMessageCallback(message->Sequence);
}

// ---- Reports ------------------------------------------------------------------------------

void TMReport::Receive(std::string_view body) {
    DecoderTrace trace("TMReport.Receive");
    const std::string type = Trimmed(body, 4, 20);
    // A report counts only once its type is known, so the report type message has to come first; a
    // report ahead of it is dropped without a log line.
    if (!Need(api_.ReportTypeQ).Exists(type)) return;
    const std::string sequenceText = Raw(body, 24, 10);
    const int32_t sequence = StrToIntTrailingMinus(sequenceText, 0);
    TReportQ& reports = Need(api_.ReportQ);
    // Type and sequence number together identify a report. One received again has its text
    // replaced as a whole, not extended.
    auto report = reports.FindReport(type, sequence);
    const bool isNew = !report;
    if (isNew) {
        report = std::make_shared<TReportItem>();
        report->ReportType = type;
        report->Sequence = sequence;
    }
    // The text starts at 34, behind the code (4), the type (20) and the sequence (10). The size is
    // checked because substr throws when the start lies past the end: a body of 40 bytes gives 6
    // bytes of text, one of 34 or fewer gives none.
    const std::string_view text = body.size() > 34 ? body.substr(34) : std::string_view();
    report->Text.Set(text);
    if (isNew) reports.Add(report);
    if (Switch(Debugging)) {
        LogLine("Report: " + type + "(" + std::string(platform::Trim(sequenceText)) + ") " +
                platform::FormatInt(static_cast<int64_t>(text.size())));
    }
}

void TMReportType::Receive(std::string_view body) {
    DecoderTrace trace("TMReportType.Receive");
    const std::string name = Trimmed(body, 4, 20);
    TReportTypeQ& types = Need(api_.ReportTypeQ);
    // Code 55 deletes the type; any other code that reaches this method adds it, and adding one
    // that exists changes nothing.
    if (ClassicCode(body) == 55) {
        types.DeleteByKey(name);
        if (Switch(Debugging)) LogLine("ReportType (del): " + name);
        return;
    }
    if (types.Exists(name)) return;
    auto type = std::make_shared<TReportType>();
    type->ReportType = name;
    types.Add(type);
    if (Switch(Debugging)) LogLine("ReportType (add): " + name);
}

// ---- Commodities ----------------------------------------------------------------------------

void TMCommodity::Receive(std::string_view body) {
    DecoderTrace trace("TMCommodity.Receive");
    // Code 25 deletes; any other code adds the commodity or overwrites it. The key is the exchange
    // at 24 together with the name at 4, and the ten characters between them are not read.
    const int32_t code = ClassicCode(body);
    const std::string name = Trimmed(body, 4, 10);
    const std::string exchange = Trimmed(body, 24, 10);
    TCommodityQ& commodities = Need(api_.CommodityQ);
    auto commodity = commodities.FindCommodity(exchange, name);
    if (Switch(Debugging)) LogLine("Commodity: " + name);
    if (code == 25) {
        if (commodity) DeleteCommodity(api_, commodity);
        return;
    }
    // An existing commodity is changed in place rather than replaced, so contracts that hold a
    // pointer to it see the new currency and tick figures.
    const bool isNew = !commodity;
    if (isNew) {
        commodity = std::make_shared<TCommodity>();
        commodity->Name = name;
        commodity->SetExchangeName(exchange);
    }
    commodity->Currency.Set(Trimmed(body, 34, 10));
    commodity->Group.Set(Trimmed(body, 44, 10));
    commodity->OnePoint = FloatAt(body, 54, 10);
    commodity->TicksPerPoint = IntAt(body, 64, 10);
    commodity->TickSize = FloatAt(body, 74, 10);
    if (isNew) commodities.Add(commodity);
    TraceCommodity(*commodity, exchange);
}

void TMCommodity::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMCommodity.ReceiveFields");
    // Unlike the classic method, the codes are strict: 3655 only inserts and leaves an existing
    // commodity alone, 3656 only updates and ignores an unknown one, and 3657 deletes. Any other
    // code does nothing.
    const int32_t code = FieldCode(fields);
    const std::string name = TrimmedField(fields, "C");
    const std::string exchange = TrimmedField(fields, "Ex");
    TCommodityQ& commodities = Need(api_.CommodityQ);
    auto commodity = commodities.FindCommodity(exchange, name);
    if (Switch(Debugging)) LogLine("Commodity: " + name);
    // The figures that insert and update share. Group is not among them, so an update keeps the
    // value it had.
    const auto setFigures = [&](TCommodity& target) {
        target.Currency.Set(TrimmedField(fields, "Cur"));
        target.OnePoint = FloatField(fields, "VOP");
        target.TicksPerPoint = IntField(fields, "TPP");
        target.TickSize = FloatField(fields, "TSz");
    };
    switch (code) {
        case 3655:
            if (commodity) return;
            commodity = std::make_shared<TCommodity>();
            commodity->Name = name;
            commodity->SetExchangeName(exchange);
            setFigures(*commodity);
            commodities.Add(commodity);
            TraceCommodity(*commodity, exchange);
            return;
        case 3656:
            if (!commodity) return;
            setFigures(*commodity);
            TraceCommodity(*commodity, exchange);
            return;
        case 3657:
            if (commodity) DeleteCommodity(api_, commodity);
            return;
        default:
            return;
    }
}

// ---- Contract dates ---------------------------------------------------------------------------

void TMContractDate::Receive(std::string_view body) {
    DecoderTrace trace("TMContractDate.Receive");
    // Each message describes one leg, and a contract with several legs is put together from
    // several messages that share exchange, commodity and date. Code 83 deletes the contract; any
    // other code adds or updates.
    const int32_t code = ClassicCode(body);
    const std::string exchange = Trimmed(body, 4, 10);
    const std::string commodityName = Trimmed(body, 14, 10);
    const std::string date = Trimmed(body, 24, 50);
    const std::string legText = Raw(body, 74, 4);
    const int32_t leg = StrToIntTrailingMinus(legText, 0);
    const std::string expiry = Raw(body, 78, 8);
    const std::string lastTrade = Raw(body, 86, 8);
    const std::string marginText = Raw(body, 94, 10);
    std::array<std::string, kLegParts> legFields;
    // Ten characters for each part from 104 on: part 0 at 104, part 1 at 114, part 2 at 124.
    for (int part = 0; part < kLegParts; ++part) legFields[part] = Trimmed(body, 104 + 10 * part, 10);

    if (Switch(Debugging)) {
        std::string line = "ContractDate: " + exchange + "\\" + commodityName + "\\" + date;
        line += kLineBreak + std::string("  Leg Number: ") + legText;
        line += kLineBreak + std::string("  Expiry Date: ") + expiry;
        line += kLineBreak + std::string("  Last Trade Date: ") + lastTrade;
        line += kLineBreak + std::string("  Margin Required: ") + marginText;
        line += kLineBreak + std::string("  Ext ID: ") + legFields[0];
        for (int part = 1; part < kLegParts; ++part) line += ", " + legFields[part];
        LogLine(line);
    }

    TContractQ& contracts = Need(api_.ContractQ);
    // Comes before the leg check because a deletion takes the whole contract and needs no valid
    // leg number. Its callback is raised even during the initial download.
    if (code == 83) {
        auto contract = contracts.FindContract(exchange, commodityName, date);
        if (!contract) return;
        contracts.Remove(contract.get());
        if (api_.RetiredItems) api_.RetiredItems->Keep(contract);
        AddContractCallback(RV_EVENT_CONTRACT_DELETED, KeyOf(exchange, commodityName, date));
        return;
    }

    // Legs count from 1. Refusing a bad number here, before anything is created, keeps a contract
    // without a usable leg out of the list.
    if (leg < 1 || leg > kMaxLegs) {
        LogLine("Invalid Leg Number: " + platform::FormatInt(leg) + " for " + exchange + " \\ " + commodityName +
                " \\ " + date);
        return;
    }
    auto contract = contracts.FindContract(exchange, commodityName, date);
    const bool isNew = !contract;
    if (isNew) {
        // A contract cannot stand without its commodity, so a message for an unknown one is
        // dropped.
        auto commodity = Need(api_.CommodityQ).FindCommodity(exchange, commodityName);
        if (!commodity) return;
        contract = std::make_shared<TContractItem>();
        contract->SetCommodity(std::move(commodity));
        contract->SetContractDate(date);
    }
    contract->SetExpiryDate(expiry);
    contract->SetLastTradeDate(lastTrade);
    // The legs may arrive in any order. If leg 2 comes first the count is 2, and leg 1 coming
    // later leaves it at 2; plain assignment would shrink it to 1 and lose sight of leg 2.
    contract->SetLegs(std::max(contract->Legs(), leg));
    // The contract numbers its parts from 1, the array from 0. The margin set after this belongs
    // to the whole contract, so the last leg message received decides it.
    for (int part = 1; part <= kLegParts; ++part) contract->SetLegField(leg, part, legFields[part - 1]);
    contract->SetMarginRequired(StrToFloatTrailingMinus(marginText, 0));
    if (isNew) contracts.Add(contract);
    // Only leg 1 raises the event, so a contract of three legs is announced once and not three
    // times. It may be announced before its other legs are in, and again whenever leg 1 is resent.
    if (leg == 1 && !api_.Logon.InitialDownload) {
        AddContractCallback(RV_EVENT_CONTRACT_ADDED, KeyOf(exchange, commodityName, date));
    }
}

void TMContractDate::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMContractDate.ReceiveFields");
    // The three key parts are views, not copies, so `fields` must stay unchanged until the method
    // ends.
    const std::string_view exchange = fields.FieldView("Ex");
    const std::string_view commodity = fields.FieldView("C");
    const bool download = api_.Logon.InitialDownload;
    // Once the download is over, a contract of an unknown commodity is refused here. During the
    // download this lookup is skipped and the message goes straight on to the contract list.
    if (!download && !Need(api_.CommodityQ).FindCommodity(exchange, commodity)) return;
    const std::string_view date = fields.FieldView("CD");
    TContractQ& contracts = Need(api_.ContractQ);
    auto contract = contracts.FindContract(exchange, commodity, date);
    // Only a missing contract is created, and `contract` then receives the new one. One that
    // exists keeps its values.
    if (!contract) contracts.AddFromFields(exchange, commodity, fields, date, &contract);
    // The download ends here for each contract: no KeepList entry, no callback and no trace.
    if (download) return;
    // Kept under its name, which never collides with another contract's.
    contracts.KeepList.Add(TContractQ::NameKeyOf(*contract), contract);
    // Raised for a contract that was already listed too, so a receiver must accept the same key
    // more than once.
    AddContractCallback(RV_EVENT_CONTRACT_ADDED, KeyOf(exchange, commodity, date));
    if (Switch(Debugging)) {
        LogLine("ContractDate: " + std::string(platform::Trim(exchange)) + "\\" +
                std::string(platform::Trim(commodity)) + "\\" + std::string(platform::Trim(date)));
    }
}

// Traces a contract message as its difference from the one traced before: new or changed fields as
// name=value, missing ones as **name**. After C=GC, CD=Z5, VOP=1, a message with C=GC, CD=G6 gives
// "RMsg:CD=G6,**VOP**,". While the log is closed the stored fields stay as they are, so the next
// line compares with the last message traced.
void LogContractDateDelta(TClassAPI& api, const TFieldsList& fields) {
    // The line is all this does: nothing to work out while it would be lost.
    if (!TraceLogOpen()) return;
    // Held to the end, because the comparison, the clearing and the swap of the two lists must not
    // mix with another thread's call.
    std::lock_guard guard(api.ContractFieldsLock);
    TFieldsList& previous = *api.PreviousContractFields;
    TFieldsList& current = *api.CurrentContractFields;
    current.Clear();
    std::string line = "RMsg:";
    bool commodityChanged = false;
    // Handles one field: compares it with the previous message, adds it to the line if it is new
    // or different, and records it for the next call.
    const auto visit = [&](std::string_view name, std::string_view value) {
        const int32_t at = previous.IndexOf(name);
        if (at >= 0) {
            if (previous.ValueAt(at, 0) != platform::Trim(value)) {
                line.append(name).append("=").append(value).append(",");
                if (name == "C") commodityChanged = true;
            }
            // Striking out each name that was matched leaves in `previous` only those the new
            // message lacks; the loop further down lists them between asterisks.
            previous.Delete(at);
        } else {
            line.append(name).append("=").append(value).append(",");
        }
        // Unchanged fields are recorded as well, or the next message would show them as new.
        current.AddField(name, value, true, -1, -1);
    };
    const int32_t count = fields.Count();
    int32_t legStart = 0;
    // Fields ahead of X1 have one value for the contract; from X1 on there is one value for each
    // group. Without an X1 field `legStart` reaches `count` and the group loop does not run.
    while (legStart < count && fields.Name(legStart) != "X1") {
        visit(fields.Name(legStart), fields.ValueAt(legStart, 0));
        ++legStart;
    }
    // The value of X1 decides whether a group exists: the first empty one ends the loop. Groups
    // count from 1 and values from 0, so two X1 values give groups 1 and 2, read at 0 and 1.
    for (int32_t group = 1; legStart < count && !fields.ValueAt(legStart, group - 1).empty(); ++group) {
        // The prefix keeps the same field of different groups apart in the stored list, as in
        // "g1:X1" and "g2:X1".
        const std::string prefix = 'g' + platform::FormatInt(group) + ":";
        for (int32_t i = legStart; i < count; ++i) {
            visit(prefix + std::string(fields.Name(i)), fields.ValueAt(i, group - 1));
        }
    }
    for (int32_t i = 0; i < previous.Count(); ++i) line.append("**").append(previous.Name(i)).append("**,");
    previous.Clear();
    // What was just recorded becomes the basis of the next comparison without being copied, and
    // the emptied list is ready for reuse.
    std::swap(api.PreviousContractFields, api.CurrentContractFields);
    // Against another commodity a difference says little, so the line is rebuilt with every field,
    // each with its first value only. This has to wait until the comparison is finished, because
    // that is what records the fields for the next call.
    if (commodityChanged) {
        line = "RMsg:";
        for (int32_t i = 0; i < count; ++i) {
            line.append(fields.Name(i)).append("=").append(fields.ValueAt(i, 0)).append(",");
        }
    }
    LogLine(line);
}

// ---- Order types --------------------------------------------------------------------------------

void TMOrderType::Receive(std::string_view body) {
    DecoderTrace trace("TMOrderType.Receive");
    if (ClassicCode(body) != 58) return;
    const int32_t id = IntAt(body, 4, 3);
    const std::string name = Trimmed(body, 7, 10);
    const std::string exchangeName = Trimmed(body, 17, 10);
    // These two ids are not real order types: they set how the exchange handles strategies and
    // never reach the list. FindOrAdd creates the exchange if the announcement comes before it.
    if (id == otStrategyRUVO || id == otStrategyCreator) {
        Need(api_.ExchangeQ).FindOrAdd(exchangeName)->StrategyCreator = id == otStrategyRUVO ? scRUVO
                                                                                             : scStrategyCreator;
        return;
    }
    TOrderTypeQ& types = Need(api_.OrderTypeQ);
    // Exchange and name form the key. An order type that exists takes the new requirements and id
    // in place.
    auto type = types.FindOrderType(exchangeName, name);
    const bool isNew = !type;
    if (isNew) {
        type = std::make_shared<TOrderTypeItem>();
        type->SetExchangeName(exchangeName);
        // No exchange here means that the name did not resolve; unlike the pseudo types above, a
        // real order type does not create its exchange.
        if (!type->Exchange()) return;
        type->Name = name;
    }
    type->PricesRequired = static_cast<uint8_t>(IntAt(body, 27, 1));
    type->VolumesRequired = static_cast<uint8_t>(IntAt(body, 28, 1));
    type->DatesRequired = static_cast<uint8_t>(IntAt(body, 29, 1));
    type->OrderTypeID = static_cast<TOrderTypes>(id);
    if (isNew) types.Add(type);
    if (Switch(Debugging)) LogLine("OrderType: " + Raw(body, 7, 10));
}

void TMOrderType::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMOrderType.ReceiveFields");
    const std::string exchangeName = TrimmedField(fields, "Ex");
    const std::string name = TrimmedField(fields, "OTy");
    // The two order types that TMExchange::ReceiveFields creates itself when OMIEnabled is set.
    // While it is off they are refused here as well, so they cannot come in by way of a message.
    if (!api_.OMIEnabled && (name == "CustReq" || name == "AggOrder")) {
        LogLine("OMI disabled for 6.1 Beta - TMOrderType");
        return;
    }
    const int32_t id = IntField(fields, "TID");
    // These pseudo order types announce what the exchange can do.
    switch (id) {
        case otStrategyRUVO:
            Need(api_.ExchangeQ).FindOrAdd(exchangeName)->StrategyCreator = scRUVO;
            return;
        case otStrategyCreator:
            Need(api_.ExchangeQ).FindOrAdd(exchangeName)->StrategyCreator = scStrategyCreator;
            return;
        case otCrossing: Need(api_.ExchangeQ).FindOrAdd(exchangeName)->EnableCross = true; return;
        case otBasis: Need(api_.ExchangeQ).FindOrAdd(exchangeName)->EnableBasis = true; return;
        case otBlock: Need(api_.ExchangeQ).FindOrAdd(exchangeName)->EnableBlock = true; return;
        case otAgainstActual: Need(api_.ExchangeQ).FindOrAdd(exchangeName)->EnableAA = true; return;
        default: break;
    }
    TOrderTypeQ& types = Need(api_.OrderTypeQ);
    // The first one wins, and that includes the types created automatically with the exchange: a
    // later message for the same exchange and name changes nothing.
    if (types.FindOrderType(exchangeName, name)) return;
    auto type = std::make_shared<TOrderTypeItem>();
    type->SetExchangeName(exchangeName);
    if (!type->Exchange()) return;
    type->Name = name;
    type->PricesRequired = static_cast<uint8_t>(IntField(fields, "PrR"));
    type->VolumesRequired = static_cast<uint8_t>(IntField(fields, "VlR"));
    type->DatesRequired = static_cast<uint8_t>(IntField(fields, "DRq"));
    type->OrderTypeID = static_cast<TOrderTypes>(id);
    // '\0' marks an absent field. For these three flags the order type then keeps the default it
    // was constructed with.
    if (const char c = FirstChar(fields.FieldView("TT")); c != '\0') type->TimeTriggered = c;
    if (const char c = FirstChar(fields.FieldView("Syn")); c != '\0') type->RealSynthetic = c;
    if (const char c = FirstChar(fields.FieldView("GTC")); c != '\0') type->GTCFlag = c;
    const std::string_view ticketType = fields.FieldView("TicT");
    type->TicketType = ticketType.empty() ? std::string("00") : std::string(ticketType);
    if (Switch(Debugging)) LogLine("OrderType (Ins): " + name);
    types.Add(type);
}

// ---- Trader accounts ------------------------------------------------------------------------------

void TMTraderAccount::Receive(std::string_view body) {
    DecoderTrace trace("TMTraderAccount.Receive");
    const std::string name = Raw(body, 4, 20);
    const std::string tradable = Raw(body, 44, 1);
    // Adds and updates take the same path and overwrite every figure; the code only chooses the
    // caption of the trace line.
    auto account = Need(api_.TraderAccountQ).FindOrAdd(name);
    account->BackOfficeID.Set(Trimmed(body, 24, 20));
    account->Tradable = tradable[0] == 'Y';
    account->MaxOustandingOrders = IntAt(body, 45, 10);
    account->LossLimit = IntAt(body, 55, 10);
    account->MarginRating.Set(Raw(body, 65, 20));
    if (Switch(Debugging)) {
        LogLine((ClassicCode(body) == 30 ? "Trader Account (add): " : "Trader Account (upd): ") + name + " " +
                tradable);
    }
}

void TMTraderAccount::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMTraderAccount.ReceiveFields");
    const std::string name = TrimmedField(fields, "TA");
    bool added = false;
    // The account is in the list before its fields are filled. `added` tells a new account from a
    // known one, and a known one keeps all its values.
    auto account = Need(api_.TraderAccountQ).FindOrAdd(name, &added);
    if (!added) return;
    account->BackOfficeID.Set(TrimmedField(fields, "BOF"));
    // This dialect sends the permission as a number, and only 1 allows trading; the classic body
    // uses the letter Y.
    account->Tradable = IntField(fields, "Acs") == 1;
    account->MaxOustandingOrders = IntField(fields, "MOO");
    account->LossLimit = IntField(fields, "LL");
    account->MarginRating.Set(fields.FieldView("Mar"));
    if (Switch(Debugging)) LogLine("Trader Account (Ins): " + name + " " + std::string(fields.FieldView("Flg")));
}

// ---- Exchanges -------------------------------------------------------------------------------------

void TMExchange::Receive(std::string_view body) {
    DecoderTrace trace("TMExchange.Receive");
    const std::string name = Trimmed(body, 4, 10);
    // Code 47 deletes the exchange; any other code adds it or sets its flags again.
    if (ClassicCode(body) == 47) {
        DeleteExchange(api_, name);
        return;
    }
    auto exchange = Need(api_.ExchangeQ).FindOrAdd(name);
    // The classic body is read for the name alone, so querying is decided by it. The match is
    // exact and respects case: "Eurex" enables it, "EUREX" does not.
    exchange->QueryEnabled = name == "Eurex" || name == "XEurex" || name == "Liffe";
    exchange->AmendEnabled = true;
    if (Switch(Debugging)) LogLine("Exchange (add): " + name);
}

void TMExchange::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMExchange.ReceiveFields");
    const int32_t code = FieldCode(fields);
    const std::string name = TrimmedField(fields, "Ex");
    if (code == 3666) {
        DeleteExchange(api_, name);
        return;
    }
    // Only 3664 adds or updates; after the deletion above, any other code is ignored.
    if (code != 3664) return;
    auto exchange = Need(api_.ExchangeQ).FindOrAdd(name);
    exchange->QueryEnabled = YesField(fields, "QE");
    exchange->AmendEnabled = true;
    exchange->CustomDecimal = YesField(fields, "Cde");
    exchange->Decimals = IntField(fields, "Dcs");
    if (const char c = FirstChar(fields.FieldView("TicT")); c != '\0') exchange->TicketType = c;
    exchange->RFQA = YesField(fields, "RFQA");
    exchange->RFQT = YesField(fields, "RFQT");
    // Comes after the exchange is found or added, because each automatic order type is tied to
    // that object.
    if (api_.OMIEnabled) {
        AddAutomaticOrderType(api_, exchange, "CustReq", otCustomerRequest, 1);
        AddAutomaticOrderType(api_, exchange, "AggOrder", otAggregateOrder, 0);
    }
}

// ---- Exchange rates ----------------------------------------------------------------------------------

void TMExchangeRate::Receive(std::string_view body) {
    DecoderTrace trace("TMExchangeRate.Receive");
    const std::string currency = Trimmed(body, 4, 10);
    const std::string rateText = Raw(body, 14, 10);
    TExchangeRateQ& rates = Need(api_.ExchangeRateQ);
    // No code is checked here: a known currency takes the new rate, an unknown one is added.
    auto rate = rates.Find(currency);
    const bool isNew = !rate;
    if (isNew) {
        rate = std::make_shared<TExchangeRate>();
        rate->Currency = currency;
    }
    rate->Rate = StrToFloatTrailingMinus(rateText, 0);
    if (isNew) rates.Add(rate);
    TTraderAccountQ::SetAllPosDirty();  // the totals are converted by rate
    // Comes after the rate is stored and the totals are marked, so whoever reacts does not work
    // from the old figure.
    NotifyExchangeRate(api_, currency);
    if (Switch(Debugging)) LogLine("ExchangeRate: " + currency + " = " + rateText);
}

void TMExchangeRate::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMExchangeRate.ReceiveFields");
    // Strict codes again: 3661 inserts, 3662 updates, 3663 deletes. A message that does not fit
    // what is stored returns early, leaving the account totals unmarked and raising no callback.
    const int32_t code = FieldCode(fields);
    const std::string currency = TrimmedField(fields, "Cur");
    const std::string rateText = TrimmedField(fields, "ER");
    TExchangeRateQ& rates = Need(api_.ExchangeRateQ);
    auto rate = rates.Find(currency);
    switch (code) {
        case 3661:
            if (rate) return;
            rate = std::make_shared<TExchangeRate>();
            rate->Currency = currency;
            rate->Rate = StrToFloatTrailingMinus(rateText, 0);
            rates.Add(rate);
            TTraderAccountQ::SetAllPosDirty();
            if (Switch(Debugging)) LogLine("ExchangeRate (Ins): " + currency + " = " + rateText);
            NotifyExchangeRate(api_, currency);
            return;
        case 3662:
            if (!rate) return;
            rate->Rate = StrToFloatTrailingMinus(rateText, 0);
            TTraderAccountQ::SetAllPosDirty();
            if (Switch(Debugging)) LogLine("ExchangeRate (Upd): " + currency + " = " + rateText);
            NotifyExchangeRate(api_, currency);
            return;
        case 3663:
            if (!rate) return;
            rates.DeleteByKey(currency);
            // The totals are converted by rate, so losing one makes them as stale as a changed one
            // does.
            TTraderAccountQ::SetAllPosDirty();
            if (Switch(Debugging)) LogLine("ExchangeRate (del): " + currency);
            return;
        default:
            return;
    }
}

// ---- Margin ratings -------------------------------------------------------------------------------------

void TMMarginRating::Receive(std::string_view body) {
    DecoderTrace trace("TMMarginRating.Receive");
    RatingParts parts;
    parts.rating = Trimmed(body, 4, 20);
    parts.account = Trimmed(body, 24, 20);
    parts.exchange = Trimmed(body, 44, 10);
    parts.commodity = Trimmed(body, 54, 10);
    parts.date = Trimmed(body, 64, 50);
    // The classic body has no indicator. The single space matches what ReceiveFields puts in for
    // an absent one, so both dialects find the same rating; an empty text would be a different
    // key.
    parts.indicator = " ";
    const std::string marginText = Raw(body, 114, 10);
    const std::string percentText = Raw(body, 124, 10);
    parts.marginReq = StrToIntTrailingMinus(marginText, 0);
    parts.marginPC = StrToIntTrailingMinus(percentText, 0);
    if (Switch(Debugging)) {
        LogLine("Rating Margin: " + parts.rating + " " + parts.account + " " + parts.exchange + " " +
                parts.commodity + " " + parts.date + kLineBreak + "MarginReq=" + marginText + kLineBreak +
                "MarginPC =" + percentText);
    }
    // Classic ratings neither wait for contracts still being read nor clear the ratings worked out
    // for the accounts.
    ApplyRating(api_, parts, false, false);
}

void TMMarginRating::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMMarginRating.ReceiveFields");
    RatingParts parts;
    parts.rating = TrimmedField(fields, "Rat");
    parts.account = TrimmedField(fields, "TA");
    parts.exchange = TrimmedField(fields, "Ex");
    parts.commodity = TrimmedField(fields, "C");
    parts.date = TrimmedField(fields, "CD");
    const std::string_view indicator = fields.FieldView("CIR");
    parts.indicator = indicator.empty() ? std::string(" ") : std::string(indicator);
    parts.marginReq = IntField(fields, "Mar");
    parts.marginPC = IntField(fields, "Adj");
    // Traced before the rating is applied, so one that is then dropped for an unknown part still
    // shows in the log.
    if (Switch(Debugging)) {
        LogLine("Rating Margin: " + parts.rating + " " + parts.account + " " + parts.exchange + " " +
                parts.commodity + " " + parts.date + " MarginReq=" + std::string(fields.FieldView("Mar")) +
                " MarginPC=" + std::string(fields.FieldView("Adj")) + " ComInd=" + parts.indicator);
    }
    // Code 3674 also clears the contract ratings held for all accounts; other codes only store the
    // figures.
    ApplyRating(api_, parts, true, FieldCode(fields) == 3674);
}

}  // namespace ruvo
