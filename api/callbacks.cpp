// Registration of the application's procedures: each export admits its own ids.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Ties each exported registration call to the event ids it may set. Every export hands its trace
// name, the caller's id and a fixed list of admitted ids to RegisterCallback, directly or, for
// procedures without argument, through RegisterNotify. RegisterCallback answers 1 without a
// central object, 3 for an id outside the list and 0 once the procedure is stored, where the
// callback thread later finds it by id. Since rvInitialise discards all registrations, the
// application registers after it and before rvReady, which answers 2 while a required one is
// missing.
int32_t RegisterCallback(std::string_view exportName, int32_t eventID, std::initializer_list<int32_t> admitted,
                         RvRecordCallback proc) {
    return Guarded(exportName, [&]() -> int32_t {
        // The pointer is only compared with null and not followed, so no use of the central object
        // is taken here, unlike in the exports built on WithCentralUse.
        if (API() == nullptr) return 1;
        const std::string_view routine = CallbackRoutineText(eventID);
        AddTrace(dkStart, exportName, routine);
        // Stands unless the id is found in the list, so a refused call leaves earlier
        // registrations as they were.
        int32_t result = 3;
        // An id that belongs to another export is refused too: rvRegisterOrderCallback with 9
        // gives 3, although rvRegisterFillCallback admits 9. This keeps a procedure out of a slot
        // whose event brings a different record.
        if (std::find(admitted.begin(), admitted.end(), eventID) != admitted.end()) {
            SetCallbackProcedure(eventID, proc);
            result = 0;
        }
        if (result == 0 && Switch(TraceAppCalls)) {
            LogLine(std::string(CallbackEventName(eventID)) + ": added routine " + std::string(exportName));
        }
        // Reached for refused ids as well, so the start entry above gets its exit entry with
        // either result.
        AddTrace(dkExit, exportName, routine);
        return result;
    });
}

// Carries a procedure without argument through the common path. The cast changes only the type,
// and calling through the wrong function type is undefined in C++, so the procedure must be called
// as RvNotifyCallback again; Deliver therefore asks NotifyProcedure first.
int32_t RegisterNotify(std::string_view exportName, int32_t eventID, std::initializer_list<int32_t> admitted,
                       RvNotifyCallback proc) {
    return RegisterCallback(exportName, eventID, admitted, reinterpret_cast<RvRecordCallback>(proc));
}

}  // namespace

}  // namespace ruvo

using namespace ruvo;

extern "C" {

// These four events bring no record. Event 30 is of the same kind but has its own export, so 30
// gives 3 here.
RV_API int32_t RV_CALL rvRegisterCallback(int32_t CallbackID, RvNotifyCallback Proc) {
    return RegisterNotify("rvRegisterCallback", CallbackID, {3, 6, 7, 18}, Proc);
}

RV_API int32_t RV_CALL rvRegisterOrderBookReset(int32_t CallbackID, RvNotifyCallback Proc) {
    return RegisterNotify("rvRegisterOrderBookReset", CallbackID, {30}, Proc);
}

// One call fills one slot: an application that wants both events registers twice, once with 1 and
// once with 2. Both bring a LinkStateEventStruct, so the same procedure can serve them.
RV_API int32_t RV_CALL rvRegisterLinkStateCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterLinkStateCallback", CallbackID, {1, 2}, Proc);
}

RV_API int32_t RV_CALL rvRegisterMsgCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterMsgCallback", CallbackID, {4}, Proc);
}

RV_API int32_t RV_CALL rvRegisterOrderCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterOrderCallback", CallbackID, {5}, Proc);
}

RV_API int32_t RV_CALL rvRegisterPriceCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterPriceCallback", CallbackID, {8}, Proc);
}

RV_API int32_t RV_CALL rvRegisterFillCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterFillCallback", CallbackID, {9}, Proc);
}

RV_API int32_t RV_CALL rvRegisterStatusCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterStatusCallback", CallbackID, {10}, Proc);
}

RV_API int32_t RV_CALL rvRegisterContractCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterContractCallback", CallbackID, {11, 12}, Proc);
}

RV_API int32_t RV_CALL rvRegisterExchangeRateCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterExchangeRateCallback", CallbackID, {13}, Proc);
}

RV_API int32_t RV_CALL rvRegisterConStatusCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterConStatusCallback", CallbackID, {14}, Proc);
}

// Traces itself under its older name, which existing log readers know.
RV_API int32_t RV_CALL rvRegisterOrderCancelFailureCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterOrderFailureCallback", CallbackID, {15}, Proc);
}

RV_API int32_t RV_CALL rvRegisterAtBestCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterAtBestCallback", CallbackID, {16}, Proc);
}

RV_API int32_t RV_CALL rvRegisterTickerCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterTickerCallback", CallbackID, {17}, Proc);
}

// The ids jump from 19 here to 21 in the next export: no list admits 20, and Deliver skips that
// id.
RV_API int32_t RV_CALL rvRegisterSubscriberDepthCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterSubscriberDepthCallback", CallbackID, {19}, Proc);
}

RV_API int32_t RV_CALL rvRegisterDOMCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterDOMCallback", CallbackID, {21}, Proc);
}

RV_API int32_t RV_CALL rvRegisterSettlementCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterSettlementCallback", CallbackID, {22}, Proc);
}

RV_API int32_t RV_CALL rvRegisterStrategyCreateSuccess(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterStrategyCreateSuccess", CallbackID, {23}, Proc);
}

RV_API int32_t RV_CALL rvRegisterStrategyCreateFailure(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterStrategyCreateFailure", CallbackID, {24}, Proc);
}

RV_API int32_t RV_CALL rvRegisterAmendFailureCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterAmendFailureCallback", CallbackID, {25}, Proc);
}

RV_API int32_t RV_CALL rvRegisterGenericPriceCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterGenericPriceCallback", CallbackID, {26}, Proc);
}

RV_API int32_t RV_CALL rvRegisterBlankPriceCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterBlankPriceCallback", CallbackID, {27}, Proc);
}

RV_API int32_t RV_CALL rvRegisterOrderSentFailureCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterOrderSentFailureCallback", CallbackID, {28}, Proc);
}

RV_API int32_t RV_CALL rvRegisterOrderQueuedFailureCallback(int32_t CallbackID, RvRecordCallback Proc) {
    return RegisterCallback("rvRegisterOrderQueuedFailureCallback", CallbackID, {29}, Proc);
}

}  // extern "C"
