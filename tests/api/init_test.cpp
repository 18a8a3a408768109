/*
 * Drives the library through its exported C calls and checks both the answer codes and the state
 * left behind in the central object that API() returns. Most tests call rvInitialise first,
 * because it creates that object, then act, then read global flags, the trace log or the error
 * log. A further rvInitialise replaces the object, so several tests call it twice to watch the
 * shutdown of the first. Log comparisons strip time stamps, leaving text that is the same on each
 * run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/log.h"
#include "platform/files.h"
#include "ruvoapi.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::ContainsInOrder;
using test::SplitLines;
using test::WithoutTimeStamps;

// Adds nothing to the shared fixture; it gives these tests their own suite name and access to
// dir_, the directory where they look for log files.
class InitTest : public test::LibraryTest {};

TEST(ErrorMessages, HaveOneTextPerCode) {
    // The position in the array is the error code, so a text inserted in the middle shifts the
    // codes after it. The fixed size of 51 matches codes 0 to 50; a dropped text would leave a
    // null pointer at the end, and the comparison for code 50 would fail.
    const char* texts[51] = {
        "Success", "rvInitialise not called yet", "Required callback addresses not set",
        "Unknown callback ID", "User has not successfully logged on", "Old password incorrect",
        "Password may not be blank", "User/Account not enabled for this action",
        "Index provided to rvGet<xxx> is invalid", "Trader account not found",
        "Could not find any data to return", "Generic value not set/known error", "Unused Error Code 12",
        "Mismatch between application and API", "Message Type not rvAlert or rvNormal",
        "Msg ID sequence no. not found", "Not enough room to write report",
        "New password was not recognisable text", "Not connected to host or price feed",
        "Currency not recognised", "No matching report for report type", "Order type not known by API",
        "Contract Exchange/Name/Date unknown", "Commodity Exchange/Name unknown",
        "Required price not entered for new order", "Specified order ID not valid",
        "Order is not in valid state for action", "Supplied price string is not valid",
        "Price not required - Obsolete", "Volume (Lots) is not valid",
        "Amend not enabled for exchange (Use Cancel/Add)", "ORPI query not enabled for exchange",
        "Unknown exchange name", "No valid fill for fill ID", "Trader Account is View Only",
        "Transaction Server is not connected", "Market Data Server is not connected",
        "New password was not alphanumeric", "Underlying contract does not exist for strategy",
        "User not allowed to trade selected order type", "Transaction Server Database is not connected",
        "Different Markets between crossing orders", "The crossing orders are of different types",
        "Order message previously received", "Invalid Variable Tick Size", "Invalid Parent Order ID",
        "Order Type cannot have Done For Day set",
        ("The order has already been passed to the Core Components.  It will be held in a queue until a "
         "valid state is returned"),
        "The user does not have permission to access this contract information",
        "The contract data cannot be decompressed", "The Order cannot be amended when the market is frozen",
    };
    for (int code = 0; code <= 50; ++code) EXPECT_STREQ(rvGetErrorMessage(code), texts[code]) << code;
    EXPECT_STREQ(rvGetErrorMessage(99), "Unexpected Error trapped - Routine aborted");
    // These probe the edges: 51 is the first code past the table, while 98 and 100 sit either side
    // of 99, which has its own text. The smallest int is written as a subtraction because
    // 2147483648 does not fit an int literal.
    for (int code : {51, 52, 53, 54, -1, 100, 98, -2147483647 - 1}) {
        EXPECT_STREQ(rvGetErrorMessage(code), "Undefined Error Number") << code;
    }
}

TEST_F(InitTest, AcceptsOnlyTheKnownEnvironmentLetters) {
    struct Case {
        char letter;
        int32_t result;
        bool test;
    };
    // Case matters: 'C' is accepted but 'c' is not, while 'G' and 'g' are both accepted and differ
    // in the test flag. The refused letters come after accepted ones, so 'D' also shows that a
    // refusal removes the object the 'g' pass created.
    const Case cases[] = {{'C', 0, false}, {'G', 0, false}, {'T', 0, true}, {'g', 0, true},
                          {'D', 1, false}, {'c', 1, false}, {'\0', 1, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(rvInitialise(c.letter, "v2.8.3", "App", "1.0", 0), c.result) << c.letter;
        if (c.result == 0) {
            ASSERT_NE(API(), nullptr);
            EXPECT_EQ(API()->Environment, c.letter);
            EXPECT_EQ(API()->TestEnvironment, c.test);
            EXPECT_EQ(CheckAPIState(), 4);
        } else {
            EXPECT_EQ(API(), nullptr) << c.letter;
            EXPECT_EQ(CheckAPIState(), 1);
            // The preset text proves that the call answers 0 without writing to the buffer when
            // there is no central object.
            char buffer[RV_BUILD_VERSION_MAX] = "untouched";
            EXPECT_EQ(rvGetAPIBuildVersion(buffer), 0);
            EXPECT_STREQ(buffer, "untouched");
        }
    }
}

TEST_F(InitTest, VersionMismatchAnswers13WithTheLibraryUsable) {
    // The version must match exactly: a different last digit, a capital V or a trailing space is
    // enough for 13. Unlike answer 1 for a bad letter, 13 still leaves a central object, and state
    // 4 is the same as after a clean start.
    for (const char* version : {"v2.8.2", "V2.8.3", "v2.8.3 ", ""}) {
        EXPECT_EQ(rvInitialise('C', version, "App", "1.0", 0), 13) << version;
        ASSERT_NE(API(), nullptr);
        EXPECT_TRUE(API()->VersionMismatch);
        EXPECT_EQ(CheckAPIState(), 4);
        char buffer[RV_BUILD_VERSION_MAX] = {};
        EXPECT_EQ(rvGetAPIBuildVersion(buffer), 0);
        EXPECT_STRNE(buffer, "");
    }
    // Null texts are tolerated and count as a mismatch. The matching call after it shows that
    // VersionMismatch does not carry over into the next initialisation.
    EXPECT_EQ(rvInitialise('C', nullptr, nullptr, nullptr, 0), 13);
    EXPECT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    EXPECT_FALSE(API()->VersionMismatch);
}

TEST_F(InitTest, StoresTheApplicationTextsCutToTwentyCharacters) {
    // The name has 25 letters, A to Y, and the stored text ends at T, the twentieth. The final
    // argument 1 is what turns InitReset on.
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "ABCDEFGHIJKLMNOPQRSTUVWXY", "1.2.3", 1), 0);
    EXPECT_EQ(API()->ApplicationID.Get(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(API()->ApplicationVersion.Get(), "1.2.3");
    EXPECT_TRUE(API()->InitReset);
}

TEST_F(InitTest, WritesTheBuildVersion) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    char buffer[RV_BUILD_VERSION_MAX];
    // Filling the buffer leaves no terminator in it, so the comparison below holds only if the
    // call writes its own.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(rvGetAPIBuildVersion(buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(RUVO_PRODUCT_VERSION) + " " + RUVO_PRIVATE_BUILD);
    // A null buffer is answered with 99 instead of crashing the caller, and the failure is kept so
    // that the dump that follows has something to report.
    EXPECT_EQ(rvGetAPIBuildVersion(nullptr), 99);
    EXPECT_EQ(rvDumpLastError(), 0);
    EXPECT_NE(ErrorLog().find("E.Classname : EAccessViolation"), std::string::npos);
}

TEST_F(InitTest, DumpLastErrorAnswers11UntilAFailureThen0) {
    // Asked before any initialisation, so the test depends on starting with no recorded failure.
    // Initialising does not count as one, and the loop at the end shows that dumping does not use
    // the failure up.
    EXPECT_EQ(rvDumpLastError(), 11);
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    EXPECT_EQ(rvDumpLastError(), 11);
    EXPECT_EQ(rvGetAPIBuildVersion(nullptr), 99);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rvDumpLastError(), 0);
}

TEST_F(InitTest, TraceLogGoesToTheClientPathOfTheInitialisation) {
    test::TempDir later;
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    // The path has to change after rvInitialise, when the trace log is already open but no error
    // log exists yet. That is why the two files end up in different directories.
    rvSetClientPath(later.Path().c_str());
    rvLogString("after the move");
    EXPECT_EQ(rvGetAPIBuildVersion(nullptr), 99);
    EXPECT_EQ(rvDumpLastError(), 0);
    // The open trace log stays; files opened later go to the new directory.
    EXPECT_NE(TraceLog().find("External Log: after the move"), std::string::npos);
    EXPECT_FALSE(test::Exists(later.File(kTraceLogName)));
    EXPECT_TRUE(test::Exists(later.File(kErrorLogName)));
    EXPECT_FALSE(test::Exists(dir_.File(kErrorLogName)));
    // The next initialisation opens its log in the new directory.
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    EXPECT_TRUE(test::Exists(later.File(kTraceLogName)));
}

TEST_F(InitTest, WithoutAClientPathFilesGoNextToTheProgram) {
    ClearClientPath();
    EXPECT_EQ(GetClientPath(), platform::ExecutableDirectory());
    EXPECT_FALSE(GetClientPath().empty());
    EXPECT_EQ(GetClientPath().back(), '/');
}

TEST_F(InitTest, ASecondInitialisationStartsAfresh) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "First", "1.0", 0), 0);
    TClassAPI* first = API();
    // Marks the first object as logged on; state 4 after the second initialisation then proves the
    // logon was not inherited. The pointer must not be used past that call, which destroys the
    // object.
    first->Logon.LoggedOn = true;
    ASSERT_EQ(rvInitialise('T', "v2.8.3", "Second", "1.0", 0), 0);
    EXPECT_EQ(API()->ApplicationID.Get(), "Second");
    EXPECT_EQ(CheckAPIState(), 4);
    EXPECT_EQ(rvInitialise('D', "v2.8.3", "Third", "1.0", 0), 1);
    EXPECT_EQ(API(), nullptr);
}

TEST_F(InitTest, EnableAnnouncesEachOptionInBitOrder) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    // Cleared first so that the true value checked below can come only from rvEnable.
    SyntheticTrace = false;
    // 65 is 64 + 1, and these two bits switch on three flags. Disabling the same bits later clears
    // Debugging and TraceAppCalls but leaves SyntheticTrace on.
    rvEnable(65);
    EXPECT_TRUE(Debugging);
    EXPECT_TRUE(TraceAppCalls);
    EXPECT_TRUE(SyntheticTrace);
    rvEnable(0);
    // The bits add up to 190, the level in the log, and give six announcements in rising bit
    // order.
    rvEnable(2 | 4 | 8 | 16 | 32 | 128);
    EXPECT_EQ(rvDisable(64 | 1), 0);
    EXPECT_FALSE(Debugging);
    EXPECT_FALSE(TraceAppCalls);
    EXPECT_TRUE(SyntheticTrace);
    rvEnable(0);  // Debugging is off: no line
    const auto lines = WithoutTimeStamps(SplitLines(TraceLog()));
    // Ten lines are expected: two from 65, one level line from 0, then one level line and six
    // options from 190. The call with 65 adds no level line because Debugging was still off when
    // it began. A line from rvDisable or the last rvEnable would shift the tail and fail the
    // comparison.
    const std::vector<std::string> tail(lines.end() - 10, lines.end());
    const std::vector<std::string> expected = {
        "Debugging enabled", "TraceAppCalls enabled", "Debug Level : 0", "Debug Level : 190",
        "GenerateHostLog enabled", "GeneratePriceFeedLog enabled", "GenerateDOMLog enabled",
        "GenerateOrderLog enabled", "FlushBugBuster enabled", "Debug Debugging enabled",
    };
    EXPECT_EQ(tail, expected);
}

TEST_F(InitTest, LogStringCutsItsTextAtTheCapacity) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    const std::string longText(300, 'z');
    rvLogString(longText.c_str());
    rvLogString(nullptr);
    const auto lines = WithoutTimeStamps(SplitLines(TraceLog()));
    // Of the 300 characters 251 survive, not counting the prefix. The null text still produces a
    // line, holding the prefix alone, which is why this one is second to last.
    EXPECT_EQ(lines[lines.size() - 2], "External Log: " + std::string(251, 'z'));
    EXPECT_EQ(lines.back(), "External Log: ");
}

TEST_F(InitTest, DestroyingTheCentralObjectFollowsTheShutdownOrder) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    // Both flags must be on before the second rvInitialise, since the first object is destroyed
    // inside that call.
    Debugging = true;
    FlushBugBuster = true;
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);  // destroys the first
    // The shutdown lines went to the first log, which the new one moved to the backup.
    EXPECT_TRUE(ContainsInOrder(WithoutTimeStamps(SplitLines(test::ReadFile(dir_.File(kTraceBackupName)))),
                                {"API shutdown - killing heartbeat monitor ...", "API shutdown - saving data ...",
                                 "API shutdown - shutdown complete"}));
    // The dump indents by the entries of every thread (the callback thread's start may come
    // first), so the depth of these lines is not fixed.
    EXPECT_TRUE(ContainsInOrder(WithoutTimeStamps(SplitLines(ErrorLog())),
                                {"rvInitialise", "TClassAPI.Destroy Started",
                                 "TClassAPI.Destroy PriceFeed Connection Closed",
                                 "TClassAPI.Destroy Host Connection Closed"}));
}

TEST_F(InitTest, FlushBugBusterClearLeavesTheErrorLogAlone) {
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    // Destroys the first object as in the test above, but with FlushBugBuster left unset, and then
    // no error log is even created.
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    EXPECT_FALSE(test::Exists(dir_.File(kErrorLogName)));
}

}  // namespace
}  // namespace ruvo
