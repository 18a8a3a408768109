/*
 * Turns a fixed-width order-entry record into the first state of an order, and converts trigger
 * times between a record's local text and the UTC text a state keeps. CheckOrderRecord finds the
 * account, the contract and the order type, in that order because the type is looked up under the
 * contract's exchange. The filling functions use what it found without a test, so the checks must
 * have returned 0 first. Failed look-ups, prices and lots come back as codes, while a malformed
 * trigger text throws EConvertError during the filling.
 */
#include "model/orderrecord.h"

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// A price text a type requires: 0, 24 when it is blank, 27 when it is no number.
int32_t CheckPrice(std::string_view text) {
    // Trimming comes first, so a text of blanks alone counts as missing (24) and not as a bad
    // number (27). The parsed value is dropped; only whether it parses matters here.
    const std::string_view trimmed = platform::Trim(text);
    if (trimmed.empty()) return RV_ERR_PRICE_REQUIRED;
    double value = 0;
    return platform::TryReadFloat(trimmed, value) ? 0 : RV_ERR_INVALID_PRICE;
}

// Zero-padded digits of a date or time part.
void AppendDigits(std::string& text, int value, int width) {
    // The buffer limits width to 4. Digits are written from the right, so 7 in width 2 gives "07",
    // and a value too long for its width loses its leading digits.
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    text.append(digits, static_cast<std::size_t>(width));
}

std::string DateText(const platform::DateTimeParts& parts) {
    std::string text;
    AppendDigits(text, parts.year, 4);
    AppendDigits(text, parts.month, 2);
    AppendDigits(text, parts.day, 2);
    return text;
}

std::string TimeText(const platform::DateTimeParts& parts) {
    std::string text;
    AppendDigits(text, parts.hour, 2);
    AppendDigits(text, parts.minute, 2);
    AppendDigits(text, parts.second, 2);
    return text;
}

// Characters `first` (from 1) to `first` + `count` - 1 as a number; they must all be digits.
int DigitsAt(std::string_view text, std::size_t first, std::size_t count) {
    // The length test comes before any indexing; characters past the wanted range are not looked
    // at. With "05032024", first 3 and count 2 read indexes 2 and 3, "03", and give 3.
    if (text.size() < first - 1 + count) throw EConvertError("'" + std::string(text) + "' is not a valid date or time");
    int value = 0;
    for (std::size_t i = first - 1; i < first - 1 + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            throw EConvertError("'" + std::string(text) + "' is not a valid date or time");
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

int32_t CheckPricesAndLots(std::string_view priceText, std::string_view price2Text, int32_t lots,
                           const TOrderTypeItem* orderType, uint8_t pricesRequired) {
    if (pricesRequired >= 1) {
        if (const int32_t failure = CheckPrice(priceText); failure != 0) return failure;
    }
    if (pricesRequired == 2) {
        if (const int32_t failure = CheckPrice(price2Text); failure != 0) return failure;
    }
    // Without an order type the type counts as otIllegal, which is not exempt, so at least one lot
    // is needed.
    const TOrderTypes type = orderType != nullptr ? orderType->OrderTypeID.load() : otIllegal;
    if (lots < 1 && type != otRFQi && type != otRFQt) return RV_ERR_INVALID_LOTS;
    return 0;
}

bool IsNumericText(std::string_view text, double& value, double defaultValue) {
    bool point = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        // A sign may stand only in front and a point only once: "-1.5" passes, "1-5" stops at
        // index 1 and "1.2.3" at its second point. Nothing is trimmed, so a blank is out of place
        // too.
        const bool allowed = digit || c == '.' || (i == 0 && (c == '+' || c == '-'));
        if (!allowed || (c == '.' && point)) {
            value = defaultValue;
            return false;
        }
        point = point || c == '.';
    }
    if (!platform::TryReadFloat(text, value)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    }
    return true;
}

TPurchase SideOfCharacter(char side) {
    switch (side) {
        case 'B': return TPurchase::Buy;
        case 'S': return TPurchase::Sell;
        case 'T': return TPurchase::TwoSided;
        case 'X': return TPurchase::Cross;
        default: return TPurchase::Illegal;
    }
}

std::string LocalDateText() { return DateText(platform::DecodeDateTime(platform::NowLocal())); }

std::string LocalTimeText() { return TimeText(platform::DecodeDateTime(platform::NowLocal())); }

void SetTriggerTime(TOrderItem& state, std::string_view localDate, std::string_view localTime) {
    // The date alone decides whether there is a trigger: without one the time text is ignored and
    // both stored texts are emptied.
    if (localDate.empty()) {
        state.SetText(TOrderText::TriggerDate, "");
        state.SetText(TOrderText::TriggerTime, "");
        return;
    }
    platform::DateTimeParts parts;
    parts.day = DigitsAt(localDate, 1, 2);
    parts.month = DigitsAt(localDate, 3, 2);
    parts.year = DigitsAt(localDate, 5, 4);
    parts.hour = DigitsAt(localTime, 1, 2);
    parts.minute = DigitsAt(localTime, 3, 2);
    parts.second = DigitsAt(localTime, 5, 2);
    platform::TDateTime local = 0;
    if (!platform::TryEncodeDateTime(parts, local)) {
        throw EConvertError("'" + std::string(localDate) + " " + std::string(localTime) +
                            "' is not a valid date and time");
    }
    // Date and time are converted as one value because the change of zone can move the day: 00:30
    // on 5 March 2024, one hour ahead of UTC, is stored as "20240304" and "233000".
    const platform::DateTimeParts utc = platform::DecodeDateTime(ConvertTime(true, local));
    state.SetText(TOrderText::TriggerDate, DateText(utc));
    state.SetText(TOrderText::TriggerTime, TimeText(utc));
}

void LocalTriggerTexts(const TOrderItem& state, std::string& localDate, std::string& localTime) {
    // Both outputs are emptied before anything can throw and are set only at the end, so a failed
    // conversion leaves them empty.
    localDate.clear();
    localTime.clear();
    const std::string date(state.Text(TOrderText::TriggerDate));
    if (date.empty()) return;
    const std::string time(state.Text(TOrderText::TriggerTime));
    platform::DateTimeParts parts;
    parts.year = DigitsAt(date, 1, 4);
    parts.month = DigitsAt(date, 5, 2);
    parts.day = DigitsAt(date, 7, 2);
    parts.hour = DigitsAt(time, 1, 2);
    parts.minute = DigitsAt(time, 3, 2);
    parts.second = DigitsAt(time, 5, 2);
    platform::TDateTime utc = 0;
    if (!platform::TryEncodeDateTime(parts, utc)) {
        throw EConvertError("'" + date + " " + time + "' is not a valid date and time");
    }
    const platform::DateTimeParts local = platform::DecodeDateTime(ConvertTime(false, utc));
    const std::string ymd = DateText(local);
    // Reorders "yyyymmdd" by position: "20240305" becomes "05" + "03" + "2024".
    localDate = ymd.substr(6, 2) + ymd.substr(4, 2) + ymd.substr(0, 4);
    localTime = TimeText(local);
}

int32_t FindOrderType(TClassAPI& api, const NewOrderStruct& record, TOrderTargets& targets) {
    // The contract must have been found already. Its commodity's exchange name is preferred, and
    // the contract's own serves when it has no commodity.
    const std::shared_ptr<TCommodity> commodity = targets.contract->Commodity();
    const std::string exchange = commodity ? commodity->ExchangeName() : targets.contract->ExchangeName();
    targets.orderType = api.OrderTypeQ->FindOrderType(exchange, RecordText(record.OrderType));
    if (!targets.orderType) return RV_ERR_UNKNOWN_ORDER_TYPE;
    return targets.orderType->AutoCreated ? RV_ERR_ORDER_TYPE_NOT_ALLOWED : 0;
}

void FillFromRecord(TOrderItem& state, const NewOrderStruct& record, const TOrderTargets& targets,
                    std::string_view userName, TPurchase side) {
    const TContractItem& contract = *targets.contract;
    state.DisplayID.Set("");
    state.Checked = false;
    state.SetText(TOrderText::UserName, userName);
    state.TraderAccount = targets.account;
    state.OrderType = targets.orderType;
    state.Contract = targets.contract;
    state.BuySell = side;
    const int32_t ticksPerPoint = contract.TicksPerPoint();
    // For a type without prices the record's Price text is not read at all. Price2 is converted
    // whatever the type requires.
    state.Price = targets.orderType->PricesRequired == 0 ? 0 : PriceFromStarString(RecordText(record.Price), ticksPerPoint);
    state.Price2 = PriceFromStarString(RecordText(record.Price2), ticksPerPoint);
    state.TargetLots = record.TargetLots;
    state.SetText(TOrderText::LinkedOrder, RecordText(record.LinkedOrder).substr(0, kOrderIDLength));
    state.OpenOrClose = record.OpenOrClose;
    state.XRef = record.XRef;
    state.XRefP = record.XRefP;
    state.SetText(TOrderText::DateClientSent, LocalDateText());
    state.SetText(TOrderText::TimeClientSent, LocalTimeText());
    state.ActualLots = 0;
    state.Filled = 0;
    state.AveragePrice = 0;
    // A state that was in use before must not carry its former host and exchange stamps into the
    // new order.
    for (TOrderText cleared : {TOrderText::DateHostReceived, TOrderText::TimeHostReceived,
                               TOrderText::DateExchangeReceived, TOrderText::TimeExchangeReceived,
                               TOrderText::DateExchangeAcknowledged, TOrderText::TimeExchangeAcknowledged,
                               TOrderText::ExchangeID, TOrderText::NonExecReason}) {
        state.SetText(cleared, "");
    }
    state.SetText(TOrderText::GoodTillDate, RecordView(record.GoodTillDate));
    state.SetReference(RecordView(record.Reference));
    state.Priority = record.Priority;
    // This can throw EConvertError; the fields above are written by then, so a caller that catches
    // it holds a partly filled state.
    SetTriggerTime(state, RecordText(record.TriggerDate), RecordText(record.TriggerTime));
}

int32_t CheckOrderRecord(TClassAPI& api, const NewOrderStruct& record, TOrderTargets& targets) {
    if (const int32_t failure = FindOrderAccount(api, record, targets); failure != 0) return failure;
    targets.contract = api.ContractQ->FindContract(RecordText(record.ExchangeName), RecordText(record.ContractName),
                                                   RecordText(record.ContractDate));
    if (!targets.contract) return RV_ERR_UNKNOWN_CONTRACT;
    if (const int32_t failure = FindOrderType(api, record, targets); failure != 0) return failure;
    return CheckPricesAndLots(RecordText(record.Price), RecordText(record.Price2), record.TargetLots,
                              targets.orderType.get(), targets.orderType->PricesRequired);
}

void FillOrderRecord(TClassAPI& api, TOrderItem& state, const NewOrderStruct& record, const TOrderTargets& targets,
                     std::string_view newID) {
    // A synthetic type is held under an id of its own and newID goes unused; NewSyntheticOrderID
    // is called only in that case.
    const bool held = targets.orderType->IsSynthetic();
    state.Status = held ? osHeldOrder : osQueued;
    state.ID.Set(held ? api.NewSyntheticOrderID() : std::string(newID));
    FillFromRecord(state, record, targets, api.Logon.LogonUserName.Get(),
                   record.BuySell == 'B' ? TPurchase::Buy : TPurchase::Sell);
    // The state's ID must be set by now: the order starts as its own batch.
    state.SetText(TOrderText::BatchID, state.ID.Get());
    state.SetText(TOrderText::ESARef, RecordText(record.ESARef));
}

int32_t FromOrderRecord(TClassAPI& api, TOrderItem& state, const NewOrderStruct& record, std::string_view newID,
                        std::string& id) {
    TOrderTargets targets;
    if (const int32_t failure = CheckOrderRecord(api, record, targets); failure != 0) return failure;
    FillOrderRecord(api, state, record, targets, newID);
    // Follows the filling because the margin entry is made from the finished state; it is limited
    // to options under the option risk margin function.
    if (api.Functions.Has(TFunction::OptionRiskMargin) && targets.contract->IsOption()) {
        targets.account->UpdateMarginOrder(state);
    }
    // Read back from the state, since a held type did not take newID. On a failed check id is left
    // as it was.
    id = state.ID.Get();
    return 0;
}

}  // namespace ruvo
