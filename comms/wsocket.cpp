/*
 * Runs a stream socket whose network events are handled on a thread of its own. The setters fill
 * in the endpoint; Connect copies it together with the handlers, opens the handle, starts the
 * event thread and only then starts the connection. That thread turns events into state changes
 * and handler calls, while Send, Receive and Close work on the thread that calls them. Both sides
 * share one Core, which the thread keeps alive, so a handler may destroy the socket object. Port,
 * address and protocol must all be assigned before Connect goes ahead.
 */
#include "comms/wsocket.h"
#include "platform/nodestructor.h"

#include <mutex>
#include <thread>
#include <utility>

#include "model/log.h"
#include "platform/numtext.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace ruvo {

namespace {

namespace sockets = platform::sockets;
using sockets::Handle;
using sockets::kNoHandle;

constexpr uint32_t kOrderingWaitMs = 10000;
constexpr uint32_t kRoundMs = 1000;
constexpr int32_t kForcedCloseRounds = 3;
constexpr const char* kThreadStart = "*TWSocketEventThread.Execute";
constexpr const char* kThreadInfo = "*TSocketEventThread.Execute";

struct ErrorText {
    int32_t code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0, "No Error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad data - buffer not in user address space"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network sub-system is unusable"},
    {10092, "WinSock DLL cannot support this application"},
    {10093, "WinSock not initialized"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "No Data"},
};
static_assert(std::size(kErrorTexts) == 51);  // every other code: "Not a WinSock error"

// The process-wide start-up count of the socket layer and its lock.
std::mutex& StartupLock() {
    static platform::NoDestructor<std::mutex> lock;  // outlives every socket
    return *lock;
}
int startupCount = 0;

constexpr int32_t kTcpProtocol = 6;

// The value of the leading decimal digits of `text`; false past `limit`.
bool LeadingNumber(std::string_view text, int64_t limit, int64_t& value) {
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps the value from overflowing: with a limit of 65535,
        // "70000" fails at its fifth digit. Text after the digits is ignored, so "80abc" gives 80.
        // An empty text would count as a valid 0, which is why callers ask StartsWithDigit first.
        if (value > limit) return false;
    }
    return true;
}

bool StartsWithDigit(std::string_view text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }

void SocketError(std::string_view text) {
    // The last error is read here, so this has to be called straight after the socket call that
    // failed.
    AddTrace(dkInfo, "TWSocket.SocketError", std::string(text) + SocketErrorDesc(sockets::LastError()));
}

// A trace line of the socket-level switch: the address text, then `text`.
void SocketTrace(const std::string& prefix, std::string_view text) {
    if (Switch(DebugDebugging)) LogLine(prefix + std::string(text));
}

}  // namespace

// State shared by the socket object and its event thread. Both hold it through a shared_ptr, so it
// lasts until the later of the two lets go. Its three mutexes are not nested anywhere in this
// code, and handlers are called with none of them held; keep it so, because handlers call back
// into methods that take them.
struct TWSocket::Core {
    explicit Core(TWSocket* socket) : owner(socket) {}

    // The socket object; null once it is destroyed, after which no handler runs.
    std::atomic<TWSocket*> owner;

    // The endpoint, set by the setters.
    mutable std::mutex configLock;
    // The address text as the caller gave it, used for traces; the resolved number is in remote.
    std::string addr;
    sockets::Endpoint remote;
    int32_t proto = kTcpProtocol;
    bool portAssigned = false;
    bool addrAssigned = false;
    bool protoAssigned = false;

    std::atomic<Handle> handle{kNoHandle};
    std::atomic<TSocketState> state{TSocketState::Closed};
    std::atomic<int32_t> forcedCloseCountdown{0};
    // With these defaults one Send waits at most 500 times 10 ms, about 5 seconds in all, for the
    // socket to take its data.
    std::atomic<int32_t> sendTries{500};
    std::atomic<int32_t> sendWaitMs{10};
    // SendLock: one sender at a time; also held around every close of the handle, so
    // that no send ever goes to a descriptor number that was closed and reused.
    std::mutex sendLock;
    // Here these two events are only reset and waited for. The owner signals them through the
    // references that ClosedToOpened and OpenedToConnecting return, which lets it finish its work
    // for one state before the next one is announced.
    platform::Event closedToOpened{true, false};
    platform::Event openedToConnecting{true, false};

    // The handlers of the current attempt, copied by Connect before its thread starts.
    TSocketEventHandler onDataAvailable;
    // Only the copying in Connect writes these, at a time when no event thread is running, so they
    // are read without a lock.
    TSocketEventHandler onSessionConnected;
    TSocketEventHandler onSessionClosed;
    TSocketStateHandler onChangeState;
    TSocketStoppedHandler onEventThreadStopped;
    // The event object of the current attempt; replaced by Connect once the previous
    // thread has ended.
    std::unique_ptr<sockets::NetworkEvents> events;

    // The event thread of the current attempt. Threads are joined outside this lock:
    // the event thread takes it itself (StopEventThread from a handler).
    std::mutex threadLock;
    std::shared_ptr<TWSocketEventThread> thread;
    std::thread worker;

    void ResetFields() {
        {
            std::lock_guard guard(configLock);
            addr.clear();
            remote = sockets::Endpoint{};
            proto = kTcpProtocol;
            portAssigned = addrAssigned = protoAssigned = false;
        }
        // The handle is forgotten here, not closed, so the caller must already know that there is
        // none.
        handle = kNoHandle;
        state = TSocketState::Closed;
    }

    std::string AddrText() const {
        std::lock_guard guard(configLock);
        return addr;
    }

    // Closes the handle, if any, under the send lock.
    void CloseHandle() {
        std::lock_guard guard(sendLock);
        // The exchange lets only one caller obtain the handle, so calling this twice closes it
        // once.
        const Handle h = handle.exchange(kNoHandle);
        if (h != kNoHandle) sockets::CloseHandle(h);
    }

    bool OnEventThread() {
        std::lock_guard guard(threadLock);
        return worker.joinable() && worker.get_id() == std::this_thread::get_id();
    }

    // Ends the current event thread (termination flag) and waits for it, unless it is
    // the calling thread, which is left to finish its round on its own.
    void EndEventThread() {
        std::shared_ptr<TWSocketEventThread> ending;
        std::thread running;
        {
            // Moving both members out leaves no thread on record: a second call finds nothing to
            // join, and a later StopEventThread has no effect on the ending thread.
            std::lock_guard guard(threadLock);
            ending = std::move(thread);
            running = std::move(worker);
        }
        // The loop looks at this flag between rounds, so the join below can take up to one round
        // of 1000 ms, plus the time of a running handler or of a wait for the Connecting signal.
        if (ending) ending->terminated_ = true;
        if (!running.joinable()) return;
        if (running.get_id() == std::this_thread::get_id()) {
            running.detach();  // it holds its own share of the core
        } else {
            running.join();
        }
    }

    // Under sendLock. Shut down, not closed: the event thread sees the hang-up and
    // takes its close path, so the owner learns that the session is over.
    void HangUpLocked(Handle h) {
        sockets::Shutdown(h, 2);
        forcedCloseCountdown = kForcedCloseRounds;
    }

    void ChangeState(TSocketState newState);
    void CallEventHandler(const TSocketEventHandler& handler, TWSocketEventThread& sender) {
        if (handler && owner.load() != nullptr) handler(sender, 0);
    }
    void CallSessionClosed(TWSocketEventThread& sender) {
        // An exception from the owner's handler stops here, so the event thread can still finish
        // its own clean-up.
        try {
            CallEventHandler(onSessionClosed, sender);
        } catch (...) {
            AddTrace(dkInfo, kThreadInfo, "OnSessionClosed procedure not defined");
        }
    }
    // A connected socket that can no longer be used: the handle goes, the state
    // changes, and the owner hears of the end of its session.
    void Abandon(TWSocketEventThread& sender, TSocketState newState) {
        // Read before ChangeState overwrites it. An attempt that never reached Connected has no
        // session to end, so its owner gets the state change alone.
        const bool wasConnected = state.load() == TSocketState::Connected;
        CloseHandle();
        ChangeState(newState);
        if (wasConnected) CallSessionClosed(sender);
    }

    static void Execute(std::shared_ptr<Core> core, std::shared_ptr<TWSocketEventThread> self,
                        std::string addrText);
    void Loop(TWSocketEventThread& self, const std::string& addrText);
};

// Moves to a new state and tells the owner, on the calling thread. Connecting waits for
// closedToOpened and Connected for openedToConnecting, each for at most 10 seconds; a timeout is
// logged but does not stop the change. The state is stored before the handler runs, so a handler
// that asks State() sees the new one. An exception from the handler is reported here and does not
// reach the caller.
void TWSocket::Core::ChangeState(TSocketState newState) {
    try {
        platform::WaitResult waited = platform::WaitResult::Signaled;
        bool didWait = false;
        if (newState == TSocketState::Opened || newState == TSocketState::Closed) {
            // The reset comes before the handler call below, so a signal the owner gives while it
            // handles Opened is kept for the Connecting step.
            closedToOpened.Reset();
            openedToConnecting.Reset();
        } else if (newState == TSocketState::Connecting) {
            waited = closedToOpened.WaitFor(kOrderingWaitMs);
            didWait = true;
        } else if (newState == TSocketState::Connected) {
            waited = openedToConnecting.WaitFor(kOrderingWaitMs);
            didWait = true;
        }
        // The old state is the one replaced now: a wait may have let it change.
        const TSocketState oldState = state.exchange(newState);
        if (didWait) {
            LogLine(std::string(waited == platform::WaitResult::Signaled ? "StateChanged result = wrSignaled "
                                                                          : "StateChanged result = wrTimeout ") +
                    platform::FormatInt(static_cast<int>(newState)) + "/" +
                    platform::FormatInt(static_cast<int>(oldState)));
        }
        TWSocket* socket = owner.load();
        if (socket != nullptr && onChangeState) onChangeState(*socket, oldState, newState);
    } catch (...) {
        HandleAPIException(std::current_exception(), "TWSocket.ChangeState");
    }
}

// Body of the event thread. It takes its shares of the core and of the thread object by value, so
// both stay valid even when the socket is destroyed during a handler.
void TWSocket::Core::Execute(std::shared_ptr<Core> core, std::shared_ptr<TWSocketEventThread> self,
                             std::string addrText) {
    platform::SetCurrentThreadName("RuvoSocket");
    try {
        core->Loop(*self, addrText);
    } catch (...) {
        ReportThreadException("TWSocketEventThread", std::current_exception());
    }
    // A separate try, so that a failure in the loop still leads to the events being closed and the
    // stop being reported.
    try {
        if (core->events) core->events->Close();
        SocketTrace(addrText, " Socket thread finished");
        // Whether or not the socket still exists: the owner asked for the stop.
        if (self->stop_ && core->onEventThreadStopped) core->onEventThreadStopped();
        // A socket destroyed from one of its own handlers leaves the handle to us.
        if (core->owner.load() == nullptr) core->CloseHandle();
    } catch (...) {
        ReportThreadException("TWSocketEventThread", std::current_exception());
    }
    // Set last and outside both tries, so WaitForEventThread is released on every path, and only
    // after the clean-up.
    self->finished_.Set();
}

// Each round waits for events, then looks at read, connect and close in that order, so data that
// arrives together with a close is offered first. The loop ends on a failure, on a close, on the
// forced close or when ended() turns true. Handlers run on this thread, and no further event is
// handled until they return.
void TWSocket::Core::Loop(TWSocketEventThread& self, const std::string& addrText) {
    sockets::NetworkEvents& net = *events;
    // Built once: the entries are recorded for every event.
    const std::string readEntry = "FD_READ on " + addrText;
    const std::string connectEntry = "FD_CONNECT on " + addrText;
    const std::string closeEntry = "FD_CLOSE on " + addrText;
    AddTrace(dkStart, kThreadStart, "Started on " + addrText);
    SocketTrace(addrText, " Socket thread started");
    // Three ways to stop: terminated_ comes from EndEventThread or from Close inside a handler,
    // stop_ from StopEventThread, and a null owner from the destructor.
    auto ended = [&] { return self.terminated_.load() || self.stop_.load() || owner.load() == nullptr; };
    // Events are reported only once the connect has been started, but the connecting
    // thread may still be making its Connecting change: no outcome of the attempt may
    // overtake it, a refusal no more than a success.
    bool connectingSeen = false;
    // The flag is set even when the wait times out, so a signal that never comes costs this check
    // 10 seconds once per attempt, not once per event.
    auto awaitConnecting = [&] {
        if (!connectingSeen) openedToConnecting.WaitFor(kOrderingWaitMs);
        connectingSeen = true;
    };

    while (!ended()) {
        SocketTrace(addrText, " Waiting for events");
        const platform::WaitResult waited = net.Wait(kRoundMs);
        sockets::NetworkEventSet found;
        // Events are collected after a timeout as well; the result of the wait matters only to the
        // forced close at the end of the round.
        if (!net.Enumerate(found)) {
            // Saved at once, because the wait and the trace that follow could overwrite the last
            // error.
            const int32_t error = sockets::LastError();
            awaitConnecting();
            AddTrace(dkInfo, kThreadInfo, SocketErrorDesc(error));
            Abandon(self, TSocketState::InvalidState);
            break;
        }

        if ((found.events & sockets::FD_READ) != 0) {
            AddTrace(dkStart, kThreadStart, readEntry);
            SocketTrace(addrText, " FD_READ event");
            if (found.readError != 0) {
                const std::string text = SocketErrorDesc(found.readError);
                AddTrace(dkInfo, kThreadInfo, "FD_READ:" + text);
                SocketTrace(addrText, "Socket error FD_READ: " + text);
                Abandon(self, TSocketState::InvalidState);
                break;
            }
            SocketTrace(addrText, " FD_READ - executing \"OnDataAvailable\"");
            try {
                CallEventHandler(onDataAvailable, self);
            } catch (...) {
                AddTrace(dkInfo, kThreadInfo, "Error executing OnDataAvailable procedure");
                Abandon(self, TSocketState::Closed);
                break;
            }
            // The handler may have closed, stopped or destroyed the socket, so the other events of
            // this round are dropped.
            if (ended()) break;
        }

        if ((found.events & sockets::FD_CONNECT) != 0) {
            AddTrace(dkStart, kThreadStart, connectEntry);
            SocketTrace(addrText, " FD_CONNECT event ");
            awaitConnecting();
            if (found.connectError != 0) {
                const std::string text = SocketErrorDesc(found.connectError);
                AddTrace(dkInfo, kThreadInfo, text);
                SocketTrace(addrText, " FD_CONNECT error " + text + " - now executing winsock2.closesocket");
                // No session existed yet, so OnSessionClosed is not called; the owner learns of
                // the refusal from the change to Closed.
                CloseHandle();
                ChangeState(TSocketState::Closed);
                break;
            }
            SocketTrace(addrText, " FD_CONNECT (OK) - WSAEventSelect for FD_READ & FD_CLOSE only");
            net.Select(handle.load(), sockets::kConnectedMask);
            ChangeState(TSocketState::Connected);
            SocketTrace(addrText, " FD_CONNECT executing \"OnSessionConnected\"");
            try {
                CallEventHandler(onSessionConnected, self);
            } catch (...) {
                AddTrace(dkInfo, kThreadInfo, " Error executing OnSessionConnected procedure");
                SocketTrace(addrText, " FD_CONNECT error - now executing winsock2.closesocket");
                Abandon(self, TSocketState::Closed);
                break;
            }
        }

        if ((found.events & sockets::FD_CLOSE) != 0) {
            AddTrace(dkStart, kThreadStart, closeEntry);
            SocketTrace(addrText, " FD_CLOSE event");
            if (found.closeError != 0) {
                const std::string text = SocketErrorDesc(found.closeError);
                AddTrace(dkInfo, kThreadInfo, text);
                SocketTrace(addrText, " FD_CLOSE error " + text);
                ChangeState(TSocketState::Closed);
                CallSessionClosed(self);
                break;
            }
            SocketTrace(addrText, " FD_CLOSE (OK) - try IOCTLSOCKET to read final data");
            // Every byte still waiting is offered, block by block, while the handler
            // keeps taking them.
            int64_t waiting = 0;
            while (sockets::BytesReadable(handle.load(), waiting) && waiting > 0 && !ended()) {
                SocketTrace(addrText, " FD_CLOSE - executing \"OnDataAvailable\"");
                try {
                    CallEventHandler(onDataAvailable, self);
                } catch (...) {
                    break;
                }
                // Going on requires progress. If 3000 bytes were waiting and the handler took
                // 1000, 2000 are left and it is called again; if 3000 are still left, the loop
                // stops, since a handler that reads nothing would otherwise keep it spinning.
                int64_t left = 0;
                if (!sockets::BytesReadable(handle.load(), left) || left >= waiting) break;
            }
            // Skipped when the state is already Closed, so the owner does not get the same change
            // twice. The handle goes first, so a handler for the Closed change no longer finds a
            // usable one.
            if (state.load() != TSocketState::Closed) {
                SocketTrace(addrText, " FD_CLOSE - Winsock2.closesocket");
                CloseHandle();
                ChangeState(TSocketState::Closed);
            }
            SocketTrace(addrText, " FD_CLOSE - executing \"OnSessionClosed\"");
            CallSessionClosed(self);
            break;
        }

        // Fallback for a peer that never answers a shutdown. Close and HangUpLocked set the
        // countdown to 3, and only rounds that time out without an event lower it, so three quiet
        // rounds of 1000 ms end the session by force. At 0 the countdown is not running, and the
        // test before the decrement keeps it from going negative.
        if (found.events == 0 && waited == platform::WaitResult::Timeout && forcedCloseCountdown.load() > 0 &&
            --forcedCloseCountdown == 0) {
            if (state.load() != TSocketState::Closed) {
                SocketTrace(addrText, " Forced Close - Winsock2.closesocket");
                CloseHandle();
                ChangeState(TSocketState::Closed);
            }
            SocketTrace(addrText, " Forced Close - executing \"OnSessionClosed\"");
            CallSessionClosed(self);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------

std::string SocketErrorDesc(int32_t code) {
    // Looks the code up in the table: 10061 gives "Connection refused", while a code without an
    // entry, such as 12345, falls through to the fixed text.
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    return "Not a WinSock error";
}

TWSocket::TWSocket() : core_(std::make_shared<Core>(this)) {
    // LoadDll: the first socket of the process starts the layer.
    std::lock_guard guard(StartupLock());
    // Only the step from 0 to 1 starts the layer. On failure the count is taken back here, because
    // the destructor does not run for an object whose constructor throws; the next socket then
    // tries the start-up again.
    if (++startupCount == 1 && sockets::Startup() != 0) {
        --startupCount;
        AddTrace(dkInfo, "TWSocket.LoadDll", "Exception: WSOCK32.DLL incorrect version");
        throw ESocketException("WSOCK32.DLL incorrect version");
    }
}

// Closes a session that is still open, cuts the handlers off from the object and ends the event
// thread. It may run on the event thread itself, in which case it cannot wait for that thread and
// leaves the handle to Execute.
TWSocket::~TWSocket() {
    Core& c = *core_;
    try {
        if (c.state.load() != TSocketState::Closed) Close();
    } catch (...) {
        // A destructor never fails its caller.
    }
    // From here on CallEventHandler and ChangeState skip the owner's handlers, which would
    // otherwise be given a destroyed object.
    c.owner = nullptr;
    {
        std::lock_guard guard(c.threadLock);
        if (c.thread) c.thread->owner_ = nullptr;
    }
    // Asked before EndEventThread, which moves the worker out and would make the answer false in
    // every case.
    const bool ownThread = c.OnEventThread();
    c.EndEventThread();
    // On its own thread the event thread closes the handle when it leaves its loop.
    if (!ownThread) c.CloseHandle();
    std::lock_guard guard(StartupLock());
    if (--startupCount == 0 && sockets::Cleanup() != 0) {
        AddTrace(dkInfo, "TWSocket.Destroy", "Destructor (WSACleanup)" + SocketErrorDesc(sockets::LastError()));
    }
}

// Takes a number or a protocol name: "6" and "6x" both give 6, and a text that does not start with
// a digit is looked up by name. A text that fails leaves the old number in place but clears
// protoAssigned, so Connect refuses until a valid one is set.
void TWSocket::SetProto(std::string_view text) {
    SocketTrace(Addr(), " Socket SetProto " + std::string(text));
    const std::string_view trimmed = platform::Trim(text);
    int64_t number = 0;
    int32_t protocol = 0;
    bool assigned = false;
    if (StartsWithDigit(trimmed)) {
        assigned = LeadingNumber(trimmed, INT32_MAX, number);
        protocol = static_cast<int32_t>(number);
    } else {
        assigned = sockets::ProtocolByName(std::string(trimmed), protocol);
    }
    std::lock_guard guard(core_->configLock);
    core_->protoAssigned = assigned;
    if (assigned) core_->proto = protocol;
}

// Takes a port number up to 65535 or a service name. A name is looked up for the protocol in force
// at that moment, so SetProto has to come first if the protocol matters to the lookup. On failure
// the old port stays in remote, but portAssigned is cleared.
void TWSocket::SetPort(std::string_view text) {
    SocketTrace(Addr(), " Socket SetPort " + std::string(text));
    const std::string_view trimmed = platform::Trim(text);
    int64_t number = 0;
    uint16_t port = 0;
    bool assigned = false;
    if (StartsWithDigit(trimmed)) {
        assigned = LeadingNumber(trimmed, 65535, number);
        // The number check is no socket call and sets no error itself; this makes the trace below
        // say "Invalid argument".
        if (!assigned) sockets::SetLastError(10022);
        port = static_cast<uint16_t>(number);
    } else {
        std::string protocolName;
        sockets::ProtocolName(Proto(), protocolName);
        assigned = sockets::ServiceByName(std::string(trimmed), protocolName, port);
    }
    if (!assigned) {
        AddTrace(dkInfo, "TWSocket.SetPort", "SetPort: Cannot convert port" + SocketErrorDesc(sockets::LastError()));
    }
    std::lock_guard guard(core_->configLock);
    core_->portAssigned = assigned;
    if (assigned) core_->remote.port = port;
}

void TWSocket::SetAddr(std::string_view text) {
    if (Switch(DebugDebugging)) LogLine("Socket SetAddr " + std::string(text));
    {
        std::lock_guard guard(core_->configLock);
        // Stored before the lookup and untrimmed, so Addr() returns the caller's text even when it
        // cannot be resolved.
        core_->addr.assign(text.data(), text.size());
    }
    const std::string trimmed(platform::Trim(text));
    uint32_t address = 0;
    // Dotted notation is tried first, so a plain address needs no name lookup. The lookup can take
    // time and therefore runs between the two locked sections, not inside one; an empty text is
    // not looked up at all.
    const bool assigned = sockets::ParseDottedIPv4(trimmed, address) ||
                          (!trimmed.empty() && sockets::ResolveIPv4(trimmed, address));
    if (!assigned) AddTrace(dkInfo, "TWSocket.SetAddr", "Exception: SetAddr: Cannot convert host address");
    std::lock_guard guard(core_->configLock);
    core_->addrAssigned = assigned;
    if (assigned) core_->remote.address = address;
}

// Starts a connection attempt and does not wait for its outcome, which the event thread reports
// through the handlers. False means that the attempt was refused, or that its events or its thread
// could not be set up. True does not mean connected: it is also returned when the connect call
// fails at once.
bool TWSocket::Connect() {
    Core& c = *core_;
    constexpr const char* kMethod = "TWSocket.Connect";
    // The event thread is turned away because it cannot wait for itself: EndEventThread would only
    // detach it, and it would go on using the handlers and the event object that are replaced
    // below.
    if (c.state.load() != TSocketState::Closed || c.OnEventThread()) {
        AddTrace(dkInfo, kMethod, "Exception: Connect: Socket already in use");
        return false;
    }
    sockets::Endpoint remote;
    int32_t protocol = 0;
    std::string prefix;
    {
        std::lock_guard guard(c.configLock);
        const char* missing = !c.portAssigned ? "Exception: Connect: No Port Specified"
                              : !c.addrAssigned ? "Exception: Connect: No IP Address Specified"
                              : !c.protoAssigned ? "Exception: Connect: No Protocol Specified"
                                                 : nullptr;
        if (missing != nullptr) {
            AddTrace(dkInfo, kMethod, missing);
            return false;
        }
        // Copied under the lock, so a setter called from now on affects the next attempt and not
        // this one.
        remote = c.remote;
        protocol = c.proto;
        prefix = c.addr;
    }

    // The previous attempt's thread ends before this attempt's handlers are taken.
    c.EndEventThread();
    // Copied before the first ChangeState, which already calls onChangeState. A handler assigned
    // to the socket later takes effect at the next Connect.
    c.onDataAvailable = OnDataAvailable;
    c.onSessionConnected = OnSessionConnected;
    c.onSessionClosed = OnSessionClosed;
    c.onChangeState = OnChangeState;
    c.onEventThreadStopped = OnEventThreadStopped;

    SocketTrace(prefix, " Socket Connect - winsock2.socket");
    const Handle h = sockets::OpenStream(protocol);
    if (h == kNoHandle) {
        SocketError("Connect (socket)");
    } else {
        c.handle = h;
        c.ChangeState(TSocketState::Opened);
    }

    struct OptionStep {
        const char* trace;
        sockets::Option option;
        int value;
        const char* name;
    };
    const OptionStep steps[] = {
        {" Socket Connect - winsock2.setsockopt(linger=off)", sockets::Option::Linger, 0, "setsockopt(SO_LINGER)"},
        {" Socket Connect - winsock2.setsockopt(SO_RCVTIMEO)", sockets::Option::ReceiveTimeout, 0,
         "setsockopt(SO_RCVTIMEO)"},
        {" Socket Connect - winsock2.setsockopt(SO_SNDTIMEO)", sockets::Option::SendTimeout, 0,
         "setsockopt(SO_SNDTIMEO)"},
        {" Socket Connect - winsock2.setsockopt(keepalive=)", sockets::Option::KeepAlive, Settings.KeepAlive ? 1 : 0,
         "setsockopt(SO_KEEPALIVE)"},
        {" Socket Connect - winsock2.setsockopt(reuse address=true)", sockets::Option::ReuseAddress, 1,
         "setsockopt(SO_REUSEADDR)"},
        {" Socket Connect - winsock2.setsockopt(tcp_nodelay)", sockets::Option::NoDelay, 1,
         "setsockopt(TCP_NODELAY)"},
    };
    // A refused option is only traced; the attempt goes on without it.
    for (const OptionStep& step : steps) {
        SocketTrace(prefix, step.trace);
        if (sockets::SetOption(h, step.option, step.value) != 0) SocketError(step.name);
    }

    SocketTrace(prefix, " Socket Connect - winsock2.WSACreateEvent");
    auto events = std::make_unique<sockets::NetworkEvents>();
    SocketTrace(prefix, " Socket Connect - WSAEventSelect for FD_READ, FD_CONNECT, FD_CLOSE");
    // Registered before the connection is started, so that its outcome cannot be missed.
    if (!events->Select(h, sockets::kConnectingMask)) {
        AddTrace(dkInfo, "TWSocket.Create", "Error registering events");
        return false;
    }
    c.events = std::move(events);

    SocketTrace(prefix, " Socket Connect - create socket event thread");
    // The socket is not connected yet, so this is the remote address from the setters, not the
    // local one.
    const std::string addrText = GetAddrText();
    try {
        auto thread = std::shared_ptr<TWSocketEventThread>(new TWSocketEventThread(this));
        // Held over both assignments: if the new thread calls StopEventThread or OnEventThread
        // straight away, it waits until worker and thread are both in place. When no thread can be
        // started, neither member is changed.
        std::lock_guard guard(c.threadLock);
        c.worker = std::thread(&Core::Execute, core_, thread, addrText);
        c.thread = std::move(thread);
    } catch (...) {
        // No thread to be had: the attempt cannot go on.
        HandleAPIException(std::current_exception(), kMethod);
        return false;
    }

    SocketTrace(prefix, " Socket Connect - winsock2.connect");
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect: the attempt is under way and
    // its result arrives as FD_CONNECT.
    if (sockets::Connect(h, remote) == 0 || sockets::LastError() == sockets::WSAEWOULDBLOCK) {
        c.events->ConnectStarted();
        // Can hold the caller for up to 10 seconds if closedToOpened is not signalled. The event
        // thread may already have the result by then and waits in awaitConnecting.
        c.ChangeState(TSocketState::Connecting);
    } else {
        // The state stays Opened; the owner's timer gives up on the attempt.
        SocketError("Connect");
    }
    return true;
}

// Returns the full length when everything was handed over and -1 when the socket is not connected.
// It returns 0 for an empty or null buffer, for an error, or when the tries ran out, so a caller
// never sees a partial count.
int32_t TWSocket::Send(const void* data, int32_t length) {
    Core& c = *core_;
    const std::string prefix = Switch(DebugDebugging) ? Addr() : std::string();
    SocketTrace(prefix, " Socket Send - lock");
    int32_t result = 0;
    try {
        std::lock_guard guard(c.sendLock);
        // Checked under the send lock, which CloseHandle takes too, so the handle loaded below
        // stays open until this call is done.
        if (c.state.load() != TSocketState::Connected) {
            result = -1;
        } else if (length > 0 && data != nullptr) {
            const Handle h = c.handle.load();
            const auto* bytes = static_cast<const char*>(data);
            // Only a wait uses up a try; a send that moves data does not. The count covers the
            // whole call and is not renewed after progress.
            int32_t tries = c.sendTries.load();
            const int32_t waitMs = c.sendWaitMs.load();
            int32_t sent = 0;
            bool hardError = false;
            while (sent < length && tries > 0) {
                SocketTrace(prefix, " Socket Send - winsock2.send");
                const int64_t n = sockets::Send(h, bytes + sent, length - sent);
                if (n > 0) {
                    sent += static_cast<int32_t>(n);
                    continue;
                }
                // A send that took no bytes is treated like a full buffer: wait, then try again.
                const int32_t error = n == 0 ? sockets::WSAEWOULDBLOCK : sockets::LastError();
                const std::string text = "Socket Err: " + SocketErrorDesc(error);
                AddTrace(dkInfo, "TWSocket.Send", text);
                SocketTrace(prefix, " Socket Send - " + text);
                if (error != sockets::WSAEWOULDBLOCK) {
                    hardError = true;
                    break;
                }
                sockets::WaitWritable(h, waitMs);
                --tries;
            }
            // Giving up part-way would leave a torn frame on the wire: as bad as an error.
            if (sent > 0 && sent < length) hardError = true;
            // If the tries ran out before the first byte went out, hardError is still false: the
            // session stays up, 0 is returned and the caller may send the same data again.
            if (hardError) {
                c.HangUpLocked(h);
                sent = 0;
            }
            result = sent;
        }
    } catch (...) {
        result = 0;
        HandleAPIException(std::current_exception(), "TWSocket.Send");
    }
    SocketTrace(prefix, " Socket Send - unlock");
    return result;
}

// Reads once from the current handle and passes on the result of that read, so a negative value is
// an error. A length of 0 or less gives 0 without touching the socket, and so does an exception.
int32_t TWSocket::Receive(void* buffer, int32_t length) {
    try {
        if (length <= 0) return 0;
        if (buffer == nullptr) {
            sockets::SetLastError(10014);
            return -1;
        }
        const int64_t n = sockets::Receive(core_->handle.load(), buffer, length);
        // Told after each read whatever its result, since under Winsock it is the receive call
        // that lets the next FD_READ be reported.
        if (core_->events) core_->events->ReadReenabled();
        return static_cast<int32_t>(n);
    } catch (...) {
        HandleAPIException(std::current_exception(), "TWSocket.Receive");
        return 0;
    }
}

// Ends the session from the owner's side. On another thread it waits for the event thread and then
// closes the handle; inside a handler it only shuts down sending and marks the thread to end,
// because waiting there would mean waiting for itself.
void TWSocket::Close() {
    Core& c = *core_;
    if (c.state.load() == TSocketState::Closed) return;
    const Handle h = c.handle.load();
    if (h == kNoHandle) {
        c.ChangeState(TSocketState::Closed);
        // This also clears address, port and protocol, so the setters have to be called again
        // before the next Connect.
        c.ResetFields();
        return;
    }
    const std::string prefix = Switch(DebugDebugging) ? Addr() : std::string();
    int result = 0;
    {
        // Waits for a running Send, so the shutdown does not cut a message in half.
        std::lock_guard guard(c.sendLock);
        SocketTrace(prefix, " Close - winsock2.shutdown");
        result = sockets::Shutdown(h, 1);
    }
    c.forcedCloseCountdown = kForcedCloseRounds;
    SocketTrace(prefix, " waiting for thread: shutdown result = " + platform::FormatInt(result));
    // OnEventThread has released threadLock again by the time it is taken below; the mutex is not
    // recursive, so the two must not overlap.
    if (c.OnEventThread()) {
        // Inside a handler: the thread ends when the handler returns.
        std::lock_guard guard(c.threadLock);
        if (c.thread) c.thread->terminated_ = true;
        return;
    }
    // The thread ends before the handle is closed, because its loop still uses the handle to read
    // the remaining data.
    c.EndEventThread();
    c.CloseHandle();
}

// Ends a connected session without waiting for it. Unlike Close it shuts down both directions and
// leaves the rest to the event thread, which closes the handle and calls OnSessionClosed. In any
// state other than Connected it does nothing.
void TWSocket::HangUp() {
    Core& c = *core_;
    const std::string prefix = Switch(DebugDebugging) ? Addr() : std::string();
    std::lock_guard guard(c.sendLock);
    const Handle h = c.handle.load();
    if (c.state.load() != TSocketState::Connected || h == kNoHandle) return;
    SocketTrace(prefix, " HangUp - winsock2.shutdown");
    c.HangUpLocked(h);
}

// Only raises a flag. The loop notices it at its next check, up to a round later, and Execute then
// calls onEventThreadStopped. The state is not changed here and the connection is not shut down.
void TWSocket::StopEventThread() {
    std::lock_guard guard(core_->threadLock);
    if (core_->thread) core_->thread->stop_ = true;
}

// The answer depends on the state: the local address once the socket is connected, bound or
// listening, otherwise the remote address from SetAddr, or an empty text if none was assigned.
std::string TWSocket::GetAddrText() const {
    const TSocketState state = State();
    if (state == TSocketState::Connected || state == TSocketState::Bound || state == TSocketState::Listening) {
        sockets::Endpoint local;
        if (sockets::LocalEndpoint(core_->handle.load(), local)) return sockets::DottedIPv4(local.address);
        return "not found";
    }
    std::lock_guard guard(core_->configLock);
    if (!core_->addrAssigned) return "";
    return sockets::DottedIPv4(core_->remote.address);
}

TSocketState TWSocket::State() const noexcept { return core_->state.load(); }

std::string TWSocket::Addr() const { return core_->AddrText(); }

int32_t TWSocket::Proto() const {
    std::lock_guard guard(core_->configLock);
    return core_->proto;
}

bool TWSocket::ProtoAssigned() const {
    std::lock_guard guard(core_->configLock);
    return core_->protoAssigned;
}

uint16_t TWSocket::Port() const {
    std::lock_guard guard(core_->configLock);
    return core_->remote.port;
}

bool TWSocket::PortAssigned() const {
    std::lock_guard guard(core_->configLock);
    return core_->portAssigned;
}

bool TWSocket::AddrAssigned() const {
    std::lock_guard guard(core_->configLock);
    return core_->addrAssigned;
}

int32_t TWSocket::ForcedCloseCountdown() const noexcept { return core_->forcedCloseCountdown.load(); }

platform::Event& TWSocket::ClosedToOpened() { return core_->closedToOpened; }
platform::Event& TWSocket::OpenedToConnecting() { return core_->openedToConnecting; }

// Waits on its own share of the thread object with the lock released, so the event thread can
// still take threadLock meanwhile. True when there is no thread on record, which is also the case
// after EndEventThread has taken it out.
bool TWSocket::WaitForEventThread(uint32_t milliseconds) {
    std::shared_ptr<TWSocketEventThread> thread;
    {
        std::lock_guard guard(core_->threadLock);
        thread = core_->thread;
    }
    return !thread || thread->finished_.WaitFor(milliseconds) == platform::WaitResult::Signaled;
}

void TWSocket::SetSendRetries(int32_t tries, int32_t waitMilliseconds) {
    // At least one try is kept, since with 0 Send would skip its loop and send nothing. A negative
    // wait becomes 0. Send reads both values at its start, so a call already running keeps the old
    // ones.
    core_->sendTries = tries > 0 ? tries : 1;
    core_->sendWaitMs = waitMilliseconds > 0 ? waitMilliseconds : 0;
}

}  // namespace ruvo
