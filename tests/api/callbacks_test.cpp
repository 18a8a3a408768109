// Registration of the application's procedures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/library.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::EventRecorder;
using test::RegistrationExport;
using test::RegistrationExports;

int32_t Register(const RegistrationExport& e, int32_t id) {
    const std::size_t slot = id >= 0 && id <= kLastEventID ? static_cast<std::size_t>(id) : 0;
    return e.registerRecord != nullptr ? e.registerRecord(id, EventRecorder::RecordProc(static_cast<int32_t>(slot)))
                                       : e.registerNotify(id, EventRecorder::NotifyProc(static_cast<int32_t>(slot)));
}

std::vector<std::string> TracebackLines() {
    std::FILE* file = std::tmpfile();
    DumpTraceback(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return test::SplitLines(text);
}

class RegistrationTest : public test::LibraryTest {};

TEST(EventNames, NameEveryIdFromOneToThirty) {
    const char* names[] = {
        "rvHostLinkStateChange", "rvPriceStateChange", "rvLogonStatus", "rvMessage", "rvOrder",
        "rvForcedLogout", "rvDataDLComplete", "rvPriceUpdate", "rvFill", "rvStatusChange",
        "rvContractAdded", "rvContractDeleted", "rvExchangeRate", "rvConnectivityStatus",
        "rvOrderCancelFailure", "rvAtBestUpdate", "rvTickerUpdate", "rvMemoryWarning",
        "rvSubscriberDepthUpdate", "rvVTSUpdate", "rvDOMUpdate", "rvSettlementCallback",
        "rvStrategyCreateSuccess", "rvStrategyCreateFailure", "rvAmendFailureCallback",
        "rvGenericPriceUpdate", "rvBlankPrices", "rvOrderSentFailure", "rvOrderQueuedFailure",
        "rvOrderBookReset",
    };
    for (int32_t id = 1; id <= 30; ++id) EXPECT_EQ(CallbackEventName(id), names[id - 1]) << id;
    for (int32_t id : {0, 31, -1, 99, -2147483647 - 1}) EXPECT_EQ(CallbackEventName(id), "Invalid") << id;
}

TEST_F(RegistrationTest, EveryExportAnswersOneBeforeInitialisation) {
    for (const RegistrationExport& e : RegistrationExports()) {
        EXPECT_EQ(Register(e, e.ids.front()), 1) << e.name;
    }
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
    // After the logoff the registrations are still there, but nothing can change them.
    DestroyCentralObject();
    for (const RegistrationExport& e : RegistrationExports()) EXPECT_EQ(Register(e, e.ids.front()), 1) << e.name;
    EXPECT_TRUE(IsCallbackRegistered(1));
    // Even a refused initialisation discards them.
    ASSERT_EQ(rvInitialise('D', "v2.8.3", "App", "1.0", 0), 1);
    for (const RegistrationExport& e : RegistrationExports()) EXPECT_EQ(Register(e, e.ids.front()), 1) << e.name;
    for (int32_t id = 0; id <= 31; ++id) EXPECT_FALSE(IsCallbackRegistered(id)) << id;
}

TEST_F(RegistrationTest, EachExportAdmitsOnlyItsOwnIds) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    std::vector<int32_t> ids = {-1, 0, 31, 40, -2147483647 - 1, 2147483647};
    for (int32_t id = 1; id <= 30; ++id) ids.push_back(id);
    for (const RegistrationExport& e : RegistrationExports()) {
        DiscardCallbacks();
        for (int32_t id : ids) {
            const bool admitted = std::find(e.ids.begin(), e.ids.end(), id) != e.ids.end();
            EXPECT_EQ(Register(e, id), admitted ? 0 : 3) << e.name << " id " << id;
        }
        // Only the admitted ids got a procedure; 0 and 20 never have one.
        for (int32_t id = 0; id <= 31; ++id) {
            const bool admitted = std::find(e.ids.begin(), e.ids.end(), id) != e.ids.end();
            EXPECT_EQ(IsCallbackRegistered(id), admitted) << e.name << " id " << id;
        }
    }
}

TEST_F(RegistrationTest, ProceduresAreKeptByKindAndClearedByNull) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
    for (int32_t id = 1; id <= 30; ++id) {
        if (id == 20) continue;
        EXPECT_TRUE(IsCallbackRegistered(id)) << id;
        // Each id is reachable only through the procedure type it is called with.
        EXPECT_EQ(NotifyProcedure(id) != nullptr, IsNotifyEvent(id)) << id;
        EXPECT_EQ(RecordProcedure(id) != nullptr, !IsNotifyEvent(id)) << id;
    }
    EXPECT_EQ(RecordProcedure(5), EventRecorder::RecordProc(5));
    EXPECT_EQ(rvRegisterOrderCallback(5, EventRecorder::RecordProc(9)), 0);
    EXPECT_EQ(RecordProcedure(5), EventRecorder::RecordProc(9));
    EXPECT_EQ(rvRegisterContractCallback(12, EventRecorder::RecordProc(11)), 0);
    EXPECT_EQ(RecordProcedure(11), RecordProcedure(12));
    EXPECT_EQ(rvRegisterOrderCallback(5, nullptr), 0);
    EXPECT_FALSE(IsCallbackRegistered(5));
    EXPECT_EQ(rvRegisterCallback(18, nullptr), 0);
    EXPECT_FALSE(IsCallbackRegistered(18));
    // A refused id changes nothing.
    EXPECT_EQ(rvRegisterCallback(4, EventRecorder::NotifyProc(4)), 3);
    EXPECT_EQ(RecordProcedure(4), EventRecorder::RecordProc(4));
}

TEST_F(RegistrationTest, ASecondInitialisationDiscardsEveryRegistration) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
    ASSERT_TRUE(IsCallbackRegistered(1));
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    for (int32_t id = 0; id <= 31; ++id) EXPECT_FALSE(IsCallbackRegistered(id)) << id;
    // A version mismatch initialises fully: registrations work.
    ASSERT_EQ(rvInitialise('C', "v2.8.2", "App", "1.0", 0), 13);
    EXPECT_EQ(rvRegisterCallback(3, EventRecorder::NotifyProc(3)), 0);
    EXPECT_TRUE(IsCallbackRegistered(3));
}

TEST_F(RegistrationTest, TracesAddedRoutinesUnderTheExportsName) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    rvRegisterOrderCallback(5, EventRecorder::RecordProc(5));  // call tracing off: no line
    TraceAppCalls = true;
    rvRegisterOrderCallback(5, EventRecorder::RecordProc(5));
    rvRegisterOrderCancelFailureCallback(15, EventRecorder::RecordProc(15));
    rvRegisterCallback(4, EventRecorder::NotifyProc(4));  // refused: no line
    rvRegisterOrderBookReset(30, EventRecorder::NotifyProc(30));
    const auto lines = test::WithoutTimeStamps(test::SplitLines(TraceLog()));
    const std::vector<std::string> expected = {
        "rvOrder: added routine rvRegisterOrderCallback",
        "rvOrderCancelFailure: added routine rvRegisterOrderFailureCallback",
        "rvOrderBookReset: added routine rvRegisterOrderBookReset",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expected);

    const auto traceback = test::WithoutTimeStamps(TracebackLines());
    // A start and an exit entry each (the running callback thread may indent them).
    EXPECT_TRUE(test::ContainsInOrder(traceback, {"rvRegisterOrderFailureCallback Routine rvOrderCancelFailure",
                                                  "rvRegisterOrderFailureCallback Routine rvOrderCancelFailure",
                                                  "rvRegisterCallback Routine rvMessage",
                                                  "rvRegisterCallback Routine rvMessage"}));
    EXPECT_EQ(std::count_if(traceback.begin(), traceback.end(),
                            [](const std::string& l) { return l.find("rvRegisterOrderCancelFailure") != l.npos; }),
              0);
}

}  // namespace
}  // namespace ruvo
