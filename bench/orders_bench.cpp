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
//
// The round trip: from calling rvAddOrder to the order callback's event 5 for the
// host's Working state (the test host's order desk's answer, made ready for each id
// before its round, the ids handed over in advance, the throttle off), against a
// ping-pong of plain blocking send() and recv() between two threads on one TCP
// connection on 127.0.0.1, with frames of the same two sizes. Interleaved order by
// order, 40 rounds of 250 orders; p50 and p99 over the 10,000 orders and the median of
// the rounds' p50 ratios (goal: 1.5 or below).
//
// The look-up: rvGetOrderByID of random existing ids with 1,000 and 100,000 working
// orders in the queue, each row once per round; the median of the rounds' ratios of
// the two (goal: 2 or below).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/library.h"
#include "bench/bench_main.h"
#include "bench/counting_new.h"
#include "bench/draining_peer.h"
#include "bench/loopback.h"
#include "comms/buffer.h"
#include "comms/connection.h"
#include "comms/order_messages.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "ruvoapi.h"
#include "support/order_desk.h"
#include "support/peer.h"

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
    explicit PlainClient(uint16_t port) : fd_(bench::LoopbackClient(port)) {
        if (fd_ < 0) throw std::runtime_error("connect failed");
    }
    ~PlainClient() { ::close(fd_); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;
    bool SendAll(const std::vector<uint8_t>& bytes) const {
        return bench::SendAll(fd_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

private:
    int fd_ = -1;
};

int64_t Nanos(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

std::atomic<int64_t> gOrderEvents{0};
// The Working events, and when the last of them reached the callback.
std::atomic<int64_t> gWorkingEvents{0};
std::atomic<int64_t> gWorkingAt{0};
void RV_CALL CountOrderEvent(const void* record) {
    const int64_t now = Nanos(Clock::now().time_since_epoch());
    gOrderEvents.fetch_add(1, std::memory_order_relaxed);
    OrderEventStruct event;
    std::memcpy(&event, record, sizeof event);
    if (event.Status != osWorking) return;
    gWorkingAt.store(now, std::memory_order_relaxed);
    gWorkingEvents.fetch_add(1, std::memory_order_release);
}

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
// registered, the reference data of one Eurex contract downloaded and the trader
// logged on.
class LoadedLibrary {
public:
    LoadedLibrary() {
        LibraryLoad();
        SetClientPath("/tmp/");
        rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0);
        rvRegisterOrderCallback(RV_EVENT_ORDER, CountOrderEvent);
        api_ = API();
        LoadReferenceData();
        // What the logon reply would have left: the trader accepted, the download
        // done, the throttle off.
        api_->Logon.LogonUserName.Set("OKAFORJ");
        api_->Logon.LogonAccepted = true;
        api_->Logon.InitialDownload = false;
        api_->Logon.LoggedOn = true;
        api_->OrderThrottleEnabled = false;
    }
    ~LoadedLibrary() { LibraryUnload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    TClassAPI& Api() { return *api_; }

protected:
    TClassAPI* api_ = nullptr;

private:
    void LoadReferenceData();
};

// The same with the Quellor host link connected to `port`.
class Session : public LoadedLibrary {
public:
    explicit Session(uint16_t port) {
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
        api_->SetOrderIDRequestState(0);
    }
    ~Session() { connection_.reset(); }

    // Before a round: the host's ids for every order of it, the queue empty; the
    // first of them.
    int64_t PrepareRound(int orders) {
        api_->OrderQ->Clear();
        api_->ClearNewOrderIDs();
        const int64_t first = nextHostID_;
        for (int i = 0; i < orders + kSpareIDs; ++i) api_->AddPreAllocatedOrderID(std::to_string(nextHostID_++));
        return first;
    }

private:
    std::shared_ptr<TConnection> connection_;
    int64_t nextHostID_ = 4'100'000;
};

void LoadedLibrary::LoadReferenceData() {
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
        const CallbackQueue::Stats queueBefore = EventQueue().GetStats();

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
        state.counters["p50_ratio"] = bench::MedianOf(ratios).value_or(0);
        state.counters["allocs_per_order"] = static_cast<double>(allocations) / static_cast<double>(measured);
        state.counters["frame_bytes"] = static_cast<double>(frame.size());
        state.counters["host_bytes_per_order"] =
            static_cast<double>(hostPeer.Drained() - drainedBefore) / static_cast<double>(measured);
        state.counters["events_per_order"] =
            static_cast<double>(gOrderEvents.load() - eventsBefore) / static_cast<double>(measured);
        state.counters["wakes_per_order"] =
            static_cast<double>(EventQueue().GetStats().signals - queueBefore.signals) / static_cast<double>(measured);
        state.SetItemsProcessed(measured);
        api.OrderQ->Clear();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_AddOrderToSocket)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The round trip ------------------------------------------------------------------

constexpr int kTripRounds = 40;
constexpr int kTripsPerRound = 250;
constexpr const char* kTripRowName = "BM_OrderRoundTrip/iterations:1/real_time";

// The host's side of the round trip: one thread in a blocking recv on the library's
// host link, answering each new order (3301) with the Working state made ready for
// its id before the round, in one blocking send; other frames are read and left.
class AnsweringHost {
public:
    AnsweringHost() {
        listen_ = bench::LoopbackListener(port_, 4);
        if (listen_ < 0) throw std::runtime_error("listen failed");
        thread_ = std::thread([this] { Run(); });
    }
    ~AnsweringHost() {
        ::shutdown(listen_, SHUT_RDWR);
        {
            std::lock_guard guard(lock_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listen_);
        if (client_ >= 0) ::close(client_);
    }
    AnsweringHost(const AnsweringHost&) = delete;
    AnsweringHost& operator=(const AnsweringHost&) = delete;

    uint16_t Port() const { return port_; }
    // The answers for the ids from `firstID` on, one each, framed.
    void Prepare(int64_t firstID, std::vector<std::string> answers) {
        std::lock_guard guard(lock_);
        firstID_ = firstID;
        answers_ = std::move(answers);
    }
    int64_t Unanswered() const { return unanswered_.load(); }
    // When the last new order was read, on the steady clock.
    int64_t ReadAt() const { return readAt_.load(std::memory_order_relaxed); }
    // The answers sent so far, and when the last send returned: a loopback send hands
    // the bytes to the reader's socket and wakes it before it returns, so the reader may
    // be done first.
    int64_t Answered() const { return answered_.load(std::memory_order_acquire); }
    int64_t SentAt() const { return sentAt_.load(std::memory_order_relaxed); }

private:
    void Run() {
        const int fd = bench::AcceptNoDelay(listen_);
        if (fd < 0) return;
        {
            std::lock_guard guard(lock_);
            client_ = fd;
        }
        std::vector<char> pending(1 << 16);
        std::size_t have = 0;
        for (;;) {
            if (have == pending.size()) return;  // a frame longer than any the library sends
            const ssize_t n = ::recv(fd, pending.data() + have, pending.size() - have, 0);
            if (n <= 0) return;
            have += static_cast<std::size_t>(n);
            std::size_t at = 0;
            while (have - at >= 2) {
                const std::size_t length = (static_cast<uint8_t>(pending[at]) << 8) | static_cast<uint8_t>(pending[at + 1]);
                if (have - at - 2 < length) break;
                Answer(fd, std::string_view(pending.data() + at + 2, length));
                at += 2 + length;
            }
            std::memmove(pending.data(), pending.data() + at, have - at);
            have -= at;
        }
    }
    void Answer(int fd, std::string_view body) {
        static constexpr std::string_view kNewOrder = "Msg=3301\x01";
        static constexpr std::string_view kID = "\x01OID=";
        if (body.substr(0, kNewOrder.size()) != kNewOrder) return;
        readAt_.store(Nanos(Clock::now().time_since_epoch()), std::memory_order_relaxed);
        const std::size_t at = body.find(kID);
        int64_t id = 0;
        for (std::size_t i = at == std::string_view::npos ? body.size() : at + kID.size();
             i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
            id = id * 10 + (body[i] - '0');
        }
        const std::string* answer = nullptr;
        {
            std::lock_guard guard(lock_);
            const int64_t index = id - firstID_;
            if (index >= 0 && index < static_cast<int64_t>(answers_.size())) answer = &answers_[static_cast<std::size_t>(index)];
        }
        // Prepare is called only while no order of the round is in flight.
        if (answer == nullptr || !bench::SendAll(fd, answer->data(), answer->size())) {
            unanswered_.fetch_add(1);
            return;
        }
        sentAt_.store(Nanos(Clock::now().time_since_epoch()), std::memory_order_relaxed);
        answered_.fetch_add(1, std::memory_order_release);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    int client_ = -1;
    int64_t firstID_ = 0;
    std::vector<std::string> answers_;
    std::atomic<int64_t> unanswered_{0};
    std::atomic<int64_t> readAt_{0};
    std::atomic<int64_t> sentAt_{0};
    std::atomic<int64_t> answered_{0};
};

// The baseline: a request of one size and an answer of another, by plain blocking
// send() and recv() over one TCP connection on 127.0.0.1, the answering side a thread
// of its own in a blocking recv, as the host's is.
class PingPong {
public:
    PingPong(std::string request, std::string answer) : request_(std::move(request)), answer_(std::move(answer)) {
        uint16_t port = 0;
        const int listener = bench::LoopbackListener(port, 1);
        client_ = listener < 0 ? -1 : bench::LoopbackClient(port);
        server_ = client_ < 0 ? -1 : bench::AcceptNoDelay(listener);
        if (listener >= 0) ::close(listener);
        if (server_ < 0) {
            if (client_ >= 0) ::close(client_);
            throw std::runtime_error("the ping-pong did not connect");
        }
        thread_ = std::thread([this] {
            std::string in(request_.size(), '\0');
            while (bench::RecvAll(server_, in.data(), in.size()) &&
                   bench::SendAll(server_, answer_.data(), answer_.size())) {
            }
        });
    }
    ~PingPong() {
        ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(client_);
        ::close(server_);
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    // One exchange, in nanoseconds.
    int64_t Once() {
        const Clock::time_point start = Clock::now();
        if (!bench::SendAll(client_, request_.data(), request_.size()) ||
            !bench::RecvAll(client_, in_.data(), answer_.size())) {
            throw std::runtime_error("the ping-pong failed");
        }
        return Nanos(Clock::now() - start);
    }

private:
    const std::string request_, answer_;
    std::string in_ = std::string(answer_.size(), '\0');
    int client_ = -1;
    int server_ = -1;
    std::thread thread_;
};

void BM_OrderRoundTrip(benchmark::State& state) {
    try {
        AnsweringHost host;
        Session session(host.Port());
        TClassAPI& api = session.Api();
        const NewOrderStruct record = LimitOrder();
        char orderID[11] = {};

        // The request as the library sends it, from an order nobody answers; the desk
        // builds its Working answer from it, for each id of a round in turn.
        session.PrepareRound(1);
        if (rvAddOrder(&record, orderID) != 0) throw std::runtime_error("rvAddOrder refused the order");
        const std::vector<uint8_t> frame = FrameOf(api, orderID);
        test::FieldItems request = test::wire::ParseFieldList(std::string_view(
            reinterpret_cast<const char*>(frame.data()) + 2, frame.size() - 2));
        int64_t sequence = 0;
        const auto answers = [&](int64_t firstID) {
            std::vector<std::string> out;
            for (int64_t id = firstID; id < firstID + kTripsPerRound + kSpareIDs; ++id) {
                for (auto& [name, value] : request) {
                    if (name == "OID") value = std::to_string(id);
                }
                out.push_back(test::wire::Frame(test::wire::FieldListBody(test::OrderDesk::StateAnswer(
                    request, "3", "2", std::to_string(++sequence), "20261227081500"))));
            }
            return out;
        };

        // Each trip in two: to the host's reading of the order, and from there to the
        // callback (the host's read is over before it sends, which the callback waits for).
        int64_t toHost = 0, fromHost = 0, hostSend = 0;
        const auto roundTrip = [&]() -> int64_t {
            const int64_t before = gWorkingEvents.load(std::memory_order_acquire);
            const int64_t answeredBefore = host.Answered();
            const Clock::time_point start = Clock::now();
            if (rvAddOrder(&record, orderID) != 0) throw std::runtime_error("rvAddOrder refused the order");
            const Clock::time_point deadline = start + std::chrono::seconds(10);
            for (int spins = 0; gWorkingEvents.load(std::memory_order_acquire) == before; ++spins) {
                if (spins % 4096 == 0 && Clock::now() > deadline) throw std::runtime_error("no Working event");
            }
            const int64_t at = gWorkingAt.load(std::memory_order_relaxed);
            // Outside the trip's time: the host's send may return after the callback.
            for (int spins = 0; host.Answered() == answeredBefore; ++spins) {
                if (spins % 4096 == 0 && Clock::now() > deadline) throw std::runtime_error("the host's send did not return");
            }
            toHost = host.ReadAt() - Nanos(start.time_since_epoch());
            fromHost = at - host.ReadAt();
            hostSend = host.SentAt() - host.ReadAt();
            return at - Nanos(start.time_since_epoch());
        };

        // A round outside the figures warms the caches, the queue and both links; its
        // answer gives the ping-pong its sizes.
        const int64_t warmFirst = session.PrepareRound(kTripsPerRound);
        std::vector<std::string> warmAnswers = answers(warmFirst);
        const std::string answerFrame = warmAnswers.front();
        host.Prepare(warmFirst, std::move(warmAnswers));
        for (int i = 0; i < kTripsPerRound; ++i) roundTrip();
        PingPong pingPong(std::string(reinterpret_cast<const char*>(frame.data()), frame.size()), answerFrame);
        for (int i = 0; i < kTripsPerRound; ++i) pingPong.Once();

        std::vector<int64_t> tripNanos, pingNanos, toHostNanos, fromHostNanos, hostSendNanos, roundTrips(kTripsPerRound),
            roundPings(kTripsPerRound);
        std::vector<double> ratios;
        int64_t allocations = 0;
        const CallbackQueue::Stats queueBefore = EventQueue().GetStats();
        for (auto _ : state) {
            for (int round = 0; round < kTripRounds; ++round) {
                const int64_t first = session.PrepareRound(kTripsPerRound);
                host.Prepare(first, answers(first));
                for (int i = 0; i < kTripsPerRound; ++i) {
                    const int64_t allocationsAtStart = gAllocations.load(std::memory_order_relaxed);
                    if (round % 2 == 0) {
                        roundTrips[static_cast<std::size_t>(i)] = roundTrip();
                        allocations += gAllocations.load(std::memory_order_relaxed) - allocationsAtStart;
                        roundPings[static_cast<std::size_t>(i)] = pingPong.Once();
                    } else {
                        roundPings[static_cast<std::size_t>(i)] = pingPong.Once();
                        const int64_t afterPing = gAllocations.load(std::memory_order_relaxed);
                        roundTrips[static_cast<std::size_t>(i)] = roundTrip();
                        allocations += gAllocations.load(std::memory_order_relaxed) - afterPing;
                    }
                    toHostNanos.push_back(toHost);
                    fromHostNanos.push_back(fromHost);
                    hostSendNanos.push_back(hostSend);
                }
                tripNanos.insert(tripNanos.end(), roundTrips.begin(), roundTrips.end());
                pingNanos.insert(pingNanos.end(), roundPings.begin(), roundPings.end());
                const double pingMedian = Percentile(roundPings, 0.5);
                if (pingMedian > 0) ratios.push_back(Percentile(roundTrips, 0.5) / pingMedian);
            }
        }
        if (host.Unanswered() != 1) throw std::runtime_error("orders the host could not answer");  // the first
        const double measured = static_cast<double>(tripNanos.size());
        state.counters["trip_p50_us"] = Percentile(tripNanos, 0.5) / 1000;
        state.counters["trip_p99_us"] = Percentile(tripNanos, 0.99) / 1000;
        state.counters["ping_p50_us"] = Percentile(pingNanos, 0.5) / 1000;
        state.counters["ping_p99_us"] = Percentile(pingNanos, 0.99) / 1000;
        state.counters["p50_ratio"] = bench::MedianOf(ratios).value_or(0);
        state.counters["to_host_p50_us"] = Percentile(toHostNanos, 0.5) / 1000;
        state.counters["from_host_p50_us"] = Percentile(fromHostNanos, 0.5) / 1000;
        state.counters["host_send_p50_us"] = Percentile(hostSendNanos, 0.5) / 1000;
        state.counters["orders"] = measured;
        state.counters["allocs_per_trip"] = static_cast<double>(allocations) / measured;
        state.counters["wakes_per_trip"] =
            static_cast<double>(EventQueue().GetStats().signals - queueBefore.signals) / measured;
        state.counters["request_bytes"] = static_cast<double>(frame.size());
        state.counters["answer_bytes"] = static_cast<double>(answerFrame.size());
        api.OrderQ->Clear();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_OrderRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The look-up by id -----------------------------------------------------------------

constexpr int kLookUps = 200'000;

std::string LookUpRow(int orders) {
    return "BM_GetOrderByID/" + std::to_string(orders) + "/iterations:" + std::to_string(kLookUps);
}

// One iteration: rvGetOrderByID of one id of the n working orders, the ids visited in
// a shuffled order.
void BM_GetOrderByID(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    try {
        LoadedLibrary library;
        TClassAPI& api = library.Api();
        const std::shared_ptr<TContractItem> contract = api.ContractQ->FindContract("Eurex", "FGBL", "MAR27");
        const std::shared_ptr<TOrderTypeItem> type = api.OrderTypeQ->FindOrderType("Eurex", "Limit");
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            auto order = TOrderItem::MakeShared();
            ids.push_back(std::to_string(4'100'000 + 3 * i));
            order->ID.Set(ids.back());
            order->DisplayID.Set(ids.back());
            order->Status = osWorking;
            order->Contract = contract;
            order->OrderType = type;
            order->SetTraderAccountName("GBX-PRP-0417");
            order->BuySell = i % 2 == 0 ? TPurchase::Buy : TPurchase::Sell;
            order->Price = 131 + (i % 50) / 100.0;
            order->TargetLots = order->ActualLots = 5 + i % 40;
            order->SetText(TOrderText::ExchangeID, "X" + std::to_string(88'000'000 + i));
            order->SetText(TOrderText::DateHostReceived, "20261227");
            order->SetText(TOrderText::TimeHostReceived, "081500");
            if (!api.OrderQ->Add(order)) throw std::runtime_error("the queue refused an order");
        }
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        OrderDetailStruct record{};
        std::size_t i = 0;
        for (auto _ : state) {
            if (rvGetOrderByID(ids[i].c_str(), &record, 0) != 0) throw std::runtime_error("an order not found");
            benchmark::DoNotOptimize(record);
            if (++i == ids.size()) i = 0;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_GetOrderByID)->Arg(1'000)->Arg(100'000)->Iterations(kLookUps);

void PrintPercentiles(const char* what, std::optional<double> p50, std::optional<double> p99) {
    std::printf("  %-28s p50 %8.2f us   p99 %8.2f us\n", what, p50.value_or(0), p99.value_or(0));
}

void PrintFigures(const bench::RunFigures& figures) {
    const auto figure = [&](const char* counter) { return figures.Median(kRowName, counter); };
    const auto ratio = figure("p50_ratio");
    if (!ratio) return;
    std::printf("\nrvAddOrder to the 3301 frame's bytes at the socket, against a plain blocking send() of that\n"
                "frame (%d rounds of %d each, interleaved; %g-byte frame)\n",
                kRounds, kOrdersPerRound, figure("frame_bytes").value_or(0));
    PrintPercentiles("rvAddOrder (Quellor, TCP)", figure("order_p50_us"), figure("order_p99_us"));
    PrintPercentiles("plain blocking send()", figure("plain_p50_us"), figure("plain_p99_us"));
    std::printf("  p50 ratio, median of the rounds' ratios: %.2f (goal <= 3)\n", *ratio);
    std::printf("  heap allocations per order: %.2f (goal: the order's state and its list only)\n",
                figure("allocs_per_order").value_or(0));
    std::printf("  wake-ups of a sleeping callback thread per order: %.2f\n", figure("wakes_per_order").value_or(0));
}

void PrintRoundTrip(const bench::RunFigures& figures) {
    const auto figure = [&](const char* counter) { return figures.Median(kTripRowName, counter); };
    const auto ratio = figure("p50_ratio");
    if (!ratio) return;
    std::printf("\nRound trip: rvAddOrder to event 5 of the host's Working 3601 at the order callback, against a\n"
                "plain TCP ping-pong between two threads (%.0f orders, %d rounds interleaved; frames of %g and %g bytes)\n",
                figure("orders").value_or(0), kTripRounds, figure("request_bytes").value_or(0),
                figure("answer_bytes").value_or(0));
    PrintPercentiles("order round trip", figure("trip_p50_us"), figure("trip_p99_us"));
    PrintPercentiles("plain TCP ping-pong", figure("ping_p50_us"), figure("ping_p99_us"));
    std::printf("  p50 ratio, median of the rounds' ratios: %.2f (goal <= 1.5: %s)\n", *ratio,
                *ratio <= 1.5 ? "met" : "MISSED");
    std::printf("  the trip's p50 parts: %.2f us to the host's read of the order, %.2f us from there to the callback\n",
                figure("to_host_p50_us").value_or(0), figure("from_host_p50_us").value_or(0));
    std::printf("  the host's own part of the second: its send returns %.2f us after its read (p50; the send\n"
                "  carries the bytes through loopback and wakes the reader, as each hop of the ping-pong's does)\n",
                figure("host_send_p50_us").value_or(0));
    std::printf("  heap allocations per round trip, every thread: %.2f\n", figure("allocs_per_trip").value_or(0));
    std::printf("  wake-ups of a sleeping callback thread per round trip: %.2f\n", figure("wakes_per_trip").value_or(0));
}

void PrintLookUps(const bench::RunFigures& figures) {
    const auto small = figures.Median(LookUpRow(1'000), bench::RunFigures::kRealTime);
    const auto large = figures.Median(LookUpRow(100'000), bench::RunFigures::kRealTime);
    const auto ratio = figures.MedianRatio(LookUpRow(100'000), LookUpRow(1'000), bench::RunFigures::kRealTime);
    if (!small || !large || !ratio) return;
    std::printf("\nrvGetOrderByID of random existing ids: %.0f ns with 1,000 orders, %.0f ns with 100,000\n", *small,
                *large);
    std::printf("  100,000 / 1,000, median of the rounds' ratios: %.2f (goal <= 2: %s)\n", *ratio,
                *ratio <= 2 ? "met" : "MISSED");
}

void PrintAll(const bench::RunFigures& figures) {
    PrintFigures(figures);
    PrintRoundTrip(figures);
    PrintLookUps(figures);
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintAll); }
