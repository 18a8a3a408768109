// The operating system's side of the client socket, in the terms of Windows Sockets:
// error codes are the WSA numbers, network events are FD_READ, FD_CONNECT and
// FD_CLOSE reported through one event object per socket. This header is the same on
// every system; socket_posix.cpp implements it on POSIX, and another system brings
// its own implementation beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sync.h"

namespace ruvo::platform::sockets {

using Handle = int64_t;
inline constexpr Handle kNoHandle = -1;

// Network event bits and the two masks the socket selects.
inline constexpr uint32_t FD_READ = 0x01;
inline constexpr uint32_t FD_CONNECT = 0x10;
inline constexpr uint32_t FD_CLOSE = 0x20;
inline constexpr uint32_t kConnectingMask = FD_READ | FD_CONNECT | FD_CLOSE;  // 0x31
inline constexpr uint32_t kConnectedMask = FD_READ | FD_CLOSE;                 // 0x21

// The Windows Sockets error codes the socket tests for by number.
inline constexpr int32_t WSAEINTR = 10004;
inline constexpr int32_t WSAENOTSOCK = 10038;
inline constexpr int32_t WSAEWOULDBLOCK = 10035;
inline constexpr int32_t WSAECONNRESET = 10054;
inline constexpr int32_t WSAENOTCONN = 10057;
inline constexpr int32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr int32_t WSANO_DATA = 11004;

// The last error of the calling thread, as WSAGetLastError gives it.
int32_t LastError();
void SetLastError(int32_t code);
// The Windows Sockets code of a system error number; a number with no counterpart
// is returned as it is (and so describes as "Not a WinSock error").
int32_t CodeOfSystemError(int systemError);

// Start-up and clean-up of the stack; 0 or an error code.
int32_t Startup();
int32_t Cleanup();

// Each call below fails with -1 (or false) and sets the thread's last error.
Handle OpenStream(int32_t protocol);  // AF_INET stream socket, non-blocking
int CloseHandle(Handle handle);
// shutdown: 0 receiving, 1 sending, 2 both, as Windows numbers them.
int Shutdown(Handle handle, int how);

enum class Option { Linger, ReceiveTimeout, SendTimeout, KeepAlive, ReuseAddress, NoDelay };
// Linger: on/off with a time of 0; the time-outs in milliseconds; the rest on/off.
int SetOption(Handle handle, Option option, int value);

// IPv4 address and port, both in host byte order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};
// Success, or -1 with WSAEWOULDBLOCK while the connection is under way.
int Connect(Handle handle, const Endpoint& remote);
// Never raises a signal; -1 with WSAEWOULDBLOCK when the stack's buffer is full.
int64_t Send(Handle handle, const void* data, int64_t length);
int64_t Receive(Handle handle, void* buffer, int64_t length);
// Waits up to `milliseconds` until the stack takes more bytes (or the socket fails).
void WaitWritable(Handle handle, int milliseconds);
bool BytesReadable(Handle handle, int64_t& count);  // FIONREAD
bool LocalEndpoint(Handle handle, Endpoint& local);

// Names: a dotted IPv4 text without a look-up, else the first IPv4 address of the
// name; a protocol name; a service name for a protocol name.
bool ParseDottedIPv4(std::string_view text, uint32_t& address);
bool ResolveIPv4(const std::string& name, uint32_t& address);
bool ProtocolByName(const std::string& name, int32_t& protocol);
bool ProtocolName(int32_t protocol, std::string& name);
bool ServiceByName(const std::string& name, const std::string& protocolName, uint16_t& port);
std::string DottedIPv4(uint32_t address);

// What one enumeration found: the events and, per event, its error code (0 = none).
struct NetworkEventSet {
    uint32_t events = 0;
    int32_t readError = 0;
    int32_t connectError = 0;
    int32_t closeError = 0;
};

// The event object of one connection attempt with the event selection on it. The
// event thread waits on it and enumerates; the connecting thread reports the
// connect call; Receive re-enables FD_READ. FD_CONNECT is reported once, only for a
// connect that was started and only while it is selected; FD_READ when bytes are
// waiting, and again only after a receive; FD_CLOSE on hang-up or reset.
class NetworkEvents {
public:
    NetworkEvents();
    ~NetworkEvents();
    NetworkEvents(const NetworkEvents&) = delete;
    NetworkEvents& operator=(const NetworkEvents&) = delete;

    // WSAEventSelect: false (last error set) on a socket that is no socket.
    bool Select(Handle handle, uint32_t mask);
    void ConnectStarted();
    void ReadReenabled();
    // Waits for a network event; wakes early once a connect has been started.
    platform::WaitResult Wait(uint32_t milliseconds);
    // Takes the events found by the last wait; false (last error set) when the
    // socket cannot be asked.
    bool Enumerate(NetworkEventSet& found);
    // Closes the object; later waits time out.
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ruvo::platform::sockets
