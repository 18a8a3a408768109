// The natives of ruvonetics.api.korvex.ClientAPI that convert their Java arguments,
// call one export and write its outputs back. Each one checks that a library is
// loaded, checks every Java array against its byte count before the call (a null or
// short one gives 99 and calls nothing), and hands records to the library in zeroed
// bridge buffers of exactly those counts, so that the library never writes into a
// Java array and the bytes beyond its record reach Java as zeros. Outputs are copied
// only after a result of 0 or 11.
#include <jni.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge/convert.h"
#include "bridge/frame.h"
#include "bridge/functable.h"
#include "bridge/jnitools.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo::bridge {
namespace {

// The bytes that cross for each record; those the library writes are zeroed first.
constexpr jsize kTraderBytes = 48;
// Each count is both the least length Java's array may have and the number of bytes copied. With
// 29 here, an array of 28 bytes gives 99 before any call, while one of 40 has its bytes 0 to 28
// overwritten and its bytes 29 to 39 left as they were. Raising a count therefore turns away
// callers that still pass arrays of the old length.
constexpr jsize kExchangeBytes = 29;
constexpr jsize kCommodityBytes = 70;
constexpr jsize kOrderTypeBytes = 37;
constexpr jsize kOrderDetailBytes = 1406;
constexpr jsize kFillBytes = 444;
constexpr jsize kContractBytes = 1034;
constexpr jsize kTextBytes = 21;  // a c21 text: report types, rates, risk figures
// The same 514 as kCallbackBufferSize, the room a user message needs when it comes as an event;
// the two are separate constants and have to be changed together.
constexpr jsize kMessageBytes = 514;
constexpr jsize kPriceDetailBytes = 2408;
constexpr jsize kGenericPriceBytes = 30;
constexpr jsize kAtBestBytes = 9;
constexpr jsize kAtBestPricesBytes = 50;
constexpr jsize kDepthBytes = 30;
constexpr jsize kPositionBytes = 29;
// One byte of the 26 goes to the zero that APIBuildVersion sets at index 25, so at most 25 bytes
// of text reach Java.
constexpr jsize kBuildVersionBytes = 26;
constexpr jsize kNewOrderBytes = 957;
constexpr jsize kProtectionBytes = 149;
constexpr jsize kAggOrderBytes = 147;
constexpr jsize kCustRequestBytes = 222;
constexpr jsize kLegPricesBytes = 336;
constexpr jsize kBasisBytes = 64;
// Two order ids of kOrderIdBytes each: 2 times 11 is 22.
constexpr jsize kIdPairBytes = 22;
constexpr jsize kAmendBytes = 782;
constexpr jsize kOrderIdBytes = 11;
// A floor for the batch buffers, not a limit on the batch: addBatchOrder sizes for 10 entries when
// count is lower and for count entries when it is higher.
constexpr jsize kBatchEntries = 10;

// Subscriptions and wholesale users cut their texts to the library's fields.
constexpr std::size_t kExchangeChars = 10;
// These limits count bytes of modified UTF-8, not letters. A name of 12 ASCII letters keeps its
// first 10; where a longer character would straddle byte 10, the cut falls before it and fewer
// than 10 bytes remain.
constexpr std::size_t kContractNameChars = 10;
constexpr std::size_t kContractDateChars = 50;
constexpr std::size_t kUserChars = 10;

// A zeroed bridge buffer of N bytes, handed to an export as whatever record pointer it
// takes; a record larger than the buffer does not compile. It starts a cache line, so
// that clearing it and copying it out touch no line more than its bytes need.
template <jsize N>
struct TRecord {
    // The initialiser clears all N bytes, which matters for outputs: whatever the library leaves
    // unwritten reaches Java as zero and not as old stack contents.
    alignas(64) unsigned char bytes[N] = {};

    // The compiler picks T from the export's parameter type, so one buffer serves every record
    // without a cast at the call. The operator is not const, so a record read from Java has to be
    // held in a non-const variable to be passed on.
    template <class T>
    operator T*() noexcept {
        // Only a record that is too large is refused. A smaller one compiles, and the bytes behind
        // it stay zero. A void pointer carries no size to compare, so for such a parameter N must
        // be right by itself.
        if constexpr (!std::is_void_v<T>) static_assert(sizeof(T) <= N, "the record is larger than its buffer");
        return reinterpret_cast<T*>(bytes);
    }
};

// The same for a length known only at run time (a whole report, a large batch).
struct TBlock {
    // At least one byte is allocated, because data() of an empty vector may be null. A report
    // array of length 0 thus still hands the library a real address, together with the length 0.
    explicit TBlock(std::size_t size) : bytes(std::max<std::size_t>(size, 1), 0) {}
    std::vector<unsigned char> bytes;

    // Unlike TRecord's conversion this one compares no sizes, as the length is not known to the
    // compiler; the caller must have computed it from the same count it passes to the export.
    template <class T>
    operator T*() noexcept {
        return reinterpret_cast<T*>(bytes.data());
    }
};

// The region calls below throw only for a region beyond the array, which the length
// checked before the call rules out; so no exception is looked for after them.
void ReadBytes(JNIEnv* env, jbyteArray array, void* into, jsize size) {
    // The check has to come first: it throws for a null or short array, which ends the native
    // before the library is reached and keeps the region call within bounds. A longer array is
    // accepted and only its first size bytes are read.
    RequireLength(env, array, size);
    env->GetByteArrayRegion(array, 0, size, static_cast<jbyte*>(into));
}

template <jsize N>
TRecord<N> ReadRecord(JNIEnv* env, jbyteArray array) {
    // The record is returned by value and owned by the native, so the library works on a copy and
    // later changes to the Java array do not reach it.
    TRecord<N> record;
    ReadBytes(env, array, record.bytes, N);
    return record;
}

// Checks nothing itself. Callers run RequireLength before the library call, not here, because by
// now an order may already have been sent, and a failure would then hide a call that had
// succeeded.
void WriteBytes(JNIEnv* env, jbyteArray array, const void* from, jsize size) {
    env->SetByteArrayRegion(array, 0, size, static_cast<const jbyte*>(from));
}

void WriteInts(JNIEnv* env, jintArray array, const int32_t* from, jsize count) {
    // The cast below is only valid while both integer types have the same size; a platform where
    // they differ stops at compile time.
    static_assert(sizeof(jint) == sizeof(int32_t));
    env->SetIntArrayRegion(array, 0, count, reinterpret_cast<const jint*>(from));
}

// The text of a c21 field up to its zero, read without the locale; what does not read
// as a number is 0.
double FigureOf(const unsigned char* text, std::size_t capacity) {
    // The length is bounded by the field, so a text that fills all its bytes with no zero is read
    // to the field's end and no further. The bytes "12.5", zero, then anything give a view of 4
    // characters and the value 12.5.
    const char* chars = reinterpret_cast<const char*>(text);
    double value = 0.0;
    // The value is set again on failure, so the result does not depend on what a failed read left
    // in it.
    if (!platform::TryReadFloat(std::string_view(chars, strnlen(chars, capacity)), value)) value = 0.0;
    return value;
}

// Exchange, contract name and contract date as texts, cut where the export says.
struct TContractKey {
    // The uncut form, for exports that get the texts at full length. A null Java text becomes an
    // empty one, and a text that cannot be read throws here, before the export is called.
    TContractKey(JNIEnv* env, jstring exchange, jstring name, jstring date)
        : Exchange(JNIString(env, exchange)), Name(JNIString(env, name)), Date(JNIString(env, date)) {}
    // With cut true the limits are 10, 10 and 50 bytes; with false the limit is npos, which no
    // string reaches, so the texts stay whole.
    TContractKey(JNIEnv* env, jstring exchange, jstring name, jstring date, bool cut)
        : Exchange(JNIString(env, exchange, cut ? kExchangeChars : std::string::npos)),
          Name(JNIString(env, name, cut ? kContractNameChars : std::string::npos)),
          Date(JNIString(env, date, cut ? kContractDateChars : std::string::npos)) {}
    // The key owns the texts, and the exports get bare pointers into them; a key must therefore be
    // a named local that lives until the export has returned.
    std::string Exchange, Name, Date;
};

char YesNo(jboolean value) { return value ? 'Y' : 'N'; }

// The shapes of the natives. `call` gets the checked table (and the output buffer)
// and answers the export's result. Each body is inlined into its native, with the
// frame around it, so that a native is one function between its two JNI calls.

// A call whose result goes through CheckResult; nothing comes back.
template <class Call>
[[gnu::always_inline]] inline jint Checked(Call&& call) {
    // The hold is taken first and released when the lambda ends, so the library cannot be unloaded
    // while the arguments are converted, the export runs or its result is looked at. The arguments
    // are converted inside `call`, after the table has been checked: with no library loaded, that
    // status is answered before any Java text is read.
    return Native([&]() RUVO_FRAME_INLINE -> jint {
        TTableUse use;
        // CheckResult lets 0 and 11 through and leaves by an exception for the rest, which Native
        // turns into the status. An 11 is therefore answered as 0 here; a native that must tell
        // the two apart has to keep the result, as isQuellor does.
        CheckResult(use, call(*use));
        return 0;
    });
}

// A call whose result is not looked at.
template <class Call>
[[gnu::always_inline]] inline jint Unchecked(Call&& call) {
    // Only the export's own answer is dropped. A missing library or an unreadable Java text still
    // throws inside the frame and gives its status, so 0 means that the call was made, not that
    // the library accepted it.
    return Native([&]() RUVO_FRAME_INLINE -> jint {
        TTableUse use;
        call(*use);
        return 0;
    });
}

// One int into element 0 of `out`.
template <class Call>
[[gnu::always_inline]] inline jint IntOut(JNIEnv* env, jintArray out, Call&& call) {
    return Native([&]() RUVO_FRAME_INLINE -> jint {
        TTableUse use;
        // Dereferencing the hold is what checks the table, and it stands before the array check so
        // that a missing library is reported ahead of a null or short array.
        const TAPIFunctions& f = *use;
        RequireLength(env, out, 1);
        // Starts at 0 so that Java gets a defined number even when the library answers 11 without
        // writing one.
        int32_t value = 0;
        CheckResult(use, call(f, &value));
        WriteInts(env, out, &value, 1);
        return 0;
    });
}

// N bytes from a zeroed buffer into `out`.
template <jsize N, class Call>
[[gnu::always_inline]] inline jint RecordOut(JNIEnv* env, jbyteArray out, Call&& call) {
    return Native([&]() RUVO_FRAME_INLINE -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        // Checked before the call so that nothing can fail between the library's answer and the
        // copy to Java.
        RequireLength(env, out, N);
        TRecord<N> record;
        // A refused result leaves by exception at this line, so Java's array keeps its former
        // contents; only an accepted one reaches the write below.
        CheckResult(use, call(f, record));
        WriteBytes(env, out, record.bytes, N);
        return 0;
    });
}

// A c21 decimal text as a double into element 0 of `out`.
template <class Call>
[[gnu::always_inline]] inline jint FigureOut(JNIEnv* env, jdoubleArray out, Call&& call) {
    return Native([&]() RUVO_FRAME_INLINE -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        RequireLength(env, out, 1);
        // The library writes text, not a number, so the 21 bytes stay in the bridge and only the
        // converted double crosses. The buffer starts zeroed, so an export that writes nothing
        // gives an empty text and a figure of 0.
        TRecord<kTextBytes> text;
        CheckResult(use, call(f, text));
        // Read only after the result was accepted. A text that is no number also gives 0.0 with
        // status 0, so Java cannot tell it from a true zero by the status.
        const jdouble value = FigureOf(text.bytes, sizeof text.bytes);
        env->SetDoubleArrayRegion(out, 0, 1, &value);
        return 0;
    });
}

// Two orders and a third record in, the pair of order ids (22 bytes) out.
template <jsize Third, class Call>
[[gnu::always_inline]] inline jint PairOrder(JNIEnv* env, jbyteArray first, jbyteArray second, jbyteArray third, jbyteArray ids, Call&& call) {
    return Native([&]() RUVO_FRAME_INLINE -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        // All three inputs are read and checked before the library sees any of them, so a short
        // second or third array cannot leave one half of the pair entered.
        TRecord<kNewOrderBytes> primary = ReadRecord<kNewOrderBytes>(env, first);
        TRecord<kNewOrderBytes> secondary = ReadRecord<kNewOrderBytes>(env, second);
        TRecord<Third> extra = ReadRecord<Third>(env, third);
        // The ids array is checked before the orders go out: found short afterwards, it would
        // leave two live orders whose ids Java never received.
        RequireLength(env, ids, kIdPairBytes);
        TRecord<kIdPairBytes> pair;
        CheckResult(use, call(f, primary, secondary, extra, pair));
        WriteBytes(env, ids, pair.bytes, kIdPairBytes);
        return 0;
    });
}

// The families whose natives differ only in the export: `slot` names it.

template <class Slot>
[[gnu::always_inline]] inline jint Count(JNIEnv* env, jintArray out, Slot TAPIFunctions::*slot) {
    // Slot is deduced as the export's function pointer type, and the member pointer picks that
    // entry from whichever table is loaded at the time of the call. Nothing is bound in advance,
    // so the native goes on working after a library has been unloaded and another loaded.
    return IntOut(env, out, [&](const TAPIFunctions& f, int32_t* n) { return (f.*slot)(n); });
}

template <class Slot>
jint FigureOfAccount(JNIEnv* env, jstring exchange, jstring name, jstring date, jstring account, jdoubleArray out,
                     Slot TAPIFunctions::*slot) {
    // The key and the account are converted inside the lambda, after FigureOut has checked the
    // table and the array.
    return FigureOut(env, out, [&](const TAPIFunctions& f, auto& text) {
        const TContractKey key(env, exchange, name, date);
        // The account's temporary string lives to the end of this full expression, hence until the
        // export has returned. Moving its c_str() into a variable on a line of its own would leave
        // a dangling pointer.
        return (f.*slot)(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), JNIString(env, account).c_str(),
                         text);
    });
}

template <class Slot>
jint PositionOfAccount(JNIEnv* env, jstring exchange, jstring name, jstring date, jstring account, jbyteArray out,
                       Slot TAPIFunctions::*slot) {
    // The same texts and order of arguments as FigureOfAccount, but the answer is a record of 29
    // bytes handed over unconverted.
    return RecordOut<kPositionBytes>(env, out, [&](const TAPIFunctions& f, auto& record) {
        const TContractKey key(env, exchange, name, date);
        return (f.*slot)(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), JNIString(env, account).c_str(),
                         record);
    });
}

template <class Slot>
jint Subscription(JNIEnv* env, jstring exchange, jstring name, jstring date, Slot TAPIFunctions::*slot) {
    return Checked([&](const TAPIFunctions& f) {
        // The true asks for the cut. The subscribing and the unsubscribing natives all pass
        // through here, so a long name is shortened the same way for both and they name the same
        // contract.
        const TContractKey key(env, exchange, name, date, true);
        return (f.*slot)(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str());
    });
}

template <class Slot>
jint CancelOfContract(JNIEnv* env, jstring account, jstring exchange, jstring name, jstring date,
                      Slot TAPIFunctions::*slot) {
    return Checked([&](const TAPIFunctions& f) {
        // The exports behind this take the account first, ahead of the contract, where those of
        // FigureOfAccount and PositionOfAccount take it after the date.
        const std::string trader = JNIString(env, account);
        const TContractKey key(env, exchange, name, date);
        return (f.*slot)(trader.c_str(), key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str());
    });
}

// Fills the 16 legs of a strategy from texts "X1:X2:X3:X4:X5"; the texts beyond the
// 16th are split and dropped. A leg number that is not a sign and digits fails the
// native before the library is called.
void FillLegs(const std::vector<std::string>& texts, StrategyLegStruct (&legs)[RV_STRATEGY_MAX_LEGS]) {
    // Copies no terminator: it relies on the legs having been zeroed by the caller and leaves the
    // last byte of the field alone. A field of 11 bytes takes at most 10 bytes of text, and byte
    // 10 stays zero.
    const auto put = [](char* field, std::size_t capacity, std::string_view text) {
        std::memcpy(field, text.data(), CutLength(text, capacity - 1));
    };
    // The loop runs over all the texts, not just 16, but those from index 16 on leave it before
    // their number is looked at. A seventeenth text with letters in place of the leg number
    // therefore does not fail the native, while the same text in the first 16 does.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::array<std::string, 5> fields = Parse(texts[i]);
        if (i >= RV_STRATEGY_MAX_LEGS) continue;
        StrategyLegStruct& leg = legs[i];
        // Only the first byte of the field is used, and it is taken as Parse returns it, without
        // the Trim that the text fields get. An empty field gives 0.
        leg.X1 = fields[0].empty() ? 0 : fields[0][0];
        put(leg.X2, sizeof leg.X2, platform::Trim(fields[1]));
        put(leg.X3, sizeof leg.X3, platform::Trim(fields[2]));
        int32_t number = 0;
        // Throwing here abandons the whole strategy: legs already filled are only in the caller's
        // local block, so nothing has reached the library.
        if (!platform::TryReadInt32(fields[3], number))
            throw EWrapperFailure(": a leg number is not an integer: [" + fields[3] + "]");
        leg.X4 = number;
        put(leg.X5, sizeof leg.X5, platform::Trim(fields[4]));
    }
}

}  // namespace
}  // namespace ruvo::bridge

using namespace ruvo::bridge;

// The virtual machine finds a native by this exported name, so the package, the class and the name
// given must match the Java declaration letter for letter, odd capitals such as LogString
// included. The extern "C" below keeps the names from being mangled.
#define RV_NATIVE(name) JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_ClientAPI_##name

extern "C" {

// --- counts -----------------------------------------------------------------------

RV_NATIVE(countAccounts)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountTraders);
}
RV_NATIVE(countExchanges)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountExchanges);
}
RV_NATIVE(countCommodities)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountCommodities);
}
RV_NATIVE(countOrderTypes)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountOrderTypes);
}
RV_NATIVE(countOrders)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountOrders);
}
RV_NATIVE(countFills)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountFills);
}
RV_NATIVE(countContracts)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountContracts);
}
RV_NATIVE(countReportTypes)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountReportTypes);
}
RV_NATIVE(countMessages)(JNIEnv* env, jobject, jintArray count) {
    return Count(env, count, &TAPIFunctions::rvCountUsrMsgs);
}
RV_NATIVE(nextOrderSequence)(JNIEnv* env, jobject, jintArray sequence) {
    // Not a count, but the same shape: one int written by the library into element 0.
    return Count(env, sequence, &TAPIFunctions::rvNextOrderSequence);
}

// --- reads by index ---------------------------------------------------------------

RV_NATIVE(getAccount)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    // The index goes to the library as given, negative values included; the bridge has no count to
    // compare it with, so the library's result is the only answer about its range. The record
    // parameter is `auto&` so that the buffer itself is passed and not a copy, which would lose
    // what the library writes.
    return RecordOut<kTraderBytes>(env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetTrader(index, r); });
}
RV_NATIVE(getExchange)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kExchangeBytes>(env, out,
                                     [&](const TAPIFunctions& f, auto& r) { return f.rvGetExchange(index, r); });
}
RV_NATIVE(getCommodity)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kCommodityBytes>(env, out,
                                      [&](const TAPIFunctions& f, auto& r) { return f.rvGetCommodity(index, r); });
}
RV_NATIVE(getOrderType)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kOrderTypeBytes>(env, out,
                                      [&](const TAPIFunctions& f, auto& r) { return f.rvGetOrderType(index, r); });
}
RV_NATIVE(getOrder)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kOrderDetailBytes>(env, out,
                                        [&](const TAPIFunctions& f, auto& r) { return f.rvGetOrder(index, r); });
}
RV_NATIVE(getFill)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kFillBytes>(env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetFill(index, r); });
}
RV_NATIVE(getContract)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    // Served by the extended contract export, as getContractByName is, so both fill the same 1034
    // bytes and Java can read either answer with one layout.
    return RecordOut<kContractBytes>(
        env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetExtendedContract(index, r); });
}
RV_NATIVE(getReportType)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kTextBytes>(env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetReportType(index, r); });
}
RV_NATIVE(getMessage)(JNIEnv* env, jobject, jint index, jbyteArray out) {
    return RecordOut<kMessageBytes>(env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetUsrMsg(index, r); });
}

// --- reads by key and other reads -------------------------------------------------

RV_NATIVE(getContractByName)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jbyteArray out) {
    return RecordOut<kContractBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        // Built within the lambda and named, so its three strings outlive the export call; the
        // array has been checked by then, and a bad array costs no conversion.
        const TContractKey key(env, exchange, name, date);
        return f.rvGetExtendedContractByName(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), r);
    });
}
RV_NATIVE(getContractPrices)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jbyteArray out) {
    return RecordOut<kPriceDetailBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        const TContractKey key(env, exchange, name, date);
        return f.rvGetPriceForContract(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), r);
    });
}
RV_NATIVE(getGenericPrice)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jint priceType,
                           jint side, jbyteArray out) {
    return RecordOut<kGenericPriceBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        const TContractKey key(env, exchange, name, date);
        return f.rvGetGenericPrice(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), priceType, side, r);
    });
}
RV_NATIVE(countContractAtBest)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jintArray count) {
    return IntOut(env, count, [&](const TAPIFunctions& f, int32_t* n) {
        const TContractKey key(env, exchange, name, date);
        return f.rvCountContractAtBest(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), n);
    });
}
RV_NATIVE(getContractAtBest)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jint index,
                             jbyteArray out) {
    return RecordOut<kAtBestBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        const TContractKey key(env, exchange, name, date);
        return f.rvGetContractAtBest(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), index, r);
    });
}
RV_NATIVE(getContractAtBestPrices)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date,
                                   jbyteArray out) {
    return RecordOut<kAtBestPricesBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        const TContractKey key(env, exchange, name, date);
        return f.rvGetContractAtBestPrices(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), r);
    });
}
RV_NATIVE(countContractSubscriberDepth)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date,
                                        jintArray count) {
    return IntOut(env, count, [&](const TAPIFunctions& f, int32_t* n) {
        const TContractKey key(env, exchange, name, date);
        return f.rvCountContractSubscriberDepth(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), n);
    });
}
RV_NATIVE(getContractSubscriberDepth)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jint index,
                                      jbyteArray out) {
    return RecordOut<kDepthBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        const TContractKey key(env, exchange, name, date);
        return f.rvGetContractSubscriberDepth(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), index, r);
    });
}
RV_NATIVE(getOrderById)(JNIEnv* env, jobject, jstring id, jbyteArray out, jint historyNo) {
    return RecordOut<kOrderDetailBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        // Java passes the array before the history number and the export takes its buffer in the
        // same place. The id's temporary lasts until the call has returned.
        return f.rvGetOrderByID(JNIString(env, id).c_str(), r, historyNo);
    });
}
RV_NATIVE(getOrderIndex)(JNIEnv* env, jobject, jstring id, jintArray index) {
    return IntOut(env, index,
                  [&](const TAPIFunctions& f, int32_t* n) { return f.rvGetOrderIndex(JNIString(env, id).c_str(), n); });
}
RV_NATIVE(countOrderHistory)(JNIEnv* env, jobject, jint index, jintArray count) {
    return IntOut(env, count, [&](const TAPIFunctions& f, int32_t* n) { return f.rvCountOrderHistory(index, n); });
}
RV_NATIVE(getOrderHistory)(JNIEnv* env, jobject, jint index, jint position, jbyteArray out) {
    return RecordOut<kOrderDetailBytes>(
        env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetOrderHistory(index, position, r); });
}
RV_NATIVE(getFillById)(JNIEnv* env, jobject, jstring id, jbyteArray out) {
    return RecordOut<kFillBytes>(
        env, out, [&](const TAPIFunctions& f, auto& r) { return f.rvGetFillByID(JNIString(env, id).c_str(), r); });
}
RV_NATIVE(getReportSize)(JNIEnv* env, jobject, jstring reportType, jintArray size) {
    return IntOut(env, size, [&](const TAPIFunctions& f, int32_t* n) {
        return f.rvGetReportSize(JNIString(env, reportType).c_str(), n);
    });
}
// The library is given the Java array's own length, whatever it is, and the whole
// buffer comes back.
RV_NATIVE(getReport)(JNIEnv* env, jobject, jstring reportType, jbyteArray out) {
    return Native([&]() -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        // A length of 0 makes this a test for null only, since every array has at least 0
        // elements. It must precede GetArrayLength, which may not be given a null array.
        RequireLength(env, out, 0);
        const std::string type = JNIString(env, reportType);
        const jsize length = env->GetArrayLength(out);
        // The block is as long as the Java array, and that same length is told to the library
        // below as its limit. An array of 5000 bytes gives a block of 5000 and a limit of 5000.
        TBlock buffer(static_cast<std::size_t>(length));
        CheckResult(use, f.rvGetReport(type.c_str(), length, buffer));
        // All of the array is overwritten: where the report is shorter, the rest arrives as zeros,
        // so no bytes of an earlier report remain behind it.
        WriteBytes(env, out, buffer.bytes.data(), length);
        return 0;
    });
}
RV_NATIVE(getExchangeRate)(JNIEnv* env, jobject, jstring currency, jbyteArray out) {
    // The rate goes to Java as its 21 bytes of text, unlike the risk figures, which FigureOut
    // turns into doubles; parsing it is left to the Java side.
    return RecordOut<kTextBytes>(env, out, [&](const TAPIFunctions& f, auto& r) {
        return f.rvGetExchangeRate(JNIString(env, currency).c_str(), r);
    });
}
RV_NATIVE(getEnabledFunctionality)(JNIEnv* env, jobject, jintArray out) {
    return Native([&]() -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        RequireLength(env, out, 2);
        int32_t values[2] = {0, 0};
        // The two outputs go to elements 0 and 1 in the order of the export's parameters. Both
        // start at 0, so one the library does not write arrives as 0.
        CheckResult(use, f.rvEnabledFunctionality(&values[0], &values[1]));
        WriteInts(env, out, values, 2);
        return 0;
    });
}
// 0: true, 11: false; any other answer is the status and the array stays as it was.
RV_NATIVE(isQuellor)(JNIEnv* env, jobject, jbooleanArray out) {
    return Native([&]() -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        RequireLength(env, out, 1);
        // The result is kept because both accepted codes mean success here and differ only in the
        // answer. With 0 the element becomes true, with 11 false, and the native's status is 0 for
        // both.
        const int32_t result = CheckResult(use, f.rvQuellorEnabled());
        const jboolean value = result == 0 ? JNI_TRUE : JNI_FALSE;
        env->SetBooleanArrayRegion(out, 0, 1, &value);
        return 0;
    });
}
// The library writes up to its own maximum into a scratch buffer; Java gets a
// terminated text of 26 bytes.
RV_NATIVE(APIBuildVersion)(JNIEnv* env, jobject, jbyteArray out) {
    return Native([&]() -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        RequireLength(env, out, kBuildVersionBytes);
        // The scratch buffer takes the library's full maximum, since the export is told no length
        // and could overrun one of 26 bytes. RV_BUILD_VERSION_MAX must not be below 26, as bytes 0
        // to 25 are used below.
        TRecord<RV_BUILD_VERSION_MAX> scratch;
        CheckResult(use, f.rvGetAPIBuildVersion(scratch));
        // Cuts a long version and does nothing to a short one, whose byte 25 is already zero. A
        // version of 30 characters reaches Java as its first 25 and the zero.
        scratch.bytes[kBuildVersionBytes - 1] = 0;
        WriteBytes(env, out, scratch.bytes, kBuildVersionBytes);
        return 0;
    });
}
RV_NATIVE(openPosition)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                        jbyteArray out) {
    return PositionOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvGetOpenPosition);
}
RV_NATIVE(contractPosition)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                            jbyteArray out) {
    return PositionOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvGetContractPosition);
}

// --- risk figures -----------------------------------------------------------------

RV_NATIVE(pLBurnRate)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                      jdoubleArray out) {
    return FigureOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvPLBurnRate);
}
RV_NATIVE(openPositionExposure)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                                jdoubleArray out) {
    return FigureOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvOpenPositionExposure);
}
RV_NATIVE(buyingPowerRemaining)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                                jdoubleArray out) {
    return FigureOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvBuyingPowerRemaining);
}
RV_NATIVE(buyingPowerUsed)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                           jdoubleArray out) {
    return FigureOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvBuyingPowerUsed);
}
RV_NATIVE(averagePrice)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                        jdoubleArray out) {
    return FigureOfAccount(env, exchange, name, date, account, out, &TAPIFunctions::rvGetAveragePrice);
}
RV_NATIVE(marginForTrade)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring account,
                          jstring orderID, jint lots, jstring price, jdoubleArray out) {
    return FigureOut(env, out, [&](const TAPIFunctions& f, auto& text) {
        // The texts are converted one by one into named strings because the export takes them in
        // another order than Java gives them: account, lots, order id, price.
        const TContractKey key(env, exchange, name, date);
        const std::string trader = JNIString(env, account);
        const std::string order = JNIString(env, orderID);
        const std::string limit = JNIString(env, price);
        // The export takes the lots through a pointer, so it gets the address of a local copy;
        // whatever it may store there is not handed back to Java.
        int32_t lotsCopy = lots;
        return f.rvMarginForTrade(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(), trader.c_str(), &lotsCopy,
                                  order.c_str(), limit.c_str(), text);
    });
}
RV_NATIVE(getOptionPremium)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date, jstring buySell,
                            jstring price, jint lots, jdoubleArray out) {
    return FigureOut(env, out, [&](const TAPIFunctions& f, auto& text) {
        const TContractKey key(env, exchange, name, date);
        const std::string side = JNIString(env, buySell);
        const std::string premium = JNIString(env, price);
        // The export takes a single character, so only the first byte of the text counts: "Buy" is
        // passed as 'B'. An empty or null text has no first byte to read and is passed as a zero
        // character.
        return f.rvGetOptionPremium(key.Exchange.c_str(), key.Name.c_str(), key.Date.c_str(),
                                    side.empty() ? '\0' : side[0], premium.c_str(), lots, text);
    });
}

// --- subscriptions ----------------------------------------------------------------

RV_NATIVE(subscribe)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date) {
    return Subscription(env, exchange, name, date, &TAPIFunctions::rvSubscribePrice);
}
RV_NATIVE(subscribeToMarket)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date) {
    return Subscription(env, exchange, name, date, &TAPIFunctions::rvSubscribeToMarket);
}
RV_NATIVE(unsubscribe)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date) {
    return Subscription(env, exchange, name, date, &TAPIFunctions::rvUnsubscribePrice);
}
RV_NATIVE(unsubscribeToMarket)(JNIEnv* env, jobject, jstring exchange, jstring name, jstring date) {
    return Subscription(env, exchange, name, date, &TAPIFunctions::rvUnsubscribeToMarket);
}
RV_NATIVE(subscribeToBroadcasts)(JNIEnv* env, jobject, jstring exchange) {
    return Checked([&](const TAPIFunctions& f) {
        // Cut to 10 bytes like the exchange of a price subscription; the unsubscribing native cuts
        // the same way, so both name the same exchange.
        return f.rvSubscribeBroadcast(JNIString(env, exchange, kExchangeChars).c_str());
    });
}
RV_NATIVE(unSubscribeFromBroadcasts)(JNIEnv* env, jobject, jstring exchange) {
    return Checked([&](const TAPIFunctions& f) {
        return f.rvUnsubscribeBroadcast(JNIString(env, exchange, kExchangeChars).c_str());
    });
}

// --- order entry and maintenance ---------------------------------------------------

RV_NATIVE(addOrder)(JNIEnv* env, jobject, jbyteArray order) {
    return Checked([&](const TAPIFunctions& f) {
        auto record = ReadRecord<kNewOrderBytes>(env, order);
        // The second argument is passed as null, and only the status comes back to Java.
        return f.rvAddOrder(record, nullptr);
    });
}
RV_NATIVE(addProtectionOrder)(JNIEnv* env, jobject, jbyteArray order, jbyteArray protection) {
    return Checked([&](const TAPIFunctions& f) {
        auto record = ReadRecord<kNewOrderBytes>(env, order);
        // Read before the call along with the order, so a null or short protection array stops the
        // order too, and it cannot go out without its cover.
        auto cover = ReadRecord<kProtectionBytes>(env, protection);
        return f.rvAddProtectionOrder(record, cover, nullptr);
    });
}
// Up to 10 orders travel in buffers of 10 entries; a larger batch needs arrays of
// count entries, which travel whole, since 10-entry buffers would be overrun.
RV_NATIVE(addBatchOrder)(JNIEnv* env, jobject, jint count, jbyteArray orders, jbyteArray ids) {
    return Native([&]() -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        // The larger of count and 10, so a count of 0 or below also gives 10. For 3 orders the
        // arrays must hold 10 entries, 9570 and 110 bytes; for 12 they must hold 12, which is
        // 11484 and 132 bytes.
        const long long entries = count > kBatchEntries ? count : kBatchEntries;
        // The product is computed in 64 bits because entries is long long. In 32 bits a huge count
        // could wrap to a small number, pass the length check and leave the library reading past
        // the buffer.
        const long long orderBytes = entries * kNewOrderBytes;
        const long long idBytes = entries * kOrderIdBytes;
        // Once this has passed, the byte count is no more than the length of a real Java array, so
        // the casts to jsize below lose nothing. The blocks are allocated only afterwards, so an
        // absurd count fails here and not by asking for memory.
        RequireLength(env, orders, orderBytes);
        RequireLength(env, ids, idBytes);
        TBlock records(static_cast<std::size_t>(orderBytes));
        TBlock idBlock(static_cast<std::size_t>(idBytes));
        ReadBytes(env, orders, records.bytes.data(), static_cast<jsize>(orderBytes));
        // The ids are read in as well as written out. An entry the library does not fill therefore
        // goes back to Java as it came, not as zeros, unlike the outputs of the other order
        // natives.
        ReadBytes(env, ids, idBlock.bytes.data(), static_cast<jsize>(idBytes));
        // The library gets the true count, not the padded number of entries; the rest of a
        // 10-entry buffer is only room.
        CheckResult(use, f.rvAddBatchOrder(count, records, idBlock));
        WriteBytes(env, ids, idBlock.bytes.data(), static_cast<jsize>(idBytes));
        return 0;
    });
}
RV_NATIVE(addAggOrder)(JNIEnv* env, jobject, jbyteArray record) {
    return Checked([&](const TAPIFunctions& f) {
        auto aggregate = ReadRecord<kAggOrderBytes>(env, record);
        return f.rvAddAggregateOrder(aggregate, nullptr);
    });
}
RV_NATIVE(addCustReqOrder)(JNIEnv* env, jobject, jbyteArray record) {
    return Checked([&](const TAPIFunctions& f) {
        auto request = ReadRecord<kCustRequestBytes>(env, record);
        return f.rvAddCustRequest(request, nullptr);
    });
}
RV_NATIVE(addCrossingOrder)(JNIEnv* env, jobject, jbyteArray first, jbyteArray second, jbyteArray legPrices,
                            jbyteArray ids, jbyte crossingType) {
    // The third record's size is given explicitly, as it cannot be deduced from a Java byte array;
    // the order's own size is fixed in PairOrder.
    return PairOrder<kLegPricesBytes>(env, first, second, legPrices, ids,
                                      [&](const TAPIFunctions& f, auto& a, auto& b, auto& legs, auto& pair) {
                                          return f.rvAddCrossingOrder(a, b, legs, pair, static_cast<char>(crossingType));
                                      });
}
RV_NATIVE(addBlockOrder)(JNIEnv* env, jobject, jbyteArray first, jbyteArray second, jbyteArray legPrices,
                         jbyteArray ids) {
    return PairOrder<kLegPricesBytes>(
        env, first, second, legPrices, ids,
        [&](const TAPIFunctions& f, auto& a, auto& b, auto& legs, auto& pair) { return f.rvAddBlockOrder(a, b, legs, pair); });
}
RV_NATIVE(addBasisOrder)(JNIEnv* env, jobject, jbyteArray first, jbyteArray second, jbyteArray basis,
                         jbyteArray ids) {
    // The same path as a block order, but with a third record of 64 bytes in place of the 336
    // bytes of leg prices.
    return PairOrder<kBasisBytes>(
        env, first, second, basis, ids,
        [&](const TAPIFunctions& f, auto& a, auto& b, auto& extra, auto& pair) { return f.rvAddBasisOrder(a, b, extra, pair); });
}
RV_NATIVE(addAAOrder)(JNIEnv* env, jobject, jbyteArray first, jbyteArray second, jstring buyUser, jstring sellUser,
                      jbyteArray ids) {
    // Follows PairOrder's steps by hand, because this export takes two user names where PairOrder
    // has a third record.
    return Native([&]() -> jint {
        TTableUse use;
        const TAPIFunctions& f = *use;
        auto primary = ReadRecord<kNewOrderBytes>(env, first);
        auto secondary = ReadRecord<kNewOrderBytes>(env, second);
        // Cut to 10 bytes on a character boundary, and held in named strings until the export
        // returns.
        const std::string buyer = JNIString(env, buyUser, kUserChars);
        const std::string seller = JNIString(env, sellUser, kUserChars);
        // As in PairOrder, the room for the ids is made certain before the orders are sent.
        RequireLength(env, ids, kIdPairBytes);
        TRecord<kIdPairBytes> pair;
        CheckResult(use, f.rvAddAAOrder(primary, secondary, buyer.c_str(), seller.c_str(), pair));
        WriteBytes(env, ids, pair.bytes, kIdPairBytes);
        return 0;
    });
}
RV_NATIVE(amendOrder)(JNIEnv* env, jobject, jstring id, jbyteArray amend) {
    return Checked([&](const TAPIFunctions& f) {
        // Read before the id is converted, so a short amendment array ends the native first. A
        // null id is not singled out here as it is in cancelOrder: it is passed on as an empty
        // text.
        auto amendment = ReadRecord<kAmendBytes>(env, amend);
        return f.rvAmendOrder(JNIString(env, id).c_str(), amendment);
    });
}
// A null id or parent calls nothing and succeeds.
RV_NATIVE(reparentOrder)(JNIEnv* env, jobject, jstring id, jstring parent) {
    return Checked([&](const TAPIFunctions& f) {
        // The test stands inside the lambda, after the table has been checked, so even a null id
        // answers with the bridge's status when no library is loaded. The 0 then passes
        // CheckResult like an answer of the library.
        if (id == nullptr || parent == nullptr) return 0;
        const std::string order = JNIString(env, id);
        return f.rvReParent(order.c_str(), JNIString(env, parent).c_str());
    });
}
RV_NATIVE(checkOrder)(JNIEnv* env, jobject, jstring id, jboolean checked) {
    return Checked([&](const TAPIFunctions& f) { return f.rvOrderChecked(JNIString(env, id).c_str(), YesNo(checked)); });
}
RV_NATIVE(queryOrder)(JNIEnv* env, jobject, jstring id) {
    return Checked([&](const TAPIFunctions& f) { return f.rvQueryOrderStatus(JNIString(env, id).c_str()); });
}
// A null id calls nothing and succeeds.
RV_NATIVE(cancelOrder)(JNIEnv* env, jobject, jstring id) {
    return Checked([&](const TAPIFunctions& f) {
        // Without this test a null id would be turned into an empty text by JNIString and sent to
        // the library as a cancel request.
        if (id == nullptr) return 0;
        return f.rvCancelOrder(JNIString(env, id).c_str());
    });
}
RV_NATIVE(cancelAll)(JNIEnv* env, jobject, jstring account) {
    // A null account reaches the library as an empty text, since JNIString makes no difference
    // between the two.
    return Checked([&](const TAPIFunctions& f) { return f.rvCancelAll(JNIString(env, account).c_str()); });
}
RV_NATIVE(cancelBuys)(JNIEnv* env, jobject, jstring account, jstring exchange, jstring name, jstring date) {
    return CancelOfContract(env, account, exchange, name, date, &TAPIFunctions::rvCancelBuys);
}
RV_NATIVE(cancelSells)(JNIEnv* env, jobject, jstring account, jstring exchange, jstring name, jstring date) {
    return CancelOfContract(env, account, exchange, name, date, &TAPIFunctions::rvCancelSells);
}
RV_NATIVE(cancelOrders)(JNIEnv* env, jobject, jstring account, jstring exchange, jstring name, jstring date) {
    return CancelOfContract(env, account, exchange, name, date, &TAPIFunctions::rvCancelOrders);
}
// The legs fill a zeroed block of 16, whatever legCount says; a null array is no legs.
RV_NATIVE(createStrategy)(JNIEnv* env, jobject, jbyte strategyCode, jint legCount, jstring exchange,
                          jstring contractName, jobjectArray legs) {
    return Checked([&](const TAPIFunctions& f) {
        // Neither text is cut here, unlike those of the subscriptions.
        const std::string exchangeName = JNIString(env, exchange);
        const std::string name = JNIString(env, contractName);
        // The zeroing is needed by FillLegs, which writes no terminators, and makes the legs that
        // have no text empty ones.
        StrategyLegStruct block[RV_STRATEGY_MAX_LEGS] = {};
        // The whole array is read into C++ strings first, so a null array element becomes an empty
        // text, and one that is not a String fails the native before the library is called.
        if (legs != nullptr) FillLegs(ReadStrings(env, legs), block);
        // legCount is passed as Java gave it and is not compared with the number of texts. The
        // block has 16 legs in any case, so a count of 4 with 2 texts shows the library two filled
        // legs and two zeroed ones.
        return f.rvCreateStrategy(static_cast<char>(strategyCode), legCount, exchangeName.c_str(), name.c_str(), block);
    });
}
RV_NATIVE(acknowledgeUsrMsg)(JNIEnv* env, jobject, jstring id) {
    return Checked([&](const TAPIFunctions& f) { return f.rvAcknowledgeUsrMsg(JNIString(env, id).c_str()); });
}

// --- settings and session ---------------------------------------------------------

RV_NATIVE(setPriceAgeCounter)(JNIEnv*, jobject, jint value) {
    return Checked([&](const TAPIFunctions& f) { return f.rvSetPriceAgeCounter(value); });
}
RV_NATIVE(setEncryptionCode)(JNIEnv*, jobject, jbyte code) {
    return Unchecked([&](const TAPIFunctions& f) { f.rvSetEncryptionCode(static_cast<char>(code)); });
}
// Every debug option off first, then the bits asked for.
RV_NATIVE(setDebugFlags)(JNIEnv*, jobject, jint flags) {
    return Unchecked([&](const TAPIFunctions& f) {
        // All bits of -1 are set, so this clears every option. Enabling alone would only add to
        // those already on; with this first, a flags value of 0 leaves all of them off.
        f.rvDisable(-1);
        f.rvEnable(flags);
    });
}
RV_NATIVE(LogString)(JNIEnv* env, jobject, jstring text) {
    return Unchecked([&](const TAPIFunctions& f) { f.rvLogString(JNIString(env, text).c_str()); });
}
RV_NATIVE(setOMIEnabled)(JNIEnv*, jobject, jboolean enabled) {
    // The exports take these switches as the characters 'Y' and 'N', not as numbers, so a Java
    // boolean must go through YesNo and not be cast.
    return Checked([&](const TAPIFunctions& f) { return f.rvOMIEnabled(YesNo(enabled)); });
}
RV_NATIVE(setInternetUser)(JNIEnv*, jobject, jboolean enabled) {
    return Checked([&](const TAPIFunctions& f) { return f.rvSetInternetUser(YesNo(enabled)); });
}
RV_NATIVE(setSSLEnabled)(JNIEnv*, jobject, jboolean enabled) {
    return Checked([&](const TAPIFunctions& f) { return f.rvSetSSL(YesNo(enabled)); });
}
RV_NATIVE(setQuellorEnabled)(JNIEnv*, jobject, jboolean enabled) {
    return Checked([&](const TAPIFunctions& f) { return f.rvSetQuellor(YesNo(enabled)); });
}
RV_NATIVE(setSSLCertName)(JNIEnv* env, jobject, jstring name) {
    return Checked([&](const TAPIFunctions& f) { return f.rvSetSSLCertificateName(JNIString(env, name).c_str()); });
}
RV_NATIVE(setSSLClientAuthName)(JNIEnv* env, jobject, jstring name) {
    return Checked([&](const TAPIFunctions& f) { return f.rvSetSSLClientAuthName(JNIString(env, name).c_str()); });
}
// The token is read before anything else, loaded library or not.
RV_NATIVE(setMDSToken)(JNIEnv* env, jobject, jstring token) {
    return Native([&]() -> jint {
        // Because the text is read before the hold is taken, a token that cannot be read gives 99
        // even when no library is loaded, where the other natives would answer with the missing
        // library first.
        const std::string text = JNIString(env, token);
        TTableUse use;
        CheckResult(use, use->rvSetMDSToken(text.c_str()));
        return 0;
    });
}
RV_NATIVE(setHostHandShakePeriods)(JNIEnv*, jobject, jint interval, jint timeout) {
    // Must come after initialise, which sets both handshake pairs to 0 and 0 and would overwrite
    // periods given earlier.
    return Unchecked([&](const TAPIFunctions& f) { f.rvSetHostHandShake(interval, timeout); });
}
RV_NATIVE(setPriceHandShakePeriods)(JNIEnv*, jobject, jint interval, jint timeout) {
    return Unchecked([&](const TAPIFunctions& f) { f.rvSetPriceHandShake(interval, timeout); });
}
RV_NATIVE(setOrderCancelFailureDelay)(JNIEnv*, jobject, jint seconds) {
    // The number of seconds is passed on unchecked, and the export's answer, if it gives one, is
    // not reported: a status of 0 says only that the call was made.
    return Unchecked([&](const TAPIFunctions& f) { f.rvSetOrderCancelFailureDelay(seconds); });
}
RV_NATIVE(setOrderSentFailureDelay)(JNIEnv*, jobject, jint seconds) {
    return Unchecked([&](const TAPIFunctions& f) { f.rvSetOrderSentFailureDelay(seconds); });
}
RV_NATIVE(setOrderQueuedFailureDelay)(JNIEnv*, jobject, jint seconds) {
    return Unchecked([&](const TAPIFunctions& f) { f.rvSetOrderQueuedFailureDelay(seconds); });
}
// The library's answer as it is, refusals and 99 alike.
RV_NATIVE(setMemoryWarning)(JNIEnv*, jobject, jint percent) {
    return Native([&]() -> jint {
        TTableUse use;
        // The result bypasses CheckResult, so an 11 reaches Java as 11 and not as 0. A missing
        // library still throws in the frame and gives the bridge's own status.
        return use->rvSetMemoryWarning(percent);
    });
}
RV_NATIVE(closeConnections)(JNIEnv*, jobject) {
    // Only asks the library to disconnect. The delivery loop goes on and the library stays loaded;
    // ending those is the work of logoff.
    return Checked([](const TAPIFunctions& f) { return f.rvDisconnect(); });
}

}  // extern "C"
