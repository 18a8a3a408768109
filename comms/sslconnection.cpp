/*
 * Drives the host link over TLS from the timer: while TimerArmed is set each tick advances a state
 * machine that creates, connects and destroys sockets, and otherwise the ticks look for silence
 * and send handshakes. CreateInitSocket wires the socket's handlers back to the connection,
 * Connect turns the socket's result into a wait or a failure count, and received bytes are copied
 * into blocks and queued. Other threads use the socket pointer too, so it is read and replaced
 * under SendLock. Lasting failures lengthen the wait and, at the tenth, raise the forced logout.
 */
#include "comms/sslconnection.h"

#include <cstring>
#include <utility>

#include "model/centralgate.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/random.h"
#include "platform/system.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

bool ShuttingDown(const TClassAPI* api) { return api == nullptr || api->ShuttingDown.load(); }

void Trace(std::string_view link, std::string_view text) {
    if (!Switch(Debugging)) return;
    std::string line(link);
    line.append(text);
    LogLine(line);
}

}  // namespace

std::string TLSFileName(const std::string& name) {
    if (name.empty() || platform::IsAbsolutePath(name)) return name;
    return GetClientPath() + name;
}

TSSLConnection::TSSLConnection(std::shared_ptr<TReceivePath> receivePath)
    : TConnection(psHost, std::move(receivePath)) {}

TSSLConnection::~TSSLConnection() {
    Destroying = true;
    HandshakeActive = false;
    TimerArmed = false;
    try {
        // Done here rather than left to the base class, whose destructor could no longer reach
        // this override or the socket.
        TSSLConnection::DestroySocket();
    } catch (...) {
        // A destructor never fails its caller.
    }
}

void TSSLConnection::SetCertificateName(std::string_view name) { certName_.Set(name); }

TSocketState TSSLConnection::SocketState() const {
    std::lock_guard guard(SendLock);
    return SSLSocket ? SSLSocket->State() : TSocketState::Closed;
}

void TSSLConnection::CreateInitSocket() {
    ScopedTrace trace("TSSLConnection.CreateInitSocket", LinkName(), LinkName());
    ClearForNewSocket();

    TClassAPI* api = API();
    std::shared_ptr<const TTLSLibrary> library;
    if (api != nullptr) {
        try {
            library = BindTLSLibrary(*api);
        } catch (...) {
            // Reported once; the socket is made without a library and refuses to connect.
            HandleAPIException(std::current_exception(), "SSL_SetKeepAlive");
        }
    }
    // An internet user's link sends no keep-alive probes.
    auto socket = std::make_unique<TSSLSocket>(std::move(library), api == nullptr || !api->InternetUser.load());
    // The connection owns the socket and the socket owns these handlers; a strong pointer here
    // would form a ring that is never freed. Once the connection is gone the lock fails and a late
    // call does nothing.
    const std::weak_ptr<TConnection> weak = weak_from_this();
    socket->OnChangeState = [weak](TSSLSocket&, TSocketState oldState, TSocketState newState) {
        if (const auto self = weak.lock()) self->SocketChangeState(nullptr, oldState, newState);
    };
    socket->OnDataAvailable = [weak](TWSSLEventThread&, const uint8_t* data, int32_t length) {
        if (const auto self = weak.lock()) static_cast<TSSLConnection&>(*self).SSLSocketDataAvailable(data, length);
    };
    socket->OnSessionConnected = [weak](TSSLSocket&, uint16_t) {
        if (const auto self = weak.lock()) self->SocketSessionConnected();
    };
    socket->OnSessionClosed = [weak](TSSLSocket&, uint16_t) {
        if (const auto self = weak.lock()) self->SocketSessionClosed();
    };
    socket->OnEventThreadStopped = &RequestDisconnectOfLinks;
    {
        std::lock_guard guard(SendLock);
        SSLSocket = std::move(socket);
    }
    ++ReceiveState.SocketGeneration;
}

void TSSLConnection::DestroySocket() {
    ScopedTrace trace("TSSLConnection.DestroySocket", LinkName(), LinkName());
    // The socket's destructor runs here and can wait up to 5 seconds for its reader.
    TakeSocket(SSLSocket).reset();
}

uint16_t TSSLConnection::CreateStepWait() const {
    // By failures so far: 0 or 1 wait 5, 2 wait 10, 3 wait 20, 4 wait 40, 5 to 10 wait 60. From
    // the eleventh, after the session has been given up, it is 5 again.
    const int32_t failures = FailureCount.load();
    if (failures <= 1) return 5;
    if (failures == 2) return 10;
    if (failures == 3) return 20;
    if (failures == 4) return 40;
    if (failures <= kFatalFailures) return 60;
    return 5;
}

bool TSSLConnection::Connect() {
    TSSLSocket* const socket = CurrentSocket(SSLSocket);
    // An empty answer means go on. The socket is used below without another test, so CheckAttempt
    // has to answer when there is none.
    if (const std::optional<bool> answer = CheckAttempt(socket != nullptr)) return *answer;
    const std::string address = Address();
    const std::string port = Port();
    try {
        socket->SetRemoteHost(address);
        socket->SetRemotePort(port);
        // Cleared before the attempt, because the session handlers run inside socket->Connect;
        // clearing it afterwards could undo a session that has just come up.
        SessionConnected = false;
        Trace(LinkName(), " Connect " + platform::FormatInt(ReceiveState.SocketGeneration.load()));
        const TClassAPI* api = API();
        const std::string certificates = TLSFileName(CertName());
        const std::string client = TLSFileName(api != nullptr ? api->SSLClientAuthName.Get() : std::string());
        switch (socket->Connect(certificates, client)) {
            case TSSLConnectResult::Connected:
            case TSSLConnectResult::PassingFailure:
                break;  // the state changes have armed or idled the machine
            case TSSLConnectResult::NotAttempted:
                // No state change reports it: the destroy step must still come.
                TimerArmed = !ShuttingDown(API());
                break;
            case TSSLConnectResult::LastingFailure:
                CountLastingFailure();
                break;
        }
    } catch (...) {
        HandleAPIException(std::current_exception(), "TSSLConnection.Connect");
        // Draws of 0, 1 or 2 give waits of 4, 5 or 6 ticks. An exception is not counted as a
        // lasting failure.
        TicksToWait = static_cast<uint16_t>(4 + platform::CurrentRandom().Below(3));
        TimerArmed = !ShuttingDown(API());
    }
    return true;
}

void TSSLConnection::CountLastingFailure() {
    // Tested for equality, so the eleventh and later failures do not repeat the message and the
    // logout.
    if (++FailureCount != kFatalFailures) return;
    // Never a dialog that waits: the timer thread goes on at once.
    platform::ShowMessageBox("Fatal Error", "Unable to connect to SSL socket.  Shutting Down!");
    AddCallback(RV_EVENT_FORCED_LOGOUT);
    if (TClassAPI* api = API()) api->Logon.LoggedOn = true;
}

void TSSLConnection::Send(TRuvoMessage& msg) { TConnection::Send(msg); }

void TSSLConnection::StopSocketThread() {
    std::lock_guard guard(SendLock);
    if (SSLSocket) SSLSocket->StopEventThread();
}

void TSSLConnection::TimerTick() {
    if (API() == nullptr) return;
    if (!TimerArmed) {
        // A link just dropped for silence sends no handshake in the same tick.
        if (!DropIfSilent()) SSLHandshakeSchedule();
        return;
    }
    StepMachine();
}

void TSSLConnection::SSLHandshakeSchedule() {
    if (ShuttingDown(API()) || !HandshakeActive) return;
    const int32_t ticks = ++TicksSinceHandshake;
    // Read once so that both tests below see one value. With an interval of 30 and a time-out of
    // 90 the handshake goes out at tick 31; with a time-out of 20 it would not go out, since 31 is
    // past it.
    const uint16_t timeout = HandshakeTimeout;
    // Past the interval: one every interval + 1 ticks. A time-out of 0 is none.
    if (ticks > HandshakeInterval && (timeout == 0 || ticks < timeout)) {
        TicksSinceHandshake = 0;
        HandshakeOutstanding = true;
        SendHandshake();
    }
}

void TSSLConnection::ProcessSessionConnected() {
    try {
        Trace(LinkName(), " TSSLConnection.ProcessSessionConnected");
        TClassAPI* api = API();
        if (api == nullptr) return;
        // Counts left from the last session would make the new one look silent.
        HandshakeOutstanding = false;
        TicksSinceHandshake = 0;
        ReceiveState.TicksSinceFrame = 0;
        // The handshake first, then the logons held back; like the plain link, back
        // after a lost link, the user is logged on again. The session is up once its
        // counts and settings are the new ones, as on the plain link.
        SendHandshake();
        TakeHandshakeSettings(*api);
        SessionConnected = true;
        SendHeldLogons(*api);
    } catch (...) {
        HandleAPIException(std::current_exception(), "TSSLConnect.ProcessSessionConnected");
    }
}

void TSSLConnection::SSLSocketDataAvailable(const uint8_t* data, int32_t length) {
    // The receive path reads the central object and its queues.
    const TCentralObjectUse use;
    try {
        AddTrace(dkStart, "TSSLConnection.SSLSocketDataAvailable", LinkName());
        if (data != nullptr && length > 0 && length <= TBufferData::kBlockSize) {
            // A spare block when there is one: steady traffic allocates nothing.
            std::unique_ptr<TBufferData> block = ReceiveQueue.NewBlock();
            // Copied because the reader fills the same buffer again with its next read.
            std::memcpy(block->Data.get(), data, static_cast<std::size_t>(length));
            QueueReceived(std::move(block), length);
        }
        AddTrace(dkExit, "TSSLConnection.SocketDataAvailable", LinkName());
    } catch (...) {
        // Caught here, since an exception that reached the reader's loop would end it.
        HandleAPIException(std::current_exception(), "TSSLConnection.SocketDataAvailable");
    }
}

}  // namespace ruvo
