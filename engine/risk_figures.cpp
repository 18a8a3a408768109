/*
 * Works out margin, loss limit and premium figures for an account, a contract or both. Each
 * function finds what it needs first, gathers margin and profit from the model's calculations, and
 * writes figure only when it answers 0. Whether the option risk function is enabled decides which
 * margin calculation is used. Margin and loss limit are in the base currency and a contract's
 * profit in its own, so the ratios bring them together by the currency rate before Percent divides
 * them.
 */
#include "engine/risk_figures.h"

#include <memory>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/risk.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

constexpr int32_t kUnexpected = RV_ERR_UNEXPECTED;

bool OptionMethod(const TClassAPI& api) { return api.Functions.Has(TFunction::OptionRiskMargin); }

// The name is trimmed before the search; a missing account queue gives null, just as an unknown
// name does.
std::shared_ptr<TTraderAccountItem> AccountOf(TClassAPI& api, std::string_view name) {
    return api.TraderAccountQ ? api.TraderAccountQ->FindAccount(platform::Trim(name)) : nullptr;
}

std::shared_ptr<TContractItem> ContractOf(TClassAPI& api, const TRiskTarget& target) {
    return api.ContractQ ? api.ContractQ->FindContract(target.exchange, target.commodity, target.date) : nullptr;
}

// The rate of the currency of the contract's commodity; 0 for an unknown one.
double RateOf(const TClassAPI& api, const TContractItem& contract) {
    const std::shared_ptr<TCommodity> commodity = contract.Commodity();
    // A missing commodity or rate table gives 0 too, so callers must take 0 as having no rate.
    if (!commodity || !api.ExchangeRateQ) return 0;
    return api.ExchangeRateQ->GetRate(commodity->Currency.Get());
}

double ContractPL(const TContractItem& contract, std::string_view account) {
    double pl = 0;
    int32_t bought = 0, sold = 0;
    GetContractPos(contract, account, false, pl, bought, sold);
    return pl;
}

double TotalPL(const TClassAPI& api, std::string_view account) {
    double pl = 0;
    int32_t bought = 0, sold = 0;
    GetTotalPos(api, account, !OptionMethod(api), pl, bought, sold);
    return pl;
}

// Share of a divisor: 99 when it is 0.
int32_t Percent(double numerator, double divisor, double& figure) {
    // Only an exact zero is refused, with figure left untouched. 250 against 1000 gives 25, and
    // against -1000 gives -25.
    if (divisor == 0) return kUnexpected;
    figure = numerator / divisor * 100;
    return 0;
}

std::string Number(double value) { return platform::FormatGeneral(value); }

}  // namespace

// The order id and the price count only under the option method; the other path works from the
// lots alone.
int32_t MarginForTrade(TClassAPI& api, const TRiskTarget& target, int32_t lots, std::string_view orderID,
                       std::string_view price, double& figure) {
    const std::shared_ptr<TTraderAccountItem> account = AccountOf(api, target.account);
    if (!account) return RV_ERR_TRADER_NOT_FOUND;
    if (!OptionMethod(api)) {
        const std::shared_ptr<TContractItem> contract = ContractOf(api, target);
        if (!contract) return RV_ERR_UNKNOWN_CONTRACT;
        // The margin with the new lots less the margin without them: 1500 against 1200 gives 300,
        // the part this trade adds.
        figure = CalcStrategyMargin(api, contract.get(), *account, lots, {}, 0, false) -
                 CalcStrategyMargin(api, contract.get(), *account, 0, {}, 0, false);
        return 0;
    }
    const double tradePrice = StrToFloatTrailingMinus(price, 0);
    double sum = 0;
    bool matched = false;
    // Under the option method the figure is a sum over the account's contracts; only the traded
    // one is given the lots, the others go in with 0.
    for (const std::shared_ptr<TContractItem>& contract : account->ContractPositions()) {
        const bool same = contract->ExchangeName() == target.exchange &&
                          contract->CommodityName() == target.commodity && contract->ContractDate() == target.date;
        matched = matched || same;
        sum += acalcmargin(api, *contract, *account, same ? lots : 0, tradePrice, orderID, 0, false);
    }
    // The loop never met the contract, so the account has no entry for it and the trade is added
    // by itself. An unknown contract is noticed only here, and answers differently from the path
    // above.
    if (!matched) {
        const std::shared_ptr<TContractItem> contract = ContractOf(api, target);
        if (!contract) return RV_ERR_INVALID_INDEX;
        sum += TradeCalcs(api, *contract, tradePrice, lots, account->TraderAccount);
    }
    figure = sum;
    return 0;
}

int32_t PLBurnRate(TClassAPI& api, const TRiskTarget& target, double& figure) {
    const std::shared_ptr<TTraderAccountItem> account = AccountOf(api, target.account);
    if (!account) return RV_ERR_TRADER_NOT_FOUND;
    const std::shared_ptr<TContractItem> contract = ContractOf(api, target);
    if (!contract) return RV_ERR_UNKNOWN_CONTRACT;
    const double rate = RateOf(api, *contract);
    // Limit and margin are turned into the contract's currency to match the profit. With a limit
    // of 1000, a rate of 2, a margin of 100 and a profit of 500 the result is 700 of 2000, or 35.
    // A rate of 0 makes the limit 0, which Percent refuses.
    const double limit = account->LossLimit.load() * rate;
    const double pl = ContractPL(*contract, account->TraderAccount);
    // Without the option method no margin takes part, and the profit alone is set against the
    // limit.
    const double margin =
        OptionMethod(api) ? CalcMarginReq(api, contract.get(), *account, {}, 2, 0, 0, true) : 0.0;
    return Percent(margin * rate + pl, limit, figure);
}

// An unknown contract is no error here: the figure then covers the whole account, with its total
// profit.
int32_t OpenPositionExposure(TClassAPI& api, const TRiskTarget& target, double& figure) {
    const std::shared_ptr<TTraderAccountItem> account = AccountOf(api, target.account);
    if (!account) return RV_ERR_TRADER_NOT_FOUND;
    const double limit = account->LossLimit.load();
    double margin = 0, pl = 0;
    if (const std::shared_ptr<TContractItem> contract = ContractOf(api, target)) {
        margin = OptionMethod(api) ? CalcMarginReq(api, nullptr, *account, {}, 1, 0, 0, true)
                                   : CalcMarginReq(api, contract.get(), *account, {}, 0, 0, 0, true);
        pl = ContractPL(*contract, account->TraderAccount);
        if (pl != 0) {
            const double rate = RateOf(api, *contract);
            if (Switch(Debugging)) {
                const std::shared_ptr<TCommodity> commodity = contract->Commodity();
                LogLine("Currency: " + (commodity ? commodity->Currency.Get() : std::string()) + "\r\n     Rate " +
                        Number(rate));
            }
            // Here the profit is turned into the base currency instead, so 500 at a rate of 2
            // becomes 250. The test prevents a division by zero.
            if (rate != 0) pl /= rate;
        }
    } else {
        margin = CalcMarginReq(api, nullptr, *account, {}, 0, 0, 0, true);
        pl = TotalPL(api, account->TraderAccount);
    }
    // Profit widens the limit: a margin of 300 against 1000 plus 500 gives 20. A loss equal to the
    // limit leaves a divisor of 0 and is refused.
    return Percent(margin, limit + pl, figure);
}

int32_t BuyingPowerUsed(TClassAPI& api, const TRiskTarget& target, double& figure) {
    const std::shared_ptr<TTraderAccountItem> account = AccountOf(api, target.account);
    if (!account) return RV_ERR_TRADER_NOT_FOUND;
    // Taken without a contract, so both branches below use the same margin even when one is found.
    const double margin = CalcMarginReq(api, nullptr, *account, {}, 0, 0, 0, true);
    if (const std::shared_ptr<TContractItem> contract = ContractOf(api, target)) {
        // The margin is in the base currency, the contract's profit in its own.
        const double rate = RateOf(api, *contract);
        const double pl = ContractPL(*contract, account->TraderAccount);
        // With a profit of 400, a margin of 300, a rate of 2 and a limit of 1000 this is -200 of
        // 2000, or -10: below zero means that the margin outweighs the profit.
        return Percent(pl - margin * rate, account->LossLimit.load() * rate, figure);
    }
    const double pl = TotalPL(api, account->TraderAccount);
    double optionPL = 0;
    int32_t longLots = 0, shortLots = 0;
    GetOptionOpenPositions(api, account->TraderAccount, OptionMethod(api), optionPL, longLots, shortLots);
    // No rate is applied to the account's totals. The profit on options is taken out first: 500
    // less 200 less a margin of 100, against 1000, gives 20.
    return Percent(pl - optionPL - margin, account->LossLimit.load(), figure);
}

int32_t OptionPremium(TClassAPI& api, const TRiskTarget& target, char buySell, std::string_view price, int32_t lots,
                      double& figure) {
    // The account in target is not read; the premium depends on the contract and the trade alone.
    const std::shared_ptr<TContractItem> contract = ContractOf(api, target);
    if (!contract) return RV_ERR_UNKNOWN_CONTRACT;
    // Anything but a capital B counts as a sell.
    const TPurchase side = buySell == 'B' ? TPurchase::Buy : TPurchase::Sell;
    const double decimal = FractionalToDecimal(contract->TicksPerPoint(), StrToFloatTrailingMinus(price, 0));
    // A buy's premium is divided by the rate of its currency: none is no figure.
    if (side == TPurchase::Buy && RateOf(api, *contract) == 0) return kUnexpected;
    // A sell gets here even without a currency rate, since only a buy is tested for one.
    figure = GetContractValue(api, *contract, lots, side, decimal);
    return 0;
}

}  // namespace ruvo
