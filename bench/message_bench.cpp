// Field-list parse and encode, and frame compression: the codec on both hot paths
// (received bytes to decoded message; order entry to sent frame). The parse is set
// against a minimal zero-copy splitter written here and, where Debian's
// libquickfix-dev is installed, against QuickFIX on the equivalent tag=value bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_main.h"
#include "comms/buffer.h"
#include "comms/compression.h"
#include "comms/message.h"
#include "model/fieldslist.h"

#ifdef RUVO_HAVE_QUICKFIX
#include "quickfix_baseline.h"
#endif

namespace {

using ruvo::kSOH;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A received order of 20 fields, as the host reports a working order.
const Fields kOrderFields = {
    {"Msg", "3601"}, {"OID", "1234567"}, {"Usr", "TRADER01"}, {"TA", "ACC-00042"}, {"OTy", "Limit"},
    {"TID", "2"}, {"Ex", "EUREX"}, {"C", "FDAX"}, {"CD", "DEC24"}, {"BS", "1"}, {"Pr", "18945.50000000"},
    {"Pr2", "0.00000000"}, {"TLt", "5"}, {"CTX", "20241105101502"}, {"OC", "O"}, {"LID", "0"},
    {"Ref", "client-ref-77"}, {"Pri", "0"}, {"Seq", "884213"}, {"Sts", "3"},
};
// Each name occurs in kOrderFields, at places 2, 20, 11, 13 and 9 of the 20, so the look-ups range
// over the whole body, the last field included. kFixLookups lists the same five in the same order.
const std::array<const char*, 5> kOrderLookups = {"OID", "Sts", "Pr", "TLt", "CD"};

// The last field gets its SOH too. Splitter::Parse stops at a piece with no SOH after it, so a
// text that merely separated its fields would lose the final one.
std::string FieldListText(const Fields& fields) {
    std::string text;
    for (const auto& [name, value] : fields) text.append(name).append("=").append(value).push_back(kSOH);
    return text;
}

// A contract-date message: plain fields, then a leg group of two occurrences.
std::string ContractText() {
    // 36 distinct names. Stk and PC are empty on purpose of the format: they become "Stk=" and
    // "PC=" with nothing before the SOH, so both parsers meet zero-length values.
    Fields fields = {{"Msg", "3658"}, {"Seq", "1000231"}, {"Ex", "EUREX"}, {"C", "FDAX"}, {"CD", "DEC24-MAR25"},
                     {"XD", "20241220"}, {"LT", "20241220"}, {"Cur", "EUR"}, {"TSz", "0.5"}, {"TPP", "10"},
                     {"VOP", "25"}, {"Mar", "24000"}, {"Typ", "S"}, {"Sta", "A"}, {"MRf", "FDAXZ4H5"},
                     {"ESA", "C"}, {"Dsc", "DAX Futures Calendar Spread"}, {"ISI", "DE000C6EV130"},
                     {"LDy", "20241219"}, {"FDy", "20240621"}, {"MxL", "1000"}, {"MnL", "1"}, {"Dec", "1"},
                     {"Grp", "IDX"}, {"Fmt", "0"}, {"SCr", "1"}, {"Opt", "N"}, {"Stk", ""}, {"PC", ""},
                     {"Mkt", "XEUR"}, {"Seg", "FDAX"}, {"Prd", "FDAX"}, {"Unl", "DAX"}, {"Tck", "12.5"},
                     {"Vlm", "0"}, {"OpI", "0"}};
    std::string text = FieldListText(fields);
    // Both legs use the same names, X1 to X5, between an opening and a closing marker. Split at
    // the first "=", the markers read as fields named "<SG" and "EG>", each with the value 1,
    // which is how Splitter stores them.
    for (const char* leg : {"1", "2"}) {
        text += std::string("<SG=1") + kSOH;
        text += std::string("X1=") + (leg[0] == '1' ? "B" : "S") + kSOH + "X2=DEC24" + kSOH + "X3=FDAX" + kSOH +
                "X4=1" + kSOH + "X5=" + leg + kSOH;
        text += std::string("EG>=1") + kSOH;
    }
    return text;
}
const std::array<const char*, 5> kContractLookups = {"C", "CD", "XD", "TSz", "X2"};

// Built during static initialisation, which runs in order of definition within one source file, so
// kOrderFields has to stay above this line. Splitter's views point into these two strings, which
// live until the program ends.
const std::string kOrderText = FieldListText(kOrderFields);
const std::string kContractText = ContractText();

// The yardstick: split on SOH, then on the first "=", into a small open-addressing
// hash of views; no copy, no trimming, exact names.
class Splitter {
public:
    // Clears only the used marks; names_ and values_ keep old views, which are not read while
    // their slot is unmarked. The new views point into `text`, so it must outlive every Find that
    // follows.
    void Parse(std::string_view text) {
        used_.fill(0);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const void* soh = std::memchr(text.data() + pos, kSOH, text.size() - pos);
            if (soh == nullptr) break;
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(soh) - text.data());
            // The search is bounded by this field's SOH, so a piece without "=" is skipped instead
            // of borrowing the next field's sign. For "Msg=3601" at pos 0, end is 8 and e is 3:
            // the name is substr(0, 3), the value substr(4, 4), and the next field starts at 9.
            const void* eq = std::memchr(text.data() + pos, '=', end - pos);
            if (eq != nullptr) {
                const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(eq) - text.data());
                Insert(text.substr(pos, e - pos), text.substr(e + 1, end - e - 1));
            }
            pos = end + 1;
        }
    }
    std::string_view Find(std::string_view name) const {
        // Linear probing from the hashed slot, wrapping at the end of the table. An absent name is
        // recognised by reaching a free slot, so the table must never be full. The contract text,
        // the larger of the two, fills 43 of the 128 slots: 36 plain names and 7 from the leg
        // group.
        for (std::size_t i = Hash(name) & kMask; used_[i]; i = (i + 1) & kMask) {
            if (names_[i] == name) return values_[i];
        }
        // An absent name and a field with an empty value both give a view of size 0; only data()
        // tells them apart, being null for the absent one.
        return {};
    }

private:
    // The slot count must stay a power of two: only then does `& kMask` equal the remainder, as in
    // (127 + 1) & 127 = 0 for the wrap.
    static constexpr std::size_t kSlots = 128, kMask = kSlots - 1;
    static std::size_t Hash(std::string_view s) {
        std::size_t h = 2166136261u;
        // Xor, then multiply, as in FNV-1a; overflow simply wraps, since the type is unsigned. The
        // cast keeps a byte above 127 from being sign-extended where char is signed.
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h;
    }
    // A name already present stops the probe at its own slot and is overwritten, so the last
    // occurrence wins: after the contract text, X1 holds the second leg's S. As in Find, the loop
    // relies on a free slot for a new name.
    void Insert(std::string_view name, std::string_view value) {
        std::size_t i = Hash(name) & kMask;
        while (used_[i] && names_[i] != name) i = (i + 1) & kMask;
        used_[i] = 1;
        names_[i] = name;
        values_[i] = value;
    }
    std::array<std::string_view, kSlots> names_{}, values_{};
    std::array<char, kSlots> used_{};
};

// How the five values are read: as views into the list, the way the library's
// receive path reads a message, or each copied out (GetField), as QuickFIX's reads are.
enum class Read { kView, kCopy };

// SetFields and five look-ups of one body.
template <Read R, std::size_t N>
inline void ParseAndRead(ruvo::TFieldsList& list, const std::string& text, const std::array<const char*, N>& lookups,
                         std::string& value) {
    list.SetFieldsFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    for (const char* name : lookups) {
        // Chosen at compile time, so the timed loop carries no test of the mode. DoNotOptimize is
        // given the address only; it keeps the look-up from being removed as unused without adding
        // a read of the value's bytes.
        if constexpr (R == Read::kView) {
            const std::string_view view = list.FieldView(name);
            benchmark::DoNotOptimize(view.data());
        } else {
            // The string belongs to the caller and is handed in again for each look-up, so the
            // copy mode does not construct a new string per value here.
            list.GetField(name, 0, value);
            benchmark::DoNotOptimize(value.data());
        }
    }
}

// The splitter's split and the same five look-ups.
template <std::size_t N>
inline void SplitAndRead(Splitter& splitter, const std::string& text, const std::array<const char*, N>& lookups) {
    splitter.Parse(text);
    for (const char* name : lookups) {
        std::string_view v = splitter.Find(name);
        benchmark::DoNotOptimize(v.data());
    }
}

// SetFields and five look-ups, on one list reused from body to body or, as a receive
// path that makes a list per frame would, on a new list each time.
template <bool NewList, Read R = Read::kView, std::size_t N>
void Parse(benchmark::State& state, const std::string& text, const std::array<const char*, N>& lookups) {
    // Declared outside the timed loop, so the reused list is constructed once and whatever it
    // retains between bodies benefits the later ones. `fresh`, in the other branch, has its
    // construction and destruction timed with every message.
    ruvo::TFieldsList reused;
    std::string value;
    for (auto _ : state) {
        if constexpr (NewList) {
            ruvo::TFieldsList fresh;
            ParseAndRead<R>(fresh, text, lookups, value);
        } else {
            ParseAndRead<R>(reused, text, lookups, value);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

template <std::size_t N>
void SplitterParse(benchmark::State& state, const std::string& text, const std::array<const char*, N>& lookups) {
    // One splitter serves all iterations: its construction is not timed, but the clearing of its
    // used marks is, as part of each Parse.
    Splitter splitter;
    for (auto _ : state) SplitAndRead(splitter, text, lookups);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The two sides of the order row in alternating batches of 200 messages (a few tens of
// microseconds) each, the reused list against the splitter (see AlternatingBatches).
void BM_OrderParseBySplitterBatches(benchmark::State& state) {
    // Both loops below must run exactly this many messages, because the same number is given to
    // AlternatingBatches. The order of the two also matters: PrintRatios prints a_ns as the parse
    // and b_ns as the splitter.
    constexpr int kBatch = 200;
    ruvo::TFieldsList list;
    std::string value;
    Splitter splitter;
    ruvo::bench::AlternatingBatches(
        state, kBatch,
        [&] {
            for (int i = 0; i < kBatch; ++i) ParseAndRead<Read::kView>(list, kOrderText, kOrderLookups, value);
        },
        [&] {
            for (int i = 0; i < kBatch; ++i) SplitAndRead(splitter, kOrderText, kOrderLookups);
        });
}

// Thin wrappers, because a registered benchmark is a function of the state alone. PrintRatios
// finds its rows by these names as text, so a rename has to be repeated there.
void BM_OrderParse(benchmark::State& state) { Parse<false>(state, kOrderText, kOrderLookups); }
void BM_OrderParseFreshList(benchmark::State& state) { Parse<true>(state, kOrderText, kOrderLookups); }
void BM_OrderParseCopy(benchmark::State& state) { Parse<false, Read::kCopy>(state, kOrderText, kOrderLookups); }
void BM_OrderSplitter(benchmark::State& state) { SplitterParse(state, kOrderText, kOrderLookups); }
void BM_ContractParse(benchmark::State& state) { Parse<false>(state, kContractText, kContractLookups); }
void BM_ContractParseFreshList(benchmark::State& state) { Parse<true>(state, kContractText, kContractLookups); }
void BM_ContractSplitter(benchmark::State& state) { SplitterParse(state, kContractText, kContractLookups); }
BENCHMARK(BM_OrderParse);
BENCHMARK(BM_OrderParseFreshList);
BENCHMARK(BM_OrderParseCopy);
BENCHMARK(BM_OrderSplitter);
BENCHMARK(BM_ContractParse);
BENCHMARK(BM_ContractParseFreshList);
BENCHMARK(BM_ContractSplitter);
BENCHMARK(BM_OrderParseBySplitterBatches);

// BM_OrderEncode calls this once, before timing; BM_OrderBuildAndEncode calls it on a new message
// in each iteration, so there the 20 AddField calls are part of the cost.
void BuildOrder(ruvo::TSendHostMessage& message) {
    for (const auto& [name, value] : kOrderFields) message.Header.AddField(name, value);
}

// Frames the message into a buffer that is drained at once, as the send path does;
// the frame's length.
int32_t FrameAndDrain(ruvo::TSendHostMessage& message, ruvo::TDynamicBuffer& buffer) {
    message.FillBuffer(buffer);
    int32_t len = 0;
    // Peek reports through `len` how much is waiting, and Remove takes out that same amount. Each
    // call thus starts from an emptied buffer, and the result covers one frame, not a growing pile
    // of them.
    benchmark::DoNotOptimize(buffer.Peek(len));
    buffer.Remove(len);
    return len;
}

void BM_OrderEncode(benchmark::State& state) {
    ruvo::TSendHostMessage message;
    BuildOrder(message);
    ruvo::TDynamicBuffer buffer;
    for (auto _ : state) {
        FrameAndDrain(message, buffer);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kOrderText.size() + 2));
}
BENCHMARK(BM_OrderEncode);

void BM_OrderBuildAndEncode(benchmark::State& state) {
    ruvo::TDynamicBuffer buffer;
    for (auto _ : state) {
        // Inside the loop, so that construction and destruction of the message are timed along
        // with filling and framing it. The buffer stays outside and is reused.
        ruvo::TSendHostMessage message;
        BuildOrder(message);
        FrameAndDrain(message, buffer);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kOrderText.size() + 2));
}
BENCHMARK(BM_OrderBuildAndEncode);

void BM_ContractEncode(benchmark::State& state) {
    ruvo::TFieldsList parsed;
    parsed.SetFields(kContractText);
    ruvo::TSendHostMessage message;
    for (int i = 0; i < parsed.Count(); ++i) {
        // A name holding several values is taken to belong to the leg group and gets group 1 for
        // each value; a single value gets -1. The values are added name by name, so one with B and
        // S is added twice in a row, before the next name.
        const int32_t group = parsed.ValueCountAt(i) > 1 ? 1 : -1;
        for (int k = 0; k < parsed.ValueCountAt(i); ++k) {
            message.Header.AddField(parsed.Name(i), parsed.ValueAt(i, k), false, group, -1);
        }
    }
    ruvo::TDynamicBuffer buffer;
    // Taken from the frame itself rather than worked out from the text, as the order rows do. Each
    // iteration frames the same unchanged message, so the last length holds for all.
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = static_cast<std::size_t>(FrameAndDrain(message, buffer));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ContractEncode);

#ifdef RUVO_HAVE_QUICKFIX
std::vector<std::pair<int, std::string>> FixFields() {
    std::vector<std::pair<int, std::string>> fields;
    int tag = 5001;
    // The conditional evaluates only one side, so OID uses up no number: Msg is 5001, Usr 5002,
    // and so on to CD 5008, Pr 5010, TLt 5012 and Sts 5019. kFixLookups depends on this count;
    // inserting or moving a field in kOrderFields shifts the tags after it.
    for (const auto& field : kOrderFields) fields.emplace_back(field.first == "OID" ? 11 : tag++, field.second);
    return fields;
}
// OID, Sts, Pr, TLt, CD under their tags.
const int kFixLookups[5] = {11, 5019, 5010, 5012, 5008};

void BM_OrderQuickFixParse(benchmark::State& state) {
    ruvo::bench::QuickFixBaseline fix;
    fix.Build(FixFields());
    // The text to parse comes from the baseline's own encoder, once and untimed, so the loop
    // measures parsing and the five reads alone.
    std::string text;
    fix.Encode(text);
    for (auto _ : state) benchmark::DoNotOptimize(fix.Parse(text, kFixLookups, 5));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_OrderQuickFixParse);

void BM_OrderQuickFixEncode(benchmark::State& state) {
    ruvo::bench::QuickFixBaseline fix;
    fix.Build(FixFields());
    std::string text;
    for (auto _ : state) {
        fix.Encode(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_OrderQuickFixEncode);
#endif

// The 146-byte handshake of both links.
std::string HandshakeFrame() {
    std::string body(146, ' ');
    body.replace(0, 4, "0066");
    body.replace(4, 2, "20");
    body.replace(10, 22, "2024-11-05 10:15:02.2");
    body.replace(136, 5, "48213");
    // The braces make a string of exactly these two characters, the leading zero byte included.
    // With parentheses the same arguments would mean a count and a fill character, here zero
    // copies.
    return std::string{'\0', static_cast<char>(146)} + body;
}
const std::string kHandshake = HandshakeFrame();

void BM_CompressHandshake(benchmark::State& state) {
    // Set in both compression benchmarks, not just the first, because a filter on the command line
    // can run either one alone.
    ruvo::SetEncryptionCode('C');
    std::vector<uint8_t> out(ruvo::kCompressBlockSize);
    const auto* in = reinterpret_cast<const uint8_t*>(kHandshake.data());
    int32_t n = 0;
    for (auto _ : state) {
        n = ruvo::Compress(in, static_cast<int32_t>(kHandshake.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The compressed length, reported beside the time; the byte rate below counts the uncompressed
    // input instead.
    state.counters["frame_bytes"] = static_cast<double>(n);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHandshake.size()));
}
BENCHMARK(BM_CompressHandshake);

void BM_DecompressHandshake(benchmark::State& state) {
    ruvo::SetEncryptionCode('C');
    std::vector<uint8_t> frame(ruvo::kCompressBlockSize), out(ruvo::kFrameBlockSize);
    const int32_t n = ruvo::Compress(reinterpret_cast<const uint8_t*>(kHandshake.data()),
                                     static_cast<int32_t>(kHandshake.size()), frame.data());
    for (auto _ : state) {
        // The input is compressed once, before timing. Decompress is given the data after the
        // frame's first two bytes, hence the offset and n - 2; the byte rate likewise leaves two
        // bytes out of the uncompressed size.
        benchmark::DoNotOptimize(ruvo::Decompress(frame.data() + 2, n - 2, out.data()));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHandshake.size() - 2));
}
BENCHMARK(BM_DecompressHandshake);

// Time per message of one against another.
void PrintRatios(const ruvo::bench::RunFigures& figures) {
    const auto ratio = [&](const char* label, const char* a, const char* b, const char* goal) {
        const auto r = figures.MedianRatio(a, b, ruvo::bench::RunFigures::kRealTime);
        // Nothing is printed when there is no ratio, as for the QuickFIX rows in a build without
        // that library. One iteration of these rows is one message, so the time per iteration is
        // the time per message; below 1.00x the first row is the faster.
        if (r) std::printf("  %-52s %6.2fx  %s\n", label, *r, goal);
    };
    // `format` goes to printf once per value, so it must hold exactly one conversion for a double.
    const auto show = [](const char* label, const std::vector<double>& values, const char* format) {
        std::printf("    %-22s", label);
        for (const double v : values) std::printf(format, v);
        std::printf("\n");
    };
    // A row's per-round ratios and their spread.
    const auto showRatios = [&](const std::vector<double>& ratios) {
        show("per round", ratios, " %6.2f");
        if (const auto s = ruvo::bench::SpreadOf(ratios)) {
            std::printf("    %-22s %6.2f %6.2f %6.2f\n", "min / median / max", s->min, s->median, s->max);
        }
    };
    // How far a figure swings from round to round, and which side moves: the ratios'
    // spread, then each side's time per round.
    const auto spread = [&](const char* a, const char* b) {
        const std::vector<double> ratios = figures.RoundRatios(a, b, ruvo::bench::RunFigures::kRealTime);
        if (ratios.empty()) return;
        showRatios(ratios);
        show(a, figures.PerRound(a, ruvo::bench::RunFigures::kRealTime), " %6.1f");
        show(b, figures.PerRound(b, ruvo::bench::RunFigures::kRealTime), " %6.1f");
    };
    std::printf("\nRatios (time per message):\n");
    // The goal's row: both sides in alternating batches, so that both meet the same
    // machine; whole rounds of one side, below it, can each meet a speed of their own.
    {
        const char* row = "BM_OrderParseBySplitterBatches";
        // This benchmark times both sides itself, so its ratio is read as a figure of the one row,
        // not formed from two rows as `ratio` does.
        const std::vector<double> ratios = figures.PerRound(row, "ratio");
        if (!ratios.empty()) {
            std::printf("  %-52s %6.2fx  %s\n", "order SetFields+5 FieldView / splitter, batches of 200",
                        *ruvo::bench::MedianOf(ratios), "(goal <= 1.3)");
            showRatios(ratios);
            // The test for an empty `ratios` covers these two figures as well: they come from the
            // same row and are dereferenced without a test of their own.
            std::printf("    %-22s %6.1f / %6.1f ns\n", "parse / splitter", *figures.Median(row, "a_ns"),
                        *figures.Median(row, "b_ns"));
        }
    }
    ratio("  same, whole rounds of each side", "BM_OrderParse", "BM_OrderSplitter", "");
    spread("BM_OrderParse", "BM_OrderSplitter");
    ratio("  same, new list per message / splitter", "BM_OrderParseFreshList", "BM_OrderSplitter", "");
    ratio("  same, each value copied out (GetField) / splitter", "BM_OrderParseCopy", "BM_OrderSplitter", "");
    ratio("contract SetFields+5 FieldView / splitter", "BM_ContractParse", "BM_ContractSplitter", "");
    ratio("order SetFields+5 GetField / QuickFIX", "BM_OrderParseCopy", "BM_OrderQuickFixParse", "");
    // Both sides encode a message built before timing, so like is set against like. In the next
    // row only our side also pays for building; the QuickFIX figure is the same one as here.
    ratio("order FillBuffer / QuickFIX toString", "BM_OrderEncode", "BM_OrderQuickFixEncode", "(goal <= 1.0)");
    ratio("order AddField x20 + FillBuffer / QuickFIX toString", "BM_OrderBuildAndEncode", "BM_OrderQuickFixEncode",
          "");
#ifndef RUVO_HAVE_QUICKFIX
    std::printf("  (QuickFIX baseline not built: libquickfix-dev is not installed)\n");
#endif
}

}  // namespace

// A main of its own, so that PrintRatios can be handed over to work on the collected figures.
int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintRatios); }
