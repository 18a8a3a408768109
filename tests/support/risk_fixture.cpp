/*
 * Builds a small, fixed set of reference data in a central object and gives tests short calls to
 * trade against it. LoadRiskFixture must run first, since RiskBook looks up its contracts and
 * accounts in the queues filled there. RiskBook's calls then create a fill, an order or a
 * start-of-day record, put it into the model and, where the case calls for it, update the
 * account's margin entry. Fills and start-of-day records share one counter for their ids.
 */
#include "support/risk_fixture.h"

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/margin.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "support/order_fixture.h"

namespace ruvo::test {
namespace {

struct CommodityRow {
    const char* name;
    const char* currency;
    double onePoint;
    int32_t ticksPerPoint;
    const char* legType;
};
// OPZ is priced in JPY, for which the loader adds no exchange rate, so it gives tests a commodity
// whose currency cannot be converted from the rate queue.
constexpr CommodityRow kCommodities[] = {
    {"FUT", "USD", 10, 100, "F"},
    {"OPT", "USD", 1000, 64, "C"},
    {"OPG", "GBP", 10, 100, "C"},
    {"OPZ", "JPY", 10, 100, "P"},
};

}  // namespace

void LoadRiskFixture(TClassAPI& api) {
    const std::shared_ptr<TExchange> exchange = api.ExchangeQ->FindOrAdd("XEX");
    for (const auto& [currency, value] : {std::pair{"USD", 1.5}, std::pair{"GBP", 1.0}}) {
        auto rate = std::make_shared<TExchangeRate>();
        rate->Currency = currency;
        rate->Rate = value;
        api.ExchangeRateQ->Add(rate);
    }
    // Each row becomes a commodity and its one contract. The contract takes the commodity object
    // itself, so both share the same point value, ticks and currency.
    for (const CommodityRow& row : kCommodities) {
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = row.name;
        commodity->SetExchangeName("XEX");
        commodity->Currency.Set(row.currency);
        commodity->OnePoint = row.onePoint;
        commodity->TicksPerPoint = row.ticksPerPoint;
        api.CommodityQ->Add(commodity);
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity);
        contract->SetContractDate("DEC25");
        contract->SetLegField(1, 1, row.legType);
        api.ContractQ->Add(contract);
    }
    for (const char* name : {"ACC1", "ACC2"}) {
        const std::shared_ptr<TTraderAccountItem> account = api.TraderAccountQ->FindOrAdd(name);
        account->LossLimit = 10000;
        account->MarginRating.Set("R1");
        account->Tradable = true;
    }
    // Two ratings carry the class R1. This one names no exchange or commodity and so stands for
    // the class in general; the second is narrowed to XEX, OPG and the indicator O. Four OPG
    // option lots would thus rate 4 x 50 = 200 under the second, and four FUT lots 4 x 100 = 400
    // under the first.
    auto classRating = std::make_shared<TMarginRating>();
    classRating->Rating = "R1";
    classRating->MarginReq = 100;
    classRating->MarginPC = 100;
    api.MarginRatingQ->Add(classRating);
    auto optionRating = std::make_shared<TMarginRating>();
    optionRating->Rating = "R1";
    optionRating->Exchange = exchange;
    // Finds the commodity queued by the loop above, so the ratings have to be built after it.
    optionRating->Commodity = api.CommodityQ->FindCommodity("XEX", "OPG");
    optionRating->CommodityIndicator.assign(1, 'O');
    optionRating->MarginReq = 50;
    optionRating->MarginPC = 100;
    api.MarginRatingQ->Add(optionRating);
}

std::shared_ptr<TContractItem> RiskBook::Contract(const std::string& commodity) const {
    return api_.ContractQ->FindContract("XEX", commodity, "DEC25");
}

std::shared_ptr<TTraderAccountItem> RiskBook::Account(const std::string& name) const {
    return api_.TraderAccountQ->Find(name);
}

// The counter goes up before the id is made and is shared with StartOfDay: a fill, a start-of-day
// record and another fill become FL1, SOD2 and FL3, so ids do not repeat within one book. The
// margin entry comes after the fill has been applied, and for an external fill the account must
// exist, as the result of the lookup is used directly.
std::shared_ptr<TFill> RiskBook::Fill(const std::string& account, const std::string& commodity, char side,
                                      int32_t lots, double price, TFillType type) {
    auto fill = MakeFill("FL" + std::to_string(++fills_), Contract(commodity), side, lots, price, account);
    fill->FillType = type;
    QueueAndApply(api_, fill);
    if (type == fltpEXTERNAL) Account(account)->AddFillMarginOrder(*fill);
    return fill;
}

std::shared_ptr<TOrderItem> RiskBook::Order(const std::string& id, const std::string& account,
                                            const std::string& commodity, char side, int32_t lots,
                                            TOrderStatus status, int32_t filled, double price) {
    auto state = MakeOrderState(id, status, Contract(commodity), account, side, lots, lots, filled, price);
    api_.OrderQ->Add(state);
    // Margin follows the order just when the OptionRiskMargin function is on and the contract is
    // an option; an order in FUT is queued without touching the account's margin.
    if (api_.Functions.Has(TFunction::OptionRiskMargin) && state->Contract->IsOption()) {
        Account(account)->UpdateMarginOrder(*state);
    }
    return state;
}

// The synthetic fill carries one side, the record both. With 3 long and 2 short lots the fill is a
// buy of 3 while the record keeps 3 and 2; with 0 long and 2 short it is a sale of 2.
void RiskBook::StartOfDay(const std::string& account, const std::string& commodity, int32_t longLots,
                          int32_t shortLots, double price) {
    const std::shared_ptr<TContractItem> contract = Contract(commodity);
    auto fill = MakeFill("SOD" + std::to_string(++fills_), contract, longLots > 0 ? 'B' : 'S',
                         longLots > 0 ? longLots : shortLots, price, account);
    fill->IsSODFill = true;
    QueueAndApply(api_, fill);
    {
        // The position is looked up after the fill has been applied to it. The inner block ends
        // the view before the margin entry is made.
        TAccountPositionView view = contract->GetAccountPosition(account);
        if (view) {
            TSODPosition& sod = view->NetList.SODPosition;
            sod.Account = account;
            sod.LongLots = longLots;
            sod.LongLotsLeft = longLots;
            sod.ShortLots = shortLots;
            sod.Price = price;
        }
    }
    Account(account)->AddFillMarginOrder(*fill);
}

void RiskBook::LastTrade(const std::string& commodity, double price) const { Contract(commodity)->SetPrice(5, 1, price); }

}  // namespace ruvo::test
