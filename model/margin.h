// Margin ratings as the host sends them: a margin for each of the lots and a
// percentage for a rating class, optionally narrowed to an account, an exchange, a
// commodity, a contract and to options or the rest, and the look-ups that find the
// rating of a contract for an account.
//
// Threads: ratings are added and changed on the host's reading thread while the risk
// figures and the order messages look them up; the figures of a rating are atomic
// and its references are set before it is queued.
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

    // The most narrowly stated rating of the class (and account, empty for none) for
    // the contract named by the three texts: first the options' ratings when
    // `optionRated` (the contract is an option and options are rated by risk), then
    // the others, each from the contract up to the class alone. Found: margin and
    // percent are the rating's; otherwise margin is 0 and percent keeps its value.
    bool FindRating(std::string_view account, std::string_view rating, int32_t& margin, int32_t& percent,
                    std::string_view date, std::string_view commodity, std::string_view exchange,
                    bool optionRated) const;
    // The account's own rating: percent 0 unless found.
    bool FindAccountRating(std::string_view account, std::string_view rating, int32_t& margin, int32_t& percent,
                           std::string_view date, std::string_view commodity, std::string_view exchange,
                           bool optionRated) const;
    // The class's rating for any account: percent 100 unless found.
    bool FindClassRating(std::string_view rating, std::string_view exchange, int32_t& margin, int32_t& percent,
                         std::string_view date, std::string_view commodity, bool optionRated) const;
};

}  // namespace ruvo
