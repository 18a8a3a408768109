// The receive path from received bytes to the decoder: classic price arrays on the
// price link and field-list orders on a Quellor host link, fed in 8 KB blocks as
// the socket hands them over, beside a plain memchr scan of the same bytes (the
// floor). Decoders that do nothing stand in for the real ones, so the figures are
// those of reassembly, code parsing and dispatch. Allocations per frame are counted;
// the time of each path over its floor is printed after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/counting_new.h"
#include "comms/dispatch.h"
#include "comms/receive.h"
#include "model/classapi.h"
#include "model/log.h"

namespace {

using ruvo::kSOH;

constexpr std::size_t kBlock = 8192;
constexpr int kFrames = 4096;

void Nothing(std::string_view, ruvo::TPriceSource, uint16_t) {}
void NothingFields(const ruvo::TFieldsList&, ruvo::TPriceSource) {}

const ruvo::TClassicRoute kClassic[] = {{84, &Nothing}};
const ruvo::TFieldsRoute kFields[] = {{3601, &NothingFields}};
const ruvo::TDispatchTables kTables{kClassic, kFields};

std::string Frame(const std::string& body) {
    std::string frame(2, '\0');
    frame[0] = static_cast<char>(body.size() >> 8);
    frame[1] = static_cast<char>(body.size() & 0xFF);
    return frame + body;
}

// A price array: the 314-byte body of code 84, its numbers varying from frame to frame.
std::string PriceArrays() {
    std::string stream;
    for (int i = 0; i < kFrames; ++i) {
        std::string body = "0084" + std::string(310, ' ');
        const std::string contract = "EUREX     FDAX      DEC24   ";
        body.replace(4, contract.size(), contract);
        for (std::size_t at = 74; at + 11 <= body.size(); at += 21) {
            const std::string price = std::to_string(18900 + (i * 7 + static_cast<int>(at)) % 500) + ".5";
            body.replace(at, price.size(), price);
        }
        stream += Frame(body);
    }
    return stream;
}

// A working order as the Quellor host reports it: 20 fields.
std::string FieldListOrders() {
    std::string stream;
    for (int i = 0; i < kFrames; ++i) {
        std::string body;
        auto add = [&](const char* name, const std::string& value) { body.append(name).append("=").append(value).push_back(kSOH); };
        add("Msg", "3601");
        add("OID", std::to_string(1234567 + i));
        add("Usr", "TRADER01");
        add("TA", "ACC-00042");
        add("OTy", "Limit");
        add("TID", "2");
        add("Ex", "EUREX");
        add("C", "FDAX");
        add("CD", "DEC24");
        add("BS", "1");
        add("Pr", "18945.50000000");
        add("Pr2", "0.00000000");
        add("TLt", "5");
        add("CTX", "20241105101502");
        add("OC", "O");
        add("LID", "0");
        add("Ref", "client-ref-77");
        add("Flg", "1");
        add("Seq", std::to_string(884213 + i));
        add("Sts", "3");
        stream += Frame(body);
    }
    return stream;
}

struct Setup {
    Setup() {
        ruvo::SetTraceDepth(ruvo::kTraceDepth);
        ruvo::GlobalAPI = new ruvo::TClassAPI;
        ruvo::SetDispatchTables(&kTables);
    }
};

void EnsureSetup() { static Setup setup; }

void Receive(benchmark::State& st, const std::string& stream, ruvo::TPriceSource link) {
    EnsureSetup();
    ruvo::TReceiveState state;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    auto feed = [&] {
        for (std::size_t pos = 0; pos < stream.size(); pos += kBlock) {
            const std::size_t n = std::min(kBlock, stream.size() - pos);
            ruvo::CopyToMainBuffer(bytes + pos, static_cast<int32_t>(n), link, state);
        }
    };
    feed();  // warm: the reused field list has grown to its size
    const int64_t before = gAllocations.load();
    for (auto _ : st) feed();
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    st.counters["allocs/frame"] = static_cast<double>(gAllocations.load() - before) / frames;
    st.counters["frame_bytes"] = static_cast<double>(stream.size()) / kFrames;
    st.SetItemsProcessed(st.iterations() * kFrames);
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(stream.size()));
}

void Memchr(benchmark::State& st, const std::string& stream) {
    for (auto _ : st) {
        for (std::size_t pos = 0; pos < stream.size(); pos += kBlock) {
            const std::size_t n = std::min(kBlock, stream.size() - pos);
            benchmark::DoNotOptimize(std::memchr(stream.data() + pos, 0xFF, n));
        }
    }
    st.SetItemsProcessed(st.iterations() * kFrames);
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(stream.size()));
}

const std::string& Prices() {
    static const std::string stream = PriceArrays();
    return stream;
}
const std::string& Orders() {
    static const std::string stream = FieldListOrders();
    return stream;
}

void BM_ClassicPriceArrays(benchmark::State& st) {
    Receive(st, Prices(), ruvo::psPriceFeed);
}
void BM_ClassicPriceArraysMemchr(benchmark::State& st) { Memchr(st, Prices()); }
void BM_FieldListOrders(benchmark::State& st) {
    EnsureSetup();
    ruvo::API()->QuellorMode = true;
    Receive(st, Orders(), ruvo::psHost);
}
void BM_FieldListOrdersMemchr(benchmark::State& st) { Memchr(st, Orders()); }

BENCHMARK(BM_ClassicPriceArrays);
BENCHMARK(BM_ClassicPriceArraysMemchr);
BENCHMARK(BM_FieldListOrders);
BENCHMARK(BM_FieldListOrdersMemchr);

void PrintRatios(const ruvo::bench::RunFigures& figures) {
    std::printf("\nTime per frame, receive path / memchr of the same bytes\n");
    for (const char* path : {"BM_ClassicPriceArrays", "BM_FieldListOrders"}) {
        const auto r = figures.MedianRatio(path, std::string(path) + "Memchr", ruvo::bench::RunFigures::kRealTime);
        if (r) std::printf("  %-24s %6.2fx\n", path, *r);
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintRatios); }
