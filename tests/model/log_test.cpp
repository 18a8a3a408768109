/*
 * Checks the trace log, the in-memory traceback and the error logs by running the logging calls
 * and comparing the text they produce. File-based logs are read back from the test's own
 * directory, while the traceback is dumped to a temporary file and split into lines. Tests that
 * inspect the traceback first size its ring with SetTraceDepth, because entries added earlier are
 * dropped. Time stamps are pinned with a manual clock or stripped before comparing, so results
 * don't depend on when the tests run.
 */
#include "model/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "model/clientpath.h"
#include "model/errors.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::ContainsInOrder;
using test::SplitLines;
using test::WithoutTimeStamps;

class LogTest : public test::LibraryTest {
protected:
    // Returns the dump as lines, framed by an empty line and a heading before the entries and an
    // empty line after them. Entry i is therefore at index i + 2, and n entries give n + 3 lines.
    std::vector<std::string> DumpLines() {
        std::FILE* file = std::tmpfile();
        DumpTraceback(file);
        std::fflush(file);
        // The same stream was just written, so it must be flushed and repositioned before reading;
        // without the rewind the read would start at the end and find nothing.
        std::rewind(file);
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
        return SplitLines(text);
    }
};

TEST_F(LogTest, OpenWritesTheHeaderAndTimeStampedLines) {
    // 2026-12-26 10:20:30.040 local
    platform::TDateTime when = 0;
    ASSERT_TRUE(platform::TryEncodeDateTime({2026, 12, 26, 10, 20, 30, 40}, when));
    platform::ManualClock clock(platform::DateTimeToUnixMillis(when), 0);
    platform::SetClock(&clock);
    OpenTraceLog();
    LogLine("hello");
    LockLog();
    // Only the first piece asks for a time stamp, so the two calls made under the lock form one
    // line with a single stamp.
    LogData("part one", true);
    LogData(", part two", false);
    UnlockLog();
    const auto lines = SplitLines(TraceLog());
    // Four heading lines and an empty one come before the two logged lines. The check is fatal
    // because the indexing below relies on the count.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "RUVOAPI v2.8.3 started at 26/12/2026 10:20:30.");
    EXPECT_EQ(lines[1], "InterfaceVersion: v2.8.3SP6");
    EXPECT_EQ(lines[2], std::string("ProductVersion:   ") + RUVO_PRODUCT_VERSION);
    EXPECT_EQ(lines[3], std::string("PrivateBuild:     ") + RUVO_PRIVATE_BUILD);
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "10:20:30.040 hello");
    EXPECT_EQ(lines[6], "10:20:30.040 part one, part two");
}

class LogTimeTest : public LogTest {
protected:
    platform::ManualClock clock_;
};

TEST_F(LogTimeTest, EachLineCarriesItsLocalTimeToTheMillisecond) {
    const struct {
        platform::DateTimeParts local;
        const char* line;
    } cases[] = {
        {{2026, 12, 26, 0, 0, 0, 0}, "00:00:00.000 t"},
        {{2026, 12, 26, 23, 59, 59, 999}, "23:59:59.999 t"},
        {{2026, 12, 26, 9, 5, 7, 8}, "09:05:07.008 t"},
        {{2026, 12, 26, 14, 30, 0, 120}, "14:30:00.120 t"},
    };
    for (const auto& c : cases) {
        platform::TDateTime when = 0;
        ASSERT_TRUE(platform::TryEncodeDateTime(c.local, when));
        // One hour east of UTC: the line shows the local time.
        clock_.SetUtc(platform::DateTimeToUnixMillis(when) - 3'600'000);
        // The offset adds back the hour taken from the UTC time. For the midnight case UTC is
        // 23:00 on 25 December, so a line stamped with UTC would read 23:00:00.000 and fail.
        clock_.SetOffset(3'600'000);
        platform::SetClock(&clock_);
        OpenTraceLog();
        LogLine("t");
        const auto lines = SplitLines(TraceLog());
        // Five heading lines plus one logged line. The count stays at six on later passes too,
        // which shows that reopening starts a new log instead of appending to the last one.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[5], c.line);
    }
}

TEST_F(LogTest, LinesBeforeTheLogIsOpenAreLostSilently) {
    LogLine("lost");
    EXPECT_FALSE(test::Exists(dir_.File(kTraceLogName)));
    OpenTraceLog();
    // The early line isn't held back for later either: opening the log doesn't bring it out.
    EXPECT_EQ(TraceLog().find("lost"), std::string::npos);
}

TEST_F(LogTest, RotatesToTheBackupUpToTheSizeLimit) {
    struct Case {
        int64_t size;
        bool rotated;
    };
    // The limit is inclusive: a log of exactly kTraceLogLimit bytes becomes the backup, while one
    // byte more leaves the old backup in place. In both cases the log itself starts afresh.
    for (const Case c : {Case{kTraceLogLimit, true}, Case{kTraceLogLimit + 1, false}, Case{10, true}}) {
        // Restored on each pass, since a rotating case replaces the backup with a run of x
        // characters.
        test::WriteFile(dir_.File(kTraceBackupName), "old backup");
        test::WriteFile(dir_.File(kTraceLogName), std::string(static_cast<std::size_t>(c.size), 'x'));
        OpenTraceLog();
        const std::string backup = test::ReadFile(dir_.File(kTraceBackupName));
        if (c.rotated) {
            EXPECT_EQ(backup.size(), static_cast<std::size_t>(c.size)) << c.size;
        } else {
            EXPECT_EQ(backup, "old backup") << c.size;
        }
        EXPECT_EQ(TraceLog().rfind("RUVOAPI v2.8.3 started at ", 0), 0u) << c.size;
        ReleaseLogs();
    }
}

TEST_F(LogTest, TracebackDumpsUsedEntriesOldestFirst) {
    SetTraceDepth(kTraceDepth);
    AddTrace(dkInfo, "First", "one");
    AddTrace(dkInfo, "Second", "two");
    const auto lines = WithoutTimeStamps(DumpLines());
    const std::vector<std::string> expected = {"", "## Diagnostic Traceback ##", "..   : First one",
                                               "..   : Second two", ""};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, TracebackKeepsTheLastFiveHundredEntries) {
    SetTraceDepth(kTraceDepth);
    // Adds 510 entries, numbered 0 to 509, to a ring of 500. The first ten are overwritten, so the
    // oldest one left is 10.
    for (int i = 0; i < kTraceDepth + 10; ++i) AddTrace(dkInfo, "M", std::to_string(i));
    const auto lines = WithoutTimeStamps(DumpLines());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kTraceDepth) + 3);
    EXPECT_EQ(lines[2], "..   : M 10");
    EXPECT_EQ(lines[lines.size() - 2], "..   : M 509");
}

// A method ends at a zero byte inside it, wherever it stands; the text follows whole.
TEST_F(LogTest, TracebackCutsAMethodAtAZeroByte) {
    // With room for one entry, each AddTrace replaces the one before, so the line at index 2
    // belongs to the current combination.
    SetTraceDepth(1);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!";
    for (std::size_t n = 1; n <= letters.size(); ++n) {
        // When zero equals n no byte is replaced and the whole method is expected. Otherwise, with
        // n = 5 and zero = 2, the method is "ab", a zero byte, then "de", and only "ab" is kept. A
        // zero at the front leaves an empty method, but the text still follows.
        for (std::size_t zero = 0; zero <= n; ++zero) {
            std::string method = letters.substr(0, n);
            if (zero < n) method[zero] = '\0';
            AddTrace(dkInfo, method, "text");
            const std::string kept = letters.substr(0, std::min(zero, std::size_t{63}));
            ASSERT_EQ(WithoutTimeStamps(DumpLines()).at(2), "..   : " + kept + " text")
                << "length " << n << ", zero byte at " << zero;
        }
    }
}

// Threads record apart; the dump shows their entries in the order they were made.
TEST_F(LogTest, TracebackMergesThreadsInTheirOrder) {
    SetTraceDepth(kTraceDepth);
    const auto onThread = [](const char* method, const char* text) {
        // Joining before returning fixes the order of the entries and keeps the captured
        // references valid. Each call starts a new thread, so the two Reader entries come from
        // different threads.
        std::thread([&] { AddTrace(dkInfo, method, text); }).join();
    };
    AddTrace(dkStart, "Main", "one");
    onThread("Reader", "two");
    AddTrace(dkInfo, "Main", "three");
    onThread("Callback", "four");
    onThread("Reader", "five");
    AddTrace(dkExit, "Main", "six");
    const auto lines = WithoutTimeStamps(DumpLines());
    // Nesting is worked out over the merged sequence, not per thread: Main's start indents the
    // Reader and Callback entries by one space as well.
    const std::vector<std::string> expected = {
        "", "## Diagnostic Traceback ##", "Start: Main one", "..   :  Reader two", "..   :  Main three",
        "..   :  Callback four", "..   :  Reader five", "Exit:  Main six", "",
    };
    EXPECT_EQ(lines, expected);
}

// However many threads recorded them, the dump holds the last 500 entries.
TEST_F(LogTest, TracebackKeepsTheLastFiveHundredEntriesOfAllThreads) {
    SetTraceDepth(kTraceDepth);
    int next = 0;
    for (int thread = 0; thread < 12; ++thread) {
        std::thread([&] {
            // The shared counter needs no lock, because each thread is joined before the main
            // thread touches it again.
            for (int i = 0; i < 60; ++i) AddTrace(dkInfo, "M", std::to_string(next++));
        }).join();
        for (int i = 0; i < 5; ++i) AddTrace(dkInfo, "M", std::to_string(next++));
    }
    const auto lines = WithoutTimeStamps(DumpLines());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kTraceDepth) + 3);
    for (int i = 0; i < kTraceDepth; ++i) {
        // Twelve rounds of 60 + 5 make 780 entries, so the dump must run from 280 to 779 without a
        // gap. It also shows that entries outlive the threads that made them.
        ASSERT_EQ(lines[static_cast<std::size_t>(i) + 2], "..   : M " + std::to_string(next - kTraceDepth + i));
    }
}

TEST_F(LogTest, TracebackIndentsByNesting) {
    SetTraceDepth(kTraceDepth);
    // An exit without a start must not push the level below zero; Outer, which follows, still
    // prints without indentation.
    AddTrace(dkExit, "Orphan", "exit");
    AddTrace(dkStart, "Outer", "Started");
    AddTrace(dkStart, "Inner", "Started");
    AddTrace(dkInfo, "Inner", "note");
    AddTrace(dkExit, "Inner", "Finished");
    AddTrace(dkExit, "Outer", "Finished");
    AddTrace(dkStart, "Open", "a");
    AddTrace(dkStart, "Open", "b");
    AddTrace(dkInfo, "Open", "c");
    // A kind outside the known ones gets no label. The two spaces in front of "Odd" are the
    // indentation left by the two Open starts that never exit.
    AddTrace(static_cast<TDebugKind>(9), "Odd", "kind");
    const auto lines = WithoutTimeStamps(DumpLines());
    const std::vector<std::string> expected = {
        "", "## Diagnostic Traceback ##",
        "Exit:  Orphan exit",
        "Start: Outer Started",
        "Start:  Inner Started",
        "..   :   Inner note",
        "Exit:   Inner Finished",
        "Exit:  Outer Finished",
        "Start: Open a",
        "Start:  Open b",
        "..   :   Open c",
        "  Odd kind",
        "",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, NothingIsRecordedBeforeTheRingIsSized) {
    AddTrace(dkInfo, "Early", "entry");
    SetTraceDepth(kTraceDepth);
    // Three lines are the bare frame, so the early entry was dropped and not kept for the ring.
    EXPECT_EQ(DumpLines().size(), 3u);
}

TEST_F(LogTest, DumpLastErrorWritesTheStoredFailureEveryTime) {
    SetTraceDepth(kTraceDepth);
    // With no failure stored the call returns 11 and creates no file.
    EXPECT_EQ(DumpLastError(), 11);
    EXPECT_FALSE(test::Exists(dir_.File(kErrorLogName)));

    // Guarded turns the exception into the result 99, stores it for DumpLastError and adds the
    // aborted-call entry that the traceback check below looks for.
    const int32_t result = Guarded("rvSomething", []() -> int32_t { throw EConvertError("'x' is not a number"); });
    EXPECT_EQ(result, 99);
    EXPECT_FALSE(test::Exists(dir_.File(kErrorLogName)));  // stored only

    EXPECT_EQ(DumpLastError(), 0);
    const auto lines = SplitLines(ErrorLog());
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("When        : ", 0), 0u);
    EXPECT_EQ(lines[2], "Sender      : TClassAPI");
    EXPECT_EQ(lines[3].rfind("Module Base : ", 0), 0u);
    EXPECT_EQ(lines[4], "E.msg       : 'x' is not a number");
    EXPECT_EQ(lines[5], "E.Classname : EConvertError");
    EXPECT_EQ(lines[6].rfind("Exception Address: ", 0), 0u);
    EXPECT_EQ(lines[6].back(), ' ');
    EXPECT_EQ(lines[7], "Method Name      : ");
    EXPECT_TRUE(ContainsInOrder(WithoutTimeStamps(lines),
                                {"## Diagnostic Traceback ##", "Exit:  rvSomething Unexpected Error - call aborted"}));

    // Dumping doesn't use up the stored failure: a second call writes it again, replacing the
    // file's content instead of adding to it.
    test::WriteFile(dir_.File(kErrorLogName), "overwritten?");
    EXPECT_EQ(DumpLastError(), 0);
    EXPECT_EQ(ErrorLog().find("overwritten?"), std::string::npos);
    EXPECT_NE(ErrorLog().find("E.Classname : EConvertError"), std::string::npos);
}

TEST_F(LogTest, ThreadFailuresAreReportedAtOnce) {
    SetTraceDepth(kTraceDepth);
    // A null exception pointer means there is nothing to report, so no file appears.
    ReportThreadException("TRUVOTimer", nullptr);
    EXPECT_FALSE(test::Exists(dir_.File(kErrorLogName)));
    ReportThreadException("TRUVOTimer", std::make_exception_ptr(std::runtime_error("tick failed")));
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("Sender      : TRUVOTimer"), std::string::npos);
    EXPECT_NE(log.find("E.msg       : tick failed"), std::string::npos);
    EXPECT_NE(log.find("E.Classname : std::runtime_error"), std::string::npos);
    EXPECT_EQ(DumpLastError(), 11);  // a thread's failure is not the stored export failure
}

TEST_F(LogTest, FlushDebugFilesAppendsTheTracebackOnlyWithFlushBugBuster) {
    SetTraceDepth(kTraceDepth);
    AddTrace(dkInfo, "Marker", "entry");
    // With the switch still off, flushing writes nothing even though the ring holds an entry.
    FlushDebugFiles();
    EXPECT_FALSE(test::Exists(dir_.File(kErrorLogName)));
    FlushBugBuster = true;
    AppendErrorLog("free text");
    FlushDebugFiles();
    const auto lines = WithoutTimeStamps(SplitLines(ErrorLog()));
    EXPECT_TRUE(ContainsInOrder(lines, {"free text", "## Diagnostic Traceback ##", "..   : Marker entry"}));
}

TEST_F(LogTest, MessageErrorsAppendEntries) {
    LogMessageError("first\nmessage");
    LogMessageError("second");
    const auto lines = SplitLines(test::ReadFile(dir_.File(kMessageErrorLogName)));
    // The first entry takes four lines, as the line break in its message is kept: an empty line,
    // the time and two lines of text. The second takes three.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("When: ", 0), 0u);
    EXPECT_EQ(lines[2], "first");
    EXPECT_EQ(lines[3], "message");
    EXPECT_EQ(lines[6], "second");
    // The missing directory isn't created; the failure to write reaches the caller as EInOutError.
    SetClientPath(dir_.File("missing-directory/"));
    EXPECT_THROW(LogMessageError("nowhere to go"), EInOutError);
}

}  // namespace
}  // namespace ruvo
