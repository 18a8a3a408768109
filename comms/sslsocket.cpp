/*
 * Runs one TLS connection at a time through the entry points of a loaded library: Connect opens it
 * on the caller's thread and then starts a reader thread, which hands received blocks to the data
 * handler until a flag, an error or the far end stops it. State that both threads need lives in a
 * Core that each of them holds, so the reader can outlast the socket object. The handle is the
 * token for closing: whoever swaps it to 0 closes the connection and reports it. Handlers are set
 * on the socket before Connect, which copies them.
 */
#include "comms/sslsocket.h"

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "model/log.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace ruvo {
namespace {

constexpr int32_t kReadTimedOut = 10060;  // WSAETIMEDOUT: no data in time, not a failure
constexpr int64_t kFailurePauseMs = 1000;
constexpr uint32_t kReaderWaitMs = 5000;  // well above the library's 500 ms read time-out
constexpr const char* kServerDisconnected = "Socket Error: Server has disconnected";
constexpr const char* kUnreachable = "Host Unreachable";

void SocketTrace(std::string_view text) {
    if (Switch(DebugDebugging)) LogLine(std::string(text));
}

// Only the texts that say the server could not be had are worth a new attempt at once.
bool IsPassingFailure(const std::string& text) {
    // The disconnect text must match as a whole, while the unreachable text may stand anywhere, as
    // in "Connect: Host Unreachable". Anything else, such as a certificate error, is lasting and
    // adds to the connection's failure count.
    return text.empty() || text == kServerDisconnected || text.find(kUnreachable) != std::string::npos;
}

}  // namespace

// Shared by the socket and its reader. configLock guards host and port, lock the writes,
// threadLock the reader and its thread; handle, state and the flags are atomic because they are
// also read without a lock.
struct TSSLSocket::Core {
    Core(TSSLSocket* socket, std::shared_ptr<const TTLSLibrary> entryPoints)
        : owner(socket), library(std::move(entryPoints)) {}

    // The socket object; null once it is destroyed, after which no handler runs.
    std::atomic<TSSLSocket*> owner;
    // Held by the reader too, so the library stays loaded while it runs.
    const std::shared_ptr<const TTLSLibrary> library;

    mutable std::mutex configLock;
    std::string host;
    int32_t port = 0;

    std::atomic<int32_t> handle{0};
    std::atomic<bool> hungUp{false};  // closed by HangUp; Disconnect does not close again
    std::atomic<TSocketState> state{TSocketState::Closed};
    std::mutex lock;  // TSSLSocket.Lock: one write at a time

    // The handlers of the current attempt, taken by Connect before its reader starts.
    TSSLStateHandler onChangeState;
    TSSLDataHandler onDataAvailable;
    TSSLSessionHandler onSessionConnected;
    TSSLSessionHandler onSessionClosed;
    TSSLStoppedHandler onEventThreadStopped;

    // The reader of the current connection; joined outside this lock.
    std::mutex threadLock;
    std::shared_ptr<TWSSLEventThread> reader;
    std::thread worker;
    platform::Event readerDone{true, true};

    void ChangeState(TSocketState newState) {
        try {
            // Changed before the handler is called, so State() already gives the new value there.
            // A handler that throws is reported here and does not break off the connect or close
            // under way.
            const TSocketState oldState = state.exchange(newState);
            TSSLSocket* socket = owner.load();
            if (socket != nullptr && onChangeState) onChangeState(*socket, oldState, newState);
        } catch (...) {
            HandleAPIException(std::current_exception(), "TSSLSocket.ChangeState");
        }
    }

    void CallSession(const TSSLSessionHandler& handler) {
        TSSLSocket* socket = owner.load();
        if (socket != nullptr && handler) handler(*socket, 0);
    }

    std::string LastErrorText(bool log) const {
        const char* text = library ? library->GetLastError() : nullptr;
        std::string copy = text != nullptr ? std::string(text) : std::string();
        if (log) AddTrace(dkInfo, "TSSLSocket.GetLastSocketError", copy);
        return copy;
    }

    void Disconnect() {
        // The swap decides between two threads that close together: the one that gets the handle
        // goes on, the other gets 0 and leaves. After a HangUp the library's close is skipped, but
        // the state change and the closed handler still follow.
        const int32_t h = handle.exchange(0);
        if (h == 0) return;
        if (!hungUp.load()) library->Close(h);
        AddTrace(dkInfo, "TSSLSocket.Disconnect", "TSSLSocket.Disconnect");
        ChangeState(TSocketState::Closed);
        try {
            CallSession(onSessionClosed);
        } catch (...) {
            HandleAPIException(std::current_exception(), "TSSLSocket.Disconnect");
        }
    }

    bool OnReader() {
        std::lock_guard guard(threadLock);
        return worker.joinable() && worker.get_id() == std::this_thread::get_id();
    }

    // Ends the reader (termination flag) and waits for it, unless it is the calling
    // thread, which is left to finish on its own. The wait is bounded by the library's
    // read time-out; a reader held longer than that is left to end by itself.
    void EndReader() {
        std::shared_ptr<TWSSLEventThread> ending;
        std::thread running;
        {
            // Moved out under the lock but waited for outside it: the ending reader may need
            // threadLock itself, in OnReader for instance, and would otherwise block the wait.
            std::lock_guard guard(threadLock);
            ending = std::move(reader);
            running = std::move(worker);
        }
        if (ending) ending->terminated_ = true;
        if (!running.joinable()) return;
        if (running.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // ends the process.
            running.detach();  // it holds its own share of the core
        } else if (readerDone.WaitFor(kReaderWaitMs) == platform::WaitResult::Signaled) {
            running.join();
        } else {
            running.detach();
        }
    }

    static void Execute(std::shared_ptr<Core> core, std::shared_ptr<TWSSLEventThread> self, int32_t h);
};

void TSSLSocket::Core::Execute(std::shared_ptr<Core> core, std::shared_ptr<TWSSLEventThread> self, int32_t h) {
    platform::SetCurrentThreadName("RuvoTLSReader");
    bool byFlags = false;
    try {
        // One block for the reader's life: the bytes are the handler's only while it runs.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadBlock]);
        for (;;) {
            // Checked before each read, so a flag takes effect when the current read returns.
            // Leaving this way does not close the handle; that is left to Disconnect or the
            // socket's destructor.
            if (self->terminated_.load() || self->stop_.load() || core->owner.load() == nullptr) {
                byFlags = true;
                break;
            }
            const int32_t n = core->library->Read(h, buffer.get(), kReadBlock);
            const int error = errno;  // before anything else can change it
            if (n > 0) {
                if (self->owner_.load() != nullptr && core->onDataAvailable) core->onDataAvailable(*self, buffer.get(), n);
                continue;
            }
            // Three outcomes remain: a time-out reads again, another negative result logs the
            // library's error, and 0, the far end's close, logs none. The last two go through
            // Disconnect.
            if (n < 0 && platform::sockets::CodeOfSystemError(error) == kReadTimedOut) continue;
            if (n < 0 && self->owner_.load() != nullptr) core->LastErrorText(true);
            core->Disconnect();
            break;
        }
    } catch (...) {
        byFlags = true;
        ReportThreadException("TWSSLEventThread", std::current_exception());
    }
    try {
        if (byFlags) SocketTrace("TWSSLEventThread Socket thread finished");
        // stop_ calls the handler even if the loop ended through a lost connection; terminated_ on
        // its own, as EndReader sets it, ends the thread without that call.
        if (self->stop_.load() && core->onEventThreadStopped) core->onEventThreadStopped();
    } catch (...) {
        ReportThreadException("TWSSLEventThread", std::current_exception());
    }
    // Last and outside the try blocks, so that an exception cannot keep EndReader waiting its full
    // 5 seconds.
    core->readerDone.Set();
}

TSSLSocket::TSSLSocket(std::shared_ptr<const TTLSLibrary> library, bool keepAlive)
    : library_(std::move(library)), core_(std::make_shared<Core>(this, library_)) {
    if (library_) library_->SetKeepAlive(keepAlive ? 1 : 0);
}

TSSLSocket::~TSSLSocket() {
    Core& c = *core_;
    try {
        const bool ownThread = c.OnReader();
        {
            std::lock_guard guard(c.threadLock);
            if (c.reader) c.reader->terminated_ = true;
        }
        // On another thread the reader ends first, so that the handle is not closed under a read.
        // On the reader's own thread, inside a handler, that wait is impossible: the handle is
        // closed first and the thread let go afterwards.
        if (!ownThread) c.EndReader();
        if (c.state.load() != TSocketState::Closed || c.handle.load() != 0) c.Disconnect();
        if (ownThread) c.EndReader();
    } catch (...) {
        HandleAPIException(std::current_exception(), "SSL_Close");
    }
    c.owner = nullptr;
    std::lock_guard guard(c.threadLock);
    if (c.reader) c.reader->owner_ = nullptr;
}

void TSSLSocket::SetRemoteHost(std::string_view text) {
    if (Switch(DebugDebugging)) LogLine("Socket SetRemoteHost " + std::string(text));
    std::lock_guard guard(core_->configLock);
    core_->host.assign(platform::Trim(text));
}

void TSSLSocket::SetRemotePort(std::string_view text) {
    if (Switch(DebugDebugging)) LogLine("Socket SetRemotePort " + std::string(text));
    const std::string_view trimmed = platform::Trim(text);
    int64_t value = 0;
    bool digits = !trimmed.empty();
    for (const char c : trimmed) {
        // The test of value before the next digit bounds the number: in "999999" the sixth digit
        // is refused because 99999 is already past 65535. Spaces around are allowed, so " 8443 "
        // gives 8443. A refused text leaves the previous port.
        if (c < '0' || c > '9' || value > 65535) {
            digits = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
        AddTrace(dkInfo, "TSSLSocket.SetRemotePort", "Not a valid port: " + std::string(text));
        return;
    }
    std::lock_guard guard(core_->configLock);
    core_->port = static_cast<int32_t>(value);
}

std::string TSSLSocket::Host() const {
    std::lock_guard guard(core_->configLock);
    return core_->host;
}

int32_t TSSLSocket::Port() const {
    std::lock_guard guard(core_->configLock);
    return core_->port;
}

TSSLConnectResult TSSLSocket::Connect(const std::string& certName, const std::string& clientAuthName) {
    Core& c = *core_;
    constexpr const char* kMethod = "TSSLSocket.Connect";
    std::string host;
    int32_t port = 0;
    {
        std::lock_guard guard(c.configLock);
        host = c.host;
        port = c.port;
    }
    // This and the next three refusals change no state and call no handler, so on NotAttempted the
    // caller has to arm its timer itself.
    if (!library_) {
        AddTrace(dkInfo, kMethod, "Exception: Connect: unable to connect to Socket as library not loaded");
        return TSSLConnectResult::NotAttempted;
    }
    if (c.handle.load() != 0 || c.state.load() != TSocketState::Closed) {
        AddTrace(dkInfo, kMethod, "Exception: Connect: Socket already in use");
        return TSSLConnectResult::NotAttempted;
    }
    if (port == 0) {
        AddTrace(dkInfo, "TWSocket.Connect", "Exception: Connect: No Port Specified");
        return TSSLConnectResult::NotAttempted;
    }
    if (host.empty()) {
        AddTrace(dkInfo, "TWSocket.Connect", "Exception: Connect: No IP Address Specified");
        return TSSLConnectResult::NotAttempted;
    }
    try {
        SocketTrace(host + " Socket Connect - SSL.socket");
        // The previous connection's reader ends before this one's handlers are taken.
        c.EndReader();
        c.readerDone.Reset();
        c.hungUp = false;
        c.onChangeState = OnChangeState;
        c.onDataAvailable = OnDataAvailable;
        c.onSessionConnected = OnSessionConnected;
        c.onSessionClosed = OnSessionClosed;
        c.onEventThreadStopped = OnEventThreadStopped;
        c.ChangeState(TSocketState::Connecting);
        // Always told, so that a name of an earlier session is never presented.
        library_->SetClientCertName(clientAuthName.c_str());
        const int32_t h = library_->Connect(host.c_str(), port, kConnectTimeoutSeconds, certName.c_str());
        if (h > 0) {
            // Stored before the state turns Connected, as SendBytes tests the state first and the
            // handle second.
            c.handle = h;
            c.ChangeState(TSocketState::Connected);
            // Called before the reader starts, so the connected handler is done before the first
            // data arrives.
            c.CallSession(c.onSessionConnected);
            auto reader = std::shared_ptr<TWSSLEventThread>(new TWSSLEventThread(this));
            // Held across both assignments: an OnReader call from the new thread waits until
            // worker is filled in.
            std::lock_guard guard(c.threadLock);
            c.worker = std::thread(&Core::Execute, core_, reader, h);
            c.reader = std::move(reader);
            return TSSLConnectResult::Connected;
        }
        const std::string text = c.LastErrorText(true);
        AppendErrorLog("Unable to log into SSL socket. Error message is " + text);
        const bool passing = IsPassingFailure(text);
        c.ChangeState(TSocketState::Closed);
        // No reader was started, so the event reset above is set again; WaitForReader would
        // otherwise wait in vain.
        c.readerDone.Set();
        platform::CurrentClock().SleepFor(kFailurePauseMs);
        return passing ? TSSLConnectResult::PassingFailure : TSSLConnectResult::LastingFailure;
    } catch (...) {
        HandleAPIException(std::current_exception(), kMethod);
        c.readerDone.Set();
        // A connection made before the failure is not left open without a reader.
        if (c.handle.load() != 0 && !c.OnReader()) c.Disconnect();
        if (c.state.load() != TSocketState::Closed) c.ChangeState(TSocketState::Closed);
        return TSSLConnectResult::PassingFailure;
    }
}

void TSSLSocket::Disconnect() { core_->Disconnect(); }

void TSSLSocket::HangUp() {
    Core& c = *core_;
    const int32_t h = c.handle.load();
    // Closes the connection but keeps handle and state; the reader's Disconnect clears them. The
    // exchange allows one close however many callers arrive at once.
    if (h == 0 || c.state.load() != TSocketState::Connected || c.hungUp.exchange(true)) return;
    SocketTrace(Host() + " HangUp - SSL_Close");
    // The reader finds the handle closed and takes its close path.
    library_->Close(h);
}

int32_t TSSLSocket::SendBytes(const void* buffer, int32_t length) {
    Core& c = *core_;
    try {
        if (c.state.load() != TSocketState::Connected) return -1;
        std::lock_guard guard(c.lock);
        // Read under the lock, because the connection may have closed while this write waited for
        // its turn.
        const int32_t h = c.handle.load();
        if (h == 0) return -1;
        const int32_t result = library_->Write(h, buffer, length);
        // A write of no bytes may return 0 without being a failure.
        if (result <= 0 && length > 0) {
            GetLastSocketError(true);
            // A write cut short leaves the stream torn: the session is over.
            HangUp();
        }
        return result;
    } catch (...) {
        HandleAPIException(std::current_exception(), "TSSLSocket.SendBytes");
        return 0;
    }
}

int32_t TSSLSocket::Send(std::string_view text) {
    try {
        return SendBytes(text.data(), static_cast<int32_t>(text.size()));
    } catch (...) {
        HandleAPIException(std::current_exception(), "TSSLSocket.Send");
        return 0;
    }
}

std::string TSSLSocket::GetLastSocketError(bool log) { return core_->LastErrorText(log); }

void TSSLSocket::StopEventThread() {
    std::lock_guard guard(core_->threadLock);
    // Raises stop_ and returns; the thread ends by itself after its current read.
    if (core_->reader) core_->reader->stop_ = true;
}

TSocketState TSSLSocket::State() const noexcept { return core_->state.load(); }

bool TSSLSocket::WaitForReader(uint32_t milliseconds) {
    return core_->readerDone.WaitFor(milliseconds) == platform::WaitResult::Signaled;
}

}  // namespace ruvo
