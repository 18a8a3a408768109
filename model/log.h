// Diagnostics: the trace log, the in-memory traceback ring, the error log and the
// message-error log, the debug switches, and the failure handlers of exports and
// worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

// Debug switches (rvEnable bits 1 to 128). Read freely; they only decide which
// optional lines get written.
inline std::atomic<bool> Debugging{false};
inline std::atomic<bool> GenerateHostLog{false};
inline std::atomic<bool> GeneratePriceFeedLog{false};
inline std::atomic<bool> GenerateDOMLog{false};
inline std::atomic<bool> GenerateOrderLog{false};
inline std::atomic<bool> FlushBugBuster{false};
inline std::atomic<bool> TraceAppCalls{false};
inline std::atomic<bool> DebugDebugging{false};
inline std::atomic<bool> SyntheticTrace{true};

inline bool Switch(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }

enum TDebugKind : uint8_t { dkUnused = 0, dkInfo = 1, dkStart = 2, dkExit = 3 };

inline constexpr const char* kTraceLogName = "RUVODLLtrace.log";
inline constexpr const char* kTraceBackupName = "RUVODLLtrace.bak";
inline constexpr const char* kErrorLogName = "RUVODLLerror.log";
inline constexpr const char* kMessageErrorLogName = "MsgError.log";
// The predecessors of the two error logs: a log that reached ErrorLogLimit bytes
// becomes its predecessor (replacing the one before) and a new log begins, so a
// flood of failures never takes more than twice the limit of disk.
inline constexpr const char* kErrorBackupName = "RUVODLLerror.bak";
inline constexpr const char* kMessageErrorBackupName = "MsgError.bak";
inline std::atomic<int64_t> ErrorLogLimit{4'194'304};
inline constexpr int64_t kTraceLogLimit = 2'097'152;
inline constexpr int kTraceDepth = 500;

// One time-stamped line in the trace log, flushed; lost silently when the log is not open.
void LogLine(std::string_view text);
// The same line made of a head and the text behind it, without joining them first.
void LogLine(std::string_view head, std::string_view text);
// Whether the trace log is open, so that a line costly to build can be skipped when
// it would be lost anyway.
bool TraceLogOpen();
// Text without a line end (time and a blank in front when asked), flushed. Takes no
// lock: callers bracket a run of calls with LockLog/UnlockLog.
void LogData(std::string_view text, bool withTime);
void LockLog();
void UnlockLog();

// Records one traceback entry; allocation-free once the thread's ring is made (by
// its first entry after SetTraceDepth). Method and text are cut to the entry's fixed
// capacity. Any thread; threads record without a shared lock.
void AddTrace(TDebugKind kind, std::string_view method, std::string_view text);
// The same, answering the wall time the entry carries (the current clock's UTC
// milliseconds), or kNoTraceTime when the traceback records nothing.
inline constexpr int64_t kNoTraceTime = INT64_MIN;
int64_t AddTimedTrace(TDebugKind kind, std::string_view method, std::string_view text);
// Sizes the rings and marks every entry unused.
void SetTraceDepth(int entries);
// Rotates RUVODLLtrace.log to its backup (or deletes it past the size limit), opens a
// new one and writes its header.
void OpenTraceLog();
// Appends the traceback to the error log when FlushBugBuster is set; flushes the trace log.
void FlushDebugFiles();
// Writes the traceback dump to an open file.
void DumpTraceback(std::FILE* file);

// The failure path of every export: stores the failure and answers 99.
int32_t HandleAPIException(std::exception_ptr failure, std::string_view exportName) noexcept;
// The outermost handler of worker threads: writes an error report at once.
void ReportThreadException(std::string_view senderClass, std::exception_ptr failure) noexcept;
// 11 when no failure is stored; otherwise writes the stored report and answers 0.
int32_t DumpLastError() noexcept;
void AppendErrorLog(std::string_view text) noexcept;
// The message and class name of a caught failure, as the error reports show them.
void DescribeFailure(std::exception_ptr failure, std::string& message, std::string& className);
// Appends an entry to MsgError.log; throws EInOutError when the file cannot be written.
void LogMessageError(std::string_view text);

// Decides which of many failure reports of one kind are written: the first of each
// kind, then at most one per interval, which says how many were left out before it.
// Any thread; it keeps at most kKinds kinds, forgetting the oldest.
class TRepeatFilter {
public:
    static constexpr std::size_t kKinds = 64;
    explicit TRepeatFilter(int64_t intervalMillis) : interval_(intervalMillis) {}
    // Whether a report of `kind` at `nowMillis` (monotonic) is written; when it is,
    // `skipped` is the number of reports of that kind left out since the last one.
    bool Admit(std::string_view kind, int64_t nowMillis, int64_t& skipped);
    void Clear();

private:
    struct Kind {
        std::string name;
        int64_t writtenAt = 0;
        int64_t skipped = 0;
    };
    const int64_t interval_;
    std::mutex lock_;
    std::vector<Kind> kinds_;  // oldest first
};

// The receive path's failure reports, one minute apart per kind; the unload
// forgets them.
TRepeatFilter& ReceiveFailureReports();

// Unload: frees the rings, closes the trace log, forgets the stored failure and
// the receive path's reports.
void ReleaseLogs();

// A start entry now and an exit entry when the scope ends, under one method name.
class ScopedTrace {
public:
    explicit ScopedTrace(std::string_view method, std::string_view startText = "Started",
                         std::string_view exitText = "Finished")
        : method_(method), exitText_(exitText), startedAt_(AddTimedTrace(dkStart, method_, startText)) {}
    ~ScopedTrace() { AddTrace(dkExit, method_, exitText_); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;
    // The current clock's UTC milliseconds when the scope began: the start entry's,
    // so that a scope that needs the time reads the clock once; read now when the
    // traceback recorded nothing.
    int64_t StartedAt() const;

private:
    std::string_view method_;
    std::string_view exitText_;
    int64_t startedAt_;
};

// Runs `body`; any failure goes to HandleAPIException under `name`, and the answer is 99.
template <typename Body>
int32_t Guarded(std::string_view name, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return HandleAPIException(std::current_exception(), name);
    }
}

}  // namespace ruvo
