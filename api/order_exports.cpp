// Order entry: the six entry exports. The checks and the hand-over are the engine's.
#include <cstdint>

#include "api/frame.h"
#include "engine/order_entry.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "model/indexlist.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// The library's state first (1, 4); a list index out of range inside answers 8.
template <typename Body>
int32_t OrderEntry(const char* name, Body&& body) noexcept {
    // The inner try sits inside the frame, so a bad list index is turned into an answer before the
    // frame sees an exception. Other exceptions pass through to the frame.
    return WhenLoggedOn(name, [&](TClassAPI& api) -> int32_t {
        try {
            return body(api);
        } catch (const EListError&) {
            return RV_ERR_INVALID_INDEX;
        }
    });
}

// Stands in for the protection in the plain forms, so that AddOrderWorker gets a valid reference
// from every export. It is shared by all calls and must stay constant.
const ProtectionStruct kNoProtection{};

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvAddOrder(const NewOrderStruct* NewOrder, char* OrderID) {
    return OrderEntry("rvAddOrder", [&](TClassAPI& api) {
        // OrderID is handed on as given, without Required, so the worker has to deal with a null
        // there itself.
        return AddOrderWorker(api, Required(NewOrder, "rvAddOrder"), kNoProtection, OrderID,
                              api.Logon.LogonUserName.Get());
    });
}

RV_API int32_t RV_CALL rvAddOrderEx(const NewOrderStruct* NewOrder, char* OrderID, const char* UserName) {
    return OrderEntry("rvAddOrder", [&](TClassAPI& api) {
        // The user name is read up to its zero, for at most 11 characters.
        return AddOrderWorker(api, Required(NewOrder, "rvAddOrderEx"), kNoProtection, OrderID,
                              platform::FieldText(&Required(UserName, "rvAddOrderEx"), 11));
    });
}

RV_API int32_t RV_CALL rvAddProtectionOrder(const NewOrderStruct* NewOrder, const ProtectionStruct* Protection,
                                            char* OrderID) {
    return OrderEntry("rvAddOrder", [&](TClassAPI& api) {
        return AddOrderWorker(api, Required(NewOrder, "rvAddProtectionOrder"),
                              Required(Protection, "rvAddProtectionOrder"), OrderID, api.Logon.LogonUserName.Get());
    });
}

RV_API int32_t RV_CALL rvAddBatchOrder(int32_t Count, NewOrderStruct* Orders, char* OrderIDs) {
    return OrderEntry("rvAddOrder", [&](TClassAPI& api) -> int32_t {
        // An empty batch succeeds before either pointer is looked at, so a caller may pass nulls
        // with a count of 0.
        if (Count <= 0) return 0;
        // Required looks at the pointers only. That Orders holds Count records, and OrderIDs has
        // room for Count ids, is the caller's duty.
        return AddBatchOrder(api, Count, &Required(Orders, "rvAddBatchOrder"), &Required(OrderIDs, "rvAddBatchOrder"));
    });
}

RV_API int32_t RV_CALL rvAddAggregateOrder(const AggOrderStruct* AggOrder, char* OrderID) {
    return OrderEntry("rvAddAggORder", [&](TClassAPI& api) {
        return AddAggregateOrder(api, Required(AggOrder, "rvAddAggregateOrder"), OrderID);
    });
}

RV_API int32_t RV_CALL rvAddCustRequest(const CustRequestStruct* CustRequest, char* OrderID) {
    return OrderEntry("rvAddCustRequest", [&](TClassAPI& api) {
        return AddCustRequest(api, Required(CustRequest, "rvAddCustRequest"), OrderID);
    });
}

}  // extern "C"
