// Strategy creation: every leg's contract is found before anything is sent; the
// request goes to the host at once, and its answer comes back as event 23 or 24.
#include <array>
#include <memory>
#include <string>

#include "api/frame.h"
#include "api/records.h"
#include "comms/strategy.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

constexpr int32_t kUnknownLegContract = RV_ERR_UNKNOWN_STRATEGY_LEG;

using LegBlock = std::array<StrategyLegStruct, kLegCount>;
using LegContracts = std::array<std::shared_ptr<TContractItem>, kLegCount>;

std::string Trimmed(const char* text) {
    return std::string(platform::Trim(platform::FieldText(text, kNameCapacity)));
}

int32_t CreateStrategy(TClassAPI& api, char code, int32_t legCount, const char* exchangeName,
                       const char* contractName, const StrategyLegStruct* block) {
    const std::string exchange = Trimmed(exchangeName);
    const std::string commodity = Trimmed(contractName);
    if (Switch(TraceAppCalls)) {
        const std::string type(code != '\0' ? 1 : 0, code);
        LogLine("rvCreateStrategy " + type + " " + platform::FormatInt(legCount) + " " + exchange + "\\" + commodity);
    }
    // The block is read whole, whatever the leg count.
    Required(block, "rvCreateStrategy");
    LegBlock legs;
    for (int i = 0; i < kLegCount; ++i) GetStrategyLeg(i, block, &legs[static_cast<std::size_t>(i)]);

    // Legs the block cannot hold would go out as empty legs of a strategy the
    // application never described.
    if (legCount > kLegCount) return kUnknownLegContract;
    TContractQ& contracts = *api.ContractQ;
    const StrategyLegStruct& first = legs[0];
    std::shared_ptr<TContractItem> firstLeg =
        contracts.FindContract(exchange, commodity, platform::FieldText(first.X2, sizeof first.X2));
    if (!firstLeg && platform::FieldText(first.X5, sizeof first.X5).empty()) return kUnknownLegContract;

    // Every leg is found before anything is sent: a request with a leg the library
    // does not know would carry that leg's fields empty.
    const bool quellor = api.QuellorMode;
    LegContracts legContracts;
    for (int32_t i = 0; i < legCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        legContracts[at] = FindStrategyLegContract(contracts, exchange, commodity, legs[at], quellor);
        if (!legContracts[at]) return kUnknownLegContract;
    }
    // A first leg named by its own commodity gives the dates from that contract.
    if (!firstLeg) firstLeg = legContracts[0];
    if (!firstLeg) return kUnknownLegContract;

    const std::string strategyDate = JoinStrategyLegNames(legs.data(), legCount);
    if (quellor) {
        TMQLORContractDateCreate request;
        request.BuildStrategy(code, legCount, *firstLeg, legs.data(), legContracts.data(), strategyDate, commodity,
                              exchange);
        request.Send();
    } else {
        for (int32_t i = legCount - 1; i >= 0; --i) {
            const auto at = static_cast<std::size_t>(i);
            TMContractDateCreate request;
            request.BuildLeg(code, exchange, *firstLeg, *legContracts[at], legs[at], i, strategyDate, commodity);
            request.Send();
        }
    }
    return 0;
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvCreateStrategy(char StrategyCode, int32_t LegCount, const char* ExchangeName,
                                        const char* ContractName, const StrategyLegStruct* Legs) {
    return WithCentralObject("rvCreateStrategy", [&](TClassAPI& api) -> int32_t {
        return CreateStrategy(api, StrategyCode, LegCount, ExchangeName, ContractName, Legs);
    });
}

}  // extern "C"
