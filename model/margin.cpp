/*
 * Saves and loads margin ratings and finds the one that applies to a contract. LoadExtra turns the
 * streamed names back into references through the API's lists, and GetKey later builds a rating's
 * key from those references, so they have to be in place before the rating is queued. A search
 * builds the same kind of key from plain texts with MakeKey and repeats it with fewer parts until
 * a rating turns up. GetKey and MakeKey therefore have to agree on the order of parts and on how
 * an absent part looks.
 */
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

// An absent reference still takes its place in the stream, as one blank. LoadExtra trims that
// blank to an empty text and reads it as "not narrowed".
void WriteNameOrBlank(TStreamWriter& stream, const std::string& name, bool present) {
    StreamWriteText(stream, present ? name : std::string(" "));
}

// Empty parts keep their separators, so every part holds its position: "A", "" and "X" give A, two
// separators and X, which differs from "A", "X" and "".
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
    // The references appear here by name, while their values travel as the four texts of SaveExtra
    // and LoadExtra.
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
    // The order exchange, commodity, contract, account is the order in which LoadExtra reads;
    // change both together.
    WriteNameOrBlank(stream, Exchange ? Exchange->Name : std::string(), Exchange != nullptr);
    WriteNameOrBlank(stream, Commodity ? Commodity->Name : std::string(), Commodity != nullptr);
    WriteNameOrBlank(stream, Contract ? Contract->ContractDate() : std::string(), Contract != nullptr);
    WriteNameOrBlank(stream, TraderAccount ? TraderAccount->TraderAccount : std::string(), TraderAccount != nullptr);
}

void TMarginRating::LoadExtra(TStreamReader& stream) {
    // All four texts are read first, so that a rating left out keeps the stream in step.
    const std::string exchange(platform::Trim(StreamReadText(stream)));
    const std::string commodity(platform::Trim(StreamReadText(stream)));
    const std::string date(platform::Trim(StreamReadText(stream)));
    const std::string account(platform::Trim(StreamReadText(stream)));
    TClassAPI* api = API();
    // A name that no longer resolves would widen the rating to more than it was
    // stated for: such a rating is left out.
    const auto unresolved = [](const char* what, const std::string& name) {
        // The exception leaves the item half filled, for instance with its exchange set when the
        // commodity is unknown, so the item must be dropped and not queued.
        throw EItemSkipped(std::string("MarginRating: unknown ") + what + " " + name);
    };
    if (!exchange.empty()) {
        if (api != nullptr && api->ExchangeQ) Exchange = api->ExchangeQ->FindOrAdd(exchange);
        if (!Exchange) unresolved("exchange", exchange);
    }
    if (!commodity.empty()) {
        // The narrowing is nested: a commodity stated without an exchange counts as unresolved,
        // and so does a contract date without a commodity. Resolving from the exchange downwards
        // gives each step the reference it depends on.
        if (Exchange && api->CommodityQ) Commodity = api->CommodityQ->FindCommodity(exchange, commodity);
        if (!Commodity) unresolved("commodity", commodity);
    }
    if (!date.empty()) {
        if (Commodity && api->ContractQ) Contract = api->ContractQ->FindContract(exchange, commodity, date);
        if (!Contract) unresolved("contract", date);
    }
    // The account stands outside that nesting, so a rating may name an account and no exchange.
    if (!account.empty()) {
        if (api != nullptr && api->TraderAccountQ) TraderAccount = api->TraderAccountQ->FindAccount(account);
        if (!TraderAccount) unresolved("trader account", account);
    }
}

TMarginRatingQ::TMarginRatingQ() : TIndexList("MarginRating", ClassOf<TMarginRating>()) { SetSorted(true); }

// An absent reference gives an empty part, which is what the searches pass for a level they leave
// open. Changing a reference or the indicator of a queued rating would change its key.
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
    // The indicator is left untrimmed because a blank is one of its values: trimmed, " " would
    // become empty and differ from the key of a rating that is not for options.
    return Joined({Trim(rating), Trim(account), Trim(exchange), Trim(commodity), Trim(date), indicator});
}

std::shared_ptr<TMarginRating> TMarginRatingQ::FindByParts(std::string_view rating, std::string_view account,
                                                           std::string_view indicator, std::string_view exchange,
                                                           std::string_view commodity, std::string_view date) const {
    // The indicator comes third among the parameters here but last in the key.
    return ItemByKeyAs<TMarginRating>(MakeKey(rating, account, exchange, commodity, date, indicator));
}

bool TMarginRatingQ::FindRating(std::string_view account, std::string_view rating, int32_t& margin,
                                int32_t& percent, std::string_view date, std::string_view commodity,
                                std::string_view exchange, bool optionRated) const {
    margin = 0;
    const std::string_view none;
    // For exchange X, commodity C and date D the tries are X/C/D, X/C, X and then none of them.
    // Rating, account and indicator stay fixed throughout, so a search for an account does not
    // fall back to the class's rating; that takes a separate FindClassRating call.
    const auto find = [&](std::string_view indicator) {
        std::shared_ptr<TMarginRating> found = FindByParts(rating, account, indicator, exchange, commodity, date);
        if (!found) found = FindByParts(rating, account, indicator, exchange, commodity, none);
        if (!found) found = FindByParts(rating, account, indicator, exchange, none, none);
        if (!found) found = FindByParts(rating, account, indicator, none, none, none);
        return found;
    };
    std::shared_ptr<TMarginRating> found;
    // All four levels are tried for options before the first one for the rest, so an options
    // rating for the whole class wins over a blank-indicator rating for the exact contract. At
    // most eight look-ups are made.
    if (optionRated) found = find("O");
    if (!found) found = find(" ");
    if (!found) return false;
    margin = found->MarginReq.load();
    percent = found->MarginPC.load();
    return true;
}

bool TMarginRatingQ::FindAccountRating(std::string_view account, std::string_view rating, int32_t& margin,
                                       int32_t& percent, std::string_view date, std::string_view commodity,
                                       std::string_view exchange, bool optionRated) const {
    // Set before the search, because FindRating leaves percent alone when it finds nothing.
    percent = 0;
    return FindRating(account, rating, margin, percent, date, commodity, exchange, optionRated);
}

bool TMarginRatingQ::FindClassRating(std::string_view rating, std::string_view exchange, int32_t& margin,
                                     int32_t& percent, std::string_view date, std::string_view commodity,
                                     bool optionRated) const {
    percent = 100;
    // The empty account matches the empty part that GetKey gives a rating without a trader
    // account.
    return FindRating({}, rating, margin, percent, date, commodity, exchange, optionRated);
}

}  // namespace ruvo
