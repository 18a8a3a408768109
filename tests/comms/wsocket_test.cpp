/*
 * Runs a TWSocket against local test servers and checks the order, the threads and the outcome of
 * every handler call it makes. A Recorder takes the owner's place: attached before Connect, it
 * logs handler calls from the connecting thread and from the socket's event thread into one locked
 * list, which the test's thread waits on and compares. The fixture supplies the endpoint, the
 * connection step and access to the traceback, where the socket reports its errors. The tests go
 * from text parsing and refused connects through closes, resets, blocked sends and failing
 * handlers to sockets destroyed by their own handlers.
 */
#include "comms/wsocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/log.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "support/raw_server.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::RawServer;

// An upper bound and not a delay: a wait ends as soon as its condition holds, so only a failing
// test spends the whole time.
constexpr int kDeadlineMs = 10000;

// These names become part of the recorded entries, such as "state Closed>Opened", which the tests
// compare literally. Changing one means changing the expected sequences too.
const char* StateName(TSocketState state) {
    switch (state) {
        case TSocketState::InvalidState: return "Invalid";
        case TSocketState::Opened: return "Opened";
        case TSocketState::Connecting: return "Connecting";
        case TSocketState::Connected: return "Connected";
        case TSocketState::Closed: return "Closed";
        default: return "Other";
    }
}

// Repeatable test bytes in which a swapped block shows. Steps of 7 give a run of 26 letters that
// moves on by one letter every 251 bytes: index 0 gives 'a', 1 gives 'h', and 251 gives (1757 + 1)
// % 26 = 16, 'q', instead of 'p'. The whole repeats only after 13 * 251 = 3263 bytes, and neither
// block size read here, 8192 or 1000, is a multiple of that.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// The owner's side of a socket, as a link connection will be: it sets the ordering
// events in its state handler and records every handler call with its thread.
class Recorder {
public:
    // One handler call. The thread id lets a test prove which calls were made by the connecting
    // thread and which by the event thread.
    struct Entry {
        std::string what;
        std::thread::id thread;
    };

    // The block size limits the single Receive made for each data call, so a small one leaves
    // bytes behind that need further calls.
    explicit Recorder(int32_t blockSize = 8192) : blockSize_(blockSize) {}

    // Has to run before Connect, which already reports state changes while it works. The handlers
    // capture this recorder by address, so it must outlive the socket: the tests declare the
    // recorder first, and the socket is then destroyed before it.
    void Attach(TWSocket& socket) {
        socket.OnChangeState = [this](TWSocket& sender, TSocketState oldState, TSocketState newState) {
            Add(std::string("state ") + StateName(oldState) + ">" + StateName(newState));
            // Set only after the entry has been added: a thread released by the event can then add
            // its own entries only behind this one, which keeps the recorded order true.
            if (newState == TSocketState::Opened) sender.ClosedToOpened().Set();
            if (newState == TSocketState::Connecting) sender.OpenedToConnecting().Set();
        };
        socket.OnSessionConnected = [this](TWSocketEventThread&, uint16_t error) {
            // A refused attempt does not come through here: it shows as "state Connecting>Closed",
            // without a connected call.
            EXPECT_EQ(error, 0);
            Add("connected");
            // The hook runs after the entry is made, so "connected" is on record even when the
            // hook throws.
            if (onConnected) onConnected();
        };
        socket.OnDataAvailable = [this](TWSocketEventThread& sender, uint16_t) {
            std::vector<char> block(static_cast<std::size_t>(blockSize_));
            // One read per call, whatever is waiting. A result of zero or less adds no bytes, but
            // the call is still recorded as "data".
            const int32_t n = sender.Owner()->Receive(block.data(), blockSize_);
            {
                // The inner block gives the lock back before Add takes it again; the mutex is not
                // recursive, so holding it across that call would deadlock. The bytes go in before
                // the entry, so a test that has seen "data" also finds them in Data().
                std::lock_guard guard(lock_);
                if (n > 0) data_.append(block.data(), static_cast<std::size_t>(n));
            }
            Add("data");
            // Runs without the lock and after the entry, so a hook may block for long while the
            // test's thread still sees "data" and reads the records.
            if (onData) onData(sender);
        };
        socket.OnSessionClosed = [this](TWSocketEventThread&, uint16_t) { Add("closed"); };
        socket.OnEventThreadStopped = [this] { Add("stopped"); };
    }

    // Searches the whole history, so an entry made before the call counts and returns true at
    // once. For the same reason it cannot wait for a second occurrence of the same text.
    bool WaitFor(const std::string& what, int milliseconds = kDeadlineMs) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
            for (const Entry& entry : entries_) {
                if (entry.what == what) return true;
            }
            return false;
        });
    }

    // The calls in order, runs of "data" counted once.
    std::vector<std::string> Sequence() const {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const Entry& entry : entries_) {
            // How many reads the same bytes take depends on how they arrive, so the number of data
            // calls differs from run to run. The calls "connected", "data", "data", "closed"
            // become "connected", "data", "closed"; a run that starts after another entry is kept.
            if (entry.what == "data" && !out.empty() && out.back() == "data") continue;
            out.push_back(entry.what);
        }
        return out;
    }
    // A copy taken under the lock, so the caller can walk it while handlers go on adding entries.
    std::vector<Entry> Entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::string Data() const {
        std::lock_guard guard(lock_);
        return data_;
    }

    // Optional hooks, called on the thread that runs the handler. A test sets them before it
    // connects, since the event thread reads them without the lock.
    std::function<void()> onConnected;
    std::function<void(TWSocketEventThread&)> onData;

private:
    // Takes the id of the calling thread, so it has to be called from the handler itself and not
    // passed on to another thread.
    void Add(std::string what) {
        std::lock_guard guard(lock_);
        entries_.push_back({std::move(what), std::this_thread::get_id()});
        changed_.notify_all();
    }

    const int32_t blockSize_;
    // Guards entries_ and data_, which the event thread writes while the test's thread reads them.
    // It is mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::string data_;
};

using test::Eventually;

class SocketTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        SetTraceDepth(kTraceDepth);
    }

    // Supplies the three things that Connect insists on: address, port and protocol. A test that
    // needs another value overrides it afterwards.
    static void Aim(TWSocket& socket, uint16_t port) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(std::to_string(port));
        socket.SetProto("tcp");
    }

    // Connects and waits for the session on both sides; false on a deadline.
    static bool ConnectTo(TWSocket& socket, Recorder& recorder, RawServer& server) {
        recorder.Attach(socket);
        Aim(socket, server.Port());
        // Read before Connect, so that only a client accepted from now on satisfies the wait: with
        // 2 accepted so far it waits for the third. The server's side is awaited as well because
        // TCP can complete a connection before the server has accepted it, and a test may write to
        // or reset the client straight away.
        const int before = server.Accepted();
        return socket.Connect() && recorder.WaitFor("connected") && server.WaitForClients(before + 1);
    }

    // Writes the traceback to a file and reads it back as lines without their time stamps, so they
    // can be compared with fixed texts. Mode "w" empties the file first, so repeated calls, as in
    // a polling loop, see one dump each.
    std::vector<std::string> Traceback() const {
        const std::string path = dir_.File("traceback.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        DumpTraceback(file);
        std::fclose(file);
        return test::WithoutTimeStamps(test::SplitLines(test::ReadFile(path)));
    }

    // Matches part of a line, so a test names only the text it cares about. Each call takes a
    // fresh dump and therefore also sees entries made since the last one.
    bool TracebackHas(const std::string& text) const {
        for (const std::string& line : Traceback()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// The last four rows cover what the table must not describe: a number far below the range, its
// round start, a gap inside it, and a known code with its sign turned, which must not be read as
// 10035.
TEST(SocketErrorDesc, DescribesWinSockCodesAndNothingElse) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {10035, "Operation would block"},
        {10054, "Connection reset by peer"},
        {10058, "Can't send after socket shutdown"},
        {10061, "Connection refused"},
        {10093, "WinSock not initialized"},
        {11001, "Host not found"},
        {11004, "No Data"},
        {1, "Not a WinSock error"},
        {10000, "Not a WinSock error"},
        {10072, "Not a WinSock error"},
        {-10035, "Not a WinSock error"},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketErrorDesc(c.code), c.text) << c.code;
}

// A system error without a counterpart passes through unchanged: ENOENT stays ENOENT, and the
// description then reports it as no WinSock error.
TEST(SocketErrorDesc, SystemErrorsBecomeWinSockCodes) {
    const struct {
        int system;
        int32_t code;
    } cases[] = {
        {0, 0},           {EAGAIN, 10035},       {EINPROGRESS, 10036}, {ENOTSOCK, 10038},
        {ECONNRESET, 10054}, {EPIPE, 10058},     {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065}, {EBADF, 10009},   {ENOENT, ENOENT},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::sockets::CodeOfSystemError(c.system), c.code) << c.system;
    EXPECT_EQ(SocketErrorDesc(platform::sockets::CodeOfSystemError(ENOENT)), "Not a WinSock error");
}

// Every row gets a new socket, because an earlier success would leave its assigned flag set and
// hide a failure. For ports, leading blanks and text behind the digits are ignored, a name is
// looked up as a service, and 70000 is refused because it exceeds 65535, not cut down to 70000 -
// 65536 = 4464.
TEST_F(SocketTest, SettersReadTheirTexts) {
    const struct {
        const char* text;
        bool assigned;
        uint16_t port;
    } ports[] = {
        {"  8080", true, 8080}, {"8080x", true, 8080}, {"http", true, 80},
        {"70000", false, 0},    {"no-such-service", false, 0}, {"", false, 0},
    };
    for (const auto& c : ports) {
        TWSocket socket;
        socket.SetPort(c.text);
        EXPECT_EQ(socket.PortAssigned(), c.assigned) << c.text;
        // The port of a refused text is not looked at; the zeros in those rows only fill the
        // column.
        if (c.assigned) {
            EXPECT_EQ(socket.Port(), c.port) << c.text;
        }
    }
    EXPECT_TRUE(TracebackHas("TWSocket.SetPort SetPort: Cannot convert port"));

    const struct {
        const char* text;
        bool assigned;
        int32_t proto;
    } protos[] = {{"tcp", true, 6}, {" 6", true, 6}, {"17", true, 17}, {"bogus", false, 6}};
    for (const auto& c : protos) {
        TWSocket socket;
        socket.SetProto(c.text);
        EXPECT_EQ(socket.ProtoAssigned(), c.assigned) << c.text;
        // Checked for the refused text too: after "bogus" the number still reads 6 while the flag
        // is false. Only the flag tells whether a protocol was chosen.
        EXPECT_EQ(socket.Proto(), c.proto) << c.text;
    }

    const struct {
        const char* text;
        bool assigned;
        const char* dotted;
    } addrs[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"  10.1.2.3 ", true, "10.1.2.3"},
        {"localhost", true, "127.0.0.1"},
        {"no-such-host.invalid", false, ""},
        {"", false, ""},
    };
    for (const auto& c : addrs) {
        TWSocket socket;
        socket.SetAddr(c.text);
        EXPECT_EQ(socket.AddrAssigned(), c.assigned) << c.text;
        // Addr gives back the text as it was passed, blanks included and even after a failed
        // lookup. GetAddrText gives the resolved address, or nothing when there is none. Names
        // under .invalid are reserved and never resolve.
        EXPECT_EQ(socket.Addr(), c.text);
        EXPECT_EQ(socket.GetAddrText(), c.dotted) << c.text;
    }
    EXPECT_TRUE(TracebackHas("TWSocket.SetAddr Exception: SetAddr: Cannot convert host address"));
}

// Each row leaves out exactly one of the three parts, so the traceback entry shows which check
// refused the attempt.
TEST_F(SocketTest, ConnectRefusesAnIncompleteEndpointAndChangesNothing) {
    RawServer server;
    const struct {
        bool port, addr, proto;
        const char* entry;
    } cases[] = {
        {false, true, true, "Exception: Connect: No Port Specified"},
        {true, false, true, "Exception: Connect: No IP Address Specified"},
        {true, true, false, "Exception: Connect: No Protocol Specified"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        TWSocket socket;
        recorder.Attach(socket);
        if (c.port) socket.SetPort(server.PortText());
        // The missing address is a failed lookup and not an omitted call, so a text that was set
        // but could not be resolved counts as no address.
        socket.SetAddr(c.addr ? "127.0.0.1" : "no-such-host.invalid");
        if (c.proto) socket.SetProto("tcp");
        EXPECT_FALSE(socket.Connect()) << c.entry;
        EXPECT_EQ(socket.State(), TSocketState::Closed);
        // Not a single handler call: the refusal comes before the socket would report Opened, so
        // an owner has nothing to undo.
        EXPECT_TRUE(recorder.Entries().empty()) << c.entry;
        EXPECT_TRUE(TracebackHas(std::string("TWSocket.Connect ") + c.entry));
    }
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(SocketTest, ConnectOnASocketInUseIsRefused) {
    RawServer server;
    Recorder recorder;
    TWSocket socket;
    ASSERT_TRUE(ConnectTo(socket, recorder, server));
    // Nothing arrives on this session, so the count stands still unless the refused second Connect
    // calls a handler.
    const std::size_t calls = recorder.Entries().size();
    EXPECT_FALSE(socket.Connect());
    EXPECT_TRUE(TracebackHas("TWSocket.Connect Exception: Connect: Socket already in use"));
    EXPECT_EQ(socket.State(), TSocketState::Connected);
    EXPECT_EQ(recorder.Entries().size(), calls);
    EXPECT_TRUE(server.WaitForClients(1));
    EXPECT_EQ(server.Accepted(), 1);
}

// A failed socket call does not end Connect at once. The option calls after it fail in turn on the
// invalid handle and log their errors, and the attempt stops when the events cannot be registered.
// Up to there no state change has been reported, so the recorder stays empty.
TEST_F(SocketTest, AProtocolTheStackRefusesEndsTheAttemptAtTheEventSelection) {
    Recorder recorder;
    TWSocket socket;
    recorder.Attach(socket);
    Aim(socket, 9);
    socket.SetProto("17");  // no stream socket speaks UDP
    EXPECT_FALSE(socket.Connect());
    EXPECT_EQ(socket.State(), TSocketState::Closed);
    EXPECT_TRUE(recorder.Entries().empty());
    const std::vector<std::string> expected = {
        "TWSocket.SocketError Connect (socket)Protocol not supported",
        "TWSocket.SocketError setsockopt(SO_LINGER)Socket operation on non-socket",
        "TWSocket.SocketError setsockopt(TCP_NODELAY)Socket operation on non-socket",
        "TWSocket.Create Error registering events",
    };
    EXPECT_TRUE(test::ContainsInOrder(Traceback(), expected));
}

TEST_F(SocketTest, HandlersRunInOrderOnTheirThreads) {
    RawServer::Options options;
    options.greeting = "HELLO";
    options.after = RawServer::AfterGreeting::Close;
    RawServer server(options);
    const std::vector<std::string> expected = {
        "state Closed>Opened",        "state Opened>Connecting", "state Connecting>Connected", "connected",
        "data", "state Connected>Closed", "closed",
    };
    // The order depends on two threads meeting at the ordering events, so a single pass proves
    // little; many rounds give a wrong interleaving the chance to appear.
    for (int round = 0; round < 40; ++round) {
        Recorder recorder;
        {
            TWSocket socket;
            recorder.Attach(socket);
            Aim(socket, server.Port());
            ASSERT_TRUE(socket.Connect());
            ASSERT_TRUE(recorder.WaitFor("closed")) << round;
            // Waiting for the thread's end, and leaving the block that destroys the socket, means
            // that a handler call made too late would still be in the sequence compared below.
            EXPECT_TRUE(socket.WaitForEventThread(kDeadlineMs));
            EXPECT_EQ(socket.State(), TSocketState::Closed);
        }
        ASSERT_EQ(recorder.Sequence(), expected) << round;
        EXPECT_EQ(recorder.Data(), "HELLO");
        const auto entries = recorder.Entries();
        const std::thread::id self = std::this_thread::get_id();
        // Opened and Connecting are reported from inside Connect, on the caller's thread.
        // Everything from the third entry on comes from one other thread, the event thread.
        EXPECT_EQ(entries[0].thread, self);
        EXPECT_EQ(entries[1].thread, self);
        for (std::size_t i = 2; i < entries.size(); ++i) {
            EXPECT_NE(entries[i].thread, self) << entries[i].what;
            EXPECT_EQ(entries[i].thread, entries[2].thread) << entries[i].what;
        }
    }
    EXPECT_TRUE(server.WaitForClients(40));
}

TEST_F(SocketTest, ARefusedConnectionClosesWithoutASession) {
    const test::RefusingPort refusing;
    // The refusal comes back at once: each round races the connecting thread's own
    // Connecting change, which it must never overtake.
    for (int round = 0; round < 20; ++round) {
        Recorder recorder;
        TWSocket socket;
        recorder.Attach(socket);
        Aim(socket, refusing.Port());
        // True means that the attempt has begun, not that it succeeded: the refusal is reported
        // later, by the event thread.
        ASSERT_TRUE(socket.Connect());
        ASSERT_TRUE(recorder.WaitFor("state Connecting>Closed")) << round;
        EXPECT_TRUE(socket.WaitForEventThread(kDeadlineMs));
        const std::vector<std::string> expected = {"state Closed>Opened", "state Opened>Connecting",
                                                   "state Connecting>Closed"};
        // There was no session, so neither "connected" nor "closed" appears. An owner that cleans
        // up only in OnSessionClosed would miss this ending; it shows only as a state change.
        ASSERT_EQ(recorder.Sequence(), expected) << round;
        EXPECT_EQ(socket.State(), TSocketState::Closed);
        EXPECT_EQ(socket.Send("x", 1), -1);
    }
    EXPECT_TRUE(TracebackHas("*TSocketEventThread.Execute Connection refused"));
}

// The peer sends 40960 bytes and closes at once, so the close can be noticed while bytes are still
// unread. They need at least 5 reads of 8192 or 41 of 1000, and all of them have to be delivered
// before "closed".
TEST_F(SocketTest, EveryByteBeforeThePeersCloseArrives) {
    const std::string payload = Pattern(40 * 1024);
    RawServer::Options options;
    options.greeting = payload;
    options.after = RawServer::AfterGreeting::Close;
    RawServer server(options);
    for (const int32_t block : {8192, 1000}) {
        Recorder recorder(block);
        TWSocket socket;
        recorder.Attach(socket);
        Aim(socket, server.Port());
        ASSERT_TRUE(socket.Connect());
        ASSERT_TRUE(recorder.WaitFor("closed")) << block;
        EXPECT_EQ(recorder.Data().size(), payload.size()) << block;
        // Compared inside EXPECT_TRUE, so a mismatch does not print both 40 KB texts.
        EXPECT_TRUE(recorder.Data() == payload) << block;
        const std::vector<std::string> tail = {"connected", "data", "state Connected>Closed", "closed"};
        EXPECT_TRUE(test::ContainsInOrder(recorder.Sequence(), tail));
    }
}

// A reset goes through the same state change and closing handler as an orderly close; only the
// error in the traceback tells the two apart.
TEST_F(SocketTest, APeerResetClosesTheSession) {
    RawServer server;
    Recorder recorder;
    TWSocket socket;
    ASSERT_TRUE(ConnectTo(socket, recorder, server));
    server.Reset();
    ASSERT_TRUE(recorder.WaitFor("closed"));
    const std::vector<std::string> expected = {"state Closed>Opened", "state Opened>Connecting",
                                               "state Connecting>Connected", "connected",
                                               "state Connected>Closed", "closed"};
    EXPECT_EQ(recorder.Sequence(), expected);
    EXPECT_TRUE(TracebackHas("*TSocketEventThread.Execute Connection reset by peer"));
    EXPECT_EQ(socket.Send("x", 1), -1);
}

// The result -1 means that there is no session, and setting an address does not change that. On a
// connected socket an empty or null buffer gives 0 and sends nothing: the server ends up with
// "abc" alone.
TEST_F(SocketTest, SendNeedsAConnectedSocket) {
    TWSocket fresh;
    EXPECT_EQ(fresh.Send("abc", 3), -1);
    fresh.SetAddr("127.0.0.1");
    EXPECT_EQ(fresh.Send("abc", 3), -1);

    RawServer server;
    Recorder recorder;
    TWSocket socket;
    ASSERT_TRUE(ConnectTo(socket, recorder, server));
    EXPECT_EQ(socket.Send("abc", 0), 0);
    EXPECT_EQ(socket.Send(nullptr, 3), 0);
    EXPECT_EQ(socket.Send("abc", 3), 3);
    ASSERT_TRUE(server.WaitForBytes(3));
    EXPECT_EQ(server.Received(), "abc");
}

TEST_F(SocketTest, AWouldBlockFloodDoesNotDeadlockTheEventThread) {
    RawServer::Options options;
    // A peer that does not read, with a small receive buffer, lets the 4 MiB flood fill the
    // buffers on both sides, so that Send really meets a full one.
    options.reading = false;
    options.receiveBuffer = 4096;
    RawServer server(options);
    // A start value that Send does not return in these tests, where it gives -1, 0 or the byte
    // count, so a send that never ran cannot pass for a result.
    std::atomic<int32_t> replySent{-2};
    auto replied = std::make_shared<platform::Event>(true, false);
    Recorder recorder;
    TWSocket socket;
    socket.SetSendRetries(100000, 10);  // a slow drain, not a dead peer
    // The event thread sends from its data handler while a flood holds the send lock.
    recorder.onData = [&, replied](TWSocketEventThread& sender) {
        replySent = sender.Owner()->Send("pong", 4);
        replied->Set();
    };
    ASSERT_TRUE(ConnectTo(socket, recorder, server));

    const std::string flood = Pattern(4 * 1024 * 1024);
    std::atomic<int32_t> floodSent{-2};
    std::thread sender([&] { floodSent = socket.Send(flood.data(), static_cast<int32_t>(flood.size())); });
    // Wakes the event thread while the other thread is sending, so that its reply competes with
    // the flood for the send lock.
    ASSERT_TRUE(server.Write("ping"));
    // The entry is made before the hook runs, so this shows that the handler has been entered, not
    // that "pong" has been sent.
    ASSERT_TRUE(recorder.WaitFor("data"));
    // The peer drains only once the flood has met a full buffer.
    ASSERT_TRUE(Eventually([&] { return TracebackHas("TWSocket.Send Socket Err: Operation would block"); }));
    server.SetReading(true);
    sender.join();
    // Expects 4194304 + 4 = 4194308 bytes, with a longer deadline because all of them have to pass
    // through the small buffer.
    ASSERT_TRUE(server.WaitForBytes(flood.size() + 4, 60000));
    EXPECT_EQ(floodSent.load(), static_cast<int32_t>(flood.size()));
    ASSERT_EQ(replied->WaitFor(kDeadlineMs), platform::WaitResult::Signaled);
    EXPECT_EQ(replySent.load(), 4);
    const std::string received = server.Received();
    ASSERT_EQ(received.size(), flood.size() + 4);
    // Each call's bytes are contiguous on the wire: the reply is wholly before or after.
    EXPECT_TRUE((received.compare(0, 4, "pong") == 0 && received.compare(4, flood.size(), flood) == 0) ||
                (received.compare(0, flood.size(), flood) == 0 && received.compare(flood.size(), 4, "pong") == 0));
    EXPECT_EQ(socket.State(), TSocketState::Connected);
}

TEST_F(SocketTest, ASendThatGivesUpPartWayEndsTheSession) {
    RawServer::Options options;
    options.reading = false;
    options.receiveBuffer = 4096;
    RawServer server(options);
    Recorder recorder;
    TWSocket socket;
    // Few retries against a peer that never reads, so Send runs out of them long before the 4 MiB
    // are through.
    socket.SetSendRetries(5, 10);
    ASSERT_TRUE(ConnectTo(socket, recorder, server));
    const std::string flood = Pattern(4 * 1024 * 1024);
    // The result is 0 and not the part that got out. After a message cut off in the middle the
    // peer could no longer tell where the next one starts, which is why the session has to end.
    EXPECT_EQ(socket.Send(flood.data(), static_cast<int32_t>(flood.size())), 0);
    // The event thread takes its close path although the peer never closed.
    ASSERT_TRUE(recorder.WaitFor("closed"));
    EXPECT_EQ(recorder.Sequence().back(), "closed");
    EXPECT_TRUE(test::ContainsInOrder(recorder.Sequence(), {"state Connected>Closed", "closed"}));
    EXPECT_EQ(socket.State(), TSocketState::Closed);
    EXPECT_FALSE(server.ClientGone());
    EXPECT_EQ(socket.Send("x", 1), -1);
}

// The owner's hang-up ends a session that the peer keeps open as the peer's close
// would; a socket that is not connected has nothing to hang up.
TEST_F(SocketTest, HangUpEndsTheSessionAsAPeersCloseWould) {
    // On a socket that was never connected the call has no effect, so the state stays Closed.
    TWSocket fresh;
    fresh.HangUp();
    EXPECT_EQ(fresh.State(), TSocketState::Closed);

    RawServer server;
    Recorder recorder;
    TWSocket socket;
    ASSERT_TRUE(ConnectTo(socket, recorder, server));
    socket.HangUp();
    ASSERT_TRUE(recorder.WaitFor("closed"));
    EXPECT_TRUE(test::ContainsInOrder(recorder.Sequence(), {"connected", "state Connected>Closed", "closed"}));
    EXPECT_EQ(recorder.Sequence().back(), "closed");
    EXPECT_EQ(socket.State(), TSocketState::Closed);
    // The hang-up must reach the peer as well, not only change the state on this side.
    EXPECT_TRUE(server.WaitForClientGone());
    EXPECT_EQ(socket.Send("x", 1), -1);
}

TEST_F(SocketTest, AHardSendErrorEndsTheSessionWhileTheEventThreadIsBusy) {
    RawServer::Options options;
    options.greeting = "x";
    RawServer server(options);
    // Declared before the recorder and the socket, so they are destroyed after both: the data hook
    // uses them by reference on the event thread.
    platform::Event entered(true, false), release(true, false);
    Recorder recorder;
    TWSocket socket;
    recorder.onData = [&](TWSocketEventThread&) {
        entered.Set();
        // Holds the event thread inside its handler, so it cannot notice the reset by itself and
        // only Send can. The wait has a limit, so the thread comes free even if a failed ASSERT
        // leaves the test before release is set.
        release.WaitFor(kDeadlineMs);
    };
    ASSERT_TRUE(ConnectTo(socket, recorder, server));
    ASSERT_EQ(entered.WaitFor(kDeadlineMs), platform::WaitResult::Signaled);
    server.Reset();
    // Sends go through until the reset has reached this side; then the first fails.
    int32_t result = 1;
    // A successful send of one byte returns 1, so the loop ends at the first other result. The
    // count only stops it from running forever if the reset is never noticed.
    for (int i = 0; i < 100000 && result == 1; ++i) result = socket.Send("y", 1);
    // The send that finds the error returns 0; only once the session has closed does Send return
    // -1, as checked at the end.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(socket.State(), TSocketState::Connected);  // the event thread is still in its handler
    release.Set();
    ASSERT_TRUE(recorder.WaitFor("closed"));
    EXPECT_TRUE(test::ContainsInOrder(recorder.Sequence(), {"data", "state Connected>Closed", "closed"}));
    EXPECT_EQ(socket.Send("y", 1), -1);
}

// An exception from either handler is caught on the event thread, logged with the handler's name,
// and ends the session through the usual closing calls. The server sends one byte so that the data
// handler has a reason to run.
TEST_F(SocketTest, AFailingHandlerEndsTheSession) {
    for (const bool inConnected : {true, false}) {
        RawServer::Options options;
        options.greeting = "x";
        RawServer server(options);
        Recorder recorder;
        TWSocket socket;
        if (inConnected) {
            recorder.onConnected = [] { throw std::runtime_error("handler failed"); };
        } else {
            recorder.onData = [](TWSocketEventThread&) { throw std::runtime_error("handler failed"); };
        }
        ASSERT_TRUE(ConnectTo(socket, recorder, server));
        ASSERT_TRUE(recorder.WaitFor("closed")) << inConnected;
        EXPECT_TRUE(test::ContainsInOrder(recorder.Sequence(), {"connected", "state Connected>Closed", "closed"}));
        EXPECT_EQ(socket.State(), TSocketState::Closed);
        EXPECT_TRUE(server.WaitForClientGone());
        EXPECT_TRUE(TracebackHas(inConnected ? "Error executing OnSessionConnected procedure"
                                             : "Error executing OnDataAvailable procedure"));
    }
}

// The stop handler runs on the event thread once it has left its loop, also when the
// socket is destroyed first, even by its own handler: the owner asked for the stop.
TEST_F(SocketTest, StopEventThreadEndsTheThreadAndCallsItsHandler) {
    // Wait keeps the socket until its thread has ended, Destroy deletes it right after asking for
    // the stop, and DestroyInHandler does both from inside the data handler.
    enum class Then { Wait, Destroy, DestroyInHandler };
    for (const Then then : {Then::Wait, Then::Destroy, Then::DestroyInHandler}) {
        const bool inHandler = then == Then::DestroyInHandler;
        RawServer::Options options;
        if (inHandler) options.greeting = "x";
        RawServer server(options);
        Recorder recorder;
        auto socket = std::make_unique<TWSocket>();
        // The greeting can reach the data handler before Connect has returned on the test's
        // thread. Destroying the socket then would pull it away from under Connect, so the handler
        // waits for this event first.
        platform::Event connectReturned{true, false};
        if (inHandler) {
            recorder.onData = [&](TWSocketEventThread& sender) {
                connectReturned.WaitFor(kDeadlineMs);  // Connect is done with the socket
                sender.Owner()->StopEventThread();
                socket.reset();
            };
        }
        const bool connected = ConnectTo(*socket, recorder, server);
        // Set before the ASSERT, so that the handler is released even when connecting failed and
        // the test leaves here.
        connectReturned.Set();
        ASSERT_TRUE(connected);
        if (inHandler) {
            // The handler has destroyed the socket or is about to, so from here on this branch may
            // wait only on the recorder.
            ASSERT_TRUE(recorder.WaitFor("stopped"));
        } else {
            socket->StopEventThread();
            if (then == Then::Destroy) {
                // The entries are read below without any further wait, so this case holds only if
                // the stop handler has run by the time the destructor returns.
                socket.reset();
            } else {
                EXPECT_TRUE(socket->WaitForEventThread(kDeadlineMs));
                const std::vector<std::string> expected = {"state Closed>Opened", "state Opened>Connecting",
                                                           "state Connecting>Connected", "connected", "stopped"};
                // A stop that the owner asks for reports neither a state change nor "closed";
                // "stopped" is its only sign.
                EXPECT_EQ(recorder.Sequence(), expected);
            }
        }
        const std::vector<Recorder::Entry> entries = recorder.Entries();
        // The connected handler runs on the event thread, so this entry supplies the thread id
        // that the stop handler's entry has to match.
        const auto connectedEntry =
            std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.what == "connected"; });
        ASSERT_NE(connectedEntry, entries.end());
        ASSERT_EQ(entries.back().what, "stopped") << static_cast<int>(then);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.what == "stopped"; }), 1)
            << static_cast<int>(then);
        EXPECT_EQ(entries.back().thread, connectedEntry->thread) << static_cast<int>(then);
    }
}

TEST_F(SocketTest, ASocketDestroyedByItsOwnHandlerWindsDownAlone) {
    RawServer::Options options;
    options.greeting = "x";
    RawServer server(options);
    // Everything the handlers touch lives in their captures, which the event thread
    // keeps until it ends.
    struct Shared {
        platform::Event destroyed{true, false};
        // The socket is not destroyed while Connect still runs on the test's thread.
        platform::Event connectReturned{true, false};
        // Written on the event thread and read by the test's thread, hence atomic.
        std::atomic<bool> ownerWasSet{false};
        std::atomic<bool> ownerCleared{false};
        std::atomic<bool> closedAfterwards{false};
        std::unique_ptr<TWSocket> socket;
    };
    auto shared = std::make_shared<Shared>();
    shared->socket = std::make_unique<TWSocket>();
    // Taken while the pointer is still set. It must not be used once connectReturned is set,
    // because the handler may then destroy the socket at any moment.
    TWSocket& socket = *shared->socket;
    // No recorder is attached here, so the test has to set the two ordering events itself.
    socket.OnChangeState = [](TWSocket& sender, TSocketState, TSocketState newState) {
        if (newState == TSocketState::Opened) sender.ClosedToOpened().Set();
        if (newState == TSocketState::Connecting) sender.OpenedToConnecting().Set();
    };
    // The socket holds this handler, the handler holds the shared block, and the block holds the
    // socket; the reset below breaks that ring.
    socket.OnDataAvailable = [shared](TWSocketEventThread& sender, uint16_t) {
        char byte = 0;
        sender.Owner()->Receive(&byte, 1);
        shared->ownerWasSet = sender.Owner() == shared->socket.get();
        shared->connectReturned.WaitFor(kDeadlineMs);
        shared->socket.reset();
        // The sender outlives its socket, but its Owner becomes null. A handler that may have
        // destroyed the socket has to ask for the owner again and must not reuse a pointer it took
        // earlier.
        shared->ownerCleared = sender.Owner() == nullptr;
        shared->destroyed.Set();
    };
    socket.OnSessionClosed = [shared](TWSocketEventThread&, uint16_t) { shared->closedAfterwards = true; };
    Aim(socket, server.Port());
    const bool connected = socket.Connect();
    shared->connectReturned.Set();
    ASSERT_TRUE(connected);
    ASSERT_EQ(shared->destroyed.WaitFor(kDeadlineMs), platform::WaitResult::Signaled);
    EXPECT_TRUE(shared->ownerWasSet);
    EXPECT_TRUE(shared->ownerCleared);
    // The thread closes the handle as it leaves; no handler runs after the destruction.
    ASSERT_TRUE(server.WaitForClientGone());
    // Checked only after the server has seen the connection go, when the thread has closed the
    // handle and a closing call would already have been made.
    EXPECT_FALSE(shared->closedAfterwards);
}

TEST_F(SocketTest, TheSocketSwitchTracesEachStep) {
    // Switched on before any socket exists, so that the log also holds the lines of the setters.
    DebugDebugging = true;
    OpenTraceLog();
    RawServer::Options closing;
    closing.greeting = "hi";
    closing.after = RawServer::AfterGreeting::Close;
    // The first session is ended by the peer, which yields the connecting and closing lines; the
    // second is ended by the socket's own destruction, which yields the shutdown lines.
    RawServer first(closing);
    {
        Recorder recorder;
        TWSocket socket;
        recorder.Attach(socket);
        // The address goes first because later log lines start with it; the line for SetAddr
        // itself has no such prefix yet.
        socket.SetAddr("127.0.0.1");
        socket.SetPort(first.PortText());
        socket.SetProto("tcp");
        ASSERT_TRUE(socket.Connect());
        ASSERT_TRUE(recorder.WaitFor("closed"));
        EXPECT_TRUE(socket.WaitForEventThread(kDeadlineMs));
    }
    RawServer second;
    {
        Recorder recorder;
        TWSocket socket;
        ASSERT_TRUE(ConnectTo(socket, recorder, second));
        EXPECT_EQ(socket.Send("abc", 3), 3);
    }
    // Read after both sockets have been destroyed, so the lines written while they shut down are
    // included.
    const auto lines = test::WithoutTimeStamps(test::SplitLines(TraceLog()));
    const std::string a = "127.0.0.1";
    const std::vector<std::string> connecting = {
        "Socket SetAddr 127.0.0.1",
        a + " Socket SetPort " + first.PortText(),
        a + " Socket SetProto tcp",
        a + " Socket Connect - winsock2.socket",
        a + " Socket Connect - winsock2.setsockopt(linger=off)",
        a + " Socket Connect - winsock2.setsockopt(SO_RCVTIMEO)",
        a + " Socket Connect - winsock2.setsockopt(SO_SNDTIMEO)",
        a + " Socket Connect - winsock2.setsockopt(keepalive=)",
        a + " Socket Connect - winsock2.setsockopt(reuse address=true)",
        a + " Socket Connect - winsock2.setsockopt(tcp_nodelay)",
        a + " Socket Connect - winsock2.WSACreateEvent",
        a + " Socket Connect - WSAEventSelect for FD_READ, FD_CONNECT, FD_CLOSE",
        a + " Socket Connect - create socket event thread",
        a + " Socket Connect - winsock2.connect",
        "StateChanged result = wrSignaled 3/1",
    };
    // The connecting thread and the event thread write to the same log and their lines interleave
    // differently from run to run. Each thread's steps are therefore matched as a list of their
    // own, and only the order within a list counts.
    EXPECT_TRUE(test::ContainsInOrder(lines, connecting));
    const std::vector<std::string> eventThread = {
        a + " Socket thread started",
        a + " Waiting for events",
        a + " FD_CONNECT event ",
        a + " FD_CONNECT (OK) - WSAEventSelect for FD_READ & FD_CLOSE only",
        "StateChanged result = wrSignaled 4/3",
        a + " FD_CONNECT executing \"OnSessionConnected\"",
        a + " FD_READ event",
        a + " FD_READ - executing \"OnDataAvailable\"",
        a + " FD_CLOSE event",
        a + " FD_CLOSE (OK) - try IOCTLSOCKET to read final data",
        a + " FD_CLOSE - Winsock2.closesocket",
        a + " FD_CLOSE - executing \"OnSessionClosed\"",
        a + " Socket thread finished",
    };
    EXPECT_TRUE(test::ContainsInOrder(lines, eventThread));
    // Nothing calls for a close explicitly: the last two lines come from the second socket's
    // destructor, which shuts the connection down and then waits for the event thread.
    const std::vector<std::string> sending = {
        a + " Socket Send - lock",
        a + " Socket Send - winsock2.send",
        a + " Socket Send - unlock",
        a + " Close - winsock2.shutdown",
        a + " waiting for thread: shutdown result = 0",
    };
    EXPECT_TRUE(test::ContainsInOrder(lines, sending));
    EXPECT_TRUE(TracebackHas("*TWSocketEventThread.Execute Started on 127.0.0.1"));
    EXPECT_TRUE(TracebackHas("*TWSocketEventThread.Execute FD_CONNECT on 127.0.0.1"));
}

}  // namespace
}  // namespace ruvo
