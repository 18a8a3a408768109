// A stand-in for the trading library, made from the bridge's export list: every
// export logs its call (name, scalars, texts, the bytes of its first record) and
// answers what the test set; registrations are kept and fired from the fake's own
// thread, as the library's callback thread would. Its controls: fake_control.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ruvoapi.h"
#include "tests/bridge/fake_control.h"

namespace {

constexpr int kEventDataSize = RV_EVENT_DATA_SIZE;
// Event ids run from 1 to this one. procs_ has one slot more, so that an id indexes it directly
// and slot 0 stays empty.
constexpr int kMaxEventId = 30;

struct TCall {
    std::string line;
    std::vector<uint8_t> record;
};

struct TCanned {
    // Matters to the exports that answer a char: without a set result they give 'N', where the
    // other numeric ones give the 0 of result.
    bool hasResult = false;
    int32_t result = 0;
    std::string text;
    // The bytes written into each output pointer, by its place among the call's outputs.
    std::map<int32_t, std::vector<uint8_t>> outputs;
};

// One request to fire: the same record count times. The record starts as zeros, so a shorter one
// leaves the rest of the event zero.
struct TFiring {
    int32_t id = 0;
    int32_t count = 0;
    bool stamp = false;
    uint8_t record[kEventDataSize] = {};
};

// The events whose procedure takes no argument. FireLoop picks the function type by this, so an id
// on the wrong side would be called through the wrong signature.
bool IsNotifyEvent(int32_t id) { return id == 3 || id == 6 || id == 7 || id == 18 || id == 30; }

// Two locks split the state: lock_ covers the log and the canned answers, fireLock_ the queue, its
// flags and the start of the thread. They are never held together. The procedures and the quiet
// flag are atomics, so the firing thread reads a procedure without lock_.
class TFake {
public:
    ~TFake() {
        {
            std::lock_guard hold(fireLock_);
            // Set under the lock, so that FireLoop cannot test its condition just before the
            // change and then sleep through the notification.
            stopping_ = true;
        }
        fireWake_.notify_all();
        // There is a thread to join only once Fire has been called.
        if (thread_.joinable()) thread_.join();
    }

    void Reset() {
        {
            std::lock_guard hold(lock_);
            calls_.clear();
            canned_.clear();
            quiet_.store(false);
        }
        {
            std::lock_guard hold(fireLock_);
            // Drops what is still queued. A firing already taken off the queue keeps counting, but
            // with the procedures cleared below its remaining rounds call nothing unless one is
            // registered again.
            firings_.clear();
        }
        for (auto& proc : procs_) proc.store(nullptr);
    }

    void SetResult(const char* name, int32_t result) {
        std::lock_guard hold(lock_);
        TCanned& c = canned_[name];
        c.hasResult = true;
        c.result = result;
    }
    void SetText(const char* name, const char* text) {
        std::lock_guard hold(lock_);
        canned_[name].text = text;
    }
    void SetOutput(const char* name, int32_t index, const void* bytes, int32_t size) {
        std::lock_guard hold(lock_);
        const auto* p = static_cast<const uint8_t*>(bytes);
        // Replaces what was set before for this index; a negative size counts as 0.
        canned_[name].outputs[index].assign(p, p + std::max(size, 0));
    }

    int32_t Log(char* buffer, int32_t capacity) {
        std::string all;
        {
            std::lock_guard hold(lock_);
            for (const TCall& call : calls_) all.append(call.line).push_back('\n');
        }
        if (buffer != nullptr && capacity > 0) {
            // One byte is kept for the closing zero. With the text "a()\n" and capacity 3, "a("
            // and a zero are written and 4 is still answered, so the caller can see that the text
            // was cut.
            const std::size_t n = std::min(all.size(), static_cast<std::size_t>(capacity - 1));
            std::memcpy(buffer, all.data(), n);
            buffer[n] = 0;
        }
        return static_cast<int32_t>(all.size());
    }

    int32_t CallRecord(int32_t index, void* buffer, int32_t capacity) {
        std::lock_guard hold(lock_);
        // The index is the call's place in the log since the last Reset. The size answered further
        // down is the whole record's, even when the copy was cut to capacity.
        if (index < 0 || static_cast<std::size_t>(index) >= calls_.size()) return -1;
        const std::vector<uint8_t>& record = calls_[static_cast<std::size_t>(index)].record;
        if (buffer != nullptr && capacity > 0)
            std::memcpy(buffer, record.data(), std::min(record.size(), static_cast<std::size_t>(capacity)));
        return static_cast<int32_t>(record.size());
    }

    void Fire(int32_t id, const void* record, int32_t size, int32_t count, bool stamp) {
        TFiring firing;
        firing.id = id;
        firing.count = count;
        firing.stamp = stamp;
        if (record != nullptr && size > 0)
            std::memcpy(firing.record, record, static_cast<std::size_t>(std::min(size, kEventDataSize)));
        {
            std::lock_guard hold(fireLock_);
            firings_.push_back(firing);
            // Started by the first Fire and under the lock, so two callers cannot both start it.
            // The new thread waits at fireLock_ until this block ends.
            if (!thread_.joinable()) thread_ = std::thread([this] { FireLoop(); });
        }
        fireWake_.notify_all();
    }

    bool WaitIdle(int32_t timeoutMs) {
        std::unique_lock hold(fireLock_);
        // Both conditions are needed, since FireLoop takes a firing off the queue before making
        // it. Called from a registered procedure this can only time out, as firing_ is set while
        // the procedure runs.
        return idle_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [this] { return firings_.empty() && !firing_; });
    }

    bool Registered(int32_t id) const {
        return id >= 1 && id <= kMaxEventId && procs_[id].load() != nullptr;
    }

    void Register(int32_t id, void* proc) {
        // A null proc ends the registration; ids out of range are ignored.
        if (id >= 1 && id <= kMaxEventId) procs_[id].store(proc);
    }

    // Quiet: every export answers 0 at once, logging nothing and writing nothing (the
    // benchmark's library).
    void SetQuiet(bool quiet) { quiet_.store(quiet, std::memory_order_relaxed); }
    // Relaxed order is enough because the flag guards no other data; a call that races with
    // SetQuiet may see either value.
    bool Quiet() const { return quiet_.load(std::memory_order_relaxed); }

    // Logs the call and hands back what the test set for it.
    TCanned Record(TCall call, const char* name) {
        std::lock_guard hold(lock_);
        calls_.push_back(std::move(call));
        // Looked up with find so that an export nobody set gets no entry. The answer is a copy,
        // which the caller can use after the lock is gone.
        auto it = canned_.find(name);
        return it == canned_.end() ? TCanned{} : it->second;
    }

    // The text rvGetErrorMessage hands out must outlive the call.
    const char* StoredText(const char* name) {
        std::lock_guard hold(lock_);
        // Entries of a std::map do not move, so the pointer holds until the text is set again for
        // this name or Reset clears the map. An unset name gets an entry here, to have an empty
        // text to point to.
        return canned_[name].text.c_str();
    }

private:
    void FireLoop() {
        std::unique_lock hold(fireLock_);
        for (;;) {
            fireWake_.wait(hold, [this] { return stopping_ || !firings_.empty(); });
            // Stopping wins over a filled queue: whatever has not been fired is dropped.
            if (stopping_) return;
            TFiring firing = firings_.front();
            firings_.pop_front();
            // Set before the lock is let go, so that WaitIdle cannot find the queue empty and take
            // this firing for done.
            firing_ = true;
            // The procedures run without the lock, so they may call exports or queue more firings
            // without a deadlock.
            hold.unlock();
            for (int32_t i = 0; i < firing.count; ++i) {
                {
                    // Checked before each round, so that the destructor waits for one procedure
                    // call at most and not for the whole count.
                    std::lock_guard check(fireLock_);
                    if (stopping_) break;
                }
                // A fresh copy for each round: neither the time stamp nor a change the procedure
                // makes to its data reaches the next one.
                uint8_t data[kEventDataSize];
                std::memcpy(data, firing.record, sizeof data);
                if (firing.stamp) {
                    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count();
                    std::memcpy(data, &now, sizeof now);
                }
                // Read anew each round, so a change of registration counts from the next firing
                // on. A round without a procedure is skipped but still used up, which lets
                // WaitIdle finish.
                void* proc = procs_[firing.id].load();
                if (proc == nullptr) continue;
                if (IsNotifyEvent(firing.id)) reinterpret_cast<RvNotifyCallback>(proc)();
                else reinterpret_cast<RvRecordCallback>(proc)(data);
            }
            hold.lock();
            firing_ = false;
            if (firings_.empty()) idle_.notify_all();
        }
    }

    std::mutex lock_;
    std::vector<TCall> calls_;
    // std::less<> lets find compare a const char* with the keys without building a std::string.
    std::map<std::string, TCanned, std::less<>> canned_;
    std::atomic<void*> procs_[kMaxEventId + 1] = {};
    std::atomic<bool> quiet_{false};

    std::mutex fireLock_;
    std::condition_variable fireWake_;
    std::condition_variable idle_;
    std::deque<TFiring> firings_;
    bool firing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Destroyed when the file is unloaded, which joins the firing thread.
TFake gFake;

// An output pointer of a call and the bytes it holds: 0 for as many as the test set.
struct TOutput {
    void* at = nullptr;
    std::size_t size = 0;
};

// One call's arguments as the log shows them.
struct TArguments {
    std::string text;
    std::vector<uint8_t> record;
    bool hasRecord = false;
    // In argument order, without null pointers: for a call with (null, p) the pointer p has index
    // 0, not 1.
    std::vector<TOutput> outputs;
    // The last int32_t passed by value. It serves as the event id of a registration and as the
    // count of an order batch.
    int32_t lastInt = 0;
    void* proc = nullptr;
    // Kept apart from proc because a null procedure is a registration call too, one that clears
    // the event.
    bool hasProc = false;

    // Works because every Put adds at least one character, so the text is empty only before the
    // first argument.
    void Separate() {
        if (!text.empty()) text += ", ";
    }
    void Quote(const char* value) {
        if (value == nullptr) {
            text += "null";
            return;
        }
        text += '"';
        // Stops after 1024 characters, which also bounds the read; a longer text is logged cut.
        for (std::size_t i = 0; value[i] != 0 && i < 1024; ++i) Char(value[i]);
        text += '"';
    }
    void Char(char c) {
        const auto u = static_cast<unsigned char>(c);
        // Quotes, the backslash and all but printable ASCII become hex, so a call stays on one log
        // line: a newline shows as \x0A. The four characters and the closing zero fit the buffer.
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '\'') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            text += escaped;
        }
    }
    void TakeOutput(void* p, std::size_t size) {
        if (p != nullptr) outputs.push_back({p, size});
    }
    void TakeRecord(const void* p, std::size_t size) {
        // The first record that is not null is kept, later ones are passed over.
        if (hasRecord || p == nullptr) return;
        const auto* bytes = static_cast<const uint8_t*>(p);
        record.assign(bytes, bytes + size);
        hasRecord = true;
    }

    void Size(std::size_t size) {
        text += '{';
        Number(static_cast<long long>(size));
        text += '}';
    }
    void Put(char v) {
        Separate();
        text += '\'';
        Char(v);
        text += '\'';
    }
    // Numbers by snprintf: std::to_string's digit table would mark the file as one
    // that can never be unloaded.
    void Number(long long v) {
        // The longest value, the lowest 64-bit number, takes 20 characters with its sign, plus the
        // closing zero.
        char number[24];
        std::snprintf(number, sizeof number, "%lld", v);
        text += number;
    }
    void Put(uint8_t v) {
        Separate();
        Number(v);
    }
    void Put(int32_t v) {
        Separate();
        Number(v);
        lastInt = v;
    }
    void Put(double v) {
        Separate();
        char number[32];
        // 17 significant digits tell any two doubles apart, at the price of 0.1 showing as
        // 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", v);
        text += number;
    }
    void Put(const char* v) {
        Separate();
        Quote(v);
    }
    void Put(char* v) {
        Separate();
        // The buffer is not read, since it may hold nothing yet. Its size is unknown here, so size
        // 0 lets all the canned bytes through and the test must keep them within the caller's
        // buffer.
        text += v == nullptr ? "null" : "out";
        TakeOutput(v, 0);
    }
    // An int passed by address shows the value it holds at the call.
    void Put(int32_t* v) {
        Separate();
        if (v == nullptr) {
            text += "null";
            return;
        }
        text += "&";
        Number(*v);
        TakeOutput(v, sizeof *v);
    }
    // The only order records passed for writing are a batch: Count records, read.
    void Put(NewOrderStruct* v) {
        Separate();
        // Relies on the count standing before the records in the argument list. A count of 3 reads
        // three records; 0 or less is taken as one.
        const std::size_t count = lastInt > 0 ? static_cast<std::size_t>(lastInt) : 1;
        Size(count * sizeof *v);
        TakeRecord(v, count * sizeof *v);
    }
    // A strategy's legs are a block of 16, read whole.
    void Put(const StrategyLegStruct* v) {
        Separate();
        Size(RV_STRATEGY_MAX_LEGS * sizeof *v);
        TakeRecord(v, RV_STRATEGY_MAX_LEGS * sizeof *v);
    }
    // Logged without its contents: with no type there is no size to read, and a const pointer is
    // no output.
    void Put(const void* v) {
        Separate();
        text += v == nullptr ? "null" : "ptr";
    }
    void Put(void* v) {
        Separate();
        text += v == nullptr ? "null" : "out";
        TakeOutput(v, 0);
    }
    void Put(RvNotifyCallback v) {
        Separate();
        text += v == nullptr ? "null" : "proc";
        proc = reinterpret_cast<void*>(v);
        hasProc = true;
    }
    void Put(RvRecordCallback v) {
        Separate();
        text += v == nullptr ? "null" : "proc";
        proc = reinterpret_cast<void*>(v);
        hasProc = true;
    }
    template <class T>
        requires std::is_class_v<T>
    void Put(const T* v) {
        Separate();
        Size(sizeof(T));
        TakeRecord(v, sizeof(T));
    }
    // A record that can be written counts as input and output. Its bytes are taken before any
    // canned output is written, so the log keeps what the caller passed. The overload for
    // NewOrderStruct wins over this one because it is no template.
    template <class T>
        requires std::is_class_v<T>
    void Put(T* v) {
        Separate();
        Size(sizeof(T));
        TakeRecord(v, sizeof(T));
        TakeOutput(v, sizeof(T));
    }
};

// Carries out one export call: the arguments are logged, a procedure is registered, canned outputs
// are written and the answer is chosen by R.
template <class R>
class TInvoke {
public:
    explicit TInvoke(const char* name) : name_(name) {}

    template <class... Args>
    R operator()(Args... args) const {
        // Comes first, so a quiet call does not register its procedure either, and a char export
        // answers zero instead of 'N'.
        if (gFake.Quiet()) {
            if constexpr (std::is_same_v<R, void>) return;
            else if constexpr (std::is_same_v<R, const char*>) return "";
            else return R{};
        }
        // The fold over the comma puts the arguments strictly from left to right, on which lastInt
        // and the output indexes depend.
        TArguments a;
        (a.Put(args), ...);
        TCall call{std::string(name_) + "(" + a.text + ")", std::move(a.record)};
        const TCanned canned = gFake.Record(std::move(call), name_);
        // The event id is the last int of the whole call, so this suits exports whose only or
        // final int is the event.
        if (a.hasProc) gFake.Register(a.lastInt, a.proc);
        for (const auto& [index, bytes] : canned.outputs) {
            if (index < 0 || static_cast<std::size_t>(index) >= a.outputs.size() || bytes.empty()) continue;
            const TOutput& out = a.outputs[static_cast<std::size_t>(index)];
            // Never more than the record holds and never more than was set: 12 bytes for a record
            // of 8 write 8, while 3 bytes write 3 and leave the rest as the caller had it.
            const std::size_t n = out.size == 0 ? bytes.size() : std::min(out.size, bytes.size());
            std::memcpy(out.at, bytes.data(), n);
        }
        if constexpr (std::is_same_v<R, void>) {
            return;
        } else if constexpr (std::is_same_v<R, const char*>) {
            // Not taken from canned, a local copy that ends with this call.
            return gFake.StoredText(name_);
        } else if constexpr (std::is_same_v<R, char>) {
            return canned.hasResult ? static_cast<char>(canned.result) : 'N';
        } else {
            return static_cast<R>(canned.result);
        }
    }

private:
    const char* name_;
};

}  // namespace

extern "C" {

// Defines one function for each entry of the list. The arguments field brings its own parentheses
// and so becomes the call of TInvoke; the name as text is the key under which tests set answers.
// The last two fields play no part here.
#define RV_EXPORT(name, result, parameters, arguments, bound, built) \
    result RV_CALL name parameters { return TInvoke<result>(#name) arguments; }
#include "bridge/exports.inc"
#undef RV_EXPORT

// C linkage keeps the names of these controls plain, as dlsym looks them up by exactly this
// spelling.
void fakeReset(void) { gFake.Reset(); }
void fakeSetQuiet(int32_t quiet) { gFake.SetQuiet(quiet != 0); }
void fakeSetResult(const char* name, int32_t result) { gFake.SetResult(name, result); }
void fakeSetText(const char* name, const char* text) { gFake.SetText(name, text); }
void fakeSetOutput(const char* name, const void* bytes, int32_t size) { gFake.SetOutput(name, 0, bytes, size); }
void fakeSetOutputAt(const char* name, int32_t index, const void* bytes, int32_t size) {
    gFake.SetOutput(name, index, bytes, size);
}
int32_t fakeLog(char* buffer, int32_t capacity) { return gFake.Log(buffer, capacity); }
int32_t fakeCallRecord(int32_t index, void* buffer, int32_t capacity) {
    return gFake.CallRecord(index, buffer, capacity);
}
void fakeFire(int32_t id, const void* record, int32_t size, int32_t count, int32_t stampTime) {
    gFake.Fire(id, record, size, count, stampTime != 0);
}
int32_t fakeWaitIdle(int32_t timeoutMs) { return gFake.WaitIdle(timeoutMs) ? 1 : 0; }
int32_t fakeRegistered(int32_t id) { return gFake.Registered(id) ? 1 : 0; }

}  // extern "C"
