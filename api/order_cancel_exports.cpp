// Cancellation: one order, a trader's orders in one contract, all of a trader's
// orders. The checks and the order of the cancels are the engine's.
#include <cstdint>
#include <string_view>

#include "api/frame.h"
#include "engine/order_cancel.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Turns the cancel exports into three engine calls: one order, one contract's orders by side, or
// all orders of a trader. The plain forms act for the logged-on user, the Ex forms for the user
// named by the caller. The six buy, sell and both-sides exports and their shared helper differ
// only in side and user. Texts from the caller are read within the capacities below, inside the
// frame, so a bad pointer is met only after the state check.
constexpr std::size_t kIDCapacity = 11;
constexpr std::size_t kAccountCapacity = 21;
constexpr std::size_t kNameCapacity = 11;
constexpr std::size_t kDateCapacity = 51;

// A text the caller must pass: read up to its zero within its capacity.
std::string_view Text(const char* text, std::size_t capacity, const char* exportName) {
    // Required sees the pointer before FieldText reads through it. The result is a view and owns
    // nothing, so the text behind it must outlive the engine call.
    return platform::FieldText(&Required(text, exportName), capacity);
}

constexpr int kBuys = 1;
constexpr int kSells = 2;
// The sides combine as bits: 1 | 2 = 3, buys and sells together.
constexpr int kEverySide = 3;

// `named`: the Ex form, for the user it names; otherwise for the logged-on user.
int32_t CancelContract(const char* exportName, const char* account, const char* exchange, const char* contract,
                       const char* date, int side, bool named, const char* user) noexcept {
    // The frame is given one name for every contract cancel; exportName reaches only the parameter
    // checks.
    return WhenLoggedOn("CancelOrders", [&](TClassAPI& api) {
        // Kept in a local for the whole call, because the view passed as the user in the plain
        // form points into this string.
        const std::string logon = api.Logon.LogonUserName.Get();
        return CancelOrdersWorker(api, Text(account, kAccountCapacity, exportName),
                                  Text(exchange, kNameCapacity, exportName), Text(contract, kNameCapacity, exportName),
                                  Text(date, kDateCapacity, exportName), side,
                                  named ? Text(user, kIDCapacity, exportName) : std::string_view(logon));
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvCancelOrder(const char* OrderID) {
    return WhenLoggedOn("rvCancelOrder", [&](TClassAPI& api) {
        return CancelOrder(api, Text(OrderID, kIDCapacity, "rvCancelOrder"), api.Logon.LogonUserName.Get());
    });
}

RV_API int32_t RV_CALL rvCancelOrderEx(const char* OrderID, const char* UserName) {
    // The frame gets the plain form's name, while the text checks get the Ex name.
    return WhenLoggedOn("rvCancelOrder", [&](TClassAPI& api) {
        return CancelOrder(api, Text(OrderID, kIDCapacity, "rvCancelOrderEx"),
                           Text(UserName, kIDCapacity, "rvCancelOrderEx"));
    });
}

RV_API int32_t RV_CALL rvCancelBuys(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                    const char* ContractDate) {
    // The null user is not read: with named false, CancelContract takes the logged-on user and
    // skips the Text call.
    return CancelContract("rvCancelBuys", TraderAccount, ExchangeName, ContractName, ContractDate, kBuys, false, nullptr);
}

RV_API int32_t RV_CALL rvCancelBuysEx(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                      const char* ContractDate, const char* UserName) {
    return CancelContract("rvCancelBuysEx", TraderAccount, ExchangeName, ContractName, ContractDate, kBuys, true,
                          UserName);
}

RV_API int32_t RV_CALL rvCancelSells(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                     const char* ContractDate) {
    return CancelContract("rvCancelSells", TraderAccount, ExchangeName, ContractName, ContractDate, kSells, false, nullptr);
}

RV_API int32_t RV_CALL rvCancelSellsEx(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                       const char* ContractDate, const char* UserName) {
    return CancelContract("rvCancelSellsEx", TraderAccount, ExchangeName, ContractName, ContractDate, kSells, true,
                          UserName);
}

RV_API int32_t RV_CALL rvCancelOrders(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                      const char* ContractDate) {
    return CancelContract("rvCancelOrders", TraderAccount, ExchangeName, ContractName, ContractDate, kEverySide,
                          false, nullptr);
}

RV_API int32_t RV_CALL rvCancelAll(const char* TraderAccount) {
    return WhenLoggedOn("rvCancelAll", [&](TClassAPI& api) {
        return CancelAll(api, Text(TraderAccount, kAccountCapacity, "rvCancelAll"), api.Logon.LogonUserName.Get(),
                         "rvCancelAll");
    });
}

RV_API int32_t RV_CALL rvCancelAllEx(const char* TraderAccount, const char* UserName) {
    return WhenLoggedOn("rvCancelAll", [&](TClassAPI& api) {
        // The last argument gives CancelAll the name of the form that was called, which is its
        // only sign of which export it serves.
        return CancelAll(api, Text(TraderAccount, kAccountCapacity, "rvCancelAllEx"),
                         Text(UserName, kIDCapacity, "rvCancelAllEx"), "rvCancelAllEx");
    });
}

}  // extern "C"
