// The risk figures' reference set, built item by item into a central object:
// exchange XEX; rates USD 1.5 and GBP 1, none for JPY; commodities FUT (USD, point
// value 10, 100 ticks a point, a future), OPT (USD, 1000, 64ths, an option), OPG
// (GBP, 10, 100, an option) and OPZ (JPY, 10, 100, an option), one contract DEC25
// each; accounts ACC1 and ACC2 with a loss limit of 10000 and rating class R1, which
// rates 100 a lot at 100 % and XEX OPG options 50 at 100 %. With the fills, orders
// and start-of-day records the tests put through the model as the host's messages do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/types.h"

namespace ruvo {
class TClassAPI;
class TContractItem;
class TFill;
class TOrderItem;
class TTraderAccountItem;
}  // namespace ruvo

namespace ruvo::test {

void LoadRiskFixture(TClassAPI& api);

class RiskBook {
public:
    explicit RiskBook(TClassAPI& api) : api_(api) {}
    std::shared_ptr<TContractItem> Contract(const std::string& commodity) const;
    std::shared_ptr<TTraderAccountItem> Account(const std::string& name) const;

    // A fill of the account, queued and applied to its position; an external one
    // also takes its margin entry on the account.
    std::shared_ptr<TFill> Fill(const std::string& account, const std::string& commodity, char side, int32_t lots,
                                double price, TFillType type = fltpFILL);
    // An order's state into the queue (the queue takes it as it comes); its margin
    // entry follows it as order entry keeps it, for an option rated by risk.
    std::shared_ptr<TOrderItem> Order(const std::string& id, const std::string& account,
                                      const std::string& commodity, char side, int32_t lots,
                                      TOrderStatus status = osWorking, int32_t filled = 0, double price = 1);
    // The account's start-of-day record in the contract with its synthetic fill (a buy
    // of the long lots when there are any, else a sale of the short ones) and the
    // fill's margin entry, as the start-of-day message keeps them.
    void StartOfDay(const std::string& account, const std::string& commodity, int32_t longLots, int32_t shortLots,
                    double price);
    void LastTrade(const std::string& commodity, double price) const;

private:
    TClassAPI& api_;
    int fills_ = 0;
};

}  // namespace ruvo::test
