// Exports called on application threads while another thread ends and makes the
// central object again. The sanitizer builds turn any touch of a freed or half-made
// object into a failure; here every call must answer a result code of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/classapi.h"
#include "ruvoapi.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

class ExportRaceTest : public test::LibraryTest {};

struct ExportCall {
    const char* name;
    std::function<int32_t()> call;
};

// A few exports of each family: settings, queries, subscriptions, the logon state,
// user messages, strategies and the links.
std::vector<ExportCall> Calls() {
    // Each calling thread writes records of its own.
    thread_local LogonStatusStruct status;
    thread_local ContractStruct contract;
    thread_local ExchangeStruct exchange;
    thread_local UserMsgStruct message;
    thread_local int32_t count, functions, roles, size;
    thread_local StrategyLegStruct legs[16];
    return {
        {"rvGetLogonStatus", [] { return rvGetLogonStatus(&status); }},
        {"rvEnabledFunctionality", [] { return rvEnabledFunctionality(&functions, &roles); }},
        {"rvDOMEnabled", [] { return rvDOMEnabled(); }},
        {"rvSetHostAddress", [] { return rvSetHostAddress("127.0.0.1", "1"); }},
        {"rvSetHostReconnect", [] { return rvSetHostReconnect(30); }},
        {"rvSetPriceHandShake", [] { return rvSetPriceHandShake(10, 30); }},
        {"rvQuellorEnabled", [] { return rvQuellorEnabled(); }},
        {"rvZephyrnelEnabled", [] { return rvZephyrnelEnabled() == 'N' || rvZephyrnelEnabled() == 'Y' ? 0 : 98; }},
        {"rvCountExchanges", [] { return rvCountExchanges(&count); }},
        {"rvGetExchange", [] { return rvGetExchange(0, &exchange); }},
        {"rvExchangeExists", [] { return rvExchangeExists("Eurex"); }},
        {"rvGetContract", [] { return rvGetContract(0, &contract); }},
        {"rvGetContractByName", [] { return rvGetContractByName("Eurex", "FGBL", "DEC25", &contract); }},
        {"rvGetReportSize", [] { return rvGetReportSize("R1", &size); }},
        {"rvSubscribePrice", [] { return rvSubscribePrice("Eurex", "FGBL", "DEC25"); }},
        {"rvPriceSnapshot", [] { return rvPriceSnapshot("Eurex", "FGBL", "DEC25", 0); }},
        {"rvSubscribeToMarket", [] { return rvSubscribeToMarket("Eurex", "FGBL", ""); }},
        {"rvSubscribeBroadcast", [] { return rvSubscribeBroadcast("Eurex"); }},
        {"rvCountUsrMsgs", [] { return rvCountUsrMsgs(&count); }},
        {"rvGetUsrMsg", [] { return rvGetUsrMsg(0, &message); }},
        {"rvCreateStrategy", [] { return rvCreateStrategy('S', 2, "Eurex", "FGBL", legs); }},
        {"rvRegisterMsgCallback", [] { return rvRegisterMsgCallback(4, nullptr); }},
        {"rvGetAPIBuildVersion",
         [] {
             char text[RV_BUILD_VERSION_MAX];
             return rvGetAPIBuildVersion(text);
         }},
        {"rvDisconnect", [] { return rvDisconnect(); }},
    };
}

TEST_F(ExportRaceTest, ExportsAnswerWhileAnotherThreadLogsOffAndInitialises) {
    const std::vector<ExportCall> calls = Calls();
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<const char*> failed{nullptr};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); !done.load(); ++i) {
                const ExportCall& call = calls[i % calls.size()];
                // 99 is the answer of a failure trapped inside the export.
                if (call.call() == 99) {
                    ++unexpected;
                    failed = call.name;
                }
            }
        });
    }
    for (int cycle = 0; cycle < 600; ++cycle) {
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        // Logged on, so that the exports go past their state checks into the queues.
        API()->Logon.LoggedOn = true;
        rvLogOff();
    }
    done = true;
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(unexpected.load(), 0) << "last failed: " << (failed.load() ? failed.load() : "");
}

// Every export answers 1 without a central object, the state check before any
// check of its arguments.
TEST_F(ExportRaceTest, WithoutACentralObjectTheStateCheckComesFirst) {
    ASSERT_EQ(API(), nullptr);
    EXPECT_EQ(rvGetReportSize("R1", nullptr), 1);
    EXPECT_EQ(rvGetLogonStatus(nullptr), 1);
    EXPECT_EQ(rvSubscribeBroadcast("Eurex"), 1);
    int32_t functions = 0;
    EXPECT_EQ(rvEnabledFunctionality(&functions, nullptr), 1);
}

}  // namespace
}  // namespace ruvo
