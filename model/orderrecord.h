// Order-entry records as the order state reads them: the checks that every entry
// shares, the record's texts, and the first state of an order built from a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/orderitem.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {

class TContractItem;
class TOrderTypeItem;

// A record's text field: up to its zero, or the whole field when it has none.
template <std::size_t N>
std::string RecordText(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

// The same text without a copy, valid while the record is.
template <std::size_t N>
std::string_view RecordView(const char (&field)[N]) {
    return platform::FieldText(field, N);
}

// The prices a type requires (1: Price, 2: Price2 as well) must be numbers, and the
// lots at least 1 (the two quote-request types may have none): 0, or the first
// failure (24, 27, 29).
int32_t CheckPricesAndLots(std::string_view priceText, std::string_view price2Text, int32_t lots,
                           const TOrderTypeItem* orderType, uint8_t pricesRequired);

// A protection price text: false (and `value` the default) when a character is out
// of place; otherwise the text read as a decimal number. A text that passes but is
// no number (empty, a lone sign or point) throws EConvertError.
bool IsNumericText(std::string_view text, double& value, double defaultValue);

// 'B', 'S', 'T' and 'X'; any other character is no side.
TPurchase SideOfCharacter(char side);

// The local date "yyyymmdd" and time "hhnnss" of now, at which an order is built.
std::string LocalDateText();
std::string LocalTimeText();

// A timed order's local "ddmmyyyy" and "hhnnss" as the UTC "yyyymmdd" and "hhnnss"
// the host takes; both empty without a date. Throws EConvertError for a text that is
// not made of digits or an impossible date.
void SetTriggerTime(TOrderItem& state, std::string_view localDate, std::string_view localTime);

// The reverse: a state's UTC trigger as the local "ddmmyyyy" and "hhnnss" a record
// carries; both empty without a trigger date. Throws EConvertError for stored texts
// that are no date.
void LocalTriggerTexts(const TOrderItem& state, std::string& localDate, std::string& localTime);

// What an order-entry record names, found in the central object's queues.
struct TOrderTargets {
    std::shared_ptr<TTraderAccountItem> account;
    std::shared_ptr<TContractItem> contract;
    std::shared_ptr<TOrderTypeItem> orderType;
};

// The account is the trader-account queue's item under the record's text as given,
// untrimmed: 0, 9 or 34. Any entry record with a TraderAccount field.
template <class Record>
int32_t FindOrderAccount(TClassAPI& api, const Record& record, TOrderTargets& targets) {
    targets.account = api.TraderAccountQ->template ItemByKeyAs<TTraderAccountItem>(RecordText(record.TraderAccount));
    if (!targets.account) return RV_ERR_TRADER_NOT_FOUND;
    return targets.account->Tradable ? 0 : RV_ERR_VIEW_ONLY_ACCOUNT;
}
// The order type of the contract's exchange named by the record: 0, 21 or 39.
int32_t FindOrderType(TClassAPI& api, const NewOrderStruct& record, TOrderTargets& targets);

// The fields of a first state that order entry and the wholesale entries fill alike:
// the items found, side, prices in the contract's notation, lots, the client-sent
// date and time, the references and the trigger; host and exchange fields empty.
void FillFromRecord(TOrderItem& state, const NewOrderStruct& record, const TOrderTargets& targets,
                    std::string_view userName, TPurchase side);

// The wholesale entries' state from a record: 0 or the first failing check (9, 34,
// 22, 21, 39, or CheckPricesAndLots); `id` receives the state's id ("S" + the
// synthetic counter for a held type, else `newID`).
int32_t FromOrderRecord(TClassAPI& api, TOrderItem& state, const NewOrderStruct& record, std::string_view newID,
                        std::string& id);
// Its two halves, for a caller that checks several records before it fills any state:
// the checks (0 or the first failure, `targets` found), then the filling, which takes
// a synthetic id for a held type but makes no margin entry.
int32_t CheckOrderRecord(TClassAPI& api, const NewOrderStruct& record, TOrderTargets& targets);
void FillOrderRecord(TClassAPI& api, TOrderItem& state, const NewOrderStruct& record, const TOrderTargets& targets,
                     std::string_view newID);

}  // namespace ruvo
