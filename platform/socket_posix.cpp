// The socket backend (socket.h) on POSIX: BSD sockets in non-blocking mode, poll in
// place of the Windows Sockets event object, errno translated to the WSA codes.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/socket.h"

namespace ruvo::platform::sockets {
namespace {

// Each thread has its own value, so a failure on the event thread does not overwrite the code
// another thread is about to read. Successful calls do not reset it; it means something only after
// a failure.
thread_local int32_t threadLastError = 0;

// The -1 serves every caller: it widens to the failure value of the 64-bit calls and equals
// kNoHandle for OpenStream.
int32_t FailWith(int32_t code) {
    threadLastError = code;
    return -1;
}

// Has to run straight after the failed system call, before anything else can change errno.
int32_t FailWithErrno() { return FailWith(CodeOfSystemError(errno)); }

int Fd(Handle handle) { return static_cast<int>(handle); }

// Rejects only negative values such as kNoHandle, and has already set the last error when it
// returns false. A stale but non-negative number passes and is left to the system call to refuse.
bool IsHandle(Handle handle) {
    if (handle >= 0) return true;
    FailWith(WSAENOTSOCK);
    return false;
}

// Endpoint holds host order while the system wants network order. Port 443 is 0x01BB, so its bytes
// in memory become 01 BB on any processor.
sockaddr_in ToSockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

// The pending error of a socket (SO_ERROR, which also clears it) as a WSA code.
int32_t PendingError(Handle handle) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(Fd(handle), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        // When the question itself fails, its errno stands in for the pending error, so the caller
        // still gets a non-zero code.
        return CodeOfSystemError(errno);
    }
    return CodeOfSystemError(error);
}

// Resolver errors are a number range of their own, apart from errno, so they need their own table.
// Only EAI_SYSTEM refers back to errno, which must still be untouched at that point.
int32_t CodeOfResolverError(int error) {
    switch (error) {
        case EAI_NONAME: return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return 11002;
        case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
        case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
        case EAI_MEMORY: return 10055;
        case EAI_SYSTEM: return CodeOfSystemError(errno);
        default: return WSAHOST_NOT_FOUND;
    }
}

}  // namespace

int32_t LastError() { return threadLastError; }
void SetLastError(int32_t code) { threadLastError = code; }

// Several system numbers may share one code: EPIPE and ESHUTDOWN both give 10058, so the
// translation cannot be reversed.
int32_t CodeOfSystemError(int systemError) {
    switch (systemError) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return 10009;
        case EACCES:
        case EPERM: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE:
        case ENFILE: return 10024;
        case EAGAIN: return WSAEWOULDBLOCK;
        // Connect does not pass this number on: it reports a connection under way as
        // WSAEWOULDBLOCK before the table is asked.
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return WSAENOTCONN;
        case EPIPE:
        case ESHUTDOWN: return 10058;
        case ETOOMANYREFS: return 10059;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case ELOOP: return 10062;
        case ENAMETOOLONG: return 10063;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        case ENOTEMPTY: return 10066;
        case EUSERS: return 10068;
        case EDQUOT: return 10069;
        case ESTALE: return 10070;
        case EREMOTE: return 10071;
        default: return systemError;
    }
}

// The stack needs no start-up or clean-up here; the socket keeps its process-wide
// count all the same, so that a backend that does need them gets them in order.
int32_t Startup() { return 0; }
int32_t Cleanup() { return 0; }

Handle OpenStream(int32_t protocol) {
    // Non-blocking is set at creation because Connect, Send and Receive rely on returning at once;
    // close-on-exec keeps the descriptor from programs the process starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) return FailWithErrno();
    return fd;
}

int CloseHandle(Handle handle) {
    if (!IsHandle(handle)) return -1;
    // The descriptor is gone even when close reports an error; it is never retried.
    if (::close(Fd(handle)) != 0 && errno != EINTR) return FailWithErrno();
    return 0;
}

int Shutdown(Handle handle, int how) {
    if (!IsHandle(handle)) return -1;
    // A value other than 0 or 1 shuts down both directions.
    const int mode = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(Fd(handle), mode) != 0) return FailWithErrno();
    return 0;
}

int SetOption(Handle handle, Option option, int value) {
    if (!IsHandle(handle)) return -1;
    int result = 0;
    const int flag = value != 0 ? 1 : 0;
    switch (option) {
        case Option::Linger: {
            // With the flag on, the time of 0 makes close drop unsent data and reset the
            // connection; with it off, close returns and the stack still delivers what is queued.
            const linger off{flag, 0};
            result = ::setsockopt(Fd(handle), SOL_SOCKET, SO_LINGER, &off, sizeof off);
            break;
        }
        case Option::ReceiveTimeout:
        case Option::SendTimeout: {
            // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500 * 1000 =
            // 500000 us. A value of 0 means no time limit to the system.
            const timeval limit{value / 1000, (value % 1000) * 1000};
            result = ::setsockopt(Fd(handle), SOL_SOCKET,
                                  option == Option::ReceiveTimeout ? SO_RCVTIMEO : SO_SNDTIMEO, &limit,
                                  sizeof limit);
            break;
        }
        case Option::KeepAlive:
            result = ::setsockopt(Fd(handle), SOL_SOCKET, SO_KEEPALIVE, &flag, sizeof flag);
            break;
        case Option::ReuseAddress:
            result = ::setsockopt(Fd(handle), SOL_SOCKET, SO_REUSEADDR, &flag, sizeof flag);
            break;
        case Option::NoDelay:
            result = ::setsockopt(Fd(handle), IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
            break;
    }
    return result == 0 ? 0 : FailWithErrno();
}

int Connect(Handle handle, const Endpoint& remote) {
    if (!IsHandle(handle)) return -1;
    const sockaddr_in address = ToSockaddr(remote);
    if (::connect(Fd(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // A non-blocking connect goes on in the background; an interrupted one as well.
    if (errno == EINPROGRESS || errno == EINTR) return FailWith(WSAEWOULDBLOCK);
    return FailWithErrno();
}

// May take fewer bytes than asked; the return value says how many, and the caller has to send the
// rest. MSG_NOSIGNAL turns a broken connection into EPIPE, hence code 10058, where SIGPIPE would
// by default end the process.
int64_t Send(Handle handle, const void* data, int64_t length) {
    if (!IsHandle(handle)) return -1;
    for (;;) {
        const ssize_t n = ::send(Fd(handle), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno != EINTR) return FailWithErrno();
    }
}

// For a non-zero length, 0 means that the peer has ended its side; no bytes yet is -1 with
// WSAEWOULDBLOCK.
int64_t Receive(Handle handle, void* buffer, int64_t length) {
    if (!IsHandle(handle)) return -1;
    for (;;) {
        const ssize_t n = ::recv(Fd(handle), buffer, static_cast<size_t>(length), 0);
        if (n >= 0) return n;
        if (errno != EINTR) return FailWithErrno();
    }
}

// Gives no result: time-out, room and socket failure look the same here, and the next Send tells
// them apart.
void WaitWritable(Handle handle, int milliseconds) {
    if (handle < 0) return;
    pollfd entry{Fd(handle), POLLOUT, 0};
    ::poll(&entry, 1, milliseconds);
}

bool BytesReadable(Handle handle, int64_t& count) {
    // Cleared before the first check, so a failed call leaves 0 and not the caller's old number.
    count = 0;
    if (!IsHandle(handle)) return false;
    int waiting = 0;
    if (::ioctl(Fd(handle), FIONREAD, &waiting) != 0) {
        FailWithErrno();
        return false;
    }
    count = waiting;
    return true;
}

bool LocalEndpoint(Handle handle, Endpoint& local) {
    if (!IsHandle(handle)) return false;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(Fd(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        FailWithErrno();
        return false;
    }
    local.address = ntohl(address.sin_addr.s_addr);
    local.port = ntohs(address.sin_port);
    return true;
}

bool ParseDottedIPv4(std::string_view text, uint32_t& address) {
    const std::string copy(text);
    in_addr parsed{};
    if (::inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

bool ResolveIPv4(const std::string& name, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type; only the
    // first entry is used.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        FailWith(result != 0 ? CodeOfResolverError(result) : WSANO_DATA);
        return false;
    }
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

bool ProtocolByName(const std::string& name, int32_t& protocol) {
    protoent entry{};
    protoent* found = nullptr;
    // The re-entrant look-up puts the entry's strings in this buffer, so whatever is kept must be
    // copied out before it goes.
    std::vector<char> scratch(1024);
    if (::getprotobyname_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr) {
        FailWith(WSANO_DATA);
        return false;
    }
    protocol = found->p_proto;
    return true;
}

bool ProtocolName(int32_t protocol, std::string& name) {
    protoent entry{};
    protoent* found = nullptr;
    std::vector<char> scratch(1024);
    if (::getprotobynumber_r(protocol, &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr) {
        FailWith(WSANO_DATA);
        return false;
    }
    // Copies the text, since p_name points into scratch.
    name = found->p_name;
    return true;
}

bool ServiceByName(const std::string& name, const std::string& protocolName, uint16_t& port) {
    servent entry{};
    servent* found = nullptr;
    std::vector<char> scratch(1024);
    // A null protocol lets the service match under any protocol. The entry's port is in network
    // order and is swapped below.
    if (::getservbyname_r(name.c_str(), protocolName.empty() ? nullptr : protocolName.c_str(), &entry,
                          scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr) {
        FailWith(WSANO_DATA);
        return false;
    }
    port = ntohs(static_cast<uint16_t>(found->s_port));
    return true;
}

std::string DottedIPv4(uint32_t address) {
    in_addr value{};
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

// ---------------------------------------------------------------------------------

struct NetworkEvents::State {
    // Guards all the fields below. Wait releases it while it polls, so the other threads can
    // change the selection or report a connect meanwhile.
    std::mutex lock;
    std::condition_variable wakeUp;
    // Borrowed: closing the event object forgets the number, and the descriptor itself is closed
    // through CloseHandle.
    Handle handle = kNoHandle;
    uint32_t mask = 0;
    bool connectStarted = false;
    bool connectReported = false;
    // Off from a reported FD_READ until ReadReenabled. Poll reports a level, not a change, so
    // without this each wait would return at once while bytes lie unread.
    bool readEnabled = true;
    // Remembers a ConnectStarted that came before the wait began, which a bare notification would
    // lose.
    bool woken = false;
    bool closed = false;
    short found = 0;     // poll result of the last wait, taken by Enumerate
    int pollError = 0;   // errno of a failed wait
    bool lastFoundRead = false;  // the last wait found bytes to read

    // The attempt is over once its outcome has been reported, even if the mask still contains
    // FD_CONNECT; from then on reading and closing are watched.
    bool Connecting() const { return (mask & FD_CONNECT) != 0 && !connectReported; }

    // What to poll for now; 0 while there is nothing to watch.
    short PollEvents() const {
        if (closed || handle < 0) return 0;
        // Before connect is called, Linux reports a fresh stream socket as writable and hung up,
        // which would pass for a finished attempt. So nothing is polled until ConnectStarted.
        if (Connecting()) return connectStarted ? POLLOUT : 0;
        short events = 0;
        if ((mask & FD_READ) != 0 && readEnabled) events |= POLLIN;
        if ((mask & FD_CLOSE) != 0) events |= POLLRDHUP;
        return events;
    }
};

NetworkEvents::NetworkEvents() : state_(std::make_unique<State>()) {}
NetworkEvents::~NetworkEvents() = default;

bool NetworkEvents::Select(Handle handle, uint32_t mask) {
    if (!IsHandle(handle)) return false;
    std::lock_guard guard(state_->lock);
    state_->handle = handle;
    state_->mask = mask;
    // Drops what a wait found under the former selection. The connect and read flags stay, so an
    // object serves a single connection attempt.
    state_->found = 0;
    return true;
}

void NetworkEvents::ConnectStarted() {
    {
        std::lock_guard guard(state_->lock);
        state_->connectStarted = true;
        state_->woken = true;
    }
    state_->wakeUp.notify_all();
}

// Does not interrupt a poll in progress; the next Wait includes POLLIN again.
void NetworkEvents::ReadReenabled() {
    std::lock_guard guard(state_->lock);
    state_->readEnabled = true;
}

platform::WaitResult NetworkEvents::Wait(uint32_t milliseconds) {
    State& s = *state_;
    pollfd entry{};
    bool look = false;
    {
        std::unique_lock guard(s.lock);
        // A snapshot taken under the lock: later changes to the mask count from the next Wait.
        entry.events = s.PollEvents();
        if (entry.events == 0) {
            // Nothing to watch yet: sleep until a connect is started or the time is up.
            if (!s.wakeUp.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return s.woken; })) {
                return platform::WaitResult::Timeout;
            }
            s.woken = false;
            return platform::WaitResult::Signaled;
        }
        s.woken = false;
        entry.fd = Fd(s.handle);
        // Spins only if the previous wait found bytes and reading is enabled again, so a quiet
        // connection goes directly to sleep in poll.
        look = s.lastFoundRead && (entry.events & POLLIN) != 0;
        s.lastFoundRead = false;
    }
    // A socket that has just been read looks for its next event before it sleeps in
    // poll: in a stream the next frame usually follows within microseconds.
    int result = 0;
    if (look) platform::LookBeforeSleep([&] { return (result = ::poll(&entry, 1, 0)) != 0; });
    // Runs only if the spin found nothing or was skipped; an error from the spin is kept.
    // kInfinite becomes -1, which poll takes as no limit.
    if (result == 0) result = ::poll(&entry, 1, static_cast<int>(milliseconds));
    // Saved before the lock is taken, since that could change errno.
    const int error = errno;
    std::lock_guard guard(s.lock);
    if (result < 0) {
        // An interrupted poll is no failure: it counts as signaled, with no error stored for
        // Enumerate.
        if (error != EINTR) s.pollError = error;
        return platform::WaitResult::Signaled;
    }
    if (result == 0) return platform::WaitResult::Timeout;
    // Replaces the former result without merging. Nothing is lost, as poll reports a condition
    // again for as long as it lasts.
    s.found = entry.revents;
    s.lastFoundRead = (entry.revents & POLLIN) != 0;
    return platform::WaitResult::Signaled;
}

// Order matters: a failed wait comes first, then a closed object, then the connect outcome, and
// only after that reset, reading and closing.
bool NetworkEvents::Enumerate(NetworkEventSet& found) {
    found = NetworkEventSet{};
    State& s = *state_;
    std::lock_guard guard(s.lock);
    if (s.pollError != 0) {
        FailWith(CodeOfSystemError(s.pollError));
        s.pollError = 0;
        return false;
    }
    if (s.closed || s.handle < 0) {
        FailWith(WSAENOTSOCK);
        return false;
    }
    // Taken once: a second call without a new wait finds no events.
    const short seen = s.found;
    s.found = 0;
    if ((seen & POLLNVAL) != 0) {
        FailWith(WSAENOTSOCK);
        return false;
    }
    if (s.Connecting()) {
        if ((seen & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            int32_t error = PendingError(s.handle);
            // A hang-up with no pending error and no writability still is no connection, so it
            // must not be reported as success.
            if (error == 0 && (seen & POLLOUT) == 0) error = WSAENOTCONN;
            found.events |= FD_CONNECT;
            found.connectError = error;
            // Makes Connecting false, so FD_CONNECT is not reported again and the next Wait polls
            // for reading and closing.
            s.connectReported = true;
        }
        return true;
    }
    if ((seen & POLLERR) != 0) {
        // A reset: the close carries the error and nothing more is offered to read.
        if ((s.mask & FD_CLOSE) != 0) {
            found.events |= FD_CLOSE;
            found.closeError = PendingError(s.handle);
        }
        return true;
    }
    if ((seen & POLLIN) != 0 && (s.mask & FD_READ) != 0) {
        // A stream socket raises POLLIN alone only with bytes waiting; with its end
        // (or a hang-up) it may raise it with none, which only a count can tell. So a
        // frame's arrival costs the reader no system call of its own.
        int64_t waiting = 1;
        // If the peer sends 100 bytes and closes, the count is 100 and both FD_READ and FD_CLOSE
        // are reported; with 0 bytes left only FD_CLOSE is. Without a hang-up the count stays at
        // the assumed 1.
        if ((seen & (POLLRDHUP | POLLHUP)) != 0 && !BytesReadable(s.handle, waiting)) {
            found.events |= FD_READ;
            // BytesReadable has just set this on the same thread.
            found.readError = threadLastError;
            s.readEnabled = false;
        } else if (waiting > 0) {
            found.events |= FD_READ;
            s.readEnabled = false;
        }
    }
    // An orderly end leaves closeError at 0, unlike the reset above.
    if ((seen & (POLLRDHUP | POLLHUP)) != 0 && (s.mask & FD_CLOSE) != 0) found.events |= FD_CLOSE;
    return true;
}

// Enumerate fails from here on, even if the last wait found events.
void NetworkEvents::Close() {
    {
        std::lock_guard guard(state_->lock);
        state_->closed = true;
        state_->handle = kNoHandle;
    }
    state_->wakeUp.notify_all();
}

}  // namespace ruvo::platform::sockets
