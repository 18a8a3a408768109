// The link connection against test peers on 127.0.0.1, its state machine stepped
// tick by tick with a stepped clock and a fixed random source.
#include "engine/tick.h"
#include "comms/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/library.h"
#include "comms/compression.h"
#include "comms/receive.h"
#include "comms/session.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/clock.h"
#include "platform/numtext.h"
#include "platform/sync.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/peer.h"
#include "support/raw_server.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::EventRecorder;
using test::OrderHostPeer;
using test::PeerDialect;
using test::PeerFrame;
using test::PriceServerPeer;
using test::RawServer;
using test::RefusingPort;
using test::TestPeer;

// 2024-03-05 07:08:09 UTC.
constexpr int64_t kHandshakeUtc = 1'709'622'489'000;

// A message of the bytes the test gives, sent on the path the test names.
class RawMessage : public TRuvoMessage {
public:
    explicit RawMessage(std::string body, TSendPath path = TSendPath::Ordinary)
        : body_(std::move(body)), path_(path) {
        Code = body_.substr(0, 4);
    }
    void FillBuffer(TDynamicBuffer& buffer) override {
        const std::string frame = test::wire::Frame(body_);
        buffer.Write(frame.data(), static_cast<int32_t>(frame.size()));
    }
    TSendPath SendPath() const override { return path_; }

private:
    std::string body_;
    TSendPath path_;
};

// The receive path's stand-in: records every block, then, when told to, hands it on
// to the library's own receive path.
class RecordingReceiver : public TReceivePath {
public:
    explicit RecordingReceiver(bool dispatch = false) : dispatch_(dispatch) {}

    void CopyToMainBuffer(const uint8_t* data, int32_t count, TPriceSource link, TReceiveState& state) override {
        EXPECT_LE(count, TBufferData::kBlockSize);
        std::function<void()> hook;
        {
            std::lock_guard guard(lock_);
            ++blocks_;
            bytes_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
            hook = onBlock;
        }
        changed_.notify_all();
        if (hook) hook();
        if (failNext.exchange(false)) throw std::runtime_error("receive path failed");
        if (dispatch_) ruvo::CopyToMainBuffer(data, count, link, state);
    }

    bool WaitForBytes(std::size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return bytes_.size() >= count; });
    }
    std::string Bytes() const {
        std::lock_guard guard(lock_);
        return bytes_;
    }
    int Blocks() const {
        std::lock_guard guard(lock_);
        return blocks_;
    }
    void SetHook(std::function<void()> hook) {
        std::lock_guard guard(lock_);
        onBlock = std::move(hook);
    }

    std::atomic<bool> failNext{false};

private:
    const bool dispatch_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string bytes_;
    int blocks_ = 0;
    std::function<void()> onBlock;
};

struct Link {
    std::shared_ptr<TConnection> connection;
    std::shared_ptr<RecordingReceiver> receiver;
};

// Holds a socket handler in the middle of its work until the test lets it go; the
// handler then reads the central object through the pointer it took before.
class HandlerLatch {
public:
    void Hold() {
        TClassAPI* api = API();
        entered_.Set();
        released_.WaitFor(10000);
        whole_ = api != nullptr && !api->ShuttingDown && api->ContractQ != nullptr;
    }
    bool WaitEntered() { return entered_.WaitFor(10000) == platform::WaitResult::Signaled; }
    void Release() { released_.Set(); }
    bool SawTheWholeObject() const { return whole_; }

private:
    platform::Event entered_{true, false};
    platform::Event released_{true, false};
    std::atomic<bool> whole_{false};
};

// A host link whose session start is held by the latch.
class HeldSessionStart final : public TConnection {
public:
    HeldSessionStart(std::shared_ptr<TReceivePath> receivePath, HandlerLatch& latch)
        : TConnection(psHost, std::move(receivePath)), latch_(latch) {}
    void ProcessSessionConnected() override {
        latch_.Hold();
        TConnection::ProcessSessionConnected();
    }

private:
    HandlerLatch& latch_;
};

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

std::string ClassicBody(const TestPeer& peer, int code, const std::map<std::string, std::string>& values) {
    return test::BuildClassic(*peer.Layout(code), values);
}

std::string LogonBody(const TestPeer& peer, const std::string& user) {
    return ClassicBody(peer, 88, {{"UserID", user}, {"Password", "SECRET1"}, {"LastLogonID", "12345"},
                                  {"NewPassword", "SECRET2"}});
}

// The library's handshake in the peer's dialect, and what a host answers to it.
int HandshakeCode(PeerDialect dialect) { return dialect == PeerDialect::Classic ? 66 : 3361; }
bool AnswerHandshake(TestPeer& peer) {
    if (peer.Dialect() == PeerDialect::Classic) return peer.SendClassic(67, {{"LogonID", "4711"}});
    return peer.SendFields({{"Msg", "3624"}, {"EnT", "KEY"}});
}

// "yyyymmddhhnnss" of a UTC instant (the tests run with a local offset of 0).
std::string CompactUtc(int64_t millis) {
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return text;
}

// SO_KEEPALIVE of this process's socket whose peer is `port`; -1 when there is none.
int KeepAliveOfSocketTo(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port) {
            continue;
        }
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length) == 0) return value;
    }
    return -1;
}

class ConnectionTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        ResetCompressionState();
        clock_.SetUtc(kHandshakeUtc);
        platform::SetClock(&clock_);
        platform::SetRandom(&random_);
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        recorder().Reset();
        ASSERT_TRUE(recorder().RegisterAll());
        api_ = API();
        api_->QuellorMode = false;
        api_->ReadMemoryStatus = nullptr;  // no memory warnings among the events
    }
    void TearDown() override {
        test::LibraryTest::TearDown();
        ResetCompressionState();
    }

    static EventRecorder& recorder() { return EventRecorder::Instance(); }

    // As rvReady makes a link: installed in the central object and armed, its first
    // address copied in by the tick. With `dispatch`, what it receives is also applied.
    Link AddLink(TPriceSource kind, bool dispatch = false) {
        Link link{nullptr, std::make_shared<RecordingReceiver>(dispatch)};
        link.connection = std::make_shared<TConnection>(kind, link.receiver);
        link.connection->TimerArmed = true;
        api_->SetConnection(kind, link.connection);
        return link;
    }

    // One tick of the central object, a second later, marked in the trace log.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            LogLine("tick " + std::to_string(++ticks_));
            OnTimer(*api_);
        }
    }

    // The link's test peer in the dialect given (a price server has only one), as the
    // link's only address.
    std::unique_ptr<TestPeer> PeerOf(TPriceSource kind, PeerDialect dialect) {
        std::unique_ptr<TestPeer> peer;
        if (kind == psHost) {
            peer = std::make_unique<OrderHostPeer>(dialect);
        } else {
            peer = std::make_unique<PriceServerPeer>();
        }
        api_->QuellorMode = dialect == PeerDialect::FieldList;
        api_->Link(kind).Addresses.Clear();
        api_->Link(kind).Addresses.AddAddress("127.0.0.1", std::to_string(peer->Port()));
        return peer;
    }

    // One tick against a peer that answers each handshake: when the tick sent one, waits
    // until the link has taken the answer, so that none is still on its way when the
    // next tick counts the ticks since the last frame.
    void TickAnswered(const Link& link) {
        Tick();
        if (!link.connection->HandshakeOutstanding) return;
        ASSERT_TRUE(Eventually([&] {
            return !link.connection->HandshakeOutstanding && link.connection->ReceiveState.TicksSinceFrame == 0;
        }));
    }

    // Ticks until the link's session is up (create, then connect two ticks later)
    // and, given the peer, until the peer has taken the connection too.
    void Connect(const Link& link, TestPeer* peer = nullptr) {
        const int before = peer != nullptr ? peer->Connections() : 0;
        Tick(3);
        ASSERT_TRUE(Eventually([&] { return link.connection->SessionConnected.load(); }));
        if (peer != nullptr) {
            ASSERT_TRUE(peer->WaitForConnections(before + 1));
        }
    }

    // The link-state events delivered so far, as "old>new".
    std::vector<std::string> LinkEvents(int32_t id) {
        std::vector<std::string> out;
        for (const auto& event : recorder().Events()) {
            if (event.id == id) out.push_back(std::to_string(event.data[0]) + ">" + std::to_string(event.data[1]));
        }
        return out;
    }
    bool WaitForLinkEvents(int32_t id, std::size_t count) {
        return Eventually([&] { return LinkEvents(id).size() >= count; });
    }
    // Everything queued so far has been delivered.
    void Settle() {
        const auto markers = [&] {
            std::size_t n = 0;
            for (const auto& event : recorder().Events()) n += event.id == RV_EVENT_MEMORY_WARNING;
            return n;
        };
        const std::size_t expected = markers() + 1;
        AddMemoryWarningCallback();
        ASSERT_TRUE(Eventually([&] { return markers() >= expected; }));
    }

    // A host session that was up (events 4>1, 1>2, 2>3) has ended: the link is lost,
    // the machine armed to tear it down, and the fourth event tells the application.
    void ExpectLinkLost(const Link& link, const std::string& event) {
        EXPECT_TRUE(link.connection->LinkLost);
        EXPECT_FALSE(link.connection->SessionConnected);
        EXPECT_FALSE(link.connection->HandshakeActive);
        EXPECT_TRUE(link.connection->TimerArmed);
        ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 4));
        EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE)[3], event);
    }

    // The state machine's steps with the tick they ran in, from the Debugging lines.
    std::vector<std::string> Steps() {
        std::vector<std::string> out;
        std::string tick = "0";
        const std::map<std::string, std::string> names = {{"psHost ProcessTriggerCreateInit", "create"},
                                                          {"psHost ProcessTriggerReconnect", "reconnect"},
                                                          {"psHost ProcessTriggerDestroy", "destroy"}};
        for (const std::string& line : test::WithoutTimeStamps(test::SplitLines(TraceLog()))) {
            if (line.rfind("tick ", 0) == 0) tick = line.substr(5);
            if (const auto it = names.find(line); it != names.end()) out.push_back(it->second + "@" + tick);
        }
        return out;
    }

    std::vector<std::string> TraceLines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : test::WithoutTimeStamps(test::SplitLines(TraceLog()))) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    // Destroys the central object on a thread of its own while the latch holds a
    // handler: the pointer is cleared at once, the object goes only after the handler.
    void DestroyWhileHeld(HandlerLatch& latch) {
        ASSERT_TRUE(latch.WaitEntered());
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
            DestroyCentralObject();
            destroyed = true;
        });
        EXPECT_TRUE(Eventually([] { return API() == nullptr; }));
        EXPECT_FALSE(destroyed);
        latch.Release();
        destroyer.join();
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(latch.SawTheWholeObject());
    }

    platform::ManualClock clock_;
    test::FixedRandom random_{0};
    TClassAPI* api_ = nullptr;
    int ticks_ = 0;
};

TEST(SocketStateToLinkState, NumbersTheStatesOfTheEvents) {
    const std::pair<TSocketState, uint8_t> cases[] = {
        {TSocketState::Opened, 1},  {TSocketState::Connecting, 2},   {TSocketState::Connected, 3},
        {TSocketState::Closed, 4},  {TSocketState::InvalidState, 5}, {TSocketState::Bound, 5},
        {TSocketState::Listening, 5}};
    for (const auto& [state, link] : cases) EXPECT_EQ(SocketStateToLinkState(state), link) << SocketStateName(state);
}

// ---- The state machine ------------------------------------------------------------

// Before any session was up, a failed attempt waits the whole period (host: plus the
// random 0 to 4) before the next; an attempt that cannot even start still reaches
// the destroy step.
TEST_F(ConnectionTest, AnAttemptThatDoesNotConnectIsAbandonedAndRetriedAfterThePeriod) {
    RefusingPort refusing;
    const struct {
        const char* name;
        std::string port;
        std::size_t eventsPerAttempt;  // a refusal shows as opened, connecting, closed
    } cases[] = {{"refused", std::to_string(refusing.Port()), 3}, {"bad port", "99999", 0}};
    Debugging = true;
    std::size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api_->Link(psHost).Addresses.Clear();
        api_->Link(psHost).Addresses.AddAddress("127.0.0.1", c.port);
        OpenTraceLog();
        ticks_ = 0;
        random_.Set(3);
        const Link link = AddLink(psHost);
        Tick(3);
        // The outcome of the attempt is in before the next tick, as a second allows.
        events += c.eventsPerAttempt;
        ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, events));
        EXPECT_TRUE(link.connection->TimerArmed);  // the attempt is over or never began: still armed
        EXPECT_EQ(link.connection->ReconnectState, prsDestroy);
        Tick(21 - 3);
        events += c.eventsPerAttempt;
        ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, events));
        EXPECT_EQ(Steps(), (std::vector<std::string>{"create@1", "reconnect@3", "destroy@5", "create@19",
                                                     "reconnect@21"}));
        EXPECT_EQ(link.connection->ReceiveState.SocketGeneration, 2);
        api_->SetConnection(psHost, nullptr);
    }
    Settle();
    EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE),
              (std::vector<std::string>{"4>1", "1>2", "2>4", "4>1", "1>2", "2>4"}));
}

TEST_F(ConnectionTest, TheLinkConnectsAtTheThirdTickAndSendsTheHeldLogonsFirst) {
    OrderHostPeer peer;
    rvSetEncryptionCode('B');
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost);
    // Before the first tick there is not even a socket: the logons wait, the rest is lost.
    RawMessage lost(ClassicBody(peer, 4, {{"Text", "lost"}}));
    link.connection->Send(lost);
    RawMessage first(LogonBody(peer, "FIRST"), TSendPath::PendingLogon);
    link.connection->Send(first);
    Tick();
    RawMessage second(LogonBody(peer, "SECOND"), TSendPath::PendingLogon);
    link.connection->Send(second);
    Tick();
    EXPECT_EQ(peer.Connections(), 0);
    Tick();
    ASSERT_TRUE(peer.WaitForFrames(2));
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 3));
    EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE), (std::vector<std::string>{"4>1", "1>2", "2>3"}));

    // Two frames, each compressed on its own, oldest first.
    const auto frames = peer.Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const PeerFrame& frame : frames) {
        EXPECT_TRUE(frame.compressed);
        EXPECT_FALSE(frame.damaged);
        EXPECT_EQ(frame.Code(), 88);
        EXPECT_TRUE(peer.MatchesLayout(frame));
    }
    EXPECT_EQ(peer.Read(frames[0], "UserID"), "FIRST");
    EXPECT_EQ(peer.Read(frames[1], "UserID"), "SECOND");

    // With the session up a logon goes out at once, and so does everything else.
    RawMessage third(LogonBody(peer, "THIRD"), TSendPath::PendingLogon);
    link.connection->Send(third);
    RawMessage logoff(ClassicBody(peer, 4, {{"Text", "bye"}}));
    link.connection->Send(logoff);
    ASSERT_TRUE(peer.WaitForFrames(4));
    EXPECT_EQ(peer.Read(peer.Frames()[2], "UserID"), "THIRD");
    EXPECT_EQ(peer.Read(peer.Frames()[3], "Text"), "bye");
}

// The address added last is tried first; after a lost link the other address is
// tried at once, and the period applies when the rotation is back at the first.
TEST_F(ConnectionTest, ALostLinkFailsOverToTheOtherAddressAtOnce) {
    RefusingPort first;
    OrderHostPeer last;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(first.Port()));
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(last.Port()));
    Debugging = true;
    random_.Set(2);
    const Link link = AddLink(psHost);
    Connect(link, &last);
    EXPECT_EQ(link.connection->Port(), std::to_string(last.Port()));

    last.Drop();
    ASSERT_TRUE(Eventually([&] { return link.connection->LinkLost && link.connection->TimerArmed; }));
    EXPECT_FALSE(link.connection->SessionConnected);
    const int lost = ticks_;
    Tick(2);
    EXPECT_EQ(api_->Link(psHost).AddressIndex, 1);
    EXPECT_EQ(link.connection->Port(), std::to_string(first.Port()));
    EXPECT_EQ(link.connection->TicksToWait, 1);
    Tick(4);  // create, then the attempt at the other address, refused
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 7));
    Tick(2);  // its destroy
    EXPECT_EQ(api_->Link(psHost).AddressIndex, 0);
    EXPECT_EQ(link.connection->TicksToWait, 10 + 2);
    Tick(13 + 2);
    ASSERT_TRUE(last.WaitForConnections(2));
    ASSERT_TRUE(Eventually([&] { return link.connection->SessionConnected.load(); }));

    const auto at = [&](int tick) { return std::to_string(lost + tick); };
    EXPECT_EQ(Steps(), (std::vector<std::string>{"create@1", "reconnect@3", "destroy@" + at(2), "create@" + at(4),
                                                 "reconnect@" + at(6), "destroy@" + at(8), "create@" + at(21),
                                                 "reconnect@" + at(23)}));
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 10));
    EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE),
              (std::vector<std::string>{"4>1", "1>2", "2>3", "3>4", "4>1", "1>2", "2>4", "4>1", "1>2", "2>3"}));
}

TEST_F(ConnectionTest, AReconnectionWhileLoggedOnIsConnectedOnlyByTheHandshakeReply) {
    const struct {
        PeerDialect dialect;
        int handshake;
    } cases[] = {{PeerDialect::Classic, 66}, {PeerDialect::FieldList, 3361}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handshake);
        OrderHostPeer peer(c.dialect);
        std::atomic<bool> reply{false};
        peer.OnFrame([&](TestPeer& p, const PeerFrame& frame) {
            if (frame.Code() == c.handshake && reply) AnswerHandshake(p);
        });
        api_->QuellorMode = c.dialect == PeerDialect::FieldList;
        api_->Logon.LoggedOn = false;
        api_->Link(psHost).Addresses.Clear();
        api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
        recorder().Reset();
        const Link link = AddLink(psHost, true);
        Connect(link, &peer);
        api_->Logon.LoggedOn = true;
        peer.Drop();
        ASSERT_TRUE(Eventually([&] { return link.connection->TimerArmed.load(); }));
        Tick(2 + 11 + 2);  // destroy, create after the period, reconnect
        ASSERT_TRUE(peer.WaitForConnections(2));
        ASSERT_TRUE(Eventually([&] { return link.connection->SessionConnected.load(); }));

        // A handshake went out at once, and the connected event waits for its reply.
        ASSERT_TRUE(Eventually([&] { return !FramesWithCode(peer, c.handshake).empty(); }));
        EXPECT_TRUE(link.connection->ReconnectedNotice);
        Settle();
        EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE),
                  (std::vector<std::string>{"4>1", "1>2", "2>3", "3>4", "4>1", "1>2"}));

        reply = true;
        Tick();  // the next handshake gets its reply
        ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 7));
        EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE).back(), "2>3");
        EXPECT_FALSE(link.connection->ReconnectedNotice);
        if (c.dialect == PeerDialect::Classic) {
            EXPECT_TRUE(Eventually([&] { return api_->Logon.LastLogonID == 4711; }));
        } else {
            EXPECT_TRUE(Eventually([&] { return api_->EncryptionKey.Get() == "KEY"; }));
        }
        api_->SetConnection(psHost, nullptr);
    }
}

TEST_F(ConnectionTest, ALinkBackAfterALostLinkLogsTheUserOnAgain) {
    OrderHostPeer peer(PeerDialect::Classic);
    api_->QuellorMode = false;
    api_->Link(psHost).Addresses.Clear();
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost, true);
    Connect(link, &peer);
    EXPECT_TRUE(FramesWithCode(peer, 88).empty());  // no logon was made: none is repeated
    api_->Logon.LoggedOn = true;
    api_->Logon.LogonAccepted = true;
    api_->Logon.LogonUserName.Set("TRADER");
    api_->SetLogonPassword("pw1");
    TraceAppCalls = true;
    peer.Drop();
    ASSERT_TRUE(Eventually([&] { return link.connection->TimerArmed.load(); }));
    Tick(2 + 11 + 2);  // destroy, create after the period, reconnect
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(Eventually([&] { return !FramesWithCode(peer, 88).empty(); }));
    const PeerFrame logon = FramesWithCode(peer, 88).front();
    EXPECT_EQ(peer.Read(logon, "UserID"), "TRADER");
    EXPECT_EQ(peer.Read(logon, "Password"), "pw1");
    EXPECT_EQ(peer.Read(logon, "LoggedOn"), "Y");
    EXPECT_FALSE(TraceLines("Reconnection: rvLogOn being called internally...").empty());
    api_->SetConnection(psHost, nullptr);
}

// A refused logon of a logged-on user ends both links' socket threads; the next
// tick drops both links.
TEST_F(ConnectionTest, AFailedLogonDropsBothLinksAtTheNextTick) {
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    api_->Link(psPriceFeed).Addresses.AddAddress("127.0.0.1", "1");
    const Link host = AddLink(psHost, true);
    AddLink(psPriceFeed);
    Connect(host, &peer);
    ASSERT_TRUE(peer.SendClassic(69, {{"Status", "0"}, {"StatusText", "Refused"}}));
    ASSERT_TRUE(Eventually([&] { return api_->DisconnectRequested.load(); }));
    Tick();
    EXPECT_EQ(Connection(*api_, psHost), nullptr);
    EXPECT_EQ(Connection(*api_, psPriceFeed), nullptr);
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_PRICE_LINK_STATE, 1));
    EXPECT_EQ(LinkEvents(RV_EVENT_PRICE_LINK_STATE), (std::vector<std::string>{"3>4"}));
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 4));
    EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE).back(), "3>4");
}

TEST_F(ConnectionTest, ThePriceLinkTakesNoStepUntilTheUserIsLoggedOn) {
    PriceServerPeer peer;
    api_->Link(psPriceFeed).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psPriceFeed);
    Tick(5);
    EXPECT_EQ(link.connection->ReceiveState.SocketGeneration, 0);
    EXPECT_EQ(link.connection->TickCount, 1);
    api_->Logon.LoggedOn = true;
    Connect(link, &peer);
    // Its session starts with the price-server logon.
    ASSERT_TRUE(peer.WaitForFrames(2));
    const auto logons = FramesWithCode(peer, 201);
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_TRUE(peer.MatchesLayout(logons[0]));
    EXPECT_EQ(peer.Read(logons[0], "Feed"), "PRICE");  // the recorder takes ticker events
}

// ---- Handshakes -------------------------------------------------------------------

// A classic host never sends a key: both links send a handshake every tick.
TEST_F(ConnectionTest, ClassicHandshakesGoOutEveryTickOnBothLinks) {
    OrderHostPeer host;
    PriceServerPeer price;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(host.Port()));
    api_->Link(psPriceFeed).Addresses.AddAddress("127.0.0.1", std::to_string(price.Port()));
    api_->Logon.LoggedOn = true;
    api_->Logon.LastLogonID = 321;
    const Link hostLink = AddLink(psHost);
    const Link priceLink = AddLink(psPriceFeed);
    Connect(hostLink, &host);
    ASSERT_TRUE(Eventually([&] { return priceLink.connection->SessionConnected.load(); }));
    ASSERT_TRUE(price.WaitForConnections(1));
    // The reconnection handshakes of a logged-on user.
    ASSERT_TRUE(host.WaitForFrames(1));
    ASSERT_TRUE(price.WaitForFrames(1));

    clock_.SetUtc(kHandshakeUtc - 1000);
    Tick(4);
    for (TestPeer* peer : {static_cast<TestPeer*>(&host), static_cast<TestPeer*>(&price)}) {
        ASSERT_TRUE(Eventually([&] { return FramesWithCode(*peer, 66).size() >= 5; }));
        const auto frames = FramesWithCode(*peer, 66);
        ASSERT_EQ(frames.size(), 5u) << peer->Name();
        const PeerFrame& ticked = frames[1];
        EXPECT_TRUE(peer->MatchesLayout(ticked));
        EXPECT_EQ(peer->Read(ticked, "Time"), "2024-03-05 07:08:09.9");
        EXPECT_EQ(peer->Read(ticked, "LastLogonID"), "321");
    }
    // Time-out on the host link, interval on the price link.
    EXPECT_EQ(host.Read(FramesWithCode(host, 66)[1], "Timeout"), "20");
    EXPECT_EQ(price.Read(FramesWithCode(price, 66)[1], "Interval"), "10");
    EXPECT_FALSE(FramesWithCode(host, 66)[1].compressed);  // no letter: plain
}

// With the key of a Quellor host the handshakes follow the interval; a time-out of 0
// does not stop them. The host answers each one, as a host does: a silent host would
// be dropped once the time-out has passed.
TEST_F(ConnectionTest, FieldListHandshakesFollowTheInterval) {
    const struct {
        int interval, timeout;
        std::vector<int> sentAt;
    } cases[] = {{3, 6, {3, 6, 9}}, {2, 0, {2, 4, 6, 8, 10}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        OrderHostPeer peer(PeerDialect::FieldList);
        peer.OnFrame([](TestPeer& p, const PeerFrame& frame) {
            if (frame.Code() == 3361) AnswerHandshake(p);
        });
        api_->Link(psHost).Addresses.Clear();
        api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
        api_->QuellorMode = true;
        api_->EncryptionKey.Set("KEY");
        api_->Logon.LoggedOn = true;
        api_->Link(psHost).HandShakeInterval = c.interval;
        api_->Link(psHost).HandShakeTimeout = c.timeout;
        const Link link = AddLink(psHost, true);
        Connect(link, &peer);
        ASSERT_TRUE(peer.WaitForFrames(1));  // the reconnection handshake

        std::map<std::string, int> tickAt;  // Snt of each tick
        for (int tick = 1; tick <= 10; ++tick) {
            ASSERT_NO_FATAL_FAILURE(TickAnswered(link));
            tickAt[CompactUtc(clock_.UtcMillis())] = tick;
        }
        // A last frame behind the handshakes: once it is in, they all are.
        RawMessage marker(test::wire::FieldListBody({{"Msg", "9999"}}));
        link.connection->Send(marker);
        ASSERT_TRUE(Eventually([&] { return !FramesWithCode(peer, 9999).empty(); }));
        const auto handshakes = FramesWithCode(peer, 3361);
        ASSERT_FALSE(handshakes.empty());
        std::vector<int> sentAt;
        for (std::size_t i = 1; i < handshakes.size(); ++i) sentAt.push_back(tickAt[handshakes[i].Field("Snt")]);
        EXPECT_EQ(sentAt, c.sentAt);
        api_->SetConnection(psHost, nullptr);
    }
}

// A peer that stops sending but keeps the connection open is dropped once no frame
// has come for longer than the time-out, whatever the key state, and the link is built
// anew as after any lost link. Bytes that never make a whole frame are no sign of life.
TEST_F(ConnectionTest, ASilentPeerIsDroppedAfterTheTimeOutAndTheLinkComesBack) {
    constexpr int kTimeOut = 10;
    const struct {
        const char* name;
        TPriceSource kind;
        PeerDialect dialect;
        bool keyed;    // the host's key is in: handshakes follow the interval
        bool dribble;  // while silent, the peer sends a frame a byte a tick, never the whole
    } cases[] = {
        {"classic host", psHost, PeerDialect::Classic, false, false},
        {"field-list host", psHost, PeerDialect::FieldList, true, false},
        {"price server", psPriceFeed, PeerDialect::Classic, false, false},
        {"price server of a keyed host", psPriceFeed, PeerDialect::Classic, true, false},
        {"classic host dribbling", psHost, PeerDialect::Classic, false, true},
    };
    ASSERT_EQ(rvSetHostHandShake(5, kTimeOut), 0);
    ASSERT_EQ(rvSetPriceHandShake(5, kTimeOut), 0);
    Debugging = true;
    api_->Logon.LoggedOn = true;  // the price link waits for it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TestPeer> peer = PeerOf(c.kind, c.dialect);
        std::atomic<bool> answering{true};
        peer->OnFrame([&](TestPeer& p, const PeerFrame& frame) {
            if (answering && frame.Code() == HandshakeCode(c.dialect)) AnswerHandshake(p);
        });
        api_->EncryptionKey.Set(c.keyed ? "KEY" : "");
        OpenTraceLog();
        recorder().Reset();
        const int32_t event = c.kind == psHost ? RV_EVENT_HOST_LINK_STATE : RV_EVENT_PRICE_LINK_STATE;
        const std::string timedOut = std::string(LinkName(c.kind)) + " Handshake timeout";
        const Link link = AddLink(c.kind, true);
        Connect(link, peer.get());
        ASSERT_TRUE(WaitForLinkEvents(event, 3));  // the session's first handshake is answered

        // Answered, the link outlives the time-out many times over; the silence then
        // starts at the answer to a handshake.
        for (int i = 0; i < 3 * kTimeOut || link.connection->ReceiveState.TicksSinceFrame != 0; ++i) {
            ASSERT_LT(i, 4 * kTimeOut);
            ASSERT_NO_FATAL_FAILURE(TickAnswered(link));
        }
        answering = false;
        if (c.dribble) {
            ASSERT_TRUE(peer->SendRaw(std::string("\0\x64", 2)));  // a body of 100 bytes
        }
        for (int i = 0; i < kTimeOut; ++i) {
            if (c.dribble) {
                const std::size_t before = link.receiver->Bytes().size();
                ASSERT_TRUE(peer->SendRaw("x"));
                ASSERT_TRUE(link.receiver->WaitForBytes(before + 1));
            }
            Tick();
        }
        EXPECT_TRUE(link.connection->SessionConnected);
        EXPECT_TRUE(TraceLines(timedOut).empty());
        Tick();
        EXPECT_EQ(TraceLines(timedOut).size(), 1u);
        EXPECT_TRUE(link.connection->LinkLost);
        EXPECT_FALSE(link.connection->HandshakeActive);
        EXPECT_TRUE(link.connection->TimerArmed);
        // Hung up from this side: the socket reports the end as it reports a peer's close.
        ASSERT_TRUE(peer->WaitForDisconnect());
        ASSERT_TRUE(Eventually([&] { return !link.connection->SessionConnected; }));
        ASSERT_TRUE(WaitForLinkEvents(event, 4));
        EXPECT_EQ(LinkEvents(event)[3], "3>4");

        answering = true;
        Tick(2 + 11 + 2);  // destroy, create after the period, reconnect
        ASSERT_TRUE(peer->WaitForConnections(2));
        ASSERT_TRUE(Eventually([&] { return link.connection->SessionConnected.load(); }));
        // Still logged on: connected once the handshake is answered.
        ASSERT_TRUE(WaitForLinkEvents(event, 7));
        Settle();
        EXPECT_EQ(LinkEvents(event), (std::vector<std::string>{"4>1", "1>2", "2>3", "3>4", "4>1", "1>2", "2>3"}));
        EXPECT_EQ(TraceLines(timedOut).size(), 1u);
        api_->SetConnection(c.kind, nullptr);
    }
}

// A slow peer keeps its link: a late handshake reply or a frame of any other kind, as
// long as it comes within the time-out.
TEST_F(ConnectionTest, APeerThatSendsWithinTheTimeOutKeepsItsLink) {
    constexpr int kTimeOut = 10;
    const struct {
        const char* name;
        TPriceSource kind;
        PeerDialect dialect;
        std::function<bool(TestPeer&)> send;
    } cases[] = {
        {"classic host, late replies", psHost, PeerDialect::Classic, AnswerHandshake},
        {"field-list host, other frames", psHost, PeerDialect::FieldList,
         [](TestPeer& p) { return p.SendFields({{"Msg", "3002"}}); }},
        {"price server, late replies", psPriceFeed, PeerDialect::Classic, AnswerHandshake},
        {"price server, other frames", psPriceFeed, PeerDialect::Classic,
         [](TestPeer& p) { return p.SendBody("0039"); }},
    };
    ASSERT_EQ(rvSetHostHandShake(5, kTimeOut), 0);
    ASSERT_EQ(rvSetPriceHandShake(5, kTimeOut), 0);
    Debugging = true;
    api_->Logon.LoggedOn = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TestPeer> peer = PeerOf(c.kind, c.dialect);
        OpenTraceLog();
        const Link link = AddLink(c.kind, true);
        Connect(link, peer.get());
        for (int round = 0; round < 4; ++round) {
            Tick(kTimeOut);  // as long as the time-out allows, not longer
            ASSERT_TRUE(c.send(*peer));
            ASSERT_TRUE(Eventually([&] { return link.connection->ReceiveState.TicksSinceFrame == 0; }));
        }
        EXPECT_TRUE(link.connection->SessionConnected);
        EXPECT_TRUE(TraceLines(std::string(LinkName(c.kind)) + " Handshake timeout").empty());
        EXPECT_EQ(peer->Connections(), 1);
        EXPECT_TRUE(peer->Connected());
        api_->SetConnection(c.kind, nullptr);
    }
}

// ---- Traffic dumps ----------------------------------------------------------------

TEST_F(ConnectionTest, DumpsShowTheFrameWithItsSecretsMasked) {
    OrderHostPeer classic;
    OrderHostPeer fieldList(PeerDialect::FieldList);
    PriceServerPeer price;
    const struct {
        const char* name;
        TPriceSource kind;
        TestPeer* peer;
        int code;
        std::string body;
        TSendPath path;
        std::vector<std::string> secrets;
        std::vector<std::string> shown;
    } cases[] = {
        {"classic logon", psHost, &classic, 88, LogonBody(classic, "TRADER"), TSendPath::PendingLogon,
         {"SECRET", "12345"}, {"0088        TRADER    " + std::string(30, '*')}},
        {"field-list logon", psHost, &fieldList, 3362,
         test::wire::FieldListBody({{"Msg", "3362"}, {"Usr", "TRADER"}, {"Pwd", "hunter2"}, {"npw", "hunter3"}}),
         TSendPath::PendingLogon, {"hunter"}, {"Msg=3362?Usr=TRADER?Pwd=********?npw=********?"}},
        {"field-list key", psHost, &fieldList, 3362,
         test::wire::FieldListBody({{"Msg", "3362"}, {"Usr", "TRADER"}, {"EnT", "K3Y9"}}), TSendPath::PendingLogon,
         {"K3Y9"}, {"Msg=3362?Usr=TRADER?EnT=********?"}},
        {"price-server logon", psPriceFeed, &price, 201,
         ClassicBody(price, 201, {{"UserName", "TRADER"}, {"Token", "TOKEN-XYZ"}}), TSendPath::Ordinary,
         {"TOKEN"}, {"TRADER", std::string(50, '*')}},
    };
    GenerateHostLog = true;
    GeneratePriceFeedLog = true;
    api_->Logon.LoggedOn = true;  // the price link waits for it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenTraceLog();
        api_->QuellorMode = c.peer == &fieldList;
        api_->Link(c.kind).Addresses.Clear();
        api_->Link(c.kind).Addresses.AddAddress("127.0.0.1", std::to_string(c.peer->Port()));
        const Link link = AddLink(c.kind);
        Connect(link, c.peer);
        // The price link's own logon at the start of its session comes first.
        if (c.kind == psPriceFeed) {
            ASSERT_TRUE(Eventually([&] { return !FramesWithCode(price, 201).empty(); }));
        }
        const std::size_t before = FramesWithCode(*c.peer, c.code).size();
        RawMessage message(c.body, c.path);
        link.connection->Send(message);
        ASSERT_TRUE(Eventually([&] { return FramesWithCode(*c.peer, c.code).size() > before; }));

        // Lines of 60 bytes behind the prefix, closed by "|"; a frame's lines joined
        // show it whole.
        std::string shown;
        for (const std::string& line : TraceLines(c.kind == psHost ? "Hst.send: " : "Prc.send: ")) {
            ASSERT_EQ(line.size(), 10u + 60u + 1u) << line;
            EXPECT_EQ(line.back(), '|');
            shown += line.substr(10, 60);
        }
        for (const std::string& text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
        for (const std::string& secret : c.secrets) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
        api_->SetConnection(c.kind, nullptr);
    }
}

TEST_F(ConnectionTest, ADumpLinePadsTheLastBytesWithDots) {
    PriceServerPeer price;
    api_->Link(psPriceFeed).Addresses.AddAddress("127.0.0.1", std::to_string(price.Port()));
    api_->Logon.LoggedOn = true;
    GeneratePriceFeedLog = true;
    const Link link = AddLink(psPriceFeed);
    Connect(link, &price);
    ASSERT_TRUE(Eventually([&] { return !FramesWithCode(price, 201).empty(); }));  // its session's own logon
    OpenTraceLog();
    RawMessage message("0202" + std::string(62, 'x') + "\x7F{");  // 68 bytes of body, 70 of frame
    link.connection->Send(message);
    ASSERT_TRUE(Eventually([&] { return !FramesWithCode(price, 202).empty(); }));
    const auto lines = TraceLines("Prc.send: ");
    ASSERT_GE(lines.size(), 2u);
    // The length bytes 0 and 68 ('D'), the body; 127 and '{' are no text.
    EXPECT_EQ(lines[0], "Prc.send: ?D0202" + std::string(54, 'x') + "|");
    EXPECT_EQ(lines[1], "Prc.send: " + std::string(8, 'x') + "??" + std::string(50, '.') + "|");
}

// ---- Receiving --------------------------------------------------------------------

TEST_F(ConnectionTest, EveryByteBeforeThePeersCloseReachesTheReceivePath) {
    const std::string greeting = Pattern(40 * 1024);
    RawServer server({greeting, RawServer::AfterGreeting::Close});
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", server.PortText());
    const Link link = AddLink(psHost);
    Tick(3);
    ASSERT_TRUE(link.receiver->WaitForBytes(greeting.size()));
    EXPECT_EQ(link.receiver->Bytes(), greeting);
    EXPECT_GE(link.receiver->Blocks(), 5);  // at most 8192 bytes a block
    ASSERT_TRUE(Eventually([&] { return link.connection->LinkLost.load(); }));
    EXPECT_TRUE(link.connection->TimerArmed);
}

// A failure escaping the receive path discards the link: what arrives until the
// next expiry is dropped, and the link is built anew.
TEST_F(ConnectionTest, AFailingReceivePathDiscardsTheLinkAndWhatItReceivesMeanwhile) {
    OrderHostPeer peer;
    Debugging = true;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost);
    Connect(link, &peer);
    ASSERT_TRUE(Eventually([&] { return link.connection->HandshakeActive.load(); }));
    link.receiver->failNext = true;
    ASSERT_TRUE(peer.SendRaw("first"));
    ASSERT_TRUE(Eventually([&] { return link.connection->TimerArmed.load(); }));
    EXPECT_FALSE(link.connection->HandshakeActive);
    ASSERT_TRUE(peer.SendRaw("stale"));
    // Taken off the queue and dropped unprocessed.
    ASSERT_TRUE(Eventually([&] { return TraceLines("psHost processing 5 bytes").size() >= 2; }));
    Tick(2);  // destroy
    EXPECT_TRUE(peer.WaitForDisconnect());
    Tick(11 + 2);
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(Eventually([&] { return link.connection->SessionConnected.load(); }));
    ASSERT_TRUE(peer.SendRaw("fresh"));
    ASSERT_TRUE(link.receiver->WaitForBytes(10));
    EXPECT_EQ(link.receiver->Bytes(), "firstfresh");
    EXPECT_NE(ErrorLog().find("receive path failed"), std::string::npos);
}

// ---- The decisions on faults --------------------------------------------------------

TEST_F(ConnectionTest, AHardSendErrorEndsTheSession) {
    RawServer::Options options;
    options.reading = false;
    options.receiveBuffer = 4096;
    RawServer server(options);
    api_->QuellorMode = true;  // frames go out as they are
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", server.PortText());
    const Link link = AddLink(psHost);
    link.connection->SetSocketSendRetries(2, 1);
    Connect(link);
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 3));
    RawMessage big("3000" + Pattern(8000));
    for (int i = 0; i < 5000 && link.connection->SessionConnected; ++i) link.connection->Send(big);
    ASSERT_TRUE(Eventually([&] { return !link.connection->SessionConnected; }));
    ExpectLinkLost(link, "3>4");
    EXPECT_EQ(link.connection->SocketState(), TSocketState::Closed);
}

// The socket is taken out under the send lock but freed outside it: a handler that
// sends while the socket is being destroyed finishes, and so does the destruction.
TEST_F(ConnectionTest, DestroyingTheSocketWhileAHandlerSendsDoesNotDeadlock) {
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost);
    Connect(link, &peer);
    std::atomic<bool> entered{false}, handlerSent{false}, destroyed{false};
    std::weak_ptr<TConnection> weak = link.connection;
    link.receiver->SetHook([&, weak] {
        const auto connection = weak.lock();
        if (!connection || entered.exchange(true)) return;
        // Waits until the destroying thread has taken the socket out of the connection.
        if (Eventually([&] { return connection->SocketState() == TSocketState::Closed; })) {
            RawMessage late("0004late");
            connection->Send(late);
            handlerSent = true;
        }
    });
    ASSERT_TRUE(peer.SendRaw("data"));
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    std::thread destroyer([&] {
        link.connection->DestroySocket();
        destroyed = true;
    });
    const bool finished = Eventually([&] { return destroyed.load(); });
    destroyer.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(handlerSent);
}

// The tick may free a connection while another thread is inside its Send: the
// sender's share keeps it alive until the send is over.
TEST_F(ConnectionTest, TheTickMayFreeAConnectionThatAnotherThreadSendsOn) {
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    Link link = AddLink(psHost);
    Connect(link, &peer);
    link = Link{};
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::string body = ClassicBody(peer, 4, {{"Text", "again"}});
        while (!stop) {
            RawMessage message(body);
            message.Send();  // routed through the central object's current host connection
            ++sent;
        }
    });
    ASSERT_TRUE(Eventually([&] { return sent > 100; }));
    api_->RequestDisconnect();
    Tick();
    EXPECT_EQ(Connection(*api_, psHost), nullptr);
    EXPECT_TRUE(peer.WaitForDisconnect());
    stop = true;
    sender.join();
    ASSERT_TRUE(WaitForLinkEvents(RV_EVENT_HOST_LINK_STATE, 4));
    EXPECT_EQ(LinkEvents(RV_EVENT_HOST_LINK_STATE)[3], "3>4");
}

// A socket that becomes unusable (event enumeration or read failure) goes to
// InvalidState and reports the end of its session: the link is lost like any other.
TEST_F(ConnectionTest, InvalidStateIsALostLink) {
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost);
    Connect(link, &peer);
    // What the socket's event thread does on such a failure, in its order.
    link.connection->SocketChangeState(nullptr, TSocketState::Connected, TSocketState::InvalidState);
    link.connection->SocketSessionClosed();
    ExpectLinkLost(link, "3>5");
    Tick(2);
    EXPECT_TRUE(peer.WaitForDisconnect());
    EXPECT_EQ(link.connection->ReconnectState, prsCreateInit);
}

// ---- The central object's part ------------------------------------------------------

TEST_F(ConnectionTest, TheTickGivesTheLinkItsCurrentAddressBeforeItsStep) {
    const Link link = AddLink(psHost);
    Tick();  // no address yet: no step either
    EXPECT_EQ(link.connection->TickCount, 1);
    link.connection->TimerArmed = false;  // only handshakes, which go nowhere without a socket
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", "1001");
    api_->Link(psHost).Addresses.AddAddress("127.0.0.2", "1002");
    const struct {
        int index;
        const char* address;
        const char* port;
        int indexAfter;
    } cases[] = {{1, "127.0.0.1", "1001", 1}, {0, "127.0.0.2", "1002", 0}, {5, "127.0.0.2", "1002", 0}};
    for (const auto& c : cases) {
        api_->Link(psHost).AddressIndex = c.index;
        link.connection->SetAddress("", "");
        Tick();
        EXPECT_EQ(link.connection->Address(), c.address) << c.index;
        EXPECT_EQ(link.connection->Port(), c.port) << c.index;
        EXPECT_EQ(api_->Link(psHost).AddressIndex, c.indexAfter) << c.index;
    }
}

// An internet user's links ask for no keep-alive probes; everybody else's do.
TEST_F(ConnectionTest, KeepAliveFollowsTheInternetUserSetting) {
    for (const bool internetUser : {false, true}) {
        OrderHostPeer peer;
        api_->Link(psHost).Addresses.Clear();
        api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
        api_->InternetUser = internetUser;
        const Link link = AddLink(psHost);
        Connect(link, &peer);
        EXPECT_EQ(KeepAliveOfSocketTo(peer.Port()), internetUser ? 0 : 1) << internetUser;
        api_->SetConnection(psHost, nullptr);
    }
}

TEST_F(ConnectionTest, DestroyingTheCentralObjectClosesTheLinks) {
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    std::weak_ptr<TConnection> connection;
    {
        const Link host = AddLink(psHost);
        Connect(host, &peer);
        connection = host.connection;
    }
    DestroyCentralObject();
    EXPECT_TRUE(connection.expired());
    EXPECT_TRUE(peer.WaitForDisconnect());
}

// A handler keeps its connection alive by a share of its own, so freeing the links
// does not wait for it: the destruction of the central object does.
TEST_F(ConnectionTest, DestroyingTheCentralObjectWaitsForARunningSessionStart) {
    HandlerLatch latch;
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    auto connection = std::make_shared<HeldSessionStart>(std::make_shared<RecordingReceiver>(), latch);
    connection->TimerArmed = true;
    api_->SetConnection(psHost, connection);
    Tick(3);
    DestroyWhileHeld(latch);
}

TEST_F(ConnectionTest, DestroyingTheCentralObjectWaitsForARunningDataHandler) {
    HandlerLatch latch;
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost);
    Connect(link, &peer);
    link.receiver->SetHook([&] { latch.Hold(); });
    ASSERT_TRUE(peer.SendRaw("held"));
    DestroyWhileHeld(latch);
    link.receiver->SetHook(nullptr);
}

// The destruction does not wait for the handler it is called from.
TEST_F(ConnectionTest, AHandlerMayDestroyTheCentralObjectItself) {
    OrderHostPeer peer;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(peer.Port()));
    const Link link = AddLink(psHost);
    Connect(link, &peer);
    std::atomic<bool> destroyed{false};
    link.receiver->SetHook([&] {
        DestroyCentralObject();
        destroyed = true;
    });
    ASSERT_TRUE(peer.SendRaw("bye"));
    EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
    EXPECT_EQ(API(), nullptr);
    link.receiver->SetHook(nullptr);
}

}  // namespace
}  // namespace ruvo
