#include "comms/dispatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>

#include "comms/download.h"
#include "comms/fill_messages.h"
#include "comms/order_replies.h"
#include "comms/price_messages.h"
#include "comms/refdata_messages.h"
#include "comms/session.h"
#include "comms/strategy.h"
#include "model/classapi.h"

namespace ruvo {
namespace {

void IgnoreClassic(std::string_view, TPriceSource, uint16_t) {}
void IgnoreFields(const TFieldsList&, TPriceSource) {}

void ClearNewOrderIDs(const TFieldsList&, TPriceSource) {
    if (TClassAPI* api = API()) api->ClearNewOrderIDs();
}

void LoginStatus(const TFieldsList& fields, TPriceSource) { TMLoginStatus().ReceiveFields(fields); }

// The strategy answers queue their events in every phase, the download included.
void StrategyCreated(const TFieldsList& fields, TPriceSource) {
    TStrategyCreateSuccess result;
    StrategyCreateSuccessFromFields(result, fields);
}

void StrategyRefused(const TFieldsList& fields, TPriceSource) {
    TStrategyCreateFailure result;
    StrategyCreateFailureFromFields(result, fields);
}

// A reference-data decoder, made for the frame with the central object. Classic
// decoders get the frame's own bytes: a report runs to the end of its body.
template <class Decoder>
void ClassicDecoder(std::string_view body, TPriceSource, uint16_t length) {
    if (TClassAPI* api = API()) Decoder(*api).Receive(body.substr(0, length));
}

template <class Decoder>
void FieldsDecoder(const TFieldsList& fields, TPriceSource) {
    if (TClassAPI* api = API()) Decoder(*api).ReceiveFields(fields);
}

// A price decoder, made for the frame with the central object and the frame's link.
template <class Decoder>
void PriceDecoder(std::string_view body, TPriceSource link, uint16_t length) {
    if (TClassAPI* api = API()) Decoder(*api, link).Receive(body.substr(0, length));
}

template <class Decoder>
void PriceFieldsDecoder(const TFieldsList& fields, TPriceSource link) {
    if (TClassAPI* api = API()) Decoder(*api, link).ReceiveFields(fields);
}

void ContractDateFields(const TFieldsList& fields, TPriceSource) {
    TClassAPI* api = API();
    if (api == nullptr) return;
    if (api->Logon.InitialDownload) LogContractDateDelta(*api, fields);
    TMContractDate(*api).ReceiveFields(fields);
}

// One line per code, in ascending order. A decoder is made for its frame alone, run
// and freed, e.g. {67, [](std::string_view b, TPriceSource l, uint16_t) { TMHandshake(l).Receive(b); }}.
constexpr TClassicRoute kClassicRoutes[] = {
    {2, &ClassicDecoder<TMUserMessage>},
    {23, &ClassicDecoder<TMCommodity>},
    {24, &ClassicDecoder<TMCommodity>},
    {25, &ClassicDecoder<TMCommodity>},
    {30, &ClassicDecoder<TMTraderAccount>},
    {31, &ClassicDecoder<TMTraderAccount>},
    {39, &IgnoreClassic},
    {40, &EndOfDownloadClassic},
    {41, &IgnoreClassic},
    {46, &ClassicDecoder<TMExchange>},
    {47, &ClassicDecoder<TMExchange>},
    {48, &ClassicDecoder<TMReport>},
    {52, &ClassicDecoder<TMExchangeRate>},
    {53, &ClassicDecoder<TMExchangeRate>},
    {54, &ClassicDecoder<TMReportType>},
    {55, &ClassicDecoder<TMReportType>},
    {56, &PriceDecoder<TMDOM>},
    {57, &PriceDecoder<TMAtBest>},
    {58, &ClassicDecoder<TMOrderType>},
    {59, &ClassicDecoder<TMOrderType>},
    {60, &ClassicDecoder<TMOrderType>},
    {65, &PriceDecoder<TMVarDOM>},
    {67, [](std::string_view b, TPriceSource l, uint16_t) { TMHandshake().Receive(b, l); }},
    {69, [](std::string_view b, TPriceSource, uint16_t) { TMLoginStatus().Receive(b); }},
    {70, &ClassicDecoder<TMOrder>},
    {71, &ClassicDecoder<TMOrder>},
    {72, &ClassicDecoder<TMOrder>},
    {73, &ClassicDecoder<TMOrder>},
    {74, &ClassicDecoder<TMOrder>},
    {75, &ClassicDecoder<TMOrder>},
    {76, &ClassicDecoder<TMOrder>},
    {77, &ClassicDecoder<TMOrder>},
    {78, &ClassicDecoder<TMOrder>},
    {79, &ClassicDecoder<TMOrder>},
    {80, &ClassicDecoder<TMFill>},
    {82, &ClassicDecoder<TMContractDate>},
    {83, &ClassicDecoder<TMContractDate>},
    {84, &PriceDecoder<TMPriceArray>},
    {85, &PriceDecoder<TMSettlementPrice>},
    {86, &PriceDecoder<TMSettlementPrice>},
    {87, &ClassicDecoder<TMMarginRating>},
    {314, &ClassicDecoder<TMBroadcastMsg>},
    {340, &PriceDecoder<TMConnectivityStatus>},
    {345, &ClassicDecoder<TMBroadcastMsg>},
    {806, &PriceDecoder<TMBlankPrices>},
    {807, &PriceDecoder<TMSubscriberDepth>},
    {810, &PriceDecoder<TMGenericPrice>},
};

// What the price link takes of the table above, in ascending order: the price
// server's own codes. The host link takes the whole table.
constexpr int32_t kPriceLinkCodes[] = {
    56,        // market depth, ten levels
    57,        // at-best
    65,        // market depth, up to twenty levels a side
    67,        // handshake reply
    84,        // price array
    85, 86,    // settlement-type prices
    314,       // market broadcast
    340,       // connectivity status
    345,       // market broadcast
    806,       // price blanking
    807,       // subscriber depth
    810,       // generic price
};

constexpr TFieldsRoute kFieldsRoutes[] = {
    {3002, &IgnoreFields},
    {3601, &FieldsDecoder<TMOrder>},
    {3602, &FieldsDecoder<TMFill>},
    {3603, &FieldsDecoder<TMUserMessage>},
    {3620, &EndOfDownloadFields},
    {3621, &EndOfReportsFields},
    {3622, [](const TFieldsList& f, TPriceSource) { TMPreAllocatedOrderIDs().ReceiveFields(f); }},
    {3623, &ClearNewOrderIDs},
    {3624, [](const TFieldsList& f, TPriceSource l) { TMHostHandshakeReply().ReceiveFields(f, l); }},
    {3625, &LoginStatus},
    {3626, &LoginStatus},
    {3627, [](const TFieldsList& f, TPriceSource) { TMForcedLogout().ReceiveFields(f); }},
    {3628, &StrategyCreated},
    {3629, &StrategyRefused},
    {3655, &FieldsDecoder<TMCommodity>},
    {3656, &FieldsDecoder<TMCommodity>},
    {3657, &FieldsDecoder<TMCommodity>},
    {3658, &ContractDateFields},
    {3659, &ContractDateFields},
    {3660, &ContractDateFields},
    {3661, &FieldsDecoder<TMExchangeRate>},
    {3662, &FieldsDecoder<TMExchangeRate>},
    {3663, &FieldsDecoder<TMExchangeRate>},
    {3664, &FieldsDecoder<TMExchange>},
    {3665, &FieldsDecoder<TMExchange>},
    {3666, &FieldsDecoder<TMExchange>},
    {3667, &FieldsDecoder<TMOrderType>},
    {3670, &IgnoreFields},
    {3673, &FieldsDecoder<TMMarginRating>},
    {3674, &FieldsDecoder<TMMarginRating>},
    {3676, &FieldsDecoder<TMSODPosition>},
    {3677, &FieldsDecoder<TMSODPosition>},
    {3678, &IgnoreFields},
    {3679, &FieldsDecoder<TMTraderAccount>},
    {3688, &PriceFieldsDecoder<TMSettlementPrice>},
};

template <typename Route, std::size_t N>
constexpr bool Ascending(const Route (&routes)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (routes[i - 1].Code >= routes[i].Code) return false;
    }
    return true;
}
static_assert(Ascending(kClassicRoutes), "classic routes must be in ascending code order");
static_assert(Ascending(kFieldsRoutes), "field-list routes must be in ascending code order");

constexpr bool EveryPriceLinkCodeRouted() {
    for (std::size_t i = 0; i < std::size(kPriceLinkCodes); ++i) {
        if (i > 0 && kPriceLinkCodes[i - 1] >= kPriceLinkCodes[i]) return false;
        if (std::none_of(std::begin(kClassicRoutes), std::end(kClassicRoutes),
                         [&](const TClassicRoute& route) { return route.Code == kPriceLinkCodes[i]; })) {
            return false;
        }
    }
    return true;
}
static_assert(EveryPriceLinkCodeRouted(), "price-link codes must be ascending and have a classic route");

const TDispatchTables kDefaultTables{kClassicRoutes, kFieldsRoutes};

std::atomic<const TDispatchTables*> gTables{&kDefaultTables};
// Raised by every change of the tables, after it: a memo of an earlier generation is
// out of date even when new tables stand where the old ones stood.
std::atomic<uint32_t> gTablesGeneration{1};

template <typename Handler>
Handler Find(std::span<const TRoute<Handler>> routes, int32_t code) {
    const auto it = std::lower_bound(routes.begin(), routes.end(), code,
                                     [](const TRoute<Handler>& route, int32_t c) { return route.Code < c; });
    return it != routes.end() && it->Code == code ? it->Handle : nullptr;
}

}  // namespace

const TDispatchTables& DefaultDispatchTables() { return kDefaultTables; }

void SetDispatchTables(const TDispatchTables* tables) {
    gTables.store(tables != nullptr ? tables : &kDefaultTables, std::memory_order_release);
    gTablesGeneration.fetch_add(1, std::memory_order_release);
}

ClassicHandler FindClassicHandler(int32_t code) {
    return Find(gTables.load(std::memory_order_acquire)->Classic, code);
}

ClassicHandler FindClassicHandler(int32_t code, TClassicRouteMemo& memo) {
    // The generation first: tables read after it are at least as new.
    const uint32_t generation = gTablesGeneration.load(std::memory_order_acquire);
    if (memo.Generation != generation || memo.Code != code) {
        memo = {generation, code, Find(gTables.load(std::memory_order_acquire)->Classic, code)};
    }
    return memo.Handle;
}

FieldsHandler FindFieldsHandler(int32_t code) {
    return Find(gTables.load(std::memory_order_acquire)->Fields, code);
}

bool PriceLinkTakes(int32_t code) {
    // A bit per code up to the highest: every price frame asks.
    static constexpr int32_t kBits = kPriceLinkCodes[std::size(kPriceLinkCodes) - 1] + 1;
    static constexpr auto kTaken = [] {
        std::array<uint64_t, (kBits + 63) / 64> words{};
        for (const int32_t taken : kPriceLinkCodes) {
            words[static_cast<std::size_t>(taken) / 64] |= uint64_t{1} << (taken % 64);
        }
        return words;
    }();
    return code >= 0 && code < kBits && (kTaken[static_cast<std::size_t>(code) / 64] >> (code % 64) & 1) != 0;
}

}  // namespace ruvo
