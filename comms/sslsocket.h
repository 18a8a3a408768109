// The client socket of the TLS host link: one instance per connection attempt, over
// the outside TLS library's entry points. It connects synchronously on the calling
// thread (the timer thread) and then reads on a thread of its own, in blocks of at
// most 1000 bytes, handing each to its owner. Writes from any thread are whole and
// one after the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "comms/password.h"
#include "model/types.h"

namespace ruvo {

class TSSLSocket;

// The reading thread of one connection; its socket owns it.
class TWSSLEventThread {
public:
    // The socket; null once the socket has been destroyed.
    TSSLSocket* Owner() const noexcept { return owner_.load(std::memory_order_acquire); }
    bool StopFlag() const noexcept { return stop_.load(); }
    bool Terminated() const noexcept { return terminated_.load(); }

private:
    friend class TSSLSocket;
    explicit TWSSLEventThread(TSSLSocket* owner) : owner_(owner) {}
    std::atomic<TSSLSocket*> owner_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> terminated_{false};
};

using TSSLStateHandler = std::function<void(TSSLSocket& sender, TSocketState oldState, TSocketState newState)>;
using TSSLDataHandler = std::function<void(TWSSLEventThread& sender, const uint8_t* data, int32_t length)>;
using TSSLSessionHandler = std::function<void(TSSLSocket& sender, uint16_t error)>;
using TSSLStoppedHandler = std::function<void()>;

// How one connection attempt ended.
enum class TSSLConnectResult {
    Connected,
    NotAttempted,    // no library, the socket in use, no port or no host: nothing was tried
    PassingFailure,  // refused, unreachable, timed out, closed by the server: worth trying again
    LastingFailure,  // the certificate, the protocol or a file is at fault
};

class TSSLSocket {
public:
    static constexpr int32_t kReadBlock = 1000;
    // The 10 of SSL_Connect: seconds for the connection and its handshake.
    static constexpr int32_t kConnectTimeoutSeconds = 10;

    // Create: the library's entry points (null: none, and every Connect is refused),
    // whose SSL_SetKeepAlive is told whether connections send keep-alive probes.
    TSSLSocket(std::shared_ptr<const TTLSLibrary> library, bool keepAlive);
    // Destroy: ends the reader (waiting at most one read time-out for it, unless
    // called on it), then disconnects.
    ~TSSLSocket();
    TSSLSocket(const TSSLSocket&) = delete;
    TSSLSocket& operator=(const TSSLSocket&) = delete;

    // The owner's handlers; set before Connect, which takes them as they are.
    TSSLStateHandler OnChangeState;
    TSSLDataHandler OnDataAvailable;
    TSSLSessionHandler OnSessionConnected;
    TSSLSessionHandler OnSessionClosed;
    // After StopEventThread, on the reader as it ends, whether or not the socket
    // still exists: it must reach neither the socket nor anything its owner frees.
    TSSLStoppedHandler OnEventThreadStopped;

    void SetRemoteHost(std::string_view text);
    void SetRemotePort(std::string_view text);
    std::string Host() const;
    int32_t Port() const;

    // One attempt, blocking: the state goes to Connecting, then Connected (the session
    // handler runs, then the reader starts) or back to Closed. `certName` and
    // `clientAuthName` are absolute file names or empty.
    TSSLConnectResult Connect(const std::string& certName, const std::string& clientAuthName);
    // Closes the connection, when there is one: Closed, then OnSessionClosed. Once.
    void Disconnect();
    // Ends a session from this side and returns at once: the reader then finds the
    // connection gone and takes its close path. Nothing unless Connected.
    void HangUp();
    // -1 unless Connected; else SSL_Write's result. A failed write ends the session.
    int32_t SendBytes(const void* buffer, int32_t length);
    int32_t Send(std::string_view text);
    // The library's error text of this thread's last failed call; with `log` also a
    // traceback entry.
    std::string GetLastSocketError(bool log);
    // The reader ends at its next round and then calls OnEventThreadStopped.
    void StopEventThread();

    TSocketState State() const noexcept;
    bool HasLibrary() const noexcept { return library_ != nullptr; }
    // Waits until the current reader has left its loop; true when it has (or there is none).
    bool WaitForReader(uint32_t milliseconds);

    struct Core;

private:
    std::shared_ptr<const TTLSLibrary> library_;
    std::shared_ptr<Core> core_;
};

}  // namespace ruvo
