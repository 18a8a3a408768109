// Margin ratings as the host sends them: a margin for each of the lots and a
// percentage for a rating class, optionally narrowed to an account, an exchange, a
// commodity, a contract and to options or the rest. The rating look-ups and margin
// figures built on them come with the risk figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/indexlist.h"
#include "model/stream.h"

namespace ruvo {

class TCommodity;
class TContractItem;
class TExchange;
class TTraderAccountItem;

class TMarginRating : public TStreamable {
public:
    RUVO_STREAMABLE(TMarginRating)
    static const TPropList& PublishedProperties();
    void SaveExtra(TStreamWriter& stream) const override;
    void LoadExtra(TStreamReader& stream) override;

    // Set before the rating is queued.
    std::string Rating;
    std::shared_ptr<TTraderAccountItem> TraderAccount;
    std::shared_ptr<TExchange> Exchange;
    std::shared_ptr<TCommodity> Commodity;
    std::shared_ptr<TContractItem> Contract;
    // "O" for options, a blank for the rest.
    std::string CommodityIndicator = " ";
    std::atomic<int32_t> MarginReq{0};
    std::atomic<int32_t> MarginPC{0};
};

class TMarginRatingQ : public TIndexList {
public:
    TMarginRatingQ();
    // Rating, account, exchange, commodity, contract date and indicator, untrimmed.
    std::string GetKey(const TStreamable& item) const override;
    // The same from texts: the first five trimmed, the indicator as given.
    static std::string MakeKey(std::string_view rating, std::string_view account, std::string_view exchange,
                               std::string_view commodity, std::string_view date, std::string_view indicator);
    std::shared_ptr<TMarginRating> FindByParts(std::string_view rating, std::string_view account,
                                               std::string_view indicator, std::string_view exchange,
                                               std::string_view commodity, std::string_view date) const;
};

}  // namespace ruvo
