// Changes of live orders: amendment, re-parenting and done-for-day. The checks and the
// deferred list are the engine's.
#include <cstdint>
#include <string_view>

#include "api/frame.h"
#include "engine/order_amend.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

constexpr std::size_t kOrderIDCapacity = 11;
constexpr std::size_t kUserCapacity = 11;

// An id or user text the caller must pass: read up to its zero within its capacity.
std::string_view Text(const char* text, std::size_t capacity, const char* exportName) {
    return platform::FieldText(&Required(text, exportName), capacity);
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvAmendOrder(const char* OrderID, const AmendOrderStruct* Amendment) {
    return WhenLoggedOn("rvAmendOrder", [&](TClassAPI& api) {
        return AmendOrderWorker(api, Text(OrderID, kOrderIDCapacity, "rvAmendOrder"),
                                Required(Amendment, "rvAmendOrder"), api.Logon.LogonUserName.Get());
    });
}

RV_API int32_t RV_CALL rvAmendOrderEx(const char* OrderID, const AmendOrderStruct* Amendment, const char* UserName) {
    return WhenLoggedOn("rvAmendOrder", [&](TClassAPI& api) {
        return AmendOrderWorker(api, Text(OrderID, kOrderIDCapacity, "rvAmendOrderEx"),
                                Required(Amendment, "rvAmendOrderEx"),
                                Text(UserName, kUserCapacity, "rvAmendOrderEx"));
    });
}

RV_API int32_t RV_CALL rvReParent(const char* OrderID, const char* NewParentID) {
    return WhenLoggedOn("rvReParent", [&](TClassAPI& api) {
        return ReParent(api, Text(OrderID, kOrderIDCapacity, "rvReParent"),
                        Text(NewParentID, kOrderIDCapacity, "rvReParent"));
    });
}

RV_API int32_t RV_CALL rvDoneForDay(const char* OrderID) {
    return WhenLoggedOn("rvDoneForDay",
                        [&](TClassAPI& api) { return DoneForDay(api, Text(OrderID, kOrderIDCapacity, "rvDoneForDay")); });
}

}  // extern "C"
