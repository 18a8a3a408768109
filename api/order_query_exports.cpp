// The order queries: counts, one order's state by index, id or history position, the
// index of an id, the checked mark, the host's status query, the user filter and the
// update sequence. The reading and the checks are the engine's.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api/frame.h"
#include "engine/order_queries.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Serves the order queries through two shared frames on top of those in api/frame.h. RecordQuery
// lets the engine fill a local record and copies it out only on success; NumberQuery clears the
// caller's number and then checks the state. The exports supply the engine call and the trace
// line. Trace lines are mostly built only while their switch is on, since the texts cost time on
// calls made often.
constexpr std::size_t kOrderIDCapacity = 11;

std::string_view OrderIDText(const char* id) { return platform::FieldText(id, kOrderIDCapacity); }

// The field's size comes from its array type, so a field filled to its last character, with no
// zero, is still read within its bounds.
template <std::size_t N>
std::string Got(const char (&field)[N]) {
    return std::string(platform::FieldText(field, N));
}
std::string Int(int64_t value) { return platform::FormatInt(value); }

// Index is set to -1 because an all-zero record would look like the order at position 0.
void Refuse(OrderDetailStruct& record) {
    std::memset(&record, 0, sizeof record);
    record.Index = -1;
}

// The record exports' frame: the worker fills a record of the export's own, which
// reaches the caller's whole on success; a bad index or id, or a failure, leaves the
// caller's all zero with Index -1; the library state and an empty queue leave it as
// it was. `done` sees the caller's record once it holds what the export answers.
template <typename Worker, typename Done>
int32_t RecordQuery(const char* name, OrderDetailStruct* out, Worker&& worker, Done&& done) noexcept {
    return WhenLoggedOn(name, [&](TClassAPI& api) -> int32_t {
        try {
            // Not cleared here: it is copied out only for result 0, so a worker that answers 0
            // must have filled the whole record.
            OrderDetailStruct detail;
            const int32_t result = worker(api, detail);
            // Other answers leave before the output pointer is even checked, and done is not
            // called for them.
            if (result != 0 && result != RV_ERR_INVALID_INDEX && result != RV_ERR_INVALID_ORDER_ID) return result;
            OrderDetailStruct& record = Required(out, name);
            if (result == 0) {
                std::memcpy(&record, &detail, sizeof record);
            } else {
                Refuse(record);
            }
            // Still inside the try: an exception while tracing also ends in the handler below,
            // which clears a record already filled.
            done(result, record);
            return result;
        } catch (...) {
            // The pointer is tested again because a null here may be the very reason for the
            // exception.
            if (out != nullptr) Refuse(*out);
            throw;
        }
    });
}

// The exports that clear their number before they check the library's state.
template <typename Body>
int32_t NumberQuery(const char* name, int32_t* out, Body&& body) noexcept {
    return WithCentralUse(name, [&](TClassAPI* api) -> int32_t {
        int32_t& number = Required(out, name);
        // Cleared ahead of the state check, so a refused call leaves 0 and no stale number.
        number = 0;
        const int32_t state = CheckAPIState(api);
        // The central object is dereferenced only once the state is 0; before that it may be null.
        return state != 0 ? state : body(*api, number);
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvCountOrders(int32_t* Count) {
    return NumberQuery("rvCountOrders", Count, [&](TClassAPI& api, int32_t& count) -> int32_t {
        count = CountOrders(api);
        if (Switch(TraceAppCalls)) LogLine("rvCountOrders " + Int(count));
        return 0;
    });
}

RV_API int32_t RV_CALL rvGetOrder(int32_t Index, OrderDetailStruct* OrderDetail) {
    return RecordQuery(
        "rvGetOrder", OrderDetail,
        [&](TClassAPI& api, OrderDetailStruct& detail) { return GetOrder(api, Index, detail); },
        [&](int32_t result, const OrderDetailStruct& r) {
            // This also runs for a bad index or id; the record is then all zero with Index -1, and
            // the line shows empty texts beside the result.
            if (!Switch(TraceAppCalls)) return;
            LogLine("rvGetOrder " + Int(Index) + " =" + Int(result) + ": " + Got(r.ID) + " " + Int(r.TargetLots) +
                    " " + Got(r.ContractName) + Got(r.ContractDate) + " " + Int(r.Status));
        });
}

RV_API int32_t RV_CALL rvGetOrderByID(const char* OrderID, OrderDetailStruct* OrderDetail, int32_t HistoryNo) {
    return RecordQuery(
        "rvGetOrderByID", OrderDetail,
        [&](TClassAPI& api, OrderDetailStruct& detail) {
            return GetOrderByID(api, OrderIDText(OrderID), HistoryNo, detail);
        },
        [&](int32_t result, const OrderDetailStruct& r) {
            // The first line is written whatever the switches say.
            if (result == 0) LogLine("rvGetORderByID, OrderID = " + Got(r.ID) + ", XRef = " + Int(r.XRef));
            if (!Switch(TraceAppCalls)) return;
            LogLine("rvGetOrderByID =" + Int(result) + ": " + Got(r.ID) + " " + Int(r.TargetLots) + " " +
                    Got(r.Price) + " " + Got(r.ContractName) + Got(r.ContractDate) + ", BgRf =" +
                    Got(r.BigRefField));
        });
}

RV_API int32_t RV_CALL rvGetOrderIndex(const char* OrderID, int32_t* Index) {
    return WhenLoggedOn("rvGetOrderIndex", [&](TClassAPI& api) -> int32_t {
        // Bound outside the try so that the handler below can still reach it.
        int32_t& index = Required(Index, "rvGetOrderIndex");
        try {
            const int32_t result = GetOrderIndex(api, OrderIDText(OrderID), index);
            if (result == 0 && Switch(TraceAppCalls)) {
                LogLine("rvGetOrderIndex =" + Int(result) + ": " + std::string(OrderIDText(OrderID)) +
                        " Index = " + Int(index));
            }
            return result;
        } catch (...) {
            // After a failure the caller reads -1, as 0 would be a valid position.
            index = -1;
            throw;
        }
    });
}

RV_API int32_t RV_CALL rvCountOrderHistory(int32_t Index, int32_t* Count) {
    return NumberQuery("rvCountOrderHistory", Count, [&](TClassAPI& api, int32_t& count) {
        return CountOrderHistory(api, Index, count);
    });
}

RV_API int32_t RV_CALL rvGetOrderHistory(int32_t Index, int32_t Position, OrderDetailStruct* OrderDetail) {
    return RecordQuery(
        "rvGetOrderHistory", OrderDetail,
        [&](TClassAPI& api, OrderDetailStruct& detail) { return GetOrderHistory(api, Index, Position, detail); },
        [&](int32_t result, const OrderDetailStruct& r) {
            // Follows the Debugging switch, not call tracing, and only successful reads are
            // logged.
            if (result != 0 || !Switch(Debugging)) return;
            LogLine("rvGetOrderHistory index" + Int(Index) + " Status " + Int(r.Status) + " substate " +
                    Int(r.SubState));
        });
}

RV_API int32_t RV_CALL rvOrderChecked(const char* OrderID, char Checked) {
    return WhenLoggedOn("rvOrderChecked", [&](TClassAPI& api) -> int32_t {
        const std::string_view id = OrderIDText(OrderID);
        if (Switch(TraceAppCalls)) LogLine("rvOrderChecked " + std::string(id));
        // Only a capital 'Y' passes true; any other character, 'y' included, passes false.
        return SetOrderChecked(api, id, Checked == 'Y');
    });
}

RV_API int32_t RV_CALL rvQueryOrderStatus(const char* OrderID) {
    return WhenLoggedOn("rvQueryOrderStatus", [&](TClassAPI& api) -> int32_t {
        const std::string_view id = OrderIDText(OrderID);
        if (Switch(TraceAppCalls)) LogLine("rvQueryOrderStatus " + std::string(id));
        return QueryOrderStatus(api, id);
    });
}

RV_API int32_t RV_CALL rvSetUserIDFilter(char Enabled) {
    return WithCentralObject("rvSetUserIDFilter", [&](TClassAPI& api) -> int32_t {
        if (Switch(TraceAppCalls)) LogLine(std::string("rvSetUserIDFilter: ") + Enabled);
        // As with the checked mark, everything but a capital 'Y' switches the filter off.
        api.UserIDFilter = Enabled == 'Y';
        return 0;
    });
}

RV_API int32_t RV_CALL rvNextOrderSequence(int32_t* Sequence) {
    return NumberQuery("rvNextOrderSequence", Sequence, [&](TClassAPI& api, int32_t& sequence) -> int32_t {
        // Reached only after the state check has passed, so a refused call takes no sequence
        // number.
        sequence = api.NextMessageSequence();
        if (Switch(TraceAppCalls)) LogLine("rvNextOrderSequence " + Int(sequence));
        return 0;
    });
}

}  // extern "C"
