/*
 * Turns a strategy's legs into host requests in two dialects and the host's answers into queued
 * events. The classic request is a fixed-width body written at offsets, rebuilt for one leg at a
 * time; the Quellor one collects named fields for the whole strategy in Header. Both take the leg
 * contracts that FindStrategyLegContract looks up, and both form the type text through LegType, so
 * a leg is described alike in either dialect. Building has to come before FillBuffer, which only
 * traces and writes out what is already there. Answers are copied into a result first, because the
 * event's key is made from those copied texts.
 */
#include "comms/strategy.h"

#include <cstring>

#include "comms/classic_fields.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/log.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// These three return views into the leg itself, so the text must not be used once the leg is gone
// or changed.
std::string_view X2Of(const StrategyLegStruct& leg) { return platform::FieldText(leg.X2, sizeof leg.X2); }
std::string_view X3Of(const StrategyLegStruct& leg) { return platform::FieldText(leg.X3, sizeof leg.X3); }
std::string_view X5Of(const StrategyLegStruct& leg) { return platform::FieldText(leg.X5, sizeof leg.X5); }

// X1 of a leg: the leg's contract's first leg type, the strategy type in front of it
// on the first leg. A zero type character is no character.
std::string LegType(char strategyType, const TContractItem& legContract, int32_t legIndex) {
    std::string type = legContract.GetLegField(1, 1);
    // With strategy type 'S' and leg type "F", leg 0 gives "SF" and leg 1 gives "F".
    if (legIndex == 0 && strategyType != '\0') type.insert(type.begin(), strategyType);
    return type;
}

// Quellor X5: the size of the leg number, then " 1" for a number above 0, else " 2".
// Widened first, so that the smallest 32-bit number has a size too.
std::string QuellorLegNumber(int32_t number) {
    const int64_t wide = number;
    // 3 gives "3 1", -2 gives "2 2" and 0 gives "0 2": the sign travels only in the second figure.
    return platform::FormatInt(wide < 0 ? -wide : wide) + (wide > 0 ? " 1" : " 2");
}

// Does not blank the field first; BuildLeg has already filled the whole body with blanks.
void Put(TRuvoMessage& message, std::size_t offset, std::size_t width, std::string_view text) {
    PutField(message.Body() + offset, width, text);
}

// Both answers share the first four keys; only the key of the result text differs, so the caller
// names it.
void FillResult(TStrategyCreateResult& result, const TFieldsList& fields, std::string_view resultField) {
    result.UserName = fields.GetField("Usr");
    result.Exchange = fields.GetField("Ex");
    result.Commodity = fields.GetField("C");
    result.ContractDate = fields.GetField("CD");
    result.Result = fields.GetField(resultField);
}

// The key uses the date from CD, not the one a success carries in CDG, which stays in Result.
ContractKey KeyOf(const TStrategyCreateResult& result) {
    return {result.Exchange, result.Commodity, result.ContractDate};
}

}  // namespace

// Legs "MAR" and "JUN" give "MARJUN"; a count of zero or less gives an empty text.
std::string JoinStrategyLegNames(const StrategyLegStruct* legs, int32_t count) {
    std::string joined;
    for (int32_t i = 0; i < count && i < kLegCount; ++i) joined.append(X2Of(legs[i]));
    return joined;
}

// A backslash in X2 is tested first, so it decides even on a Quellor host with X5 filled; the
// request's commodity is used only when neither form applies.
std::shared_ptr<TContractItem> FindStrategyLegContract(TContractQ& contracts, std::string_view exchange,
                                                       std::string_view commodity, const StrategyLegStruct& leg,
                                                       bool quellor) {
    const std::string_view x2 = X2Of(leg);
    const std::size_t slash = x2.find('\\');
    if (slash != std::string_view::npos) {
        // "commodity \ date": the blank on either side of the backslash is dropped.
        std::string_view before = x2.substr(0, slash);
        std::string_view after = x2.substr(slash + 1);
        if (!before.empty()) before.remove_suffix(1);
        if (!after.empty()) after.remove_prefix(1);
        return contracts.FindContract(exchange, before, after);
    }
    const std::string_view x5 = X5Of(leg);
    if (quellor && !x5.empty()) return contracts.FindContract(exchange, x5, x2);
    return contracts.FindContract(exchange, commodity, x2);
}

TMContractDateCreate::TMContractDateCreate() : TRuvoMessage(94, kLength) {}

// Fields follow one another without a gap up to 144 + 10 = kLength, so changing a width moves
// every later offset and the length. The body is rewritten in full, which keeps one leg's text out
// of the next.
void TMContractDateCreate::BuildLeg(char strategyType, std::string_view exchange, const TContractItem& firstLeg,
                                    const TContractItem& legContract, const StrategyLegStruct& leg,
                                    int32_t legIndex, std::string_view strategyDate, std::string_view commodity) {
    std::memset(Body(), ' ', kLength);
    // The blanks have just covered these four characters too, so the code must be put in after
    // them.
    Put(*this, 0, 4, Code);
    Put(*this, 4, 10, exchange);
    Put(*this, 14, 10, commodity);
    Put(*this, 24, 50, strategyDate);
    // The leg number stands right-aligned in its four characters.
    const std::string number = platform::FormatInt(static_cast<int64_t>(legIndex) + 1);
    // Index 9 is leg "10", written at 76 and 77 of the field 74 to 77. A number of more than four
    // digits leaves the field blank.
    if (number.size() <= 4) Put(*this, 78 - number.size(), number.size(), number);
    Put(*this, 78, 8, firstLeg.ExpiryDate());
    Put(*this, 86, 8, firstLeg.LastTradeDate());
    // Padded by hand to the full ten characters, so that the zero stands at the right edge.
    Put(*this, 94, 10, "         0");
    Put(*this, 104, 10, LegType(strategyType, legContract, legIndex));
    Put(*this, 114, 10, legContract.GetLegField(1, 2));
    Put(*this, 124, 10, legContract.GetLegField(1, 3));
    Put(*this, 134, 10, X3Of(leg));
    // The number goes out here with its sign, where the Quellor form splits it through
    // QuellorLegNumber.
    Put(*this, 144, 10, platform::FormatInt(leg.X4));
}

void TMContractDateCreate::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMContractDateCreate.FillBuffer");
    WriteClassicFrame(buffer);
}

// Nothing here empties Header, so use a fresh object for each strategy. The first legCount entries
// of legContracts, up to kLegCount, are dereferenced unchecked: the caller must have dealt with a
// leg whose lookup found none.
void TMQLORContractDateCreate::BuildStrategy(char strategyType, int32_t legCount, const TContractItem& firstLeg,
                                             const StrategyLegStruct* legs,
                                             const std::shared_ptr<TContractItem>* legContracts,
                                             std::string_view strategyDate, std::string_view commodity,
                                             std::string_view exchange) {
    Header.AddField("Msg", "3365");
    Header.AddField("Ex", exchange);
    Header.AddField("C", commodity);
    Header.AddField("CD", strategyDate);
    Header.AddField("XD", firstLeg.ExpiryDate());
    Header.AddField("LT", firstLeg.LastTradeDate());
    Header.AddField("Mar", "0");
    for (int32_t i = 0; i < legCount && i < kLegCount; ++i) {
        const TContractItem& contract = *legContracts[i];
        Header.AddGroupField("X1", LegType(strategyType, contract, i), kLegGroup);
        Header.AddGroupField("X2", contract.GetLegField(1, 2), kLegGroup);
        Header.AddGroupField("X3", contract.GetLegField(1, 3), kLegGroup);
        // From here the group's names run one ahead of the leg's: X4 carries the leg's X3, and X5
        // its X4.
        Header.AddGroupField("X4", X3Of(legs[i]), kLegGroup);
        Header.AddGroupField("X5", QuellorLegNumber(legs[i].X4), kLegGroup);
    }
    TClassAPI* api = API();
    // Without the central object the request is still built, with an empty user.
    Header.AddField("Usr", api != nullptr ? api->Logon.LogonUserName.Get() : std::string());
}

void TMQLORContractDateCreate::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMQLORContractDateCreate.FillBuffer");
    TSendHostMessage::FillBuffer(buffer);
}

void StrategyCreateSuccessFromFields(TStrategyCreateSuccess& result, const TFieldsList& fields) {
    FillResult(result, fields, "CDG");
    // Runs after FillResult because the user, the key and the text passed on are all read from the
    // filled result.
    AddStrategyCreateSuccessCallback(result.UserName, KeyOf(result), result.Result);
}

void StrategyCreateFailureFromFields(TStrategyCreateFailure& result, const TFieldsList& fields) {
    FillResult(result, fields, "Txt");
    AddStrategyCreateFailureCallback(result.UserName, KeyOf(result), result.Result);
}

}  // namespace ruvo
