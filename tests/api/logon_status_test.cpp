/*
 * Checks the calls that report logon state and permissions: the status record, the two yes/no
 * queries and the functionality bit masks. The tests write straight into the central object's
 * Logon, Functions and ClientRoles in place of a server reply, then compare what the exported
 * calls hand back. Refusals follow a fixed order: 1 without a central object, 4 before logon, and
 * 7 when logged on but lacking the function.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/classapi.h"
#include "model/log.h"
#include "ruvoapi.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

class LogonStatusTest : public test::LibraryTest {
protected:
    // The base set-up has to run before the library starts. A failed assertion here makes
    // GoogleTest skip the test body, so the tests can use API() without checking it.
    void SetUp() override {
        test::LibraryTest::SetUp();
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    }
    std::vector<std::string> TraceLines() { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
};

// Uses no fixture, so nothing initialises the library; it relies on no central object being left
// by an earlier test.
TEST(LogonStatus, AnswersOneWithoutTheCentralObject) {
    LogonStatusStruct status;
    // A recognisable byte pattern, so that a refused call can be shown to leave the caller's
    // record as it was.
    std::memset(&status, 0x5a, sizeof status);
    EXPECT_EQ(rvGetLogonStatus(&status), 1);
    EXPECT_EQ(status.Status, 0x5a);
    EXPECT_EQ(rvDOMEnabled(), 1);
    EXPECT_EQ(rvPostTradeAmendEnabled(), 1);
    int32_t functions = -1, roles = -1;
    EXPECT_EQ(rvEnabledFunctionality(&functions, &roles), 1);
    EXPECT_EQ(functions, -1);
}

TEST_F(LogonStatusTest, FillsTheRecordBeforeAnyReply) {
    LogonStatusStruct status;
    std::memset(&status, 0x5a, sizeof status);
    EXPECT_EQ(rvGetLogonStatus(&status), 0);
    EXPECT_EQ(status.Status, 0);
    EXPECT_STREQ(status.Reason, "Logon not yet sent");
    EXPECT_STREQ(status.DefaultTraderAccount, "");
    EXPECT_EQ(status.ReasonFlag, 'N');
    EXPECT_EQ(status.Reserved, 0x5a);  // left as the caller had it
    EXPECT_EQ(status.PostTradeAmend, 'N');
    EXPECT_STREQ(status.UserName, "");
    EXPECT_EQ(rvGetLogonStatus(nullptr), 99);
}

TEST_F(LogonStatusTest, CutsTextsToTheirFields) {
    TClassAPI& api = *API();
    api.Logon.LogonStatus = 1;
    // The 80 and 30 characters exceed the record's fields, which keep 60 and 20. The trace line
    // checked at the end shows both at full length, so only the copy in the record is cut.
    api.Logon.LogonStatusText.Set(std::string(80, 'r'));
    api.Logon.DefaultTraderAccount.Set(std::string(30, 'a'));
    api.LogonReasonFlag = true;
    api.Functions.Set(TFunction::PostTradeAmend, true);
    api.Logon.LogonUserName.Set("TRADER1");
    LogonStatusStruct status{};
    TraceAppCalls = true;
    EXPECT_EQ(rvGetLogonStatus(&status), 0);
    EXPECT_EQ(status.Status, 1);
    EXPECT_EQ(std::string(status.Reason), std::string(60, 'r'));
    EXPECT_EQ(std::string(status.DefaultTraderAccount), std::string(20, 'a'));
    EXPECT_EQ(status.ReasonFlag, 'Y');
    EXPECT_EQ(status.PostTradeAmend, 'Y');
    EXPECT_STREQ(status.UserName, "TRADER1");
    EXPECT_EQ(TraceLines().back(), "rvGetLogonStatus 1 " + std::string(80, 'r') + " " + std::string(30, 'a'));
}

TEST_F(LogonStatusTest, EnabledAnswersNeedALoggedOnUser) {
    // The logon check comes before the function check: 4 first, then 7 once logged on, and 0 only
    // when the function is also set.
    EXPECT_EQ(rvDOMEnabled(), 4);
    EXPECT_EQ(rvPostTradeAmendEnabled(), 4);
    API()->Logon.LoggedOn = true;
    EXPECT_EQ(rvDOMEnabled(), 7);
    EXPECT_EQ(rvPostTradeAmendEnabled(), 7);
    API()->Functions.Set(TFunction::DepthEnabled, true);
    API()->Functions.Set(TFunction::PostTradeAmend, true);
    TraceAppCalls = true;
    EXPECT_EQ(rvDOMEnabled(), 0);
    EXPECT_EQ(rvPostTradeAmendEnabled(), 0);
    const auto lines = TraceLines();
    // The two trace texts differ in the case of "result", and the comparison is exact.
    EXPECT_EQ(lines[lines.size() - 2], "rvDOMEnabled result=0");
    EXPECT_EQ(lines.back(), "rvPostTradeAmendEnabled Result=0");
}

TEST_F(LogonStatusTest, FunctionalityReportsEachFlagAsItsBit) {
    TClassAPI& api = *API();
    int32_t functions = -1, roles = -1;
    EXPECT_EQ(rvEnabledFunctionality(&functions, &roles), 4);
    EXPECT_EQ(functions, -1);  // untouched by a refusal
    api.Logon.LoggedOn = true;
    EXPECT_EQ(rvEnabledFunctionality(&functions, &roles), 0);
    EXPECT_EQ(functions, 0);
    EXPECT_EQ(roles, 0);

    struct Bit {
        TFunction function;
        int32_t bit;
    };
    using F = TFunction;
    // The masks have gaps, so a flag's bit cannot be worked out from its position in this list.
    const Bit bits[] = {
        {F::DepthEnabled, 0x1},          {F::PostTradeAmend, 0x2},
        {F::EnabledFunction4, 0x4},      {F::EnabledFunction20, 0x20},
        {F::EnabledFunction80, 0x80},    {F::OptionRiskMargin, 0x200},
        {F::EnabledFunction80000, 0x80000}, {F::EnabledFunction400000, 0x400000},
    };
    for (const Bit& b : bits) {
        api.Functions.Set(b.function, true);
        EXPECT_EQ(rvEnabledFunctionality(&functions, &roles), 0);
        EXPECT_EQ(functions, b.bit) << std::hex << b.bit;
        // Switched off again so that each pass has a single flag set, and comparing the whole mask
        // also proves that no other bit came along.
        api.Functions.Set(b.function, false);
    }
    api.ClientRoles.Set(TClientRole::EnableClientRole2, true);
    api.ClientRoles.Set(TClientRole::EnableClientRole4, true);
    EXPECT_EQ(rvEnabledFunctionality(&functions, &roles), 0);
    // Role 2 gives 0x2 and role 4 gives 0x8, together 0xA, which the trace prints in decimal as
    // 10.
    EXPECT_EQ(roles, 0xA);
    const auto lines = TraceLines();
    const std::vector<std::string> tail(lines.end() - 8, lines.end());
    const std::vector<std::string> expected = {
        "rvEnabledFunctionality", "EnableClientRole1 := N", "EnableClientRole2 := Y", "EnableClientRole3 := N",
        "EnableClientRole4 := Y", "SoftwareEnabled^ := 10", "rvEnabledFunctionality2", "rvEnabledFunctionality3",
    };
    EXPECT_EQ(tail, expected);
    // Comes after the trace was read, so nothing this failing call might log can disturb the tail.
    EXPECT_EQ(rvEnabledFunctionality(nullptr, &roles), 99);
}

}  // namespace
}  // namespace ruvo
