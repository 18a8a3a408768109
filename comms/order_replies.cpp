/*
 * Turns the host's order answers, fixed-width or field-list, into new order states and puts them
 * in the order queue. Both readers look up the trader account and the contract first, then hold
 * the queue's lock while they test the frame, build a fresh state and store it. What must be told
 * to the caller or the user is gathered meanwhile in an Outcome, and Finish acts on it once the
 * lock is left. That last step makes the order callback and the user messages, whose own callbacks
 * follow once each message is queued. During the initial download states are still stored, but
 * order events are held back.
 */
#include "comms/order_replies.h"

#include <memory>
#include <string>

#include "comms/decoding.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/risk.h"
#include "model/reports.h"
#include "model/types.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

using namespace decoding;

// The texts of a state a field-list answer fills at most.
constexpr std::size_t kAnswerTexts = 40;

// A status or side read as a number: one outside its table is none of them.
TOrderStatus StatusOf(int32_t value) {
    // The range is tested before the cast, so that -1 or kOrderStatusCount itself gives osIllegal
    // and no value without an enumerator reaches the comparisons made later.
    return value >= 0 && value < kOrderStatusCount ? static_cast<TOrderStatus>(value) : osIllegal;
}

TPurchase SideOf(int32_t value) {
    // The limit here is the last valid ordinal and so is included, unlike the count used in
    // StatusOf, which is one past the end.
    return value >= 0 && value <= kOrdinalLimit<TPurchase> ? static_cast<TPurchase>(value) : TPurchase::Illegal;
}

// The ORPI rule of the G environments: an out-of-order fill report for an order the
// host has only just confirmed counts as its working state; for any other it is
// dropped. False: drop the frame.
bool ApplyOrpiRule(TClassAPI& api, TOrderQ& queue, const std::string& id, TOrderStatus& status, int32_t& filled) {
    // Both references are rewritten only when a report is turned into a working state: osORPIPart
    // with 5 filled, for an order whose current state is osSent, leaves as osWorking with 0
    // filled. Other environments and other statuses pass through unchanged. The readers call this
    // with the queue's lock held, so the state found is still the current one when the new state
    // is added.
    const char environment = api.Environment;
    if ((environment != 'G' && environment != 'g') || (status != osORPIFilled && status != osORPIPart)) return true;
    const std::shared_ptr<TOrderItem> current = queue.FindOrder(id);
    // An order the queue does not know is treated like one past osSent: its report is dropped.
    if (current && current->Status == osSent) {
        status = osWorking;
        filled = 0;
        return true;
    }
    if (Switch(Debugging)) LogLine("Ignoring ORPI state for order " + id);
    return false;
}

// The current state of a cancel-pending order counts down to the cancel failure,
// once per state.
void ArmCancelCountdown(TClassAPI& api, TOrderQ& queue, const std::string& id) {
    // The state found is the one the order had before this frame, since the readers call this
    // before they add the new state. The countdown list is searched by the state's address, so a
    // later state of the same order can get an entry of its own.
    const std::shared_ptr<TOrderItem> current = queue.FindOrder(id);
    if (!current || !api.CancelTimeouts || api.CancelTimeouts->Contains(current.get())) return;
    // The delay is set before the state joins the countdown list, so that the entry never stands
    // there without its starting value.
    current->CancelTimeOut = api.OrderCancelFailureDelay.load();
    api.CancelTimeouts->Add(current);
}

// The order type of a state, made when the reference data has none of that name.
std::shared_ptr<TOrderTypeItem> FindOrMakeOrderType(TClassAPI& api, const std::string& exchange,
                                                     const std::string& name, bool fieldList) {
    // The two names are matched exactly, including case. "CustReq" in a field-list answer, for
    // instance, passes otCustomerRequest, false, 0 and "00"; an unknown name in a classic answer
    // passes otIllegal, true, 0 and an empty text.
    const bool aggregate = name == "AggOrder";
    const bool request = name == "CustReq";
    const TOrderTypes typeID = aggregate ? otAggregateOrder : request ? otCustomerRequest : otIllegal;
    return Need(api.OrderTypeQ).FindOrAdd(exchange, name,
                                          {typeID, !aggregate && !request, 0, fieldList ? "00" : ""});
}

// Splits one combined date-time field into the two texts the state keeps. An empty field is not
// skipped here; a caller that wants the texts left alone must test the field first, as is done for
// EAk and TgD.
void SetDateTime(TOrderItem& state, TOrderText date, TOrderText time, std::string_view dateTime) {
    const DateAndTime parts = SplitDateTime(dateTime);
    state.SetText(date, platform::Trim(parts.date));
    state.SetText(time, platform::Trim(parts.time));
}

// The text behind "KEY" and one further character in a "|"-separated reference.
std::string TaggedValue(std::string_view text, std::string_view key) {
    // With "QUOTEID=AB12|TIMEOUT=30", the key QUOTEID is found at 0, so the value starts at 0 + 7
    // + 1 = 8 and ends before the bar at 12: "AB12". TIMEOUT is found at 13, its value starts at
    // 21 and, with no further bar, runs to the end: "30". The character after the key is skipped
    // whatever it is, and the first occurrence of the key counts.
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + key.size() + 1;
    // A key at the very end, with or without its one further character, has no value; without this
    // test substr could be given a start beyond the text and throw.
    if (from >= text.size()) return {};
    const std::size_t bar = text.find('|', from);
    return std::string(text.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
}


std::string StateTrace(std::string_view heading, const TOrderItem& state) {
    return std::string(heading) + "\r\n" + TOrderQ::DumpOrder(state);
}

// What the reading of one frame leaves to do once the order queue's lock is left.
struct Outcome {
    // Set by the field-list reader alone, and also during the download, where the message is
    // queued without a callback.
    bool confirm = false;
    TOrderStatus confirmKind = osIllegal;
    bool event = false;
    // The previous id differs from the event's id only where a classic acknowledgement was matched
    // to a queued order; a transfer leaves it empty.
    std::string eventID, eventPrevious;
    TOrderStatus eventStatus = osIllegal;
    bool alert = false;
    std::string alertID, alertText;
    // An alert whose previous status is still osIllegal is dropped by SendAlertToUser, so whoever
    // sets the alert flag must set this too.
    TOrderStatus alertPrevious = osIllegal;
    int32_t alertFlags = 0;
    // Shared ownership keeps the order type alive until Finish has used it, after the lock is
    // left. Null for a transfer, which makes the alert show its text alone.
    std::shared_ptr<TOrderTypeItem> alertType;
};

// A transferred order leaves the queue with its countdown entries.
void Transfer(TOrderQ& queue, const std::string& id, bool download, Outcome& outcome) {
    // The order is taken out during the download as well; only the event is held back then.
    queue.ExtractOrder(id);
    if (download) return;
    outcome.event = true;
    outcome.eventID = id;
    outcome.eventStatus = osTransferred;
}

// The order id is passed apart from the outcome because a confirmation can be due when no event
// was recorded and eventID is empty. The sequence is fixed: confirmation, order event, then alert.
void Finish(TClassAPI& api, const std::string& confirmID, const Outcome& outcome) {
    if (outcome.confirm) SendConfirmMsg(api, confirmID, outcome.confirmKind);
    if (outcome.event) AddOrderCallback(outcome.eventID, outcome.eventPrevious, outcome.eventStatus);
    if (outcome.alert) {
        SendAlertToUser(api, outcome.alertID, outcome.alertText, outcome.alertPrevious, outcome.alertFlags,
                        outcome.alertType.get());
    }
}

// The words go straight after the order id in the alert's sentence, so each brings its own leading
// space. A cancellation reads the same whether pending or done, and a status without a word adds
// nothing.
std::string_view StatusWord(TOrderStatus status) {
    switch (status) {
        case osSent: return " Sent ";
        case osWorking: return " Working ";
        case osRejected: return " Rejection ";
        case osCancelled: return " Cancellation ";
        case osBalCancelled: return " Balance Cancellation ";
        case osPart: return " Part Filled";
        case osFilled: return " Filled ";
        case osCancelPending: return " Cancellation ";
        case osAmendPending: return " Amending ";
        case osORPIFilled: return " ORPI Filled ";
        case osORPIPart: return " ORPI Part Filled ";
        case osHeldOrder: return " Held Order ";
        case osCancHeldOrder: return " Cancelled Held Order ";
        default: return "";
    }
}

}  // namespace

// ---- Classic -----------------------------------------------------------------------

void TMOrder::Receive(std::string_view body) {
    DecoderTrace trace("TMOrder.Receive");
    TOrderQ& queue = Need(api_.OrderQ);
    // Read once, so that one frame is handled by one rule throughout even if the download ends
    // meanwhile.
    const bool download = api_.Logon.InitialDownload;
    // Fields are read by start and width, and here they adjoin: the status at 198 takes 2, the
    // filled lots at 200 take 10, and the average price follows at 210. Status and filled lots are
    // not const because the ORPI rule may rewrite both.
    TOrderStatus status = StatusOf(IntAt(body, 198, 2));
    int32_t filled = IntAt(body, 200, 10);
    const std::string id = Trimmed(body, 4, 10);
    const std::string exchange = Trimmed(body, 87, 10);

    // The look-ups first: finding a contract may wait for the contracts file.
    const std::shared_ptr<TTraderAccountItem> account = Need(api_.TraderAccountQ).FindAccount(Trimmed(body, 54, 20));
    const std::shared_ptr<TContractItem> contract =
        Need(api_.ContractQ).FindContract(exchange, Trimmed(body, 97, 10), Trimmed(body, 107, 50));

    Outcome outcome;
    {
        // Held from the search for the current state to the storing of the new one, so that both
        // see the same queue. The block ends before Finish, which keeps the callbacks outside the
        // lock.
        TListLock lock(queue);
        if (!download && status == osCancelPending) ArmCancelCountdown(api_, queue, id);
        // A dropped frame leaves the method at once: no state is stored and Finish is not reached.
        if (!ApplyOrpiRule(api_, queue, id, status, filled)) return;
        // Tested before the account and the contract, since a transfer needs neither: the order
        // leaves the queue even when one of them is unknown.
        if (status == osTransferred) {
            Transfer(queue, id, download, outcome);
        } else {
            // A state is never stored here without both; the frame ends without an event.
            if (!account || !contract) return;
            auto state = TOrderItem::MakeShared();
            state->OrderType = FindOrMakeOrderType(api_, exchange, Trimmed(body, 74, 10), false);
            state->TraderAccount = account;
            state->Contract = contract;
            state->ID.Set(id);
            state->DisplayID.Set(id);
            state->SetText(TOrderText::ExchangeID, Trimmed(body, 14, 30));
            state->SetText(TOrderText::UserName, Trimmed(body, 44, 10));
            state->BuySell = SideOf(IntAt(body, 157, 1));
            state->Price = FloatAt(body, 158, 10);
            state->Price2 = FloatAt(body, 168, 10);
            state->TargetLots = IntAt(body, 178, 10);
            state->ActualLots = IntAt(body, 188, 10);
            state->Status = status;
            state->Filled = filled;
            state->AveragePrice = FloatAt(body, 210, 10);
            // Each entry gives a text's start and width. The last two are not times: the linked
            // order takes 10 from 281, and the reason takes 60 from 291, ending where the
            // reference number at 351 begins.
            const std::pair<TOrderText, std::pair<std::size_t, std::size_t>> times[] = {
                {TOrderText::DateClientSent, {220, 8}},           {TOrderText::TimeClientSent, {228, 6}},
                {TOrderText::DateHostReceived, {234, 8}},         {TOrderText::TimeHostReceived, {242, 6}},
                {TOrderText::DateExchangeReceived, {248, 8}},     {TOrderText::TimeExchangeReceived, {256, 6}},
                {TOrderText::DateExchangeAcknowledged, {262, 8}}, {TOrderText::TimeExchangeAcknowledged, {270, 6}},
                {TOrderText::LinkedOrder, {281, 10}},             {TOrderText::NonExecReason, {291, 60}},
            };
            for (const auto& [property, at] : times) state->SetText(property, Trimmed(body, at.first, at.second));
            state->OpenOrClose = Raw(body, 277, 1)[0];
            state->XRefP = IntAt(body, 351, 10);
            const std::string goodTill = Trimmed(body, 361, 8);
            // The date 00010101 is stored as an empty text, so that "no date" has a single form in
            // the state.
            state->SetText(TOrderText::GoodTillDate, goodTill == "00010101" ? "" : goodTill);
            state->SetReference(Trimmed(body, 375, 25));
            if (Switch(Debugging)) LogLine(StateTrace("Order.Receive:", *state));

            const int32_t code = ClassicCode(body);
            // The event reports this as the order's former id; it stays equal to the new id unless
            // an acknowledgement is matched below.
            std::string previous = id;
            if (code == 74) {
                if (Switch(Debugging)) LogLine("l_midOrderAckn");
                // The match is made before the add, while the queue does not yet hold the state
                // being matched.
                previous = queue.MatchQueuedOrder(*state);
                queue.Add(state);
            } else if (code == 79) {
                queue.AddHidden(state);
                if (Switch(Debugging)) LogLine("l_midOrderAmendHistoryDL");
            } else {
                queue.Add(state);
                if (Switch(Debugging)) LogLine("other order action: " + platform::FormatInt(code));
            }
            // The status reported is the one left by the ORPI rule, the same as in the stored
            // state.
            if (!download) {
                outcome.event = true;
                outcome.eventID = id;
                outcome.eventPrevious = previous;
                outcome.eventStatus = status;
            }
        }
    }
    Finish(api_, id, outcome);
    if (Switch(Debugging)) LogLine(" ");
}

// ---- Field list --------------------------------------------------------------------

void TMOrder::ReceiveFields(const TFieldsList& fields) {
    DecoderTrace trace("TMOrder.ReceiveFields");
    const std::string typeName = TrimmedField(fields, "OTy");
    // Tested before any look-up or lock, so a refused frame has no effect beyond its log line.
    if (!api_.OMIEnabled && (typeName == "CustReq" || typeName == "AggOrder")) {
        LogLine("OMI disabled for 6.1 Beta - tmOrder.ReceiveFields");
        return;
    }
    TOrderQ& queue = Need(api_.OrderQ);
    const bool download = api_.Logon.InitialDownload;
    TOrderStatus status = StatusOf(IntField(fields, "Sts"));
    int32_t filled = IntField(fields, "Fil");
    const std::string id = TrimmedField(fields, "OID");
    // Decides where the state goes: 1 is an update that also carries the old status, 3 goes to the
    // hidden states, 4 goes to the report queue, and any other value is added like an update but
    // can raise no refusal alert.
    const int32_t flag = IntField(fields, "Flg");
    // These three are kept untrimmed, for the contract look-up, the keep list's key and the
    // report; the order type look-up trims the exchange for itself.
    const std::string exchange(fields.FieldView("Ex"));
    const std::string commodity(fields.FieldView("C"));
    const std::string date(fields.FieldView("CD"));

    // The look-ups first: finding a contract may wait for the contracts file.
    const std::string accountName(fields.FieldView("TA"));
    const std::shared_ptr<TTraderAccountItem> account =
        Need(api_.TraderAccountQ).FindAccount(platform::Trim(accountName));
    const std::shared_ptr<TContractItem> contract = Need(api_.ContractQ).FindContract(exchange, commodity, date);

    Outcome outcome;
    // Stays null when the account or a needed contract is missing. The frame then stores nothing
    // and raises no event, but a confirmation already noted still goes out.
    std::shared_ptr<TOrderItem> state;
    {
        TListLock lock(queue);
        if (!ApplyOrpiRule(api_, queue, id, status, filled)) return;
        if (status == osTransferred) {
            Transfer(queue, id, download, outcome);
            // Neither an id nor an order type is set, so the user sees the host's text alone. The
            // previous status is set merely to get past the osIllegal test in SendAlertToUser.
            // Unlike the event, this alert is raised during the download too.
            outcome.alert = true;
            outcome.alertText = TrimmedField(fields, "Txt");
            outcome.alertPrevious = osTransferred;
        } else {
            // Kept for the whole block: it gives the last sequence, the exchange fields the host
            // left out and the account the order had before. The shared pointer holds that state
            // even after the new one is added.
            const std::shared_ptr<TOrderItem> current = queue.FindOrder(id);
            if (!download) {
                // Comes before the sequence test, so even a repeated frame starts the countdown if
                // the current state has none yet.
                if (status == osCancelPending) ArmCancelCountdown(api_, queue, id);
                const int32_t sequence = IntField(fields, "Seq");
                // With a last sequence of 7, frames 7 and 5 are dropped and 8 passes. A frame
                // without a sequence reads as 0 and always passes, as does an order not yet in the
                // queue. The download skips the test.
                if (current && sequence > 0 && sequence <= current->LastSequence) {
                    LogLine("Order message previously received.  Order ID : " + id + ", Sequence : " +
                            std::string(fields.FieldView("Seq")));
                    return;
                }
            }
            // Noted after the sequence test, so a repeated frame gives no second confirmation, and
            // before the account test, so an unknown account does not prevent it.
            if (status == osSent || status == osCancelPending || status == osAmendPending) {
                outcome.confirm = true;
                outcome.confirmKind = status;
            }
            // An account is always needed, a contract only when the flag is not 4. A state for the
            // report may therefore have no contract, which is why the margin steps below test for
            // one.
            if (!account) {
                LogLine("No Such Account " + accountName);
            } else if (!contract && flag != 4) {
                LogLine("No Such Contract " + exchange + "\\" + commodity + "\\" + date);
            } else {
                if (contract) {
                    // The key is made in a buffer of the thread's, since the contract is
                    // nearly always kept already.
                    thread_local std::string keepKey;
                    keepKey.assign(exchange).append("\\").append(commodity).append("\\").append(date);
                    Need(api_.ContractQ).KeepList.Add(keepKey, contract);
                }
                state = TOrderItem::MakeShared();
                state->OrderType =
                    FindOrMakeOrderType(api_, std::string(platform::Trim(exchange)), typeName, true);
                state->TraderAccount = account;
                state->Contract = contract;
            }
            if (state) {
                TOrderItem& s = *state;
                // Room for the texts a full answer brings, so that they do not move as they come.
                s.ReserveTexts(kAnswerTexts);
                s.ID.Set(id);
                s.DisplayID.Set(id);
                // The padding of these fields is removed; the fields of the next table are stored
                // with the spaces they came with.
                const std::pair<TOrderText, const char*> trimmed[] = {
                    {TOrderText::ExchangeID, "EID"}, {TOrderText::UserName, "Usr"}, {TOrderText::LinkedOrder, "Lnk"},
                    {TOrderText::NonExecReason, "Txt"}, {TOrderText::BigRefField, "BgRf"},
                    {TOrderText::ISINCode, "ISI"}, {TOrderText::CashPrice, "CP"}, {TOrderText::BasisRef, "ReN"},
                };
                for (const auto& [property, name] : trimmed) s.SetText(property, platform::Trim(fields.FieldView(name)));
                const std::pair<TOrderText, const char*> asReceived[] = {
                    {TOrderText::ExchangeName, "Ex"},        {TOrderText::BatchStatus, "BtSt"},
                    {TOrderText::ParentID, "POD"},           {TOrderText::SenderLocationID, "sLoc"},
                    {TOrderText::Rawprice, "rPr"},           {TOrderText::Rawprice2, "rPr2"},
                    {TOrderText::ExecutionID, "XcnId"},      {TOrderText::ClientID, "CID"},
                    {TOrderText::ESARef, "ERf"},             {TOrderText::APIMUser, "APUr"},
                    {TOrderText::VokraDateSent, "VoDS"},     {TOrderText::VokraTimeSent, "VoTS"},
                    {TOrderText::TriggeredDate, "TriD"},     {TOrderText::TriggeredTime, "TriT"},
                    {TOrderText::TicketType, "TicT"},        {TOrderText::LocalUserName, "lUsr"},
                    {TOrderText::LocalTraderAccount, "lTA"}, {TOrderText::LocalBOF, "lBOF"},
                    {TOrderText::LocalOrderID, "lOID"},      {TOrderText::LocalEAC, "lEAc"},
                    {TOrderText::RoutingID1, "rRID1"},       {TOrderText::RoutingID2, "rRID2"},
                };
                for (const auto& [property, name] : asReceived) s.SetText(property, fields.FieldView(name));
                s.BuySell = SideOf(IntField(fields, "BS"));
                s.Price = FloatField(fields, "Pr");
                s.Price2 = FloatField(fields, "Pr2");
                s.TargetLots = IntField(fields, "TLt");
                s.ActualLots = IntField(fields, "ALt");
                // A missing or non-positive sequence leaves the new state's own starting value, so
                // a 0 or a negative number is never stored as the last one received.
                if (const int32_t sequence = IntField(fields, "Seq"); sequence > 0) s.LastSequence = sequence;
                s.Status = status;
                // An absent field becomes 'O' here; the other one-character fields below likewise
                // get a fixed 'N' or blank, except APIM and the methodology, which are then left
                // as the new state has them.
                const std::string_view openClose = fields.FieldView("OC");
                s.OpenOrClose = openClose.empty() ? 'O' : openClose.front();
                s.Filled = filled;
                s.AveragePrice = FloatField(fields, "AvP");
                SetDateTime(s, TOrderText::DateClientSent, TOrderText::TimeClientSent, fields.FieldView("CTX"));
                SetDateTime(s, TOrderText::DateHostReceived, TOrderText::TimeHostReceived, fields.FieldView("HRx"));
                SetDateTime(s, TOrderText::DateExchangeReceived, TOrderText::TimeExchangeReceived,
                            fields.FieldView("ERx"));
                if (!fields.FieldView("EAk").empty()) {
                    SetDateTime(s, TOrderText::DateExchangeAcknowledged, TOrderText::TimeExchangeAcknowledged,
                                fields.FieldView("EAk"));
                }
                s.XRefP = IntField(fields, "XR");
                s.SetText(TOrderText::GoodTillDate, platform::Trim(SplitDateTime(fields.FieldView("GTD")).date));
                s.SetReference(TrimmedField(fields, "Ref"));
                s.OPr = FloatField(fields, "OPr");
                s.Priority = IntField(fields, "Pri");
                if (!fields.FieldView("TgD").empty()) {
                    SetDateTime(s, TOrderText::TriggerDate, TOrderText::TriggerTime, fields.FieldView("TgD"));
                }
                s.SubState = IntField(fields, "SbS");
                for (const auto& [property, name] : {std::pair{TOrderText::BatchID, "BtID"},
                                                     std::pair{TOrderText::BatchType, "BtTy"}}) {
                    const std::string_view value = fields.FieldView(name);
                    // A batch id or type of "0" means none and is stored as empty.
                    s.SetText(property, value == "0" ? std::string_view() : value);
                }
                if (const std::string method = TrimmedField(fields, "Me"); !method.empty()) s.Methodology = method[0];
                // Read from the field, as stored above: storing the quote id may move the
                // state's texts.
                const std::string_view reference = platform::Trim(fields.FieldView("BgRf"));
                s.SetText(TOrderText::QuoteID, TaggedValue(reference, "QUOTEID"));
                s.TimeOut = StrToIntTrailingMinus(TaggedValue(reference, "TIMEOUT"), 0);
                s.BatchCount = IntField(fields, "BtCt");
                const std::string_view doneForDay = fields.FieldView("DFD");
                s.DoneForDay = doneForDay.empty() ? 'N' : doneForDay.front();
                s.LotsPosted = IntField(fields, "LtsP");
                s.ChildCount = IntField(fields, "CCnt");
                // Must follow the reading of HRx above, which fills the two texts copied here. An
                // entry time already present is kept.
                if (s.Status == osSent && s.Text(TOrderText::EntryTime).empty()) {
                    s.SetText(TOrderText::EntryDate, s.Text(TOrderText::DateHostReceived));
                    s.SetText(TOrderText::EntryTime, s.Text(TOrderText::TimeHostReceived));
                }
                if (const std::string_view apim = fields.FieldView("APIM"); !apim.empty()) s.APIM = apim.front();
                s.SetText(TOrderText::CreationDate, platform::Trim(SplitDateTime(fields.FieldView("CrDt")).date));
                s.OrderHistorySeq = IntField(fields, "OHSq");
                s.MaxClipSize = IntField(fields, "MxCS");
                s.MinClipSize = IntField(fields, "MiCS");
                const std::string_view randomise = fields.FieldView("RAN");
                s.Randomise = randomise.empty() ? ' ' : randomise.front();
                const std::string_view stage = fields.FieldView("VoST");
                s.VokraStage = stage.empty() ? ' ' : stage.front();
                const std::string_view profit = fields.FieldView("PfLv");
                s.ProfitLevel = profit.empty() ? 'N' : profit.front();
                // The exchange's own fields stay as the order had them when the host leaves them out.
                for (const auto& [property, name] : {std::pair{TOrderText::ExchangeField, "EAc"},
                                                     std::pair{TOrderText::BOFID, "BOF"},
                                                     std::pair{TOrderText::Badge, "Bdg"}}) {
                    const std::string_view value = fields.FieldView(name);
                    s.SetText(property, !value.empty() || !current ? value : std::string_view(current->Text(property)));
                }
                if (flag == 4) SetDateTime(s, TOrderText::DateFilled, TOrderText::TimeFilled, fields.FieldView("DF"));
                // Only an update reads the old status from the frame; with any other flag it stays
                // osIllegal.
                TOrderStatus previousStatus = osIllegal;
                if (flag == 1) previousStatus = StatusOf(IntField(fields, "OSt"));
                // Copied before the state goes into the queue, so the alert's text no longer
                // depends on the state.
                const std::string remembered(s.Text(TOrderText::NonExecReason));
                if (Switch(Debugging)) LogLine(StateTrace("Order.ReceiveFields:", s));

                // Tells whether the state was taken into the queue. False after a refused add or a
                // report-only state: then neither the margin update nor the alert below is made,
                // though a refused add still gives an event.
                bool added = false;
                if (flag == 1) {
                    if (Switch(Debugging)) LogLine("OrderUpdate");
                    added = queue.Add(state);
                } else if (flag == 3) {
                    queue.AddHidden(state);
                    added = true;
                    if (Switch(Debugging)) LogLine("DownloadOrderAmendHistory");
                } else if (flag == 4) {
                    Need(api_.ReportQ).AddOrderToReport(s, fields.FieldView("TrD"), exchange, commodity, date);
                    if (Switch(Debugging)) LogLine("DownloadOrderDetail");
                } else {
                    added = queue.Add(state);
                    if (Switch(Debugging)) LogLine("other order action: " + platform::FormatInt(flag));
                }
                const TOrderQHooks& hooks = queue.Hooks;
                // Does not wait on the result of the add: an order whose status no longer counts
                // is taken out of the margin even when its state was not added. Hooks may be null,
                // so each is tested before its call.
                if (s.Contract && s.TraderAccount && hooks.RemoveMarginOrder != nullptr &&
                    !CountsForMargin(s.Status)) {
                    hooks.RemoveMarginOrder(api_, *s.TraderAccount, s);
                }
                if (added && s.Contract && s.TraderAccount) {
                    const std::shared_ptr<TTraderAccountItem> previousAccount =
                        current ? current->TraderAccount : nullptr;
                    // When an order moves from account A to account B, it is taken out of A's
                    // margin before B's is updated; otherwise A would go on counting it.
                    if (previousAccount && previousAccount != s.TraderAccount && hooks.RemoveMarginOrder != nullptr) {
                        hooks.RemoveMarginOrder(api_, *previousAccount, s);
                    }
                    if (hooks.UpdateMarginOrder != nullptr) hooks.UpdateMarginOrder(api_, *s.TraderAccount, s);
                }
                if (!download && flag != 4) {
                    outcome.event = true;
                    outcome.eventID = id;
                    outcome.eventPrevious = id;
                    outcome.eventStatus = s.Status;
                    // An amendment-pending order that goes back to working counts as refused, as
                    // does a working order that the host cancels unasked. The old status compared
                    // here is the one in the frame, not the one in the queue.
                    const bool refusal = s.Status == osRejected || previousStatus == osCancelPending ||
                                         previousStatus == osAmendPending ||
                                         (s.Status == osCancelled && previousStatus == osWorking);
                    // A refusal without a reason text raises no alert, and neither does a state
                    // the queue did not take.
                    if (added && flag == 1 && api_.NotifyAllMessages && !remembered.empty() && refusal) {
                        outcome.alert = true;
                        outcome.alertID = id;
                        outcome.alertText = remembered;
                        outcome.alertPrevious = previousStatus;
                        // Keeps one bit of the sub-state: 0x18 gives 0x10, which makes
                        // SendAlertToUser mark the message as suppressed, while 0x08 gives 0.
                        outcome.alertFlags = s.SubState & 0x10;
                        outcome.alertType = s.OrderType;
                    }
                }
            }
        }
    }
    // Runs with the queue's lock released, also when no state was built.
    Finish(api_, id, outcome);
    if (Switch(Debugging)) LogLine(" ");
}

// ---- User messages -----------------------------------------------------------------

void SendConfirmMsg(TClassAPI& api, std::string_view orderID, TOrderStatus kind) {
    static constexpr std::string_view kMethod = "TMOrder.ReceiveFields - SendConfirmMsg";
    DecoderTrace trace(kMethod);
    if (Switch(Debugging)) LogLine(kMethod);
    auto message = std::make_shared<TUserMessage>();
    message->Sequence = platform::FormatInt(api.NextLocalMessageID());
    message->IsAlert = alNormal;
    message->Status = altPending;
    // Stands for any kind not named below. ReceiveFields asks for a confirmation only of the three
    // kinds that replace it.
    std::string_view prefix = "Fill received for order ";
    if (kind == osSent) prefix = "Order received by host for ";
    if (kind == osCancelPending) prefix = "Cancellation received by host for order ";
    if (kind == osAmendPending) prefix = "Amendment received by host for order ";
    message->Content = std::string(prefix) + std::string(orderID);
    // A copy made before the message is handed to the queue, so the callback need not read the
    // shared message again.
    const std::string sequence = message->Sequence;
    Need(api.UserMessageQ).Add(message);
    // During the download, or with notification off, the message is still queued; only the
    // callback is left out.
    if (!api.Logon.InitialDownload && api.NotifyAllMessages) AddMessageCallback(sequence);
}

// Makes one user message from a refusal or a transfer, queues it and always calls back for it.
// Whether the download is on or notification is wanted is not tested here: ReceiveFields has done
// so for refusals, while a transfer's alert goes out in either case.
void SendAlertToUser(TClassAPI& api, std::string_view orderID, std::string_view text, TOrderStatus previous,
                     int32_t flags, const TOrderTypeItem* orderType) {
    static constexpr std::string_view kMethod = "TMOrder.ReceiveFields - SendAlertToUser";
    DecoderTrace trace(kMethod);
    const bool debugging = Switch(Debugging);
    if (debugging) LogLine(kMethod);
    if (previous == osIllegal) {
        if (debugging) {
            LogLine(std::string(kMethod) + "\r\nInvalid Order PreviousStatus - osIllegal, No User Message Sent for Order " +
                    std::string(orderID));
        }
        return;
    }
    const std::string sequence = platform::FormatInt(api.NextLocalMessageID());
    TUserMessageQ& messages = Need(api.UserMessageQ);
    // A message already queued under this number is kept and the alert is given up, so no two
    // messages answer to the number the callback passes on.
    if (messages.FindMessage(sequence)) {
        if (debugging) {
            LogLine(std::string(kMethod) + " unable to send user message: MsgID " + sequence + " has already been used");
        }
        return;
    }
    auto message = std::make_shared<TUserMessage>();
    message->Sequence = sequence;
    // Suppression, by the text's "*:*:" prefix or by the sub-state bit, changes only this mark:
    // the message is still queued and called back.
    message->IsAlert = text.starts_with("*:*:") || (flags & 0x10) != 0 ? alSuppress : alAlert;
    message->Status = altPending;
    const TOrderTypes type = orderType != nullptr ? orderType->OrderTypeID.load() : otIllegal;
    const std::string plain = "Order ID: " + std::string(orderID) + std::string(StatusWord(previous)) +
                              " rejected due to " + std::string(text);
    // The missing type is tested first, since it reads as otIllegal above and would otherwise get
    // the rejection sentence. The three RFQ types get a fixed sentence without the host's text. An
    // otFXRFQ order shows that text alone if it contains "submitted", and otherwise falls through
    // to the rejection sentence.
    if (orderType == nullptr) {
        message->Content = std::string(text);
    } else if (type == otRFQ || type == otRFQi || type == otRFQt) {
        message->Content = "RFQ submitted to Market " + std::string(orderID);
    } else if (type == otFXRFQ && text.find("submitted") != std::string_view::npos) {
        message->Content = std::string(text);
    } else {
        message->Content = plain;
    }
    if (debugging) LogLine("Order Rejected Message: " + sequence + ": " + std::string(text));
    messages.Add(message);
    AddMessageCallback(sequence);
}

}  // namespace ruvo
