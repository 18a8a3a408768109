#include "model/log.h"
#include "platform/nodestructor.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/clientpath.h"
#include "model/errors.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace ruvo {
namespace {

using platform::TDateTime;

// The method and the text follow each other, each with its zero byte, right behind
// a header of two words: an entry of a short method and text (as on the price and
// event paths) writes one cache line of it, so that a ring's lines in use stay few.
struct alignas(64) TKRVDebugEntry {
    static constexpr std::size_t kMethodCapacity = 64, kTextCapacity = 192;  // zero bytes included
    uint64_t order = 0;            // platform::StampNow()'s order when recorded: the dump's order
    int64_t utcMillis : 56 = 0;    // the instant recorded; shown in local time
    uint64_t kind : 8 = dkUnused;  // a TDebugKind, or any other byte the caller gave
    char chars[kMethodCapacity + kTextCapacity] = {};

    const char* Method() const { return chars; }
    const char* Text() const { return chars + std::strlen(chars) + 1; }
};

// The traceback is kept in a few rings, each thread recording into one of its own
// as long as no other thread is found in it, so that threads recording side by side
// (the price link's and the callback thread's, several entries per price) share no
// lock and no cache line. The dump merges the rings by their entries' order and shows the last
// `depth` of them all, as one ring of that depth would: each ring keeps the last
// `depth` of its own threads. A fixed number of rings, handed out in turn, bounds
// the memory however many threads come and go, without a hook at a thread's end.
class TraceRing {
public:
    // Taken by a recording thread for its entry, by a dump for the whole dump.
    bool TryLock() { return !busy_.exchange(true, std::memory_order_acquire); }
    void Lock() {
        for (int spin = 0; busy_.exchange(true, std::memory_order_acquire); ++spin) {
            if (spin < 100) {
                platform::SpinPause();
            } else {
                std::this_thread::yield();
            }
        }
    }
    void Unlock() { busy_.store(false, std::memory_order_release); }

    // Under the lock. The entry to fill next, with room for `depth` entries (made on
    // first use); none when no room can be made.
    TKRVDebugEntry* Next(std::size_t depth) noexcept {
        if (capacity_ != depth) {
            Free();
            entries_.reset(new (std::nothrow) TKRVDebugEntry[depth]);
            if (!entries_) return nullptr;
            capacity_ = depth;
        }
        TKRVDebugEntry* entry = &entries_[next_];
        next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
        if (used_ < capacity_) ++used_;
        // The line of the entry after this one is asked for now, to be written: a ring
        // goes round slower than the cache keeps what a busy thread does not touch
        // again, and a store that misses would hold up the next locked step.
        __builtin_prefetch(&entries_[next_], 1);
        return entry;
    }
    // Under the lock: the entries oldest first.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        for (std::size_t i = 0; i < used_; ++i) visit(entries_[(next_ + capacity_ - used_ + i) % capacity_]);
    }
    // Under the lock.
    void Clear() { used_ = 0; }
    void Free() {
        entries_.reset();
        capacity_ = next_ = used_ = 0;
    }

private:
    std::atomic<bool> busy_{false};
    std::unique_ptr<TKRVDebugEntry[]> entries_;
    std::size_t capacity_ = 0;
    std::size_t next_ = 0;  // the oldest entry once the ring is full
    std::size_t used_ = 0;
};

struct TraceRings {
    static constexpr std::size_t kRings = 8;
    // Each on lines of its own, so that two threads' rings never share one.
    struct alignas(64) Slot {
        TraceRing ring;
    };
    std::array<Slot, kRings> slots;
    std::atomic<std::size_t> handedOut{0};
    std::atomic<int> depth{0};

    // Takes every ring's lock in one order, so dumps and resets never deadlock.
    void LockAll() {
        for (Slot& slot : slots) slot.ring.Lock();
    }
    void UnlockAll() {
        for (Slot& slot : slots) slot.ring.Unlock();
    }
};

// Created on first use and never destroyed by the run time, like the log state.
TraceRings& Rings() {
    static platform::NoDestructor<TraceRings> rings;
    return *rings;
}

thread_local std::size_t tRing = SIZE_MAX;  // the index of the thread's ring

// The thread's ring, locked. A thread that finds its ring taken moves on to the next
// one and keeps that, so that two busy threads soon record apart.
TraceRing& LockRingOfThisThread(TraceRings& r) {
    if (tRing == SIZE_MAX) tRing = r.handedOut.fetch_add(1, std::memory_order_relaxed) % TraceRings::kRings;
    for (std::size_t tried = 1; tried < TraceRings::kRings; ++tried) {
        TraceRing& ring = r.slots[tRing].ring;
        if (ring.TryLock()) return ring;
        tRing = (tRing + 1) % TraceRings::kRings;
    }
    TraceRing& ring = r.slots[tRing].ring;  // all taken (a dump): wait for this one
    ring.Lock();
    return ring;
}

struct LastErrorInfo {
    bool stored = false;
    std::string sender, methodName, message, className;
    TDateTime time = 0;
    uintptr_t address = 0;
};

struct LogState {
    platform::SpinningRecursiveLock lock;  // LogLock: trace file, stored failure
    std::FILE* traceFile = nullptr;
    LastErrorInfo lastError;
};

// Created on first use and never destroyed by the run time: the unload releases
// its contents explicitly, after everything that still writes to it has stopped.
LogState& State() {
    static platform::NoDestructor<LogState> state;
    return *state;
}

std::atomic<bool> gTraceOpen{false};

// Copies text cut to capacity - 1 bytes and its zero byte; the end of what it wrote.
char* CopyCut(char* field, std::size_t capacity, std::string_view text) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return field + n + 1;
}

// A method up to its first zero byte, which would end it early and make the text's
// start unclear (the dump shows it cut there anyway). Every entry has a method, most
// of them 8 to 32 bytes: those are looked through in the four overlapping words that
// cover them, without a call.
std::string_view MethodUpToZero(std::string_view method) {
    const std::size_t n = method.size();
    if (n >= 8 && n <= 32) {
        const char* const at = method.data();
        const std::size_t second = n <= 16 ? n - 8 : 8, third = n <= 16 ? 0 : n - 16;
        using platform::WordAt, platform::ZeroBytes;
        if ((ZeroBytes(WordAt(at)) | ZeroBytes(WordAt(at + second)) | ZeroBytes(WordAt(at + third)) |
             ZeroBytes(WordAt(at + n - 8))) == 0) {
            return method;
        }
    }
    return method.substr(0, std::min(method.find('\0'), n));
}

// "hh:nn:ss.zzz" of a local date-time into a buffer of at least 13 bytes. Written digit
// by digit: every trace line takes one, and a formatter costs several times more.
void TimeStamp(char* out, std::size_t size, TDateTime local) {
    const platform::DateTimeParts p = platform::DecodeDateTime(local);
    const bool inRange = p.hour >= 0 && p.hour < 100 && p.minute >= 0 && p.minute < 100 && p.second >= 0 &&
                         p.second < 100 && p.millisecond >= 0 && p.millisecond < 1000;
    if (!inRange || size < 13) {
        std::snprintf(out, size, "%02d:%02d:%02d.%03d", p.hour, p.minute, p.second, p.millisecond);
        return;
    }
    const auto two = [](char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    two(out, p.hour);
    out[2] = ':';
    two(out + 3, p.minute);
    out[5] = ':';
    two(out + 6, p.second);
    out[8] = '.';
    out[9] = static_cast<char>('0' + p.millisecond / 100);
    two(out + 10, p.millisecond % 100);
    out[12] = '\0';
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

void LogLine(std::string_view text) { LogLine({}, text); }

void LogLine(std::string_view head, std::string_view text) {
    LogState& s = State();
    std::lock_guard guard(s.lock);
    if (s.traceFile == nullptr) return;
    char stamp[32];
    TimeStamp(stamp, sizeof stamp, platform::NowLocal());
    const std::size_t length = std::strlen(stamp);
    stamp[length] = ' ';
    std::fwrite(stamp, 1, length + 1, s.traceFile);
    WriteText(s.traceFile, head);
    WriteLine(s.traceFile, text);
    // The line is in the file's buffer whole, so this is its one write.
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

int64_t AddTimedTrace(TDebugKind kind, std::string_view method, std::string_view text) {
    TraceRings& r = Rings();
    const int depth = r.depth.load(std::memory_order_relaxed);
    if (depth <= 0) return kNoTraceTime;
    int64_t recorded = kNoTraceTime;
    TraceRing& ring = LockRingOfThisThread(r);
    if (TKRVDebugEntry* entry = ring.Next(static_cast<std::size_t>(depth))) {
        const platform::Stamp stamp = platform::StampNow();
        recorded = stamp.utcMillis;
        entry->order = stamp.order;
        entry->utcMillis = stamp.utcMillis;
        entry->kind = kind;
        char* const textField = CopyCut(entry->chars, TKRVDebugEntry::kMethodCapacity, MethodUpToZero(method));
        CopyCut(textField, TKRVDebugEntry::kTextCapacity, text);
    }
    ring.Unlock();
    return recorded;
}

void AddTrace(TDebugKind kind, std::string_view method, std::string_view text) { AddTimedTrace(kind, method, text); }

int64_t ScopedTrace::StartedAt() const {
    return startedAt_ != kNoTraceTime ? startedAt_ : platform::CurrentClock().UtcMillis();
}

void SetTraceDepth(int entries) {
    TraceRings& r = Rings();
    r.LockAll();
    r.depth.store(entries > 0 ? entries : 0, std::memory_order_relaxed);
    for (TraceRings::Slot& slot : r.slots) slot.ring.Clear();
    r.UnlockAll();
}

void DumpTraceback(std::FILE* file) {
    static constexpr const char* kLabels[] = {"", "..   : ", "Start: ", "Exit:  "};
    // Every ring stays as it is until the dump is written.
    struct AllLocked {
        explicit AllLocked(TraceRings& rings) : rings_(rings) { rings_.LockAll(); }
        ~AllLocked() { rings_.UnlockAll(); }
        TraceRings& rings_;
    } locked(Rings());
    const TraceRings& r = locked.rings_;
    // Every ring's entries, each ring's in its own order (a reading that went back,
    // on a thread moved to another core, counts as the one before it), then merged.
    struct Ordered {
        uint64_t order;
        const TKRVDebugEntry* entry;
    };
    std::vector<Ordered> entries;
    try {
        for (const TraceRings::Slot& slot : r.slots) {
            uint64_t floor = 0;
            slot.ring.ForEach([&](const TKRVDebugEntry& entry) {
                floor = std::max(floor, entry.order);
                entries.push_back({floor, &entry});
            });
        }
    } catch (...) {
        entries.clear();  // no memory for the list: the dump shows its frame alone
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Ordered& a, const Ordered& b) { return a.order < b.order; });
    const std::size_t depth = static_cast<std::size_t>(r.depth.load(std::memory_order_relaxed));
    const std::size_t first = entries.size() > depth ? entries.size() - depth : 0;
    WriteLine(file, "");
    WriteLine(file, "## Diagnostic Traceback ##");
    std::string indent;
    for (std::size_t i = first; i < entries.size(); ++i) {
        const TKRVDebugEntry& entry = *entries[i].entry;
        if (entry.kind == dkUnused) continue;
        if (entry.kind == dkExit && !indent.empty()) indent.pop_back();
        char stamp[32];
        TimeStamp(stamp, sizeof stamp, LocalOf(static_cast<int64_t>(entry.utcMillis)));
        std::fputs(stamp, file);
        std::fputc(' ', file);
        std::fputs(entry.kind < 4 ? kLabels[static_cast<std::size_t>(entry.kind)] : "", file);
        WriteText(file, indent);
        std::fputs(entry.Method(), file);
        std::fputc(' ', file);
        WriteLine(file, entry.Text());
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
    TraceRings& r = Rings();
    r.LockAll();
    r.depth.store(0, std::memory_order_relaxed);
    for (TraceRings::Slot& slot : r.slots) slot.ring.Free();
    r.UnlockAll();
    LogState& s = State();
    std::lock_guard guard(s.lock);
    if (s.traceFile != nullptr) {
        std::fclose(s.traceFile);
        s.traceFile = nullptr;
    }
    gTraceOpen = false;
    s.lastError = LastErrorInfo{};
}

}  // namespace ruvo
