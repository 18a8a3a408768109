// Strategy creation: the request to make a strategy contract from legs (classic 94,
// one message per leg; Quellor 3365, one message with a group per leg) and the
// Quellor host's answers (3628 success, 3629 failure), which become events 23 and 24.
//
// The requests are built and sent on the application thread inside rvCreateStrategy;
// the answers arrive on the host link's reading thread and only queue events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comms/message.h"
#include "ruvoapi.h"

namespace ruvo {

class TContractItem;
class TContractQ;

// The X2 texts of legs 0 to count - 1, joined without separator: the strategy's
// contract date. Legs beyond the block of 16 add nothing.
std::string JoinStrategyLegNames(const StrategyLegStruct* legs, int32_t count);

// The contract a leg names, with the request's exchange: "commodity \ date" in X2
// names another commodity; on a Quellor host a non-empty X5 is the commodity and X2
// the date; otherwise the request's commodity and X2. None when it is not held.
std::shared_ptr<TContractItem> FindStrategyLegContract(TContractQ& contracts, std::string_view exchange,
                                                       std::string_view commodity, const StrategyLegStruct& leg,
                                                       bool quellor);

// Classic 94: one leg of a strategy, in the layout of the contract-date message 82.
class TMContractDateCreate : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 154;
    TMContractDateCreate();
    // The whole body for the leg of that index (0-based); the dates come from the
    // first leg's contract, the leg fields from the leg's own.
    void BuildLeg(char strategyType, std::string_view exchange, const TContractItem& firstLeg,
                  const TContractItem& legContract, const StrategyLegStruct& leg, int32_t legIndex,
                  std::string_view strategyDate, std::string_view commodity);
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// Quellor 3365: the whole strategy, its legs in group 1 and the user behind them.
class TMQLORContractDateCreate : public TSendHostMessage {
public:
    static constexpr int32_t kLegGroup = 1;
    // `legContracts` holds the contract of each of the `legCount` legs.
    void BuildStrategy(char strategyType, int32_t legCount, const TContractItem& firstLeg,
                       const StrategyLegStruct* legs, const std::shared_ptr<TContractItem>* legContracts,
                       std::string_view strategyDate, std::string_view commodity, std::string_view exchange);
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// The five texts of a strategy answer, as received (absent fields give empty texts).
struct TStrategyCreateResult {
    std::string UserName;
    std::string Exchange;
    std::string Commodity;
    std::string ContractDate;
    std::string Result;  // the new strategy's contract date, or the failure text
};
struct TStrategyCreateSuccess : TStrategyCreateResult {};
struct TStrategyCreateFailure : TStrategyCreateResult {};

// Fill the texts from 3628 (CDG) or 3629 (Txt) and queue event 23 or 24, in every
// phase, the initial download included.
void StrategyCreateSuccessFromFields(TStrategyCreateSuccess& result, const TFieldsList& fields);
void StrategyCreateFailureFromFields(TStrategyCreateFailure& result, const TFieldsList& fields);

}  // namespace ruvo
