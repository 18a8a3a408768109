#include "model/margin.h"

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/propfields.h"
#include "model/refdata.h"
#include "model/types.h"
#include "platform/text.h"

namespace ruvo {
namespace {

void WriteNameOrBlank(TStreamWriter& stream, const std::string& name, bool present) {
    StreamWriteText(stream, present ? name : std::string(" "));
}

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string key;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) key += kKeySeparator;
        key.append(part);
        first = false;
    }
    return key;
}

}  // namespace

const TPropList& TMarginRating::PublishedProperties() {
    static const TPropList list{
        Field<&TMarginRating::Rating>("Rating"),
        Unstreamed("TraderAccount"),
        Unstreamed("Exchange"),
        Unstreamed("Commodity"),
        Unstreamed("Contract"),
        AtomicField<&TMarginRating::MarginReq>("MarginReq"),
        AtomicField<&TMarginRating::MarginPC>("MarginPC"),
        Field<&TMarginRating::CommodityIndicator>("CommodityIndicator"),
    };
    return list;
}

void TMarginRating::SaveExtra(TStreamWriter& stream) const {
    WriteNameOrBlank(stream, Exchange ? Exchange->Name : std::string(), Exchange != nullptr);
    WriteNameOrBlank(stream, Commodity ? Commodity->Name : std::string(), Commodity != nullptr);
    WriteNameOrBlank(stream, Contract ? Contract->ContractDate() : std::string(), Contract != nullptr);
    WriteNameOrBlank(stream, TraderAccount ? TraderAccount->TraderAccount : std::string(), TraderAccount != nullptr);
}

void TMarginRating::LoadExtra(TStreamReader& stream) {
    const std::string exchange(platform::Trim(StreamReadText(stream)));
    const std::string commodity(platform::Trim(StreamReadText(stream)));
    const std::string date(platform::Trim(StreamReadText(stream)));
    const std::string account(platform::Trim(StreamReadText(stream)));
    TClassAPI* api = API();
    if (api == nullptr) return;
    if (!exchange.empty() && api->ExchangeQ) Exchange = api->ExchangeQ->FindOrAdd(exchange);
    if (Exchange && !commodity.empty() && api->CommodityQ) {
        Commodity = api->CommodityQ->FindCommodity(exchange, commodity);
    }
    if (Exchange && Commodity && !date.empty() && api->ContractQ) {
        Contract = api->ContractQ->FindContract(exchange, commodity, date);
    }
    if (!account.empty() && api->TraderAccountQ) TraderAccount = api->TraderAccountQ->FindAccount(account);
}

TMarginRatingQ::TMarginRatingQ() : TIndexList("MarginRating", ClassOf<TMarginRating>()) { SetSorted(true); }

std::string TMarginRatingQ::GetKey(const TStreamable& item) const {
    const auto& rating = static_cast<const TMarginRating&>(item);
    const std::string account = rating.TraderAccount ? rating.TraderAccount->TraderAccount : std::string();
    const std::string exchange = rating.Exchange ? rating.Exchange->Name : std::string();
    const std::string commodity = rating.Commodity ? rating.Commodity->Name : std::string();
    const std::string date = rating.Contract ? rating.Contract->ContractDate() : std::string();
    return Joined({rating.Rating, account, exchange, commodity, date, rating.CommodityIndicator});
}

std::string TMarginRatingQ::MakeKey(std::string_view rating, std::string_view account, std::string_view exchange,
                                    std::string_view commodity, std::string_view date, std::string_view indicator) {
    using platform::Trim;
    return Joined({Trim(rating), Trim(account), Trim(exchange), Trim(commodity), Trim(date), indicator});
}

std::shared_ptr<TMarginRating> TMarginRatingQ::FindByParts(std::string_view rating, std::string_view account,
                                                           std::string_view indicator, std::string_view exchange,
                                                           std::string_view commodity, std::string_view date) const {
    return ItemByKeyAs<TMarginRating>(MakeKey(rating, account, exchange, commodity, date, indicator));
}

}  // namespace ruvo
