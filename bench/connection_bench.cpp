// The send path of a link connection against a plain blocking send loop: 146-byte
// frames to one draining peer on 127.0.0.1, frames and bytes per second, in the
// same run. The connection's figures are those of TConnection::Send as any thread
// calls it (send lock, traceback entries, serialising into the send buffer, the
// socket's own lock and retries); on the classic host link each frame is also
// compressed. The TLS host link sends the same frames through TSSLConnection and the
// real TLS library to a draining TLS server of the peers, beside the plain field-list
// host link. The ratios are printed after the run, with the heap allocations per
// frame of each connection (the library's own, through operator new; OpenSSL's are
// not counted).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/library.h"
#include "bench/bench_main.h"
#include "bench/counting_new.h"
#include "bench/draining_peer.h"
#include "comms/compression.h"
#include "comms/connection.h"
#include "comms/password.h"
#include "comms/sslconnection.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "ruvoapi.h"
#include "support/tls_certificates.h"
#include "support/tls_peer.h"

namespace {

using namespace ruvo;
using bench::DrainingPeer;

constexpr int kFrameBytes = 146;
constexpr int kFramesPerIteration = 20'000;

// A classic message whose frame is 146 bytes: two length bytes and a 144-byte body.
class Frame146 : public TRuvoMessage {
public:
    explicit Frame146(int32_t code) : TRuvoMessage(code, kFrameBytes - 2) {
        for (int i = 4; i < kFrameBytes - 2; ++i) Body()[i] = static_cast<char>('A' + i % 23);
    }
    void FillBuffer(TDynamicBuffer& buffer) override { WriteClassicFrame(buffer); }
};

// The library as an application has it: initialised, with one connected link.
class Library {
public:
    Library() {
        LibraryLoad();
        SetClientPath("/tmp/");
        rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0);
    }
    ~Library() { LibraryUnload(); }

    std::shared_ptr<TConnection> Connect(TPriceSource kind, bool quellor, uint16_t port) {
        API()->QuellorMode = quellor;
        auto connection = std::make_shared<TConnection>(kind, nullptr);
        connection->CreateInitSocket();
        connection->SetAddress("127.0.0.1", std::to_string(port));
        connection->Connect();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!connection->SessionConnected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!connection->SessionConnected) throw std::runtime_error("the link did not connect");
        return connection;
    }
};

// The frames sent through `connection`, with the heap allocations per frame.
void SendFrames(benchmark::State& state, TConnection& connection, int32_t code) {
    Frame146 frame(code);
    const int64_t allocationsAtStart = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerIteration; ++i) connection.Send(frame);
    }
    const int64_t frames = state.iterations() * kFramesPerIteration;
    state.counters["allocs_per_frame"] =
        static_cast<double>(gAllocations.load(std::memory_order_relaxed) - allocationsAtStart) /
        static_cast<double>(frames);
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * kFrameBytes);
}

void RunConnection(benchmark::State& state, TPriceSource kind, bool quellor, int32_t code) {
    DrainingPeer peer;
    Library library;
    if (kind == psHost && !quellor) SetEncryptionCode('B');
    const std::shared_ptr<TConnection> connection = library.Connect(kind, quellor, peer.Port());
    SendFrames(state, *connection, code);
    ResetCompressionState();
}

void BM_TLSHostSend(benchmark::State& state) {
    const test::TestCertificateFiles& files = test::SharedCertificateFiles();
    test::TlsPeer peer(test::Serving(files.good, test::TlsPeerMode::Drain));
    Library library;
    API()->QuellorMode = true;
    SetTLSLibraryPath(RUVO_TESSERLINK_LIBRARY);
    auto connection = std::make_shared<TSSLConnection>();
    connection->SetCertificateName(files.authority);
    connection->CreateInitSocket();
    connection->SetAddress("127.0.0.1", std::to_string(peer.Port()));
    connection->Connect();  // blocks until the session is up or refused
    if (!connection->SessionConnected) {
        state.SkipWithError("the TLS link did not connect");
        return;
    }
    SendFrames(state, *connection, 80);
}

void BM_PlainBlockingSend(benchmark::State& state) {
    DrainingPeer peer;
    const int fd = ruvo::bench::LoopbackClient(peer.Port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    char bytes[kFrameBytes];
    std::memset(bytes, 'x', sizeof bytes);
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerIteration; ++i) {
            std::size_t sent = 0;
            while (sent < sizeof bytes) {
                const ssize_t n = ::send(fd, bytes + sent, sizeof bytes - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    ::close(fd);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * kFrameBytes);
}

void BM_PriceLinkSend(benchmark::State& state) { RunConnection(state, psPriceFeed, false, 202); }
void BM_FieldListHostSend(benchmark::State& state) { RunConnection(state, psHost, true, 80); }
void BM_ClassicHostCompressedSend(benchmark::State& state) { RunConnection(state, psHost, false, 80); }

BENCHMARK(BM_PlainBlockingSend)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PriceLinkSend)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldListHostSend)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassicHostCompressedSend)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TLSHostSend)->UseRealTime()->Unit(benchmark::kMillisecond);

// Frames per second of each connection against the plain loop.
void PrintRatios(const bench::RunFigures& figures) {
    const std::string plain = "BM_PlainBlockingSend/real_time";
    const auto plainFrames = figures.Median(plain, "items_per_second");
    if (!plainFrames) return;
    std::printf("\n146-byte frames, connection / plain blocking send loop (above 1: faster than the loop)\n");
    for (const char* bench : {"BM_PriceLinkSend", "BM_FieldListHostSend", "BM_ClassicHostCompressedSend"}) {
        const std::string name = std::string(bench) + "/real_time";
        const auto frames = figures.Median(name, "items_per_second");
        const auto ratio = figures.MedianRatio(name, plain, "items_per_second");
        if (frames && ratio) {
            std::printf("  %-30s %10.0f frames/s  %7.1f MB/s  ratio %.2f\n", bench, *frames,
                        *frames * kFrameBytes / 1e6, *ratio);
        }
    }
    std::printf("  %-30s %10.0f frames/s  %7.1f MB/s\n", "BM_PlainBlockingSend", *plainFrames,
                *plainFrames * kFrameBytes / 1e6);

    const std::string tls = "BM_TLSHostSend/real_time";
    const std::string fieldList = "BM_FieldListHostSend/real_time";
    const auto tlsFrames = figures.Median(tls, "items_per_second");
    const auto tlsRatio = figures.MedianRatio(tls, fieldList, "items_per_second");
    if (tlsFrames && tlsRatio) {
        std::printf("\n146-byte frames, TLS host link / plain field-list host link (goal: 0.6 or above)\n");
        std::printf("  %-30s %10.0f frames/s  %7.1f MB/s  ratio %.2f\n", "BM_TLSHostSend", *tlsFrames,
                    *tlsFrames * kFrameBytes / 1e6, *tlsRatio);
    }
    for (const char* bench : {"BM_FieldListHostSend", "BM_TLSHostSend"}) {
        if (const auto allocations = figures.Median(std::string(bench) + "/real_time", "allocs_per_frame")) {
            std::printf("  %-30s heap allocations per frame: %.4f (goal: 0)\n", bench, *allocations);
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintRatios); }
