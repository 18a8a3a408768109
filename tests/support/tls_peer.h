// A TLS server for tests, on OpenSSL's server API (never through libTesserlink.so):
// 127.0.0.1, an ephemeral port, its own thread, any number of clients at once. It
// echoes what each client sends, only reads it, reads nothing after the handshake,
// or relays each session to a plain TCP server on 127.0.0.1 (so that a plain test
// peer serves over TLS); a client that does not read what comes back is slowed down
// as a real peer would slow it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/tls_certificates.h"

namespace ruvo::test {

enum class TlsPeerMode { Echo, Drain, Stall, Relay };

struct TlsPeerOptions {
    std::string certificateFile;  // PEM: the server's certificate (and chain)
    std::string keyFile;          // PEM
    std::string clientAuthority;  // set: a client certificate issued by this CA is required
    int maxVersion = 0;           // e.g. TLS1_1_VERSION: no newer protocol (older ones allowed then); 0: no cap
    TlsPeerMode mode = TlsPeerMode::Echo;
    uint16_t relayPort = 0;       // Relay: the plain server each session is relayed to
    uint16_t port = 0;            // where it listens; 0: an ephemeral port
};

class TlsPeer {
public:
    // Throws when the certificate or key cannot be used or the port cannot be had.
    explicit TlsPeer(TlsPeerOptions options);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    uint16_t Port() const { return port_; }

    // Waits (10 s unless told) until so many handshakes were completed, so many
    // failed, or so many bytes were received over all clients.
    bool WaitForSessions(int count, int timeoutMs = 10000);
    bool WaitForRefusals(int count, int timeoutMs = 10000);
    bool WaitForBytes(std::size_t count, int timeoutMs = 10000);

    int Sessions() const;
    int Refusals() const;
    std::size_t BytesReceived() const;
    // OpenSSL's reason for the latest failed handshake.
    std::string LastRefusal() const;
    // The common name of the latest client's certificate; empty when it showed none.
    std::string ClientName() const;

    // Ends every session with TLS's closing alert; returns once they are closed.
    void CloseSessions();

private:
    struct Session;
    void Run();
    void Wake();

    TlsPeerOptions options_;
    void* context_ = nullptr;  // SSL_CTX, owned
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stop_ = false;
    int closeRequests_ = 0;
    int closesDone_ = 0;
    int sessions_ = 0;
    int refusals_ = 0;
    std::size_t bytes_ = 0;
    std::string lastRefusal_;
    std::string clientName_;

    std::thread thread_;
};

// A server of this certificate and key, in the mode given.
TlsPeerOptions Serving(const CertifiedKey& pair, TlsPeerMode mode = TlsPeerMode::Echo);

}  // namespace ruvo::test
