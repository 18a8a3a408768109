// The margin of a trader account: the rating of a contract for the account (cached
// in the account), the strategy margin of its net lots and working orders, and the
// margin calculation of the risk figures and the order messages with its two
// methods: futures (and options while options are not rated by risk) by the larger
// of the worst long and worst short exposure, options rated by risk by a buy side of
// premiums against a sell side of rated short lots.
//
// Threads: any thread that reads risk figures or builds an order message. What is
// read is taken under the locks of its owners one at a time, in the house order
// (order queue, one contract's positions, the account's lists); none of them is held
// while a contract is looked up, a rate read or a rating worked out.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/types.h"

namespace ruvo {

class TClassAPI;
class TContractItem;
class TTraderAccountItem;

// The states in which an order's lots count in its account's margin (and its margin
// entry stays): sent, working, pending a change, part-filled, filled, balance-cancelled.
bool CountsForMargin(TOrderStatus status);

// The money value of `lots` of the contract at a decimal `price`: 0 for a sale,
// else the commodity's point value x lots x price in the base currency. A currency
// without a rate (or with a rate of 0) leaves the value undivided.
double GetContractValue(const TClassAPI& api, const TContractItem& contract, int32_t lots, TPurchase side,
                        double price);

// The contract's margin for each of its lots for the account (its name): worked out
// from the ratings once and cached in the account; 0 for an unknown account.
double GetContractRating(const TClassAPI& api, std::string_view account, const TContractItem& contract);

// The account's margin in the contract (or, with none, over every contract it
// trades in) with `lots` more (negative: sold) at `price`, leaving out the order
// `excludedID`. `flag` is not used.
double CalcStrategyMargin(const TClassAPI& api, const TContractItem* contract, TTraderAccountItem& account, int32_t lots,
                          std::string_view excludedID, double price, bool flag);

// The account's margin over the contracts it trades in, with a prospective trade of
// `lots` at `price` (the contract's notation) in `contract` when one is given; the
// order `orderID` stands for the trade. Kind (0 to 4) selects the parts: 2 and 3
// count no sell side (futures give 0), 1 leaves out the premium of the open long
// lots. Flag takes off the premium of sells covered by start-of-day long lots.
double CalcMarginReq(const TClassAPI& api, const TContractItem* contract, TTraderAccountItem& account,
                     std::string_view orderID, int32_t kind, int32_t lots, double price, bool flag);

// The margin of one contract, by its method.
double acalcmargin(const TClassAPI& api, const TContractItem& contract, TTraderAccountItem& account, int32_t lots,
                   double price, std::string_view orderID, int32_t kind, bool flag);

// The futures method: the rating times the larger of the worst long and the worst
// short exposure of the net lots, the working orders and the trade.
double FutureCalcs(const TClassAPI& api, const TContractItem& contract, TTraderAccountItem& account,
                   std::string_view orderID, int32_t lots);

// The margin of a trade in a contract where the account has nothing yet.
double TradeCalcs(const TClassAPI& api, const TContractItem& contract, double price, int32_t lots,
                  std::string_view account);

}  // namespace ruvo
