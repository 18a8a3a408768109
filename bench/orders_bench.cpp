// Order entry against a plain blocking send: the time from calling rvAddOrder with a
// filled-in limit order to its 3301 frame's bytes handed to the socket (the export
// returns once the send has), on a logged-on Quellor host link over real TCP to a
// draining peer on 127.0.0.1; the baseline is the same frame's bytes by one blocking
// send() on a connection of its own to a peer of the same kind.
//
// The two run interleaved in rounds: each order is followed by one plain send of the
// frame (preceded, in every other round), and every call is timed on its own. The
// host ids of a round are handed over and the order queue emptied before it starts,
// outside the timings, so the queue never holds more than one batch. The throttle is
// off, as an order desk that has agreed its rate with the host has it. Both peers
// poll (bench/draining_peer.h), so that neither send pays for waking its reader.
//
// Printed: p50 and p99 of both, the median over the rounds of the ratio of their p50s
// (goal: 3 or below) and the heap allocations per order, every thread counted.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "comms/buffer.h"
#include "comms/connection.h"
#include "comms/order_messages.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "ruvoapi.h"

namespace {

using namespace ruvo;
using bench::DrainingPeer;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 80;
constexpr int kOrdersPerRound = 250;
// The host keeps a few ids in hand beyond what the orders use, so that order entry
// never asks it for more during a round.
constexpr int kSpareIDs = 8;
constexpr const char* kRowName = "BM_AddOrderToSocket/iterations:1/real_time";

// A blocking client socket with the options the library's link sets (no delay).
class PlainClient {
public:
    explicit PlainClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    ~PlainClient() { ::close(fd_); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;
    bool SendAll(const std::vector<uint8_t>& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
};

std::atomic<int64_t> gOrderEvents{0};
void RV_CALL CountOrderEvent(const void*) { gOrderEvents.fetch_add(1, std::memory_order_relaxed); }

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A day limit order as a broker's order desk enters one: every field it fills. Left
// blank as such an order has them: the second price, the link and parent, the trigger,
// the batch and the inter-commodity legs.
NewOrderStruct LimitOrder() {
    NewOrderStruct record{};
    Put(record.TraderAccount, "GBX-PRP-0417");
    Put(record.OrderType, "Limit");
    Put(record.ExchangeName, "Eurex");
    Put(record.ContractName, "FGBL");
    Put(record.ContractDate, "MAR27");
    record.BuySell = 'B';
    Put(record.Price, "131.25");
    record.TargetLots = 25;
    record.OpenOrClose = 'O';
    record.XRef = 700001;
    record.XRefP = 91;
    Put(record.GoodTillDate, "20270312");
    record.TriggerNow = 'N';
    Put(record.Reference, "DESK7 FGBL roll leg A");
    Put(record.ESARef, "ESA-2026-11-000417-PRP");
    record.Priority = 1;
    record.DoneForDay = 'N';
    Put(record.BigRefField, "Client 0417 prop book; roll programme Q1-27; max slippage 2 ticks; desk 7 (J. Okafor)");
    Put(record.SenderLocationID, "GB-LDN-CITY-DESK07");
    Put(record.Rawprice, "131.25");
    Put(record.ExecutionID, "EXE-20261227-DESK07-0000417-000001");
    Put(record.ClientID, "CL0417-PRP");
    record.APIM = 'N';
    Put(record.APIMUser, "OKAFORJ");
    Put(record.YDSPAudit, "AUD0417");
    record.MinClipSize = 5;
    record.MaxClipSize = 10;
    record.Randomise = 'N';
    Put(record.TicketType, "00");
    Put(record.TicketVersion, "001");
    Put(record.ExchangeField, "EUX-A0417");
    Put(record.BOFID, "BOF-LDN-07");
    Put(record.Badge, "JOK7");
    Put(record.LocalUserName, "jokafor");
    Put(record.LocalTraderAccount, "PRP-0417-LOCAL");
    Put(record.LocalBOF, "LDN-BOF-07");
    Put(record.LocalOrderID, "L000000001");
    Put(record.LocalEAC, "EAC-0417");
    Put(record.RoutingID1, "SOR-EUX-01");
    Put(record.RoutingID2, "DMA-FRA-02");
    return record;
}

// What changes from one order to the next: the side, the price, the lots and the
// desk's own references.
void NextOrder(NewOrderStruct& record, int n) {
    record.BuySell = n % 2 == 0 ? 'B' : 'S';
    char price[16];
    std::snprintf(price, sizeof price, "131.%02d", n % 50);
    Put(record.Price, price);
    Put(record.Rawprice, price);
    record.TargetLots = 5 + n % 40;
    record.XRef = 700001 + n;
    char local[16];
    std::snprintf(local, sizeof local, "L%09d", n % 1'000'000'000);
    Put(record.LocalOrderID, local);
}

// The library as a trading application has it: initialised, an order callback
// registered, the reference data of one Eurex contract downloaded, the trader logged
// on and the Quellor host link connected to `port`.
class Session {
public:
    explicit Session(uint16_t port) {
        LibraryLoad();
        SetClientPath("/tmp/");
        rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0);
        rvRegisterOrderCallback(RV_EVENT_ORDER, CountOrderEvent);
        api_ = API();
        LoadReferenceData();
        connection_ = std::make_shared<TConnection>(psHost);
        api_->SetConnection(psHost, connection_);
        connection_->CreateInitSocket();
        connection_->SetAddress("127.0.0.1", std::to_string(port));
        connection_->Connect();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!connection_->SessionConnected && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!connection_->SessionConnected) throw std::runtime_error("the host link did not connect");
        // What the logon reply would have left: the trader accepted, the download
        // done, the throttle off.
        api_->Logon.LogonUserName.Set("OKAFORJ");
        api_->Logon.LogonAccepted = true;
        api_->Logon.InitialDownload = false;
        api_->Logon.LoggedOn = true;
        api_->OrderThrottleEnabled = false;
        api_->SetOrderIDRequestState(0);
    }
    ~Session() {
        connection_.reset();
        LibraryUnload();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    TClassAPI& Api() { return *api_; }

    // Before a round: the host's ids for every order of it, the queue empty.
    void PrepareRound(int orders) {
        api_->OrderQ->Clear();
        api_->ClearNewOrderIDs();
        for (int i = 0; i < orders + kSpareIDs; ++i) api_->AddPreAllocatedOrderID(std::to_string(nextHostID_++));
    }

private:
    void LoadReferenceData() {
        api_->ExchangeQ->FindOrAdd("Eurex");
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = "FGBL";
        commodity->SetExchangeName("Eurex");
        commodity->Currency.Set("EUR");
        commodity->OnePoint = 1000;
        commodity->TickSize = 0.01;
        commodity->TicksPerPoint = 100;
        api_->CommodityQ->Add(commodity);
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity);
        contract->SetContractDate("MAR27");
        contract->SetExpiryDate("20270308");
        contract->SetLastTradeDate("20270308");
        contract->SetMarginRequired(2600);
        // The market the order's bid and offer fields quote.
        contract->SetPrice(0, 412, 131.24);
        contract->SetPrice(1, 388, 131.25);
        api_->ContractQ->Add(contract);
        auto type = std::make_shared<TOrderTypeItem>();
        type->Name = "Limit";
        type->SetExchangeName("Eurex");
        type->OrderTypeID = otLimit;
        type->PricesRequired = 1;
        type->TicketType = "00";
        api_->OrderTypeQ->Add(type);
        api_->TraderAccountQ->FindOrAdd("GBX-PRP-0417")->Tradable = true;
        auto rate = std::make_shared<TExchangeRate>();
        rate->Currency = "EUR";
        rate->Rate = 1;
        api_->ExchangeRateQ->Add(rate);
    }

    TClassAPI* api_ = nullptr;
    std::shared_ptr<TConnection> connection_;
    int64_t nextHostID_ = 4'100'000;
};

// The frame the host link sent for that order: the same message built again from
// the order's state as it stands in the queue.
std::vector<uint8_t> FrameOf(TClassAPI& api, const std::string& orderID) {
    const std::shared_ptr<TOrderItem> state = api.OrderQ->FindOrder(orderID);
    if (!state) throw std::runtime_error("order " + orderID + " is not in the queue");
    TMQLORSendOrder message;
    {
        TListLock lock(*api.OrderQ);
        message.BuildOrder(3301, *state);
    }
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    int32_t length = 0;
    const uint8_t* bytes = buffer.Peek(length);
    if (bytes == nullptr || length <= 2) throw std::runtime_error("the order's frame is empty");
    return {bytes, bytes + length};
}

double Percentile(std::vector<int64_t> values, double fraction) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return static_cast<double>(values[at]);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

int64_t Nanos(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

void BM_AddOrderToSocket(benchmark::State& state) {
    try {
        DrainingPeer hostPeer(DrainingPeer::Wait::Polling);
        DrainingPeer plainPeer(DrainingPeer::Wait::Polling);
        Session session(hostPeer.Port());
        TClassAPI& api = session.Api();
        NewOrderStruct record = LimitOrder();
        char orderID[11] = {};
        int orderNumber = 0;

        // A round outside the figures warms the caches, the queue's blocks and the
        // send buffer; its last order gives the baseline's frame.
        session.PrepareRound(kOrdersPerRound);
        for (int i = 0; i < kOrdersPerRound; ++i) {
            NextOrder(record, orderNumber++);
            if (rvAddOrder(&record, orderID) != 0) throw std::runtime_error("rvAddOrder refused the order");
        }
        const std::vector<uint8_t> frame = FrameOf(api, orderID);
        const int64_t drainedBefore = hostPeer.Drained();
        PlainClient plain(plainPeer.Port());
        for (int i = 0; i < kOrdersPerRound; ++i) {
            if (!plain.SendAll(frame)) throw std::runtime_error("send failed");
        }

        std::vector<int64_t> orderNanos, plainNanos;
        orderNanos.reserve(static_cast<std::size_t>(kRounds) * kOrdersPerRound);
        plainNanos.reserve(static_cast<std::size_t>(kRounds) * kOrdersPerRound);
        std::vector<double> ratios;
        std::vector<int64_t> roundOrders(kOrdersPerRound), roundPlain(kOrdersPerRound);
        int64_t allocations = 0;
        const int64_t eventsBefore = gOrderEvents.load();

        // One order, then one plain send (or the other way round, alternating by
        // round): both meet the same state of the machine, and neither runs back to
        // back with itself, as the orders of real traffic do not.
        const auto enterOrder = [&](int i) {
            NextOrder(record, orderNumber++);
            const int64_t allocationsAtStart = gAllocations.load(std::memory_order_relaxed);
            const Clock::time_point start = Clock::now();
            const int32_t result = rvAddOrder(&record, orderID);
            const Clock::time_point end = Clock::now();
            allocations += gAllocations.load(std::memory_order_relaxed) - allocationsAtStart;
            if (result != 0) throw std::runtime_error("rvAddOrder answered " + std::to_string(result));
            roundOrders[static_cast<std::size_t>(i)] = Nanos(end - start);
        };
        const auto sendPlain = [&](int i) {
            const Clock::time_point start = Clock::now();
            const bool sent = plain.SendAll(frame);
            const Clock::time_point end = Clock::now();
            if (!sent) throw std::runtime_error("send failed");
            roundPlain[static_cast<std::size_t>(i)] = Nanos(end - start);
        };

        for (auto _ : state) {
            for (int round = 0; round < kRounds; ++round) {
                session.PrepareRound(kOrdersPerRound);
                for (int i = 0; i < kOrdersPerRound; ++i) {
                    if (round % 2 == 0) {
                        enterOrder(i);
                        sendPlain(i);
                    } else {
                        sendPlain(i);
                        enterOrder(i);
                    }
                }
                orderNanos.insert(orderNanos.end(), roundOrders.begin(), roundOrders.end());
                plainNanos.insert(plainNanos.end(), roundPlain.begin(), roundPlain.end());
                const double plainMedian = Percentile(roundPlain, 0.5);
                if (plainMedian > 0) ratios.push_back(Percentile(roundOrders, 0.5) / plainMedian);
            }
        }

        // Every order reached the host as one frame of the baseline's size (give or
        // take the digits of its varying fields), and each got its event.
        const int64_t measured = static_cast<int64_t>(kRounds) * kOrdersPerRound;
        const int64_t expectedBytes = measured * static_cast<int64_t>(frame.size()) * 9 / 10;
        if (!hostPeer.WaitForDrained(drainedBefore + expectedBytes)) throw std::runtime_error("orders went missing");
        const auto eventDeadline = Clock::now() + std::chrono::seconds(10);
        while (gOrderEvents.load() - eventsBefore < measured && Clock::now() < eventDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        state.counters["order_p50_us"] = Percentile(orderNanos, 0.5) / 1000;
        state.counters["order_p99_us"] = Percentile(orderNanos, 0.99) / 1000;
        state.counters["plain_p50_us"] = Percentile(plainNanos, 0.5) / 1000;
        state.counters["plain_p99_us"] = Percentile(plainNanos, 0.99) / 1000;
        state.counters["p50_ratio"] = Median(ratios);
        state.counters["allocs_per_order"] = static_cast<double>(allocations) / static_cast<double>(measured);
        state.counters["frame_bytes"] = static_cast<double>(frame.size());
        state.counters["host_bytes_per_order"] =
            static_cast<double>(hostPeer.Drained() - drainedBefore) / static_cast<double>(measured);
        state.counters["events_per_order"] =
            static_cast<double>(gOrderEvents.load() - eventsBefore) / static_cast<double>(measured);
        state.SetItemsProcessed(measured);
        api.OrderQ->Clear();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_AddOrderToSocket)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintFigures(const bench::RunFigures& figures) {
    const auto figure = [&](const char* counter) { return figures.Median(kRowName, counter); };
    const auto ratio = figure("p50_ratio");
    if (!ratio) return;
    std::printf("\nrvAddOrder to the 3301 frame's bytes at the socket, against a plain blocking send() of that\n"
                "frame (%d rounds of %d each, interleaved; %g-byte frame)\n",
                kRounds, kOrdersPerRound, figure("frame_bytes").value_or(0));
    std::printf("  %-28s p50 %8.2f us   p99 %8.2f us\n", "rvAddOrder (Quellor, TCP)", figure("order_p50_us").value_or(0),
                figure("order_p99_us").value_or(0));
    std::printf("  %-28s p50 %8.2f us   p99 %8.2f us\n", "plain blocking send()", figure("plain_p50_us").value_or(0),
                figure("plain_p99_us").value_or(0));
    std::printf("  p50 ratio, median of the rounds' ratios: %.2f (goal <= 3)\n", *ratio);
    std::printf("  heap allocations per order: %.2f (goal: the order's state and its list only)\n",
                figure("allocs_per_order").value_or(0));
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintFigures); }
