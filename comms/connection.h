// One link of the library, to the order host or to the price server: the socket of
// the current connection attempt, the tick-driven reconnect state machine that
// rotates through the link's addresses, the send path (frames, compression on a
// classic host, logons held until the session is up, handshakes), and the hand-off
// of received blocks to the receive path.
//
// A connection is always held by shared ownership (make it with std::make_shared):
// its socket's handlers hold only weak references, and whoever uses it (a sender, a
// socket thread, the tick) keeps it alive with a share of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comms/buffer.h"
#include "comms/message.h"
#include "comms/receive.h"
#include "comms/wsocket.h"
#include "model/linkconnection.h"
#include "model/shared.h"
#include "model/types.h"

namespace ruvo {

class TClassAPI;

// Link states of the link-state events 1 and 2: Opened 1, Connecting 2, Connected 3,
// Closed 4, any other socket state 5.
uint8_t SocketStateToLinkState(TSocketState state);
// "Closed", "Opened", ... as the traces name socket states.
std::string_view SocketStateName(TSocketState state);
// "psHost" or "psPriceFeed".
std::string_view LinkName(TPriceSource link);

enum TProcessReconnectState : uint8_t { prsDestroy = 0, prsCreateInit = 1, prsReconnect = 2 };

// One received block.
struct TBufferData {
    static constexpr int32_t kBlockSize = 8192;
    std::unique_ptr<uint8_t[]> Data{new uint8_t[kBlockSize]};
    int32_t Length = 0;
    TBufferData* Next = nullptr;  // the queue's link
};

// The one lock of every received-block queue of the process; made when the library
// is loaded and never destroyed by the run time.
std::recursive_mutex& FIFOListLock();

// Received blocks, oldest first, with a few spare blocks kept for the next receives
// so that steady traffic allocates nothing. Every operation takes FIFOListLock.
class TFIFOBufferList {
public:
    static constexpr int kSpareLimit = 8;

    TFIFOBufferList() = default;
    ~TFIFOBufferList();  // frees every block it still holds
    TFIFOBufferList(const TFIFOBufferList&) = delete;
    TFIFOBufferList& operator=(const TFIFOBufferList&) = delete;

    void Push(std::unique_ptr<TBufferData> item);
    // The oldest block, or null; it stays in the list.
    TBufferData* First() const;
    // Takes the oldest block out of the list (null when empty).
    std::unique_ptr<TBufferData> RemoveFirst();
    int32_t Count() const;
    // Drops every queued block (kept as spares up to the limit).
    void Clear();
    // A block for the next receive: a spare one when there is one.
    std::unique_ptr<TBufferData> NewBlock();
    // A block done with: kept as a spare up to the limit, else freed.
    void Recycle(std::unique_ptr<TBufferData> block);

private:
    TBufferData* head_ = nullptr;
    TBufferData* tail_ = nullptr;
    TBufferData* spare_ = nullptr;
    int32_t count_ = 0;
    int32_t spareCount_ = 0;
};

// The receive path a connection feeds: every block its socket returns, in arrival
// order, on the socket's event thread, with the link's receive state. A failure that
// escapes it discards the link. The library's own is CopyToMainBuffer; tests put in
// their own.
class TReceivePath {
public:
    virtual ~TReceivePath() = default;
    virtual void CopyToMainBuffer(const uint8_t* data, int32_t count, TPriceSource link, TReceiveState& state) = 0;
};

class TConnection : public TLinkConnection, public std::enable_shared_from_this<TConnection> {
public:
    // Without a receive path of its own, the link's blocks go to CopyToMainBuffer.
    explicit TConnection(TPriceSource kind, std::shared_ptr<TReceivePath> receivePath = nullptr);
    virtual ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // The session is up: handshake settings, then the logons held back (host link).
    virtual void ProcessSessionConnected();
    // A new socket for the next attempt, the old one freed first.
    virtual void CreateInitSocket();
    // Takes the socket out under the send lock and frees it outside (which closes it
    // and waits for its event thread).
    virtual void DestroySocket();
    // Starts one connection attempt; false when none could be started.
    virtual bool Connect();
    // Any thread. Logons wait for the session; the rest is lost while the link is down.
    virtual void Send(TRuvoMessage& msg);
    // The socket's event thread ends; the central object then drops both links.
    virtual void StopSocketThread();
    // Once a second on the timer thread: the state machine's step, or the time-out
    // and the handshakes.
    virtual void TimerTick();

    void SendHandshake();

    // The socket's handlers (public for the TLS link, which has its own socket).
    void SocketChangeState(TWSocket* sender, TSocketState oldState, TSocketState newState);
    void SocketDataAvailable(TWSocket* socket);
    void SocketSessionConnected();
    void SocketSessionClosed();

    // The server of the current attempt; the tick copies the link's current address
    // list entry in before every step.
    void SetAddress(std::string_view address, std::string_view port);
    std::string Address() const { return address_.Get(); }
    std::string Port() const { return port_.Get(); }
    std::string_view LinkName() const { return ruvo::LinkName(Kind); }
    // The state of the current socket (Closed without one).
    virtual TSocketState SocketState() const;
    // How long each socket rides out a full stack buffer (see TWSocket).
    void SetSocketSendRetries(int32_t tries, int32_t waitMilliseconds);

    const TPriceSource Kind;
    std::atomic<bool> Destroying{false};
    std::atomic<bool> SessionConnected{false};
    std::atomic<bool> LinkLost{false};
    std::atomic<bool> TimerArmed{false};
    std::atomic<TProcessReconnectState> ReconnectState{prsCreateInit};
    std::atomic<uint16_t> TicksToWait{1};
    std::atomic<uint16_t> TickCount{1};
    std::atomic<bool> HandshakeActive{false};
    std::atomic<bool> HandshakeOutstanding{false};
    std::atomic<uint16_t> HandshakeInterval{0};
    std::atomic<uint16_t> HandshakeTimeout{0};
    std::atomic<int32_t> TicksSinceHandshake{0};
    std::atomic<bool> ReconnectedNotice{false};
    std::atomic<bool> ReceiveBusy{false};
    // The frame block, decode block, frame index and socket generation of the link;
    // only the generation is touched outside the thread that feeds it.
    TReceiveState ReceiveState;

protected:
    // The step of the state machine whose wait has run out, if any.
    void StepMachine();
    void ProcessTriggerDestroy();
    void ProcessTriggerCreateInit();
    void ProcessTriggerReconnect();
    // The wait the create step sets before the reconnect step.
    virtual uint16_t CreateStepWait() const { return 1; }
    void HandshakeSchedule();
    // A session whose peer has sent no frame for longer than the time-out is hung up
    // and taken down as a lost link; true when this tick did so.
    bool DropIfSilent();
    // No socket or no address to try: the step `next` again after a random 4 to 6 ticks.
    void RetryLater(TProcessReconnectState next);
    // The checks before an attempt, the socket's presence given: Connect's answer when
    // none is made (true: the session is up; false: the create or destroy step again
    // later); empty when it goes ahead, with the destroy step next.
    std::optional<bool> CheckAttempt(bool haveSocket);
    // The socket of the current attempt, read under the send lock by the one thread
    // that replaces it (so it stays valid for that thread).
    template <typename S>
    S* CurrentSocket(const std::unique_ptr<S>& socket) const {
        std::lock_guard guard(SendLock);
        return socket.get();
    }
    // Takes the socket out under the send lock; the caller frees it outside, since its
    // thread's handlers may be waiting for the lock.
    template <typename S>
    std::unique_ptr<S> TakeSocket(std::unique_ptr<S>& socket) {
        std::lock_guard guard(SendLock);
        return std::move(socket);
    }
    // Before a new socket: the old one freed, and what it left unprocessed dropped.
    void ClearForNewSocket();
    // The session's handshake settings, taken from the link's settings.
    void TakeHandshakeSettings(const TClassAPI& api);
    // Host link, session up: the held logons go, then a new logon after a lost link.
    void SendHeldLogons(TClassAPI& api);
    // A socket's handler after StopEventThread: the central object drops both links.
    // Not through the connection, which dropping both links may free.
    static void RequestDisconnectOfLinks();

    // Under SendLock: the three paths.
    void SendOrdinaryMessage(TRuvoMessage& msg);
    void SendLogonMessage(TRuvoMessage& msg);
    void SendHandshakeMessage(TRuvoMessage& msg);
    // Under SendLock and PendingLogonLock: each held logon frame, one at a time.
    void FlushPendingLogon();
    // Under SendLock: the frame in `buffer`, dumped when the link's switch is on, sent.
    void DumpAndSend(const TDynamicBuffer& buffer);
    // Under SendLock: one frame, compressed when the link compresses; nothing
    // without a socket.
    void SendFrame(const uint8_t* frame, int32_t length);
    void DumpMessage(const uint8_t* frame, int32_t length) const;
    // Under SendLock: whether there is a socket, the bytes to it, and the end of its
    // session from this side (the socket's close then reports it).
    virtual bool HasSocket() const { return Socket != nullptr; }
    virtual void WriteToSocket(const uint8_t* bytes, int32_t length) { Socket->Send(bytes, length); }
    virtual void HangUpSocket() {
        if (Socket) Socket->HangUp();
    }
    // A received block of `count` bytes (0 or less: nothing came) for the receive path,
    // on the socket's reading thread.
    void QueueReceived(std::unique_ptr<TBufferData> block, int32_t count);

    mutable std::mutex SendLock;  // the socket, SendBuffer and CompressBuffer
    std::mutex PendingLogonLock;  // PendingLogon; taken under SendLock
    TDynamicBuffer SendBuffer;
    TDynamicBuffer PendingLogon;
    std::unique_ptr<uint8_t[]> CompressBuffer;
    TFIFOBufferList ReceiveQueue;
    // Replaced only by the thread that drives the state machine, always under SendLock.
    std::unique_ptr<TWSocket> Socket;

    // Logs on again with the kept user and password after a lost link.
    void LogOnAgain(TClassAPI& api);

private:
    void DrainReceiveQueue();

    SharedText address_;
    SharedText port_;
    const std::shared_ptr<TReceivePath> receivePath_;
    std::atomic<int32_t> sendTries_{0};  // 0: the socket's own retry settings
    std::atomic<int32_t> sendWaitMs_{0};
};

// The central object's connection of the link, or null; the copy keeps it alive while
// the caller uses it (see TClassAPI::LinkConnection).
std::shared_ptr<TConnection> Connection(const TClassAPI& api, TPriceSource link);

}  // namespace ruvo
