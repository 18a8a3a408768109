#include "model/log.h"
#include "platform/nodestructor.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/clientpath.h"
#include "model/errors.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/sync.h"

namespace ruvo {
namespace {

using platform::TDateTime;

struct TKRVDebugEntry {
    int64_t utcMillis = 0;  // the instant recorded; shown in local time
    TDebugKind kind = dkUnused;
    char method[64] = {};
    char text[192] = {};
};

struct LastErrorInfo {
    bool stored = false;
    std::string sender, methodName, message, className;
    TDateTime time = 0;
    uintptr_t address = 0;
};

struct LogState {
    platform::SpinningRecursiveLock lock;  // LogLock: trace file, ring, stored failure
    std::FILE* traceFile = nullptr;
    std::vector<TKRVDebugEntry> ring;
    std::size_t writePosition = 0;
    LastErrorInfo lastError;
};

// Created on first use and never destroyed by the run time: the unload releases
// its contents explicitly, after everything that still writes to it has stopped.
LogState& State() {
    static platform::NoDestructor<LogState> state;
    return *state;
}

std::atomic<bool> gTraceOpen{false};

void CopyCut(char* field, std::size_t capacity, std::string_view text) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// "hh:nn:ss.zzz" of a local date-time into a buffer of at least 13 bytes.
void TimeStamp(char* out, std::size_t size, TDateTime local) {
    const platform::DateTimeParts p = platform::DecodeDateTime(local);
    std::snprintf(out, size, "%02d:%02d:%02d.%03d", p.hour, p.minute, p.second, p.millisecond);
}

TDateTime LocalOf(int64_t utcMillis) {
    return platform::UnixMillisToDateTime(
        utcMillis + platform::CurrentClock().LocalOffsetMillis(utcMillis));
}

void WriteText(std::FILE* file, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
}

void WriteLine(std::FILE* file, std::string_view text) {
    WriteText(file, text);
    std::fputs(platform::kLineEnd, file);
}

std::string LogPath(const char* name) { return GetClientPath() + name; }

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// Message, class name and raise address of a caught failure.
void Describe(std::exception_ptr failure, std::string& message, std::string& className,
              uintptr_t& address) {
    address = 0;
    try {
        std::rethrow_exception(failure);
    } catch (const ERuvoError& e) {
        message = e.what();
        className = e.ClassName();
        address = e.Address();
    } catch (const std::exception& e) {
        message = e.what();
        className = Demangle(typeid(e).name());
    } catch (...) {
        message = "Unknown failure";
        className = "Exception";
    }
}

void WriteErrorReport(const LastErrorInfo& report) {
    std::FILE* file = std::fopen(LogPath(kErrorLogName).c_str(), "w");
    if (file == nullptr) return;
    char number[32];
    WriteLine(file, "");
    WriteLine(file, "When        : " + platform::FormatDefaultDateTime(report.time));
    WriteLine(file, "Sender      : " + report.sender);
    std::snprintf(number, sizeof number, "%08llX",
                  static_cast<unsigned long long>(
                      platform::ModuleBaseOf(reinterpret_cast<const void*>(&WriteErrorReport))));
    WriteLine(file, std::string("Module Base : ") + number);
    WriteLine(file, "E.msg       : " + report.message);
    WriteLine(file, "E.Classname : " + report.className);
    std::snprintf(number, sizeof number, "%08llX ",
                  static_cast<unsigned long long>(report.address));
    WriteLine(file, std::string("Exception Address: ") + number);
    WriteLine(file, "Method Name      : " + report.methodName);
    DumpTraceback(file);
    std::fclose(file);
}

// An error log for appending; one that has reached the limit first becomes its
// predecessor. The rotation is one step for all threads, so no report is lost to
// a rename on another thread.
std::FILE* OpenBounded(const char* name, const char* backupName) {
    static platform::NoDestructor<std::mutex> rotation;
    std::lock_guard guard(*rotation);
    const std::string log = LogPath(name);
    if (platform::FileSize(log) >= ErrorLogLimit.load()) {
        const std::string backup = LogPath(backupName);
        if (platform::FileExists(backup)) platform::DeleteFile(backup);
        platform::RenameFile(log, backup);
    }
    return std::fopen(log.c_str(), "a");
}

}  // namespace

void LogLine(std::string_view text) {
    LogState& s = State();
    std::lock_guard guard(s.lock);
    if (s.traceFile == nullptr) return;
    char stamp[32];
    TimeStamp(stamp, sizeof stamp, platform::NowLocal());
    std::fputs(stamp, s.traceFile);
    std::fputc(' ', s.traceFile);
    WriteLine(s.traceFile, text);
    std::fflush(s.traceFile);
}

void LogData(std::string_view text, bool withTime) {
    LogState& s = State();
    std::FILE* file = s.traceFile;
    if (file == nullptr) return;
    if (withTime) {
        char stamp[32];
        TimeStamp(stamp, sizeof stamp, platform::NowLocal());
        std::fputs(stamp, file);
        std::fputc(' ', file);
    }
    WriteText(file, text);
    std::fflush(file);
}

bool TraceLogOpen() { return gTraceOpen.load(std::memory_order_relaxed); }

void LockLog() { State().lock.lock(); }
void UnlockLog() { State().lock.unlock(); }

void AddTrace(TDebugKind kind, std::string_view method, std::string_view text) {
    LogState& s = State();
    std::lock_guard guard(s.lock);
    if (s.ring.empty()) return;
    if (s.writePosition >= s.ring.size()) s.writePosition = 0;
    TKRVDebugEntry& entry = s.ring[s.writePosition];
    entry.utcMillis = platform::CurrentClock().UtcMillis();
    entry.kind = kind;
    CopyCut(entry.method, sizeof entry.method, method);
    CopyCut(entry.text, sizeof entry.text, text);
    s.writePosition = (s.writePosition + 1) % s.ring.size();
}

void SetTraceDepth(int entries) {
    LogState& s = State();
    std::lock_guard guard(s.lock);
    s.ring.assign(entries > 0 ? static_cast<std::size_t>(entries) : 0, TKRVDebugEntry{});
}

void DumpTraceback(std::FILE* file) {
    static constexpr const char* kLabels[] = {"", "..   : ", "Start: ", "Exit:  "};
    LogState& s = State();
    std::lock_guard guard(s.lock);
    WriteLine(file, "");
    WriteLine(file, "## Diagnostic Traceback ##");
    std::string indent;
    const std::size_t count = s.ring.size();
    for (std::size_t i = 0; i < count; ++i) {
        const TKRVDebugEntry& entry = s.ring[(s.writePosition + i) % count];
        if (entry.kind == dkUnused) continue;
        if (entry.kind == dkExit && !indent.empty()) indent.pop_back();
        char stamp[32];
        TimeStamp(stamp, sizeof stamp, LocalOf(entry.utcMillis));
        std::fputs(stamp, file);
        std::fputc(' ', file);
        std::fputs(entry.kind < 4 ? kLabels[entry.kind] : "", file);
        WriteText(file, indent);
        std::fputs(entry.method, file);
        std::fputc(' ', file);
        WriteLine(file, entry.text);
        if (entry.kind == dkStart) indent.push_back(' ');
    }
    WriteLine(file, "");
}

void OpenTraceLog() {
    try {
        LogState& s = State();
        std::lock_guard guard(s.lock);
        if (s.traceFile != nullptr) {
            std::fclose(s.traceFile);
            s.traceFile = nullptr;
            gTraceOpen = false;
        }
        const std::string log = LogPath(kTraceLogName);
        const std::string backup = LogPath(kTraceBackupName);
        if (platform::FileSize(log) > kTraceLogLimit) platform::DeleteFile(log);
        if (platform::FileExists(log)) {
            if (platform::FileExists(backup)) platform::DeleteFile(backup);
            platform::RenameFile(log, backup);
        }
        s.traceFile = std::fopen(log.c_str(), "w");
        if (s.traceFile == nullptr) return;
        gTraceOpen = true;
        WriteLine(s.traceFile,
                  "RUVOAPI v2.8.3 started at " + platform::FormatDefaultDateTime(platform::NowLocal()) + ".");
        WriteLine(s.traceFile, "InterfaceVersion: v2.8.3SP6");
        WriteLine(s.traceFile, std::string("ProductVersion:   ") + RUVO_PRODUCT_VERSION);
        WriteLine(s.traceFile, std::string("PrivateBuild:     ") + RUVO_PRIVATE_BUILD);
        WriteLine(s.traceFile, "");
        std::fflush(s.traceFile);
    } catch (...) {
        // A log that cannot be opened costs the lines, never the initialisation.
    }
}

void FlushDebugFiles() {
    if (Switch(FlushBugBuster)) {
        if (std::FILE* file = OpenBounded(kErrorLogName, kErrorBackupName)) {
            DumpTraceback(file);
            std::fclose(file);
        }
    }
    LogState& s = State();
    std::lock_guard guard(s.lock);
    if (s.traceFile != nullptr) std::fflush(s.traceFile);
}

int32_t HandleAPIException(std::exception_ptr failure, std::string_view exportName) noexcept {
    try {
        LogState& s = State();
        std::lock_guard guard(s.lock);
        LastErrorInfo& e = s.lastError;
        e.stored = true;
        e.sender = "TClassAPI";
        e.methodName.clear();
        Describe(failure, e.message, e.className, e.address);
        e.time = platform::NowLocal();
        AddTrace(dkExit, exportName, "Unexpected Error - call aborted");
    } catch (...) {
        // The failure path itself must never fail the caller.
    }
    return 99;
}

void ReportThreadException(std::string_view senderClass, std::exception_ptr failure) noexcept {
    if (!failure) return;
    try {
        LastErrorInfo report;
        report.stored = true;
        report.sender = std::string(senderClass);
        Describe(failure, report.message, report.className, report.address);
        report.time = platform::NowLocal();
        WriteErrorReport(report);
    } catch (...) {
    }
}

int32_t DumpLastError() noexcept {
    try {
        LogState& s = State();
        std::lock_guard guard(s.lock);
        if (!s.lastError.stored) return 11;
        WriteErrorReport(s.lastError);
    } catch (...) {
    }
    return 0;
}

void AppendErrorLog(std::string_view text) noexcept {
    try {
        if (std::FILE* file = OpenBounded(kErrorLogName, kErrorBackupName)) {
            WriteLine(file, "");
            WriteLine(file, text);
            std::fclose(file);
        }
    } catch (...) {
    }
}

void DescribeFailure(std::exception_ptr failure, std::string& message, std::string& className) {
    uintptr_t address = 0;
    Describe(failure, message, className, address);
}

void LogMessageError(std::string_view text) {
    std::FILE* file = OpenBounded(kMessageErrorLogName, kMessageErrorBackupName);
    if (file == nullptr) throw EInOutError("Cannot open " + LogPath(kMessageErrorLogName));
    WriteLine(file, "");
    WriteLine(file, "When: " + platform::FormatDefaultDateTime(platform::NowLocal()));
    WriteLine(file, text);
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) {
        throw EInOutError("Cannot write " + LogPath(kMessageErrorLogName));
    }
}

bool TRepeatFilter::Admit(std::string_view kind, int64_t nowMillis, int64_t& skipped) {
    std::lock_guard guard(lock_);
    const auto known = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.name == kind; });
    if (known == kinds_.end()) {
        if (kinds_.size() >= kKinds) kinds_.erase(kinds_.begin());
        kinds_.push_back(Kind{std::string(kind), nowMillis, 0});
        skipped = 0;
        return true;
    }
    if (nowMillis - known->writtenAt < interval_) {
        ++known->skipped;
        return false;
    }
    skipped = known->skipped;
    known->skipped = 0;
    known->writtenAt = nowMillis;
    return true;
}

void TRepeatFilter::Clear() {
    std::lock_guard guard(lock_);
    kinds_.clear();
}

TRepeatFilter& ReceiveFailureReports() {
    static platform::NoDestructor<TRepeatFilter> filter(60'000);
    return *filter;
}

void ReleaseLogs() {
    ReceiveFailureReports().Clear();
    LogState& s = State();
    std::lock_guard guard(s.lock);
    s.ring.clear();
    s.ring.shrink_to_fit();
    if (s.traceFile != nullptr) {
        std::fclose(s.traceFile);
        s.traceFile = nullptr;
    }
    gTraceOpen = false;
    s.lastError = LastErrorInfo{};
}

}  // namespace ruvo
