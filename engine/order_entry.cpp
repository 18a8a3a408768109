/*
 * Turns the application's order records into first order states and starts them on their way to
 * the host. Each single entry takes an id, checks the links, resolves the record to an account,
 * contract and order type, builds a state and passes it to HandOver, which alone adds it to the
 * queue and raises its event. From there an order is sent at once, waits for a host id, or stays
 * in the library as a held order. When a host id arrives, the handler near the end renames the
 * waiting order and sends it. InstallOrderEntry connects that handler and the queue's hooks.
 */
#include "engine/order_entry.h"

#include <cstring>
#include <memory>
#include <string>

#include "comms/connection.h"
#include "comms/order_messages.h"
#include "comms/orderids.h"
#include "engine/held_orders.h"
#include "engine/order_amend.h"
#include "engine/order_sends.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/events.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/orderrecord.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

constexpr int32_t kNewOrder = 3301;
// The room for the texts a new order's first state takes from its records (those of
// FillFromRecord, the carried fields and the protection levels) as a desk fills them:
// some forty, most of a few characters.
constexpr std::size_t kEntryTextBytes = 1024;

// A link that has no connection object counts as down.
bool Connected(TClassAPI& api, TPriceSource link) {
    const std::shared_ptr<TConnection> connection = Connection(api, link);
    return connection && connection->SessionConnected;
}

// The checks every entry makes of the links, after it has taken its id.
int32_t CheckLinks(TClassAPI& api) {
    // The host link is judged first, so its code is returned when both links are down. The price
    // link matters only when the function below is enabled.
    if (!Connected(api, psHost)) return RV_ERR_HOST_LINK_DOWN;
    if (api.Functions.Has(TFunction::EnabledFunction80) && !Connected(api, psPriceFeed)) {
        return RV_ERR_PRICE_LINK_DOWN;
    }
    return 0;
}

// The buffer must hold kOrderIDLength + 1 characters, the last for the terminator. A longer id is
// cut to fit, and a caller that wants no id may pass null.
void CopyOrderID(char* buffer, const std::string& id) {
    if (buffer == nullptr) return;
    const std::size_t length = std::min(id.size(), kOrderIDLength);
    std::memcpy(buffer, id.data(), length);
    buffer[length] = '\0';
}

// A template because the three record types are unrelated structs that share only the names of
// these fields. The result is null when no contract matches, which each caller turns into its own
// error code.
template <class Record>
std::shared_ptr<TContractItem> FindRecordContract(TClassAPI& api, const Record& record) {
    return api.ContractQ->FindContract(RecordText(record.ExchangeName), RecordText(record.ContractName),
                                       RecordText(record.ContractDate));
}

// The account, the contract (with the right to subscribe it), the order type and the
// prices and lots: what a batch verifies of each record before any is entered, and
// the worker after its id and parent.
int32_t FindContractAndAccount(TClassAPI& api, const NewOrderStruct& record, TOrderTargets& targets, bool trace) {
    // The account is looked for before the trace line is written, so an order with an unknown
    // account leaves no such line. A batch passes false for the trace while verifying, since the
    // worker traces each order again when it is entered.
    if (const int32_t failure = FindOrderAccount(api, record, targets); failure != 0) return failure;
    if (trace && Switch(TraceAppCalls)) {
        LogLine("rvAddOrder " + RecordText(record.ContractName) + " " + RecordText(record.ContractDate) + " " +
                std::string(1, record.BuySell) + " " + platform::FormatInt(record.TargetLots));
    }
    targets.contract = FindRecordContract(api, record);
    if (!targets.contract) return RV_ERR_UNKNOWN_CONTRACT;
    return targets.contract->CanSubscribe() ? 0 : RV_ERR_NO_PERMISSION;
}

int32_t CheckTypeAndPrices(TClassAPI& api, const NewOrderStruct& record, TOrderTargets& targets) {
    // The type has to be found first, because the price check reads it and its PricesRequired
    // flag. A failure here returns before that pointer is used.
    if (const int32_t failure = FindOrderType(api, record, targets); failure != 0) return failure;
    return CheckPricesAndLots(RecordText(record.Price), RecordText(record.Price2), record.TargetLots,
                              targets.orderType.get(), targets.orderType->PricesRequired);
}

// Raises an exception instead of returning a code, so a caller must not have published anything
// half-built before calling it. Surrounding blanks are trimmed first.
double ReadNumber(std::string_view text) {
    double value = 0;
    if (!platform::TryReadFloat(platform::Trim(text), value)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    }
    return value;
}

// The protection levels; 27 for a price text with a character out of place.
int32_t ReadProtection(TOrderItem& state, const ProtectionStruct& protection) {
    struct Level {
        const char* text;
        std::size_t capacity;
        TOrderText property;
    };
    // Each text goes with the size of its buffer, because the pointer alone no longer tells
    // FieldText where the field ends.
    const Level prices[] = {
        {protection.Pr1Price, sizeof protection.Pr1Price, TOrderText::Pr1Price},
        {protection.Pr2Price, sizeof protection.Pr2Price, TOrderText::Pr2Price},
        {protection.Pr3Price, sizeof protection.Pr3Price, TOrderText::Pr3Price},
        {protection.StPrice, sizeof protection.StPrice, TOrderText::StPrice},
    };
    // All the prices are checked before any is stored, so a bad last price does not leave the
    // earlier ones on the state. The value read is thrown away; only the text is kept.
    for (const Level& level : prices) {
        double value = 0;
        if (!IsNumericText(platform::FieldText(level.text, level.capacity), value, RV_ERR_INVALID_PRICE)) {
            return RV_ERR_INVALID_PRICE;
        }
    }
    for (const Level& level : prices) state.SetText(level.property, platform::FieldText(level.text, level.capacity));
    state.Pr1Volume = protection.Pr1Volume;
    state.Pr2Volume = protection.Pr2Volume;
    state.Pr3Volume = protection.Pr3Volume;
    state.SetText(TOrderText::StType, RecordText(protection.StType));
    // A step text that is no number leaves through EConvertError, not through the price error
    // code. The state is not in the queue yet at this point, so it simply goes away with the
    // exception.
    state.StSteps1 = ReadNumber(RecordText(protection.StSteps1));
    state.StSteps2 = ReadNumber(RecordText(protection.StSteps2));
    return 0;
}

// The fields an order carries for the host and the application without acting on them.
void CopyCarriedFields(TOrderItem& state, const NewOrderStruct& record) {
    // Pairs each target property with a view into the caller's record, so the loop below can store
    // them alike. A further carried text needs a row here and, if it is long, more room in
    // kEntryTextBytes.
    const std::pair<TOrderText, std::string_view> texts[] = {
        {TOrderText::BatchID, RecordView(record.BatchID)},
        {TOrderText::BatchType, RecordView(record.BatchType)},
        {TOrderText::BatchStatus, RecordView(record.BatchStatus)},
        {TOrderText::BigRefField, RecordView(record.BigRefField)},
        {TOrderText::ParentID, RecordView(record.ParentID)},
        {TOrderText::SenderLocationID, RecordView(record.SenderLocationID)},
        {TOrderText::Rawprice, RecordView(record.Rawprice)},
        {TOrderText::Rawprice2, RecordView(record.Rawprice2)},
        {TOrderText::ExecutionID, RecordView(record.ExecutionID)},
        {TOrderText::ClientID, RecordView(record.ClientID)},
        {TOrderText::APIMUser, RecordView(record.APIMUser)},
        {TOrderText::YDSPAudit, RecordView(record.YDSPAudit)},
        {TOrderText::ICSNearLegPrice, RecordView(record.ICSNearLegPrice)},
        {TOrderText::ICSFarLegPrice, RecordView(record.ICSFarLegPrice)},
        {TOrderText::TicketType, RecordView(record.TicketType)},
        {TOrderText::TicketVersion, RecordView(record.TicketVersion)},
        {TOrderText::ExchangeField, RecordView(record.ExchangeField)},
        {TOrderText::BOFID, RecordView(record.BOFID)},
        {TOrderText::Badge, RecordView(record.Badge)},
        {TOrderText::LocalUserName, RecordView(record.LocalUserName)},
        {TOrderText::LocalTraderAccount, RecordView(record.LocalTraderAccount)},
        {TOrderText::LocalBOF, RecordView(record.LocalBOF)},
        {TOrderText::LocalOrderID, RecordView(record.LocalOrderID)},
        {TOrderText::LocalEAC, RecordView(record.LocalEAC)},
        {TOrderText::RoutingID1, RecordView(record.RoutingID1)},
        {TOrderText::RoutingID2, RecordView(record.RoutingID2)},
        {TOrderText::ESARef, RecordView(record.ESARef)},
    };
    for (const auto& [property, text] : texts) state.SetText(property, text);
    state.BatchCount = record.BatchCount;
    state.DoneForDay = record.DoneForDay;
    state.APIM = record.APIM;
    state.MinClipSize = record.MinClipSize;
    state.MaxClipSize = record.MaxClipSize;
    state.Randomise = record.Randomise;
}

// The new field-list request, built under the queue's lock (the host's answers
// change states under it) and sent once the lock is left (the order-rate throttle may
// wait).
void SendNewOrder(TOrderQ& queue, const TOrderItem& state) {
    {
        TListLock lock(queue);
        QueueFieldListRequest(kNewOrder, state);
    }
    SendQueuedRequests(queue);
}

// The held-order dump: one trace line of labelled lines.
std::string HeldOrderDump(std::string_view heading, const TOrderItem& s) {
    using platform::FormatInt;
    const auto price = [](double value) { return platform::FormatGeneral(value); };
    // A state may lack a contract or an order type; its line then shows the label with nothing
    // after it.
    const std::pair<const char*, std::string> lines[] = {
        {"  RUVO OrderID    ", s.ID.Get()},
        {"  Trader Accnt    ", s.TraderAccountName()},
        {"  User Name       ", std::string(s.Text(TOrderText::UserName))},
        {"  Exchange Name   ", s.Contract ? s.Contract->ExchangeName() : std::string()},
        {"  Contract Name   ", s.Contract ? s.Contract->CommodityName() : std::string()},
        {"  Contract Date   ", s.Contract ? std::string(s.Contract->ContractDate()) : std::string()},
        {"  Order Type      ", s.OrderType ? std::string(s.OrderType->Name) : std::string()},
        {"  Buy/Sell        ", FormatInt(static_cast<int>(s.BuySell))},
        {"  Target Lots     ", FormatInt(s.TargetLots)},
        {"  Price           ", price(s.Price)},
        {"  Price 2         ", price(s.Price2)},
        {"  Margin Required ", price(s.MarginRequired)},
        {"  Linked Order    ", std::string(s.Text(TOrderText::LinkedOrder))},
        {"  Client X Ref    ", FormatInt(s.XRef)},
        {"  Client X Ref P  ", FormatInt(s.XRefP)},
        {"  Date ClientSent ", std::string(s.Text(TOrderText::DateClientSent))},
        {"  Good Till Date  ", std::string(s.Text(TOrderText::GoodTillDate))},
        {"  Reference       ", std::string(s.Reference())},
    };
    std::string text(heading);
    // The line break goes before each entry, so the heading stands first and the text does not end
    // in an empty line.
    for (const auto& [label, value] : lines) text.append("\r\n").append(label).append(value);
    return text;
}

// Whether HandOver may make a margin entry. Ordinary orders ask for one, which is then made only
// for options; aggregate orders and customer requests go in without.
enum class MarginEntry { ForOptions, None };

// The order's first state into the queue (with its margin entry when the option
// risk method asks for one), its event, then its way to the host: a host id goes out
// now, a local one waits for the host's ids; a classic host takes no new orders from
// here, so the order stays queued until its failure delay. A held order stays in the
// library, holding its contract, and is checked against the last trade at once when
// its entry asks for it.
void HandOver(TClassAPI& api, const std::shared_ptr<TOrderItem>& state, char* orderID, MarginEntry margin,
              bool triggerNow = false) {
    TOrderQ& queue = *api.OrderQ;
    const std::string id = state->ID.Get();
    // Worked out once for both paths below. The contract and account are tested before they are
    // used, so a state without either just gets no margin entry.
    const bool marginEntry = margin == MarginEntry::ForOptions && api.Functions.Has(TFunction::OptionRiskMargin) &&
                             state->Contract && state->TraderAccount && state->Contract->IsOption();
    if (state->Status == osHeldOrder) {
        {
            // Adding the state, taking the hold, numbering it and raising its event share one
            // lock, so no other thread that takes the lock can find the order in the queue without
            // its hold.
            TListLock lock(queue);
            // A refusal is raised as an exception: no event is added, and the caller's id buffer
            // stays as it was.
            if (!queue.Add(state)) throw ERuvoError("The order queue refused the new order " + id);
            if (marginEntry) state->TraderAccount->UpdateMarginOrder(*state);
            // Its contract is held from here on, whatever the trigger check does.
            queue.TakeHeldOrder(*state);
            state->UpdateSequence = api.NextMessageSequence();
            if (Switch(Debugging)) LogLine(HeldOrderDump("Held Order Added: ", *state));
            AddOrderCallback(id, id, osHeldOrder);
        }
        // Runs after the lock block has ended and the order is in the queue with its hold. The
        // contract is dereferenced without a test, so a held order has to come with one.
        if (triggerNow) CheckSyntheticOrders(api, *state->Contract, id);
        CopyOrderID(orderID, id);
        return;
    }
    {
        TListLock lock(queue);
        if (!queue.Add(state)) throw ERuvoError("The order queue refused the new order " + id);
        if (marginEntry) state->TraderAccount->UpdateMarginOrder(*state);
    }
    // Here the event is raised after the lock is left, but still before the request is queued, so
    // the order is announced before anything goes to the host.
    AddOrderCallback(id, id, state->Status);
    if (api.QuellorMode) {
        // The id itself tells the two cases apart: one that reads as a positive number, such as
        // 1234, is the host's and can be sent now. Any other is a local id, and the order is sent
        // later by Release under the id the host gives.
        if (StrToIntTrailingMinus(id, 0) > 0) {
            SendNewOrder(queue, *state);
        } else {
            WaitForHostID(api, id);
        }
    }
    CopyOrderID(orderID, id);
}

// The fields the two aggregate kinds fill alike.
std::shared_ptr<TOrderItem> AggregateState(TClassAPI& api, const std::string& id, const TOrderTargets& targets,
                                           char side, std::string_view reference, int32_t xref) {
    // Starts as a queued, unchecked state. The user is the one logged on, because these entries
    // take no user name, and the caller adds the fields that belong to its own kind before
    // HandOver.
    auto state = TOrderItem::MakeShared();
    state->Checked = false;
    state->Status = osQueued;
    state->ID.Set(id);
    state->OrderType = targets.orderType;
    state->SetText(TOrderText::UserName, api.Logon.LogonUserName.Get());
    state->TraderAccount = targets.account;
    state->Contract = targets.contract;
    // Only an upper-case B makes a buy; every other character gives a sell.
    state->BuySell = side == 'B' ? TPurchase::Buy : TPurchase::Sell;
    state->SetText(TOrderText::DateClientSent, LocalDateText());
    state->SetText(TOrderText::TimeClientSent, LocalTimeText());
    state->SetReference(reference);
    state->XRef = xref;
    return state;
}

// The id and the link checks that open every single entry: 0, 40, 35 or 36.
int32_t TakeOrderID(TClassAPI& api, std::string& id) {
    // The id is taken before the links are checked, so an entry refused for a link that is down
    // has still used one up.
    id = GetNewOrderID(api);
    if (id.empty()) return RV_ERR_NO_ORDER_ID;
    return CheckLinks(api);
}

}  // namespace

// Gives callers elsewhere the same link check as the entries here, without taking an order id.
int32_t CheckOrderLinks(TClassAPI& api) { return CheckLinks(api); }

// Checks run in a fixed order that decides which code a record with several faults returns: id,
// links, account, contract, parent, order type, then prices and lots. Nothing reaches the queue
// before HandOver, so an early return leaves no order behind. The links are checked before the
// order type is known, which means that a held order needs them too.
int32_t AddOrderWorker(TClassAPI& api, const NewOrderStruct& record, const ProtectionStruct& protection,
                       char* orderID, std::string_view userName) {
    std::string id;
    if (const int32_t failure = TakeOrderID(api, id); failure != 0) return failure;
    TOrderTargets targets;
    if (const int32_t failure = FindContractAndAccount(api, record, targets, true); failure != 0) return failure;
    // A parent that is all blanks counts as none. A named one has to be in the queue already, so a
    // parent must be entered before its children.
    const std::string parent(platform::Trim(RecordText(record.ParentID)));
    if (!parent.empty() && !api.OrderQ->FindOrder(parent)) return RV_ERR_INVALID_ORDER_ID;
    if (const int32_t failure = CheckTypeAndPrices(api, record, targets); failure != 0) return failure;

    auto state = TOrderItem::MakeShared();
    state->ReserveTexts(kEntryTextBytes);
    // The first character of Pr1Price alone decides this. When it is empty, the other levels are
    // not read at all; a batch passes a zeroed structure and so enters no protection orders.
    state->IsProtectionOrder = protection.Pr1Price[0] != '\0';
    // A held order waits in the library under an id of its own; the host id taken
    // above is not used.
    const bool held = targets.orderType->IsSynthetic();
    // Has to happen before the id is stored on the state and before it can serve as the batch id
    // below, so that both carry the id the order is really known by.
    if (held) id = api.NewSyntheticOrderID();
    state->Status = held ? osHeldOrder : osQueued;
    state->ID.Set(id);
    if (state->IsProtectionOrder) {
        if (const int32_t failure = ReadProtection(*state, protection); failure != 0) return failure;
    }
    FillFromRecord(*state, record, targets, userName, SideOfCharacter(record.BuySell));
    CopyCarriedFields(*state, record);
    // Tested after the carried fields are copied, since they supply the BatchID. An order of this
    // batch type that names no batch becomes its own: with id 512 it gets BatchID 512, while a
    // BatchID given in the record is kept.
    if (state->Text(TOrderText::BatchID).empty() && RecordText(record.BatchType) == "10000") {
        state->SetText(TOrderText::BatchID, id);
    }
    // The trigger flag has an effect only on a held order; HandOver ignores it on the other path.
    HandOver(api, state, orderID, MarginEntry::ForOptions, record.TriggerNow == 'Y');
    return 0;
}

// Works in two passes so that a record with a bad account, contract, type or price stops the batch
// before any order is entered. The first pass takes no ids and does not look at parents, so the
// second can still fail; orders entered by then stay entered.
int32_t AddBatchOrder(TClassAPI& api, int32_t count, NewOrderStruct* orders, char* orderIDs) {
    LogLine("AddBatchOrder with " + platform::FormatInt(count) + " orders being verified");
    for (int32_t i = 0; i < count; ++i) {
        const NewOrderStruct& record = orders[i];
        TOrderTargets targets;
        // Repeated for each record, so a link that drops during the verification is noticed before
        // the first order goes in.
        if (const int32_t failure = CheckLinks(api); failure != 0) return failure;
        if (const int32_t failure = FindContractAndAccount(api, record, targets, false); failure != 0) {
            return failure;
        }
        if (const int32_t failure = CheckTypeAndPrices(api, record, targets); failure != 0) return failure;
    }
    LogLine("AddBatchOrder - verification returned no errors... about to send orders into the market");
    std::string batchID;
    int32_t result = 0;
    const ProtectionStruct none{};
    for (int32_t i = 0; i < count; ++i) {
        NewOrderStruct& record = orders[i];
        // Overwrites the caller's own record, including a BatchID it had set. Clearing the field
        // and copying at most one byte less than its size keeps it terminated.
        std::memset(record.BatchID, 0, sizeof record.BatchID);
        std::memcpy(record.BatchID, batchID.data(), std::min(batchID.size(), sizeof record.BatchID - 1));
        // The caller's buffer is one block of equal slots, kOrderIDLength + 1 characters each, so
        // it must have room for count of them. The order at index 2 writes its id two slots in.
        char* const idBuffer = orderIDs + static_cast<std::ptrdiff_t>(i) * (kOrderIDLength + 1);
        result = AddOrderWorker(api, record, none, idBuffer, api.Logon.LogonUserName.Get());
        // Stops at the first failure: later records are not entered, and their id slots are left
        // untouched.
        if (result != 0) return result;
        // The first order's id names the batch for those after it. With ids 501, 502 and 503, the
        // records go in with an empty BatchID, then 501 and 501. It is read back from the slot
        // because the worker returns only a code.
        if (i == 0) batchID = std::string(platform::FieldText(idBuffer, kOrderIDLength + 1));
    }
    return result;
}

int32_t AddAggregateOrder(TClassAPI& api, const AggOrderStruct& record, char* orderID) {
    std::string id;
    if (const int32_t failure = TakeOrderID(api, id); failure != 0) return failure;
    if (Switch(TraceAppCalls)) {
        LogLine("rvAddAggOrder " + RecordText(record.ContractName) + " " + RecordText(record.ContractDate) + " " +
                std::string(1, record.BuySell));
    }
    TOrderTargets targets;
    if (const int32_t failure = FindOrderAccount(api, record, targets); failure != 0) return failure;
    targets.contract = FindRecordContract(api, record);
    if (!targets.contract) return RV_ERR_UNKNOWN_CONTRACT;
    // The type is looked up by the contract's exchange and created on first use, so it need not be
    // among those already known. Its id, otAggregateOrder, is what AddCustRequest later looks for
    // in a parent.
    targets.orderType = api.OrderTypeQ->FindOrAdd(targets.contract->ExchangeName(), "AggOrder", {otAggregateOrder, true, 0, "00"});
    const auto state =
        AggregateState(api, id, targets, record.BuySell, RecordText(record.Reference), record.XRef);
    state->DoneForDay = record.DoneForDay;
    HandOver(api, state, orderID, MarginEntry::None);
    return 0;
}

// Enters a customer request, on its own or under an aggregate order. Prices are taken over without
// the check that ordinary orders go through.
int32_t AddCustRequest(TClassAPI& api, const CustRequestStruct& record, char* orderID) {
    std::string id;
    if (const int32_t failure = TakeOrderID(api, id); failure != 0) return failure;
    const std::string parentID = RecordText(record.ParentID);
    if (Switch(TraceAppCalls)) {
        LogLine("rvAddCustRequest " + RecordText(record.ContractName) + " " + RecordText(record.ContractDate) + " " +
                parentID + " " + platform::FormatInt(record.Lots));
    }
    TOrderTargets targets;
    if (const int32_t failure = FindOrderAccount(api, record, targets); failure != 0) return failure;
    targets.contract = FindRecordContract(api, record);
    if (!targets.contract) return RV_ERR_UNKNOWN_CONTRACT;
    if (!parentID.empty()) {
        const std::shared_ptr<TOrderItem> parent = api.OrderQ->FindOrder(parentID);
        // A parent has to be an aggregate order in the queue. The contract is tested here as well
        // because the comparison below reads it.
        if (!parent || !parent->OrderType || parent->OrderType->OrderTypeID != otAggregateOrder || !parent->Contract) {
            return RV_ERR_INVALID_PARENT;
        }
        // A parent the host has not answered yet carries no exchange text of its own.
        const std::string_view exchangeText = parent->Text(TOrderText::ExchangeName);
        // Falls back on the name from the parent's contract, so a request can be placed under an
        // aggregate order that was entered only a moment ago.
        const std::string parentExchange =
            exchangeText.empty() ? parent->Contract->ExchangeName() : std::string(exchangeText);
        // The request must agree with its parent in exchange, contract, date and account; a
        // difference in any one of them refuses it.
        if (RecordText(record.ExchangeName) != parentExchange ||
            RecordText(record.ContractName) != parent->Contract->CommodityName() ||
            RecordText(record.ContractDate) != parent->Contract->ContractDate() ||
            RecordText(record.TraderAccount) != parent->TraderAccountName()) {
            return RV_ERR_INVALID_PARENT;
        }
    }
    targets.orderType = api.OrderTypeQ->FindOrAdd(targets.contract->ExchangeName(), "CustReq", {otCustomerRequest, true, 1, "00"});
    const auto state =
        AggregateState(api, id, targets, record.BuySell, RecordText(record.Reference), record.XRef);
    // Stored on the state itself, which AggregateState leaves without an exchange text.
    state->SetText(TOrderText::ExchangeName, RecordText(record.ExchangeName));
    state->TargetLots = record.Lots;
    // A request may come in partly or wholly filled already, so the lots done and their average
    // price are taken from the record instead of starting at zero.
    state->ActualLots = record.FilledLots;
    state->AveragePrice = StrToFloatTrailingMinus(RecordText(record.AveragePrice), 0);
    state->Price = StrToFloatTrailingMinus(RecordText(record.Price), 0);
    state->SetText(TOrderText::ParentID, parentID);
    LogLine("AddCustReq, OrderID = " + id + ", XRef = " + platform::FormatInt(record.XRef));
    HandOver(api, state, orderID, MarginEntry::None);
    return 0;
}

// ---- The orders that wait for a host id ----------------------------------------

namespace {

// Lets the order id code act on orders in the queue without knowing the queue. It keeps a
// reference to the library object, which must therefore outlive it, and tests the queue pointer on
// each call because there may be none.
class TQueuedOrders final : public TQueuedOrderHandler {
public:
    explicit TQueuedOrders(TClassAPI& api) : api_(api) {}

    bool HasOrder(std::string_view orderID) override {
        return api_.OrderQ && api_.OrderQ->FindOrder(orderID) != nullptr;
    }

    // Gives a waiting order its host id and sends it. An id that is no longer in the queue, or a
    // list without a current state, is left alone.
    void Release(std::string_view queuedID, std::string_view hostID) override {
        if (!api_.OrderQ) return;
        TOrderQ& queue = *api_.OrderQ;
        std::shared_ptr<TOrderItem> state;
        TOrderStatus status = osIllegal;
        {
            TListLock lock(queue);
            const std::shared_ptr<TOrderList> list = queue.FindOrderList(queuedID, false);
            if (!list) return;
            // The new id is set before the request is built, because the order must go to the host
            // under the host's id. Renaming and reading the state share one lock, so both concern
            // the same order.
            queue.SetOrderID(*list, hostID);
            state = list->Current();
            if (!state) return;
            status = state->Status;
        }
        // Carries the new id and the old one, so the application can match the order it knows by
        // its local id. HandOver passes the same id twice because nothing has changed there.
        AddOrderCallback(hostID, queuedID, status);
        // Called outside the lock block above, since SendNewOrder takes the lock itself and then
        // sends after leaving it.
        SendNewOrder(queue, *state);
    }

    void Reject(std::string_view queuedID) override {
        if (!api_.OrderQ) return;
        TListLock lock(*api_.OrderQ);
        // Marks the current state in place, without adding a new one to the order's list. An
        // unknown id is ignored.
        if (const std::shared_ptr<TOrderItem> state = api_.OrderQ->FindOrder(queuedID)) state->Status = osRejected;
    }

private:
    TClassAPI& api_;
};

}  // namespace

void InstallOrderEntry(TClassAPI& api) {
    // The owning pointer is filled first and the plain one then taken from it, so the id code uses
    // a handler that lives as long as its owner keeps it. Calling this again replaces the handler
    // and both pointers.
    api.OrderIDs.OwnedQueuedOrders = std::make_unique<TQueuedOrders>(api);
    api.OrderIDs.QueuedOrders = api.OrderIDs.OwnedQueuedOrders.get();
    // The hooks sit on the queue, so it must exist before this call for them to be set. Without
    // them, this function connects neither the sending of requests on lock release nor the replay
    // of deferred requests.
    if (api.OrderQ) {
        api.OrderQ->Hooks.LockReleased = &SendRequestsOnRelease;
        api.OrderQ->Hooks.ReplayPendingAmend = &ReplayPendingAmend;
    }
    InstallHeldOrders();
}

}  // namespace ruvo
