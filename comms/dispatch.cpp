#include "comms/dispatch.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "comms/session.h"
#include "model/classapi.h"

namespace ruvo {
namespace {

void IgnoreClassic(std::string_view, TPriceSource, uint16_t) {}
void IgnoreFields(const TFieldsList&, TPriceSource) {}

void ClearNewOrderIDs(const TFieldsList&, TPriceSource) {
    if (TClassAPI* api = API()) api->ClearNewOrderIDs();
}

void LoginStatus(const TFieldsList& fields, TPriceSource) { TMLoginStatus().ReceiveFields(fields); }

// One line per code, in ascending order. A decoder is made for its frame alone, run
// and freed, e.g. {67, [](std::string_view b, TPriceSource l, uint16_t) { TMHandshake(l).Receive(b); }}.
// The commented lines are the decoders still to come; until then their codes are
// unhandled like any unknown code.
constexpr TClassicRoute kClassicRoutes[] = {
    // 2        TMUserMessage
    // 23 24 25 TMCommodity
    // 30 31    TMTraderAccount
    {39, &IgnoreClassic},
    // 40       end of the initial download
    {41, &IgnoreClassic},
    // 46 47    TMExchange
    // 48       TMReport, with the body length
    // 52 53    TMExchangeRate
    // 54 55    TMReportType
    // 56       TMDOM, with the link
    // 57       TMAtBest, with the link
    // 58 59 60 TMOrderType
    // 65       TMVarDOM, with the link
    {67, [](std::string_view b, TPriceSource l, uint16_t) { TMHandshake().Receive(b, l); }},
    {69, [](std::string_view b, TPriceSource, uint16_t) { TMLoginStatus().Receive(b); }},
    // 70 - 79  TMOrder
    // 80       TMFill
    // 82 83    TMContractDate
    // 84       TMPriceArray
    // 85 86    TMSettlementPrice, with the link and the body length
    // 87       TMMarginRating
    // 314 345  TMBroadcastMsg, with the link
    // 340      TMConnectivityStatus, with the link
    // 806      TMBlankPrices
    // 807      TMSubscriberDepth, with the link
    // 810      TMGenericPrice
};

constexpr TFieldsRoute kFieldsRoutes[] = {
    {3002, &IgnoreFields},
    // 3601     TMOrder
    // 3602     TMFill
    // 3603     TMUserMessage
    // 3620     end of the initial download
    // 3621     end of the report download
    {3622, [](const TFieldsList& f, TPriceSource) { TMPreAllocatedOrderIDs().ReceiveFields(f); }},
    {3623, &ClearNewOrderIDs},
    {3624, [](const TFieldsList& f, TPriceSource l) { TMHostHandshakeReply().ReceiveFields(f, l); }},
    {3625, &LoginStatus},
    {3626, &LoginStatus},
    {3627, [](const TFieldsList& f, TPriceSource) { TMForcedLogout().ReceiveFields(f); }},
    // 3628     TStrategyCreateSuccess
    // 3629     TStrategyCreateFailure
    // 3655 - 3657 TMCommodity
    // 3658 - 3660 TMContractDate (LogContractDateDelta first during the initial download)
    // 3661 - 3663 TMExchangeRate
    // 3664 - 3666 TMExchange
    // 3667     TMOrderType
    {3670, &IgnoreFields},
    // 3673 3674 TMMarginRating
    // 3676 3677 TMSODPosition
    {3678, &IgnoreFields},
    // 3679     TMTraderAccount
    // 3688     TMSettlementPrice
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

const TDispatchTables kDefaultTables{kClassicRoutes, kFieldsRoutes};

std::atomic<const TDispatchTables*> gTables{&kDefaultTables};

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
}

ClassicHandler FindClassicHandler(int32_t code) {
    return Find(gTables.load(std::memory_order_acquire)->Classic, code);
}

FieldsHandler FindFieldsHandler(int32_t code) {
    return Find(gTables.load(std::memory_order_acquire)->Fields, code);
}

bool IsHostOnlyCode(int32_t code) { return code == 40 || code == 69 || (code >= 70 && code <= 80); }

}  // namespace ruvo
