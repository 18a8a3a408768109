/*
 * Runs a TLS server for tests on one thread of its own, driven by a poll loop over a wake
 * descriptor, the listening socket and the clients' sockets. The constructor sets up the context
 * and the listener before it starts the thread, and the destructor stops and joins the thread
 * before it releases them. Sessions belong to that thread alone. Callers share only counters,
 * texts and requests with it, under `lock_`: they wait on `changed_` for its progress, and write
 * to the wake descriptor to get its attention.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ruvo::test {
namespace {

// Echo not yet written back beyond this stops the reading, so a client that does not
// read its echo is made to wait.
constexpr std::size_t kEchoBacklog = 256 * 1024;

// Peeks at this thread's OpenSSL error queue, so the answer is only as fresh as the queue: `Run`
// clears it before each step. With an empty queue, as when a client just hangs up, the text is
// "connection ended".
std::string Reason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "connection ended";
}

// Gives a context the caller must free. `ok` gathers the outcome of the loading steps, so that a
// failure is handled in one place below, where the context is freed before the throw.
SSL_CTX* ServerContext(const TlsPeerOptions& options) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("TLS peer: no context");
    bool ok = SSL_CTX_use_certificate_chain_file(ctx, options.certificateFile.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_check_private_key(ctx) == 1;
    if (ok && !options.clientAuthority.empty()) {
        ok = SSL_CTX_load_verify_file(ctx, options.clientAuthority.c_str()) == 1;
        // The names sent to clients in the certificate request; the context takes over the list.
        SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(options.clientAuthority.c_str()));
        // SSL_VERIFY_PEER alone only asks for a certificate; the second flag makes the handshake
        // fail when the client shows none.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    if (ok && options.maxVersion != 0) {
        // Old protocols are below OpenSSL's default security level: allowed here, so
        // that such a server really offers them.
        ok = SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(ctx, options.maxVersion) == 1 &&
             SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0") == 1;
    }
    // A client that closes its socket without TLS's closing alert then reads as an ordinary end,
    // not as a protocol error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write may finish after one record, and may be retried from another address. `outgoing` can
    // grow and move between two tries, which OpenSSL would otherwise reject as a bad write retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!ok) {
        const std::string reason = Reason();
        SSL_CTX_free(ctx);
        throw std::runtime_error("TLS peer: " + options.certificateFile + ": " + reason);
    }
    return ctx;
}

// Accepted connections take the listening socket's receive buffer. `port` 0: an
// ephemeral one; on return the port listened on.
int ListenOnLoopback(int receiveBuffer, uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Set before `listen`, so that it already counts when a client's connection is negotiated; 0
    // keeps the system's default.
    if (fd >= 0 && receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int one = 1;
    // A fixed port may still have old connections in TIME_WAIT, which would make `bind` fail; an
    // ephemeral port has no such past.
    if (fd >= 0 && port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("TLS peer: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Empty without a certificate and also for one without a common name, as `name` starts out empty.
// The call gives a reference of our own, hence the X509_free.
std::string CommonName(SSL* ssl) {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) return {};
    char name[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    X509_free(certificate);
    return name;
}

// A fixed moment on the steady clock: neither wake-ups that change nothing nor a change of the
// system time move it.
auto Deadline(int timeoutMs) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs); }

}  // namespace

// One client's connection, owning both sockets and the SSL object. SSL_set_fd leaves the
// descriptor to its caller, so the destructor closes it itself, after the SSL object that uses it.
struct TlsPeer::Session {
    Session(int socket, SSL* session) : fd(socket), ssl(session) {}
    ~Session() {
        SSL_free(ssl);
        ::close(fd);
        if (backend >= 0) ::close(backend);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What to poll the client's socket for. POLLOUT is asked for only while something waits to be
    // written; an idle socket is nearly always writable, and the loop would spin. With 256 KiB of
    // echo waiting, reading is off and only POLLOUT is left.
    short Events(TlsPeerMode mode) const {
        if (!open) return want;
        if (mode == TlsPeerMode::Stall) return 0;  // only the end of the connection
        const std::size_t backlog = mode == TlsPeerMode::Relay ? toBackend.size() : outgoing.size();
        return static_cast<short>((backlog < kEchoBacklog ? POLLIN : 0) | (outgoing.empty() ? 0 : POLLOUT));
    }
    // The mirror of `Events`: what the plain server sends is held back by the backlog towards the
    // client, so a slow client slows the plain server as well.
    short BackendEvents() const {
        return static_cast<short>((outgoing.size() < kEchoBacklog ? POLLIN : 0) | (toBackend.empty() ? 0 : POLLOUT));
    }

    const int fd;
    SSL* const ssl;
    bool open = false;  // handshake done
    // The client speaks first in a TLS handshake.
    short want = POLLIN;
    std::string outgoing;   // to the client, over TLS
    int backend = -1;       // Relay: the plain server's connection
    std::string toBackend;  // Relay: from the client, to the plain server
    bool backendClosed = false;
};

namespace {

// Relay: a connection to the plain server, non-blocking once made; -1 when refused.
int ConnectBackend(uint16_t port) {
    // Connects while still blocking, so the result is known on return and needs no poll round; the
    // peer's thread serves nobody else meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

}  // namespace

TlsPeer::TlsPeer(TlsPeerOptions options) : options_(std::move(options)) {
    context_ = ServerContext(options_);
    // The destructor does not run when a constructor throws, so the context has to be freed here.
    try {
        // A stalled server takes little, so that its client soon waits for good.
        port_ = options_.port;
        listenFd_ = ListenOnLoopback(options_.mode == TlsPeerMode::Stall ? 4096 : 0, port_);
    } catch (...) {
        SSL_CTX_free(static_cast<SSL_CTX*>(context_));
        throw;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Last, as the thread uses the context, both descriptors and the options from its first round.
    thread_ = std::thread([this] { Run(); });
}

// The order matters: the thread polls the descriptors and uses the context until `join` returns.
TlsPeer::~TlsPeer() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

// Counts handshakes completed since the start, ended sessions included. The count only grows, so a
// session that came and went before the call still satisfies it. False on a time-out.
bool TlsPeer::WaitForSessions(int count, int timeoutMs) {
    std::unique_lock lock(lock_);
    return changed_.wait_until(lock, Deadline(timeoutMs), [&] { return sessions_ >= count; });
}

bool TlsPeer::WaitForRefusals(int count, int timeoutMs) {
    std::unique_lock lock(lock_);
    return changed_.wait_until(lock, Deadline(timeoutMs), [&] { return refusals_ >= count; });
}

// Counts decrypted bytes, not what TLS puts on the wire.
bool TlsPeer::WaitForBytes(std::size_t count, int timeoutMs) {
    std::unique_lock lock(lock_);
    return changed_.wait_until(lock, Deadline(timeoutMs), [&] { return bytes_ >= count; });
}

int TlsPeer::Sessions() const {
    std::lock_guard guard(lock_);
    return sessions_;
}

int TlsPeer::Refusals() const {
    std::lock_guard guard(lock_);
    return refusals_;
}

std::size_t TlsPeer::BytesReceived() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

std::string TlsPeer::LastRefusal() const {
    std::lock_guard guard(lock_);
    return lastRefusal_;
}

std::string TlsPeer::ClientName() const {
    std::lock_guard guard(lock_);
    return clientName_;
}

// Each call takes a number and waits until the thread has dealt with it, for 10 s at most. Two
// callers may hold 1 and 2: one round that sees 2 sets `closesDone_` to 2 and lets both go on.
void TlsPeer::CloseSessions() {
    std::unique_lock lock(lock_);
    const int request = ++closeRequests_;
    lock.unlock();
    Wake();
    lock.lock();
    changed_.wait_until(lock, Deadline(10000), [&] { return closesDone_ >= request; });
}

// Adds to the eventfd's counter, which makes it readable and ends the thread's poll. Wakes that
// come before the thread looks add up and are cleared by one read.
void TlsPeer::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TlsPeer::Run() {
    // A client that has gone makes a write fail here rather than signal the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL_CTX* ctx = static_cast<SSL_CTX*>(context_);
    std::vector<std::unique_ptr<Session>> sessions;

    // One step of a session as far as it goes without waiting; false once it is over.
    const bool relay = options_.mode == TlsPeerMode::Relay;
    // Goes through handshake, reading, relaying and writing in turn. Apart from a stalled session,
    // `events` does not choose the work: the calls do not block and find out themselves what is
    // ready.
    const auto step = [&](Session& s, short events) {
        // SSL_get_error looks at the thread's error queue; an error left by another session would
        // turn a mere wait into a failure.
        ERR_clear_error();
        if (s.open && options_.mode == TlsPeerMode::Stall) return (events & (POLLHUP | POLLERR)) == 0;
        if (!s.open) {
            const int result = SSL_accept(s.ssl);
            const int kind = SSL_get_error(s.ssl, result);
            if (result != 1 && (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)) {
                s.want = kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return true;
            }
            // Held to the end of this block, so a caller never sees the new count with the
            // previous client's name.
            std::lock_guard guard(lock_);
            if (result != 1) {
                ++refusals_;
                lastRefusal_ = Reason();
                changed_.notify_all();
                return false;
            }
            s.open = true;
            ++sessions_;
            clientName_ = CommonName(s.ssl);
            changed_.notify_all();
            if (relay && (s.backend = ConnectBackend(options_.relayPort)) < 0) return false;
        }
        char block[16384];
        std::string& target = relay ? s.toBackend : s.outgoing;
        // The limit is checked before a read, so the backlog can pass it by almost one block:
        // 262143 bytes waiting plus 16384 read make 278527. The block holds a full TLS record, so
        // no part of one stays inside OpenSSL, where poll cannot see it.
        while (target.size() < kEchoBacklog) {
            const int n = SSL_read(s.ssl, block, sizeof block);
            if (n <= 0) {
                const int kind = SSL_get_error(s.ssl, n);
                if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) break;
                return false;
            }
            // Draining counts the bytes but keeps none, so `target` stays empty and the reading
            // never pauses.
            if (options_.mode != TlsPeerMode::Drain) target.append(block, static_cast<std::size_t>(n));
            std::lock_guard guard(lock_);
            bytes_ += static_cast<std::size_t>(n);
            changed_.notify_all();
        }
        if (relay) {
            while (!s.backendClosed && s.outgoing.size() < kEchoBacklog) {
                const ssize_t n = ::recv(s.backend, block, sizeof block, MSG_DONTWAIT);
                if (n > 0) {
                    s.outgoing.append(block, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    // Only noted, as `outgoing` may still hold the plain server's last bytes for
                    // the client.
                    s.backendClosed = true;
                } else {
                    break;
                }
            }
            while (!s.toBackend.empty()) {
                const ssize_t n = ::send(s.backend, s.toBackend.data(), s.toBackend.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    s.toBackend.erase(0, static_cast<std::size_t>(n));
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    break;
                } else {
                    return false;
                }
            }
        }
        // Records carry 16384 bytes at most: 40000 waiting bytes leave as 16384, 16384 and 7232.
        // What the socket does not take stays in `outgoing` and makes `Events` ask for POLLOUT.
        while (!s.outgoing.empty()) {
            std::size_t written = 0;
            if (SSL_write_ex(s.ssl, s.outgoing.data(), s.outgoing.size(), &written) == 1) {
                s.outgoing.erase(0, written);
                continue;
            }
            const int kind = SSL_get_error(s.ssl, 0);
            if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) break;
            return false;
        }
        // The plain server has ended the session, and all it sent has gone on.
        if (relay && s.backendClosed && s.outgoing.empty()) {
            // Sends the closing alert, after which no data may follow; hence the wait for an empty
            // `outgoing`.
            SSL_shutdown(s.ssl);
            return false;
        }
        return true;
    };

    int closesSeen = 0;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stop_) break;
            // The sockets are closed before `closesDone_` moves, so `CloseSessions` returns to
            // find them gone. Sessions still in their handshake go without an alert, as
            // SSL_shutdown needs a finished one.
            if (closeRequests_ != closesSeen) {
                closesSeen = closeRequests_;
                for (const auto& s : sessions) {
                    if (s->open) SSL_shutdown(s->ssl);
                }
                sessions.clear();
                closesDone_ = closesSeen;
                changed_.notify_all();
            }
        }
        // Kept from round to round: a busy session costs the server no allocation.
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& s : sessions) fds.push_back({s->fd, s->Events(options_.mode), 0});
        // Relay: each session's plain connection after all sessions, in the same order.
        for (const auto& s : sessions) fds.push_back({s->backend, s->backend >= 0 ? s->BackendEvents() : short{0}, 0});
        // Waits without a time limit and without the lock. Slots whose backend is -1 are ignored
        // by poll and report no events.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        // Sessions first, by their places in `fds`; a new one joins after them.
        const std::size_t count = sessions.size();
        // Backwards, so that erasing a session moves only those already handled. With three
        // sessions, the clients are at `fds` 2 to 4 and their backends at 5 to 7; session 1 has 3
        // and 6.
        for (std::size_t i = count; i-- > 0;) {
            const short events = static_cast<short>(fds[i + 2].revents | fds[i + 2 + count].revents);
            if (events != 0 && !step(*sessions[i], events)) sessions.erase(sessions.begin() + static_cast<long>(i));
        }
        if (fds[1].revents != 0) {
            // One client a round; poll reports the listener again while others wait. A client that
            // has already left gives -1 here instead of blocking.
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(ctx);
            if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
            sessions.push_back(std::make_unique<Session>(fd, ssl));
        }
    }
    // Unlike `CloseSessions`, this sends no closing alert.
    sessions.clear();
}

// The pair must hold file names, as in `TestCertificateFiles`, not PEM texts as `TestAuthority`
// issues them. The other options keep their defaults: an ephemeral port and no client certificate
// asked for.
TlsPeerOptions Serving(const CertifiedKey& pair, TlsPeerMode mode) {
    TlsPeerOptions options;
    options.certificateFile = pair.certificate;
    options.keyFile = pair.key;
    options.mode = mode;
    return options;
}

}  // namespace ruvo::test
