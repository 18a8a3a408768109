// The SSL_ entry points: TLS client connections over OpenSSL 3 on non-blocking sockets.
//
// Each connection has three locks: one around every OpenSSL call on it, and one each
// for its reader and its writer, held for a whole read or write with its waits. The
// socket is waited on outside the OpenSSL lock, so a reader waiting for data never
// holds up a writer. SSL_Close takes the handle out of the table, marks the
// connection closed and shuts its socket down, which wakes every waiter; the
// connection itself goes when the last call that holds it returns.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tesserlink/tesserlink.h"

namespace {

constexpr int kReadWaitMs = 500;
constexpr std::size_t kErrorCapacity = 512;
constexpr char kServerDisconnected[] = "Socket Error: Server has disconnected";
constexpr char kUnreachable[] = "Host Unreachable: ";

// A plain array: no destructor to run at the thread's end, and a stable address.
thread_local char lastError[kErrorCapacity];

void ClearError() {
    lastError[0] = '\0';
    ERR_clear_error();
}

void SetError(const std::string& text) {
    const std::size_t n = text.size() < kErrorCapacity - 1 ? text.size() : kErrorCapacity - 1;
    std::memcpy(lastError, text.data(), n);
    lastError[n] = '\0';
}

// -1 with the text and errno, which is set last so that nothing clobbers it.
int32_t Fail(int error, const std::string& text) {
    SetError(text);
    errno = error;
    return -1;
}

// OpenSSL's reason for this thread's failure: the first in its queue, the cause of
// those after it.
std::string OpenSSLReason() {
    const unsigned long code = ERR_peek_error();
    if (code == 0) return "no detail given";
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

class Deadline {
public:
    explicit Deadline(int milliseconds)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)) {}
    int LeftMs() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// Waits for `events` on the socket: true when they came (or the socket failed or was
// shut down, which the next call finds out), false when the deadline passed.
bool WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, deadline.LeftMs());
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;
    }
}

// The socket BIO, with MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE in
// the application that loaded us.
struct SocketBioData {
    int fd;
    bool eof = false;
};

SocketBioData* DataOf(BIO* bio) { return static_cast<SocketBioData*>(BIO_get_data(bio)); }

int SocketWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::send(DataOf(bio)->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

int SocketRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(DataOf(bio)->fd, data, static_cast<std::size_t>(size), 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            DataOf(bio)->eof = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

long SocketControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:  // tells OpenSSL a closed stream from a failed read
            return DataOf(bio)->eof ? 1 : 0;
        default:
            return 0;
    }
}

int SocketDestroy(BIO* bio) {
    delete DataOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

// A settings change applies to the connections made after it.
struct Settings {
    std::mutex lock;
    bool keepAlive = false;
    std::string clientCertificate;
};

Settings& CurrentSettings() {
    static Settings settings;
    return settings;
}

struct Connection {
    Connection(int socket, int writeWait) : fd(socket), writeWaitMs(writeWait) {}
    ~Connection() {
        SSL_free(ssl);
        ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    const int writeWaitMs;
    SSL* ssl = nullptr;
    std::mutex sslLock;
    std::mutex readLock;
    std::mutex writeLock;
    std::atomic<bool> closed{false};
    std::atomic<bool> certificateAsked{false};  // by a server, when none was set
    bool writeFailed = false;                   // under writeLock
};

// A server's refusal for want of a client certificate is only an alert: say so.
std::string WithCertificateHint(const Connection& connection, std::string text) {
    if (connection.certificateAsked) text += " (the server asks for a client certificate; none is set)";
    return text;
}

int NoteCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
    if (auto* connection = static_cast<Connection*>(SSL_get_app_data(ssl))) connection->certificateAsked = true;
    return 0;  // none to give
}

// The open connections by handle, and the socket BIO's method. OpenSSL is set up
// before this table exists, so its clean-up at exit runs after the table's.
class Registry {
public:
    Registry() {
        OPENSSL_init_ssl(0, nullptr);
        method_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tesserlink socket");
        if (method_ != nullptr) {
            BIO_meth_set_write(method_, SocketWrite);
            BIO_meth_set_read(method_, SocketRead);
            BIO_meth_set_ctrl(method_, SocketControl);
            BIO_meth_set_destroy(method_, SocketDestroy);
        }
    }
    ~Registry() {
        open_.clear();
        BIO_meth_free(method_);
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    BIO* NewSocketBio(int fd) {
        BIO* bio = method_ != nullptr ? BIO_new(method_) : nullptr;
        if (bio == nullptr) return nullptr;
        BIO_set_data(bio, new SocketBioData{fd});
        BIO_set_init(bio, 1);
        return bio;
    }
    // 0 when every handle has been given.
    int32_t Add(std::shared_ptr<Connection> connection) {
        std::lock_guard guard(lock_);
        if (last_ == std::numeric_limits<int32_t>::max()) return 0;
        open_.emplace(++last_, std::move(connection));
        return last_;
    }
    std::shared_ptr<Connection> Find(int32_t handle) {
        std::lock_guard guard(lock_);
        const auto it = open_.find(handle);
        return it == open_.end() ? nullptr : it->second;
    }
    std::shared_ptr<Connection> Take(int32_t handle) {
        std::lock_guard guard(lock_);
        const auto it = open_.find(handle);
        if (it == open_.end()) return nullptr;
        std::shared_ptr<Connection> connection = std::move(it->second);
        open_.erase(it);
        return connection;
    }

private:
    BIO_METHOD* method_ = nullptr;
    std::mutex lock_;
    std::unordered_map<int32_t, std::shared_ptr<Connection>> open_;
    int32_t last_ = 0;
};

Registry& Connections() {
    static Registry registry;
    return registry;
}

using ContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// Never ask a terminal for a key's passphrase: an encrypted key simply fails.
int NoPassphrase(char*, int, int, void*) { return 0; }

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Why a file OpenSSL could not use failed: the system's word when it cannot be read.
std::string FileFailure(const std::string& path) {
    return ::access(path.c_str(), R_OK) != 0 ? std::strerror(errno) : OpenSSLReason();
}

// The client context: TLS 1.2 at least, the chain and the name always checked, no
// renegotiation. Null with the reason in `error`.
ContextPtr MakeContext(const std::string& trustFile, const std::string& clientFile, std::string& error) {
    ContextPtr context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context) {
        error = "TLS set-up failed: " + OpenSSLReason();
        return ContextPtr(nullptr, &SSL_CTX_free);
    }
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
    if (trustFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            error = "The system's certificate store cannot be used: " + OpenSSLReason();
            return ContextPtr(nullptr, &SSL_CTX_free);
        }
    } else if (!IsAbsolute(trustFile)) {
        error = "Certificate file name is not an absolute path: " + trustFile;
        return ContextPtr(nullptr, &SSL_CTX_free);
    } else if (SSL_CTX_load_verify_file(ctx, trustFile.c_str()) != 1) {
        error = "Certificate file cannot be used: " + trustFile + ": " + FileFailure(trustFile);
        return ContextPtr(nullptr, &SSL_CTX_free);
    }
    if (clientFile.empty()) {
        SSL_CTX_set_client_cert_cb(ctx, NoteCertificateRequest);
        return context;
    }
    if (!IsAbsolute(clientFile)) {
        error = "Client certificate file name is not an absolute path: " + clientFile;
        return ContextPtr(nullptr, &SSL_CTX_free);
    }
    const char* fault = nullptr;
    if (SSL_CTX_use_certificate_chain_file(ctx, clientFile.c_str()) != 1) {
        fault = "no certificate";
    } else if (SSL_CTX_use_PrivateKey_file(ctx, clientFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        fault = "no private key";
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        fault = "the key is not the certificate's";
    }
    if (fault != nullptr) {
        error = "Client certificate file cannot be used: " + clientFile + ": " + fault + ": " + FileFailure(clientFile);
        return ContextPtr(nullptr, &SSL_CTX_free);
    }
    return context;
}

std::string Endpoint(const char* host, int32_t port) { return std::string(host) + ":" + std::to_string(port); }

// A connected non-blocking socket, or -1 with the reason in `error`.
int ConnectSocket(const char* host, int32_t port, bool keepAlive, const Deadline& deadline, int timeoutSeconds,
                  std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found); rc != 0) {
        error = kUnreachable + std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    error = kUnreachable + Endpoint(host, port) + ": no address";
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int failure = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            failure = errno;
            if (failure == EINPROGRESS) {
                if (!WaitFor(fd, POLLOUT, deadline)) {
                    ::close(fd);
                    error = kUnreachable + Endpoint(host, port) + ": no answer within " +
                            std::to_string(timeoutSeconds) + " s";
                    return -1;
                }
                socklen_t size = sizeof failure;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
            }
        }
        if (failure != 0) {
            ::close(fd);
            // Taken and at once reset: the server is there and has disconnected.
            error = failure == ECONNRESET || failure == ECONNABORTED
                        ? kServerDisconnected
                        : kUnreachable + Endpoint(host, port) + ": " + std::strerror(failure);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (keepAlive) ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        return fd;
    }
    return -1;
}

bool IsAddressLiteral(const char* host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host, address) == 1 || ::inet_pton(AF_INET6, host, address) == 1;
}

// A socket error that says the server ended the connection (0: an orderly end).
bool ServerEnded(int socketError) {
    return socketError == 0 || socketError == ECONNRESET || socketError == EPIPE || socketError == ECONNABORTED;
}

// Why a handshake failed, from SSL_get_error's answer and the thread's error queue.
std::string HandshakeFailure(SSL* ssl, int kind, int socketError, const char* host, int32_t port) {
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && ServerEnded(socketError)) ||
        (kind == SSL_ERROR_SSL && reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        return kServerDisconnected;
    }
    if (kind == SSL_ERROR_SYSCALL) return kUnreachable + Endpoint(host, port) + ": " + std::strerror(socketError);
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        const long verdict = SSL_get_verify_result(ssl);
        return "Certificate of " + Endpoint(host, port) + " refused: " + X509_verify_cert_error_string(verdict);
    }
    return "TLS handshake with " + Endpoint(host, port) + " failed: " + OpenSSLReason();
}

// The TLS session on a connected socket; false with the reason in `error`.
bool Handshake(Connection& connection, SSL_CTX* context, const char* host, int32_t port, const Deadline& deadline,
               int timeoutSeconds, std::string& error) {
    connection.ssl = SSL_new(context);
    BIO* bio = connection.ssl != nullptr ? Connections().NewSocketBio(connection.fd) : nullptr;
    if (bio == nullptr) {
        error = "TLS set-up failed: " + OpenSSLReason();
        return false;
    }
    SSL* ssl = connection.ssl;
    SSL_set_bio(ssl, bio, bio);
    SSL_set_app_data(ssl, &connection);
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool named = IsAddressLiteral(host)
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1
                           : SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
    if (!named) {
        error = "TLS set-up failed for the name " + std::string(host) + ": " + OpenSSLReason();
        return false;
    }
    for (;;) {
        errno = 0;  // what a failed call leaves here is its own
        const int result = SSL_connect(ssl);
        const int socketError = errno;
        if (result == 1) return true;
        const int kind = SSL_get_error(ssl, result);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            error = WithCertificateHint(connection, HandshakeFailure(ssl, kind, socketError, host, port));
            return false;
        }
        if (!WaitFor(connection.fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
            error = kUnreachable + Endpoint(host, port) + ": no TLS handshake within " +
                    std::to_string(timeoutSeconds) + " s";
            return false;
        }
    }
}

std::string HandleText(int32_t handle) { return "connection handle " + std::to_string(handle); }

// SSL_Connect's answer for a connection not made.
int32_t NotConnected(const std::string& text) {
    SetError(text);
    return 0;
}

int32_t UnknownHandle(int32_t handle) { return Fail(EBADF, "Unknown or closed " + HandleText(handle)); }

// One OpenSSL read or write under the connection's lock: its result, SSL_get_error's
// verdict and errno as the call left it.
struct Attempt {
    int result;
    int kind;
    int socketError;
};

template <typename Call>
Attempt Try(Connection& connection, Call call) {
    std::lock_guard guard(connection.sslLock);
    ERR_clear_error();
    errno = 0;
    const int result = call(connection.ssl);
    const int socketError = errno;
    return {result, result > 0 ? SSL_ERROR_NONE : SSL_get_error(connection.ssl, result), socketError};
}

}  // namespace

extern "C" {

int32_t SSL_SetKeepAlive(int32_t on) {
    ClearError();
    Settings& settings = CurrentSettings();
    std::lock_guard guard(settings.lock);
    settings.keepAlive = on != 0;
    return 0;
}

int32_t SSL_SetClientCertName(const char* name) {
    ClearError();
    Settings& settings = CurrentSettings();
    std::lock_guard guard(settings.lock);
    settings.clientCertificate = name != nullptr ? name : "";
    return 0;
}

int32_t SSL_Connect(const char* host, int32_t port, int32_t timeoutSeconds, const char* trustFile) {
    ClearError();
    if (host == nullptr || host[0] == '\0') return NotConnected("No host given");
    if (port < 1 || port > 65535) return NotConnected("Invalid port " + std::to_string(port));
    if (timeoutSeconds < 1 || timeoutSeconds > 3600) {
        return NotConnected("Invalid time-out of " + std::to_string(timeoutSeconds) + " s");
    }
    bool keepAlive;
    std::string clientFile;
    {
        Settings& settings = CurrentSettings();
        std::lock_guard guard(settings.lock);
        keepAlive = settings.keepAlive;
        clientFile = settings.clientCertificate;
    }
    std::string error;
    // The files first: a setting at fault fails before the network is touched.
    const ContextPtr context = MakeContext(trustFile != nullptr ? trustFile : "", clientFile, error);
    if (!context) return NotConnected(error);
    const Deadline deadline(timeoutSeconds * 1000);
    const int fd = ConnectSocket(host, port, keepAlive, deadline, timeoutSeconds, error);
    if (fd < 0) return NotConnected(error);
    auto connection = std::make_shared<Connection>(fd, timeoutSeconds * 1000);
    if (!Handshake(*connection, context.get(), host, port, deadline, timeoutSeconds, error)) {
        return NotConnected(error);
    }
    const int32_t handle = Connections().Add(std::move(connection));
    if (handle == 0) return NotConnected("No connection handles left");
    return handle;
}

int32_t SSL_Close(int32_t handle) {
    ClearError();
    const std::shared_ptr<Connection> connection = Connections().Take(handle);
    if (!connection) return UnknownHandle(handle);
    connection->closed = true;
    {
        // The closing alert when the socket takes it at once; a pending write is
        // left as it is.
        std::lock_guard guard(connection->sslLock);
        SSL_shutdown(connection->ssl);
        ERR_clear_error();
    }
    ::shutdown(connection->fd, SHUT_RDWR);  // wakes whoever waits on the socket
    return 0;
}

const char* SSL_GetLastError(void) { return lastError; }

int32_t SSL_Read(int32_t handle, void* buffer, int32_t length) {
    ClearError();
    if (buffer == nullptr || length <= 0) return Fail(EINVAL, "Invalid read buffer");
    const std::shared_ptr<Connection> connection = Connections().Find(handle);
    if (!connection) return UnknownHandle(handle);
    std::lock_guard reading(connection->readLock);
    const Deadline deadline(kReadWaitMs);
    for (;;) {
        if (connection->closed) return UnknownHandle(handle);
        const Attempt attempt = Try(*connection, [&](SSL* ssl) { return SSL_read(ssl, buffer, length); });
        if (attempt.result > 0) return attempt.result;
        switch (attempt.kind) {
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                if (!WaitFor(connection->fd, attempt.kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                    return Fail(ETIMEDOUT, "No data within " + std::to_string(kReadWaitMs) + " ms");
                }
                continue;
            default:
                if (connection->closed) return UnknownHandle(handle);
                if (attempt.kind == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
                    const int error = attempt.socketError != 0 ? attempt.socketError : ECONNRESET;
                    return Fail(error, std::string("Socket Error: ") + std::strerror(error));
                }
                return Fail(EPROTO, WithCertificateHint(*connection, "TLS read failed: " + OpenSSLReason()));
        }
    }
}

int32_t SSL_Write(int32_t handle, const void* buffer, int32_t length) {
    ClearError();
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(EINVAL, "Invalid write buffer");
    const std::shared_ptr<Connection> connection = Connections().Find(handle);
    if (!connection) return UnknownHandle(handle);
    if (length == 0) return 0;
    std::lock_guard writing(connection->writeLock);
    if (connection->writeFailed) return Fail(EPIPE, "An earlier write failed on " + HandleText(handle));
    const Deadline deadline(connection->writeWaitMs);
    for (;;) {
        if (connection->closed) return UnknownHandle(handle);
        std::size_t written = 0;
        const Attempt attempt = Try(*connection, [&](SSL* ssl) {
            return SSL_write_ex(ssl, buffer, static_cast<std::size_t>(length), &written);
        });
        if (attempt.result > 0) return static_cast<int32_t>(written);
        if (attempt.kind == SSL_ERROR_WANT_READ || attempt.kind == SSL_ERROR_WANT_WRITE) {
            if (WaitFor(connection->fd, attempt.kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) continue;
            connection->writeFailed = true;
            return Fail(ETIMEDOUT, "Write not done within " + std::to_string(connection->writeWaitMs / 1000) + " s");
        }
        connection->writeFailed = true;
        if (connection->closed) return UnknownHandle(handle);
        if (attempt.kind == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
            const int error = attempt.socketError != 0 ? attempt.socketError : EPIPE;
            return Fail(error, std::string("Socket Error: ") + std::strerror(error));
        }
        return Fail(EPROTO, "TLS write failed: " + OpenSSLReason());
    }
}

}  // extern "C"
