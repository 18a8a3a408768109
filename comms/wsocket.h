// The client TCP socket of a plain link: one instance per connection attempt, a
// non-blocking socket whose event thread waits for the network events (connection
// complete, data ready, connection closed) and calls the owner's handlers on that
// thread. Sending is synchronous on the caller's thread. The operating system's part
// is the socket backend in platform/socket.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/errors.h"
#include "model/types.h"
#include "platform/sync.h"

namespace ruvo {

// The socket layer cannot be started.
RUVO_DECLARE_ERROR(ESocketException);

class TWSocket;
class TWSocketEventThread;

// OnDataAvailable, OnSessionConnected and OnSessionClosed: Sender is the event thread,
// Error is always 0.
using TSocketEventHandler = std::function<void(TWSocketEventThread& sender, uint16_t error)>;
// OnChangeState: Sender is the socket.
using TSocketStateHandler =
    std::function<void(TWSocket& sender, TSocketState oldState, TSocketState newState)>;
// OnEventThreadStopped: no sender, since the socket may be gone by then.
using TSocketStoppedHandler = std::function<void()>;

// What the owner's configuration decides about a connection attempt.
struct TSocketSettings {
    bool KeepAlive = true;  // SO_KEEPALIVE
};

// The text of a Windows Sockets error code; "Not a WinSock error" for any other number.
std::string SocketErrorDesc(int32_t code);

// The thread that waits for one connection attempt's network events. Its socket
// owns and frees it.
class TWSocketEventThread {
public:
    // The socket; null once the socket has been destroyed.
    TWSocket* Owner() const noexcept { return owner_.load(std::memory_order_acquire); }
    bool StopFlag() const noexcept { return stop_.load(); }
    bool Terminated() const noexcept { return terminated_.load(); }

private:
    friend class TWSocket;
    explicit TWSocketEventThread(TWSocket* owner) : owner_(owner) {}
    std::atomic<TWSocket*> owner_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> terminated_{false};
    platform::Event finished_{true, false};
};

class TWSocket {
public:
    TWSocket();   // Create; raises ESocketException when the socket layer cannot start
    ~TWSocket();  // Destroy: closes, ends and frees the event thread
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // The owner's handlers. Set them before Connect: each Connect works with the
    // handlers as they are at that moment.
    TSocketEventHandler OnDataAvailable;
    TSocketEventHandler OnSessionConnected;
    TSocketEventHandler OnSessionClosed;
    TSocketStateHandler OnChangeState;
    // After StopEventThread, on the event thread as it ends; also while the socket is
    // being destroyed or after it has been (its thread winding down alone), so it
    // must reach neither the socket nor anything the socket's owner frees.
    TSocketStoppedHandler OnEventThreadStopped;
    // Read by each Connect, like the handlers; the owner's thread, before Connect.
    TSocketSettings Settings;

    // Setters of the connection's endpoint; the owner's thread, before Connect.
    void SetProto(std::string_view text);
    void SetPort(std::string_view text);
    void SetAddr(std::string_view text);

    // Starts one non-blocking connection attempt and returns at once; the outcome
    // arrives through the handlers. False when the attempt could not be started (the
    // socket in use, an endpoint part unassigned, no socket, no event selection):
    // then no handler will report on it and the owner must schedule its retry.
    bool Connect();
    // -1 unless Connected; else the bytes handed to the stack: all of them, or 0
    // after a hard error or when the stack took nothing for the whole retry time. A
    // hard error (including a send that gives up part-way, which would leave a torn
    // frame) shuts the socket down, so that the event thread takes its close path.
    int32_t Send(const void* data, int32_t length);
    // One receive of at most `length` bytes: the count, 0 when the peer has closed,
    // negative on an error. Called from the data handler, on the event thread.
    int32_t Receive(void* buffer, int32_t length);
    // Ends the connection; waits for the event thread unless called on it.
    void Close();
    // Ends a connected session from this side and returns at once: the event thread
    // then takes its close path as for a peer's close (Closed, then OnSessionClosed).
    // Nothing unless Connected.
    void HangUp();
    // The event thread ends at its next round and then calls OnEventThreadStopped.
    void StopEventThread();

    // Dotted local address while Connected, else the dotted remote address; empty
    // without an address. Diagnostic texts only.
    std::string GetAddrText() const;
    TSocketState State() const noexcept;
    std::string Addr() const;
    int32_t Proto() const;
    bool ProtoAssigned() const;
    uint16_t Port() const;  // host byte order
    bool PortAssigned() const;
    bool AddrAssigned() const;
    int32_t ForcedCloseCountdown() const noexcept;

    // The two ordering events of a connection attempt: the owner sets ClosedToOpened
    // when its state handler sees Opened, OpenedToConnecting when it sees Connecting.
    platform::Event& ClosedToOpened();
    platform::Event& OpenedToConnecting();

    // Waits until the current event thread has left its loop; true when it has (or
    // there is none).
    bool WaitForEventThread(uint32_t milliseconds);

    // How long Send rides out a full stack buffer: `tries` waits of up to
    // `waitMilliseconds` each (500 and 10 unless changed).
    void SetSendRetries(int32_t tries, int32_t waitMilliseconds);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace ruvo
