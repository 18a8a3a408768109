// The risk figures of a trader account that the risk exports give: the margin a
// trade adds, the profit-and-loss burn rate, the open-position exposure, the buying
// power used, and the premium of an option trade. Each answers a result code and
// its figure; a divisor of 0 answers 99 and leaves the figure 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace ruvo {

class TClassAPI;

// The texts a caller names a contract and an account by.
struct TRiskTarget {
    std::string_view exchange;
    std::string_view commodity;
    std::string_view date;
    std::string_view account;
};

// 9 for an unknown account; without the option method 22 for an unknown contract,
// with it 8. `price` is the caller's text.
int32_t MarginForTrade(TClassAPI& api, const TRiskTarget& target, int32_t lots, std::string_view orderID,
                       std::string_view price, double& figure);
// 9 for an unknown account, 22 for an unknown contract.
int32_t PLBurnRate(TClassAPI& api, const TRiskTarget& target, double& figure);
// 9 for an unknown account; an unknown contract gives the account-wide figure.
int32_t OpenPositionExposure(TClassAPI& api, const TRiskTarget& target, double& figure);
// As the exposure.
int32_t BuyingPowerUsed(TClassAPI& api, const TRiskTarget& target, double& figure);
// 22 for an unknown contract; a sale's premium is 0.
int32_t OptionPremium(TClassAPI& api, const TRiskTarget& target, char buySell, std::string_view price, int32_t lots,
                      double& figure);

}  // namespace ruvo
