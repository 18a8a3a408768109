// The host link over TLS: a link connection whose socket of each attempt is a
// TSSLSocket. It counts the attempts the server or the settings made fail for good,
// waits longer before each new attempt as they mount, and gives up the user's
// session at the tenth; its handshakes run from the start of each session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comms/connection.h"
#include "comms/sslsocket.h"
#include "model/shared.h"

namespace ruvo {

class TSSLConnection final : public TConnection {
public:
    // The lasting failure at which the user's session is given up.
    static constexpr int32_t kFatalFailures = 10;

    // Always the host link: the price link is never TLS.
    explicit TSSLConnection(std::shared_ptr<TReceivePath> receivePath = nullptr);
    ~TSSLConnection() override;

    // The PEM file of the only CAs trusted (empty: the system's store); a relative
    // name is taken in the client path.
    void SetCertificateName(std::string_view name);
    std::string CertName() const { return certName_.Get(); }

    void ProcessSessionConnected() override;
    void CreateInitSocket() override;
    void DestroySocket() override;
    bool Connect() override;
    void Send(TRuvoMessage& msg) override;
    void StopSocketThread() override;
    void TimerTick() override;
    TSocketState SocketState() const override;

    // Handler of the reader's blocks.
    void SSLSocketDataAvailable(const uint8_t* data, int32_t length);

    // Attempts that ended in a lasting failure; never reset.
    std::atomic<int32_t> FailureCount{0};

protected:
    uint16_t CreateStepWait() const override;
    bool HasSocket() const override { return SSLSocket != nullptr; }
    void WriteToSocket(const uint8_t* bytes, int32_t length) override { SSLSocket->SendBytes(bytes, length); }
    void HangUpSocket() override {
        if (SSLSocket) SSLSocket->HangUp();
    }

private:
    void CountLastingFailure();
    void SSLHandshakeSchedule();

    SharedText certName_;
    // Replaced only by the thread that drives the state machine, always under SendLock.
    std::unique_ptr<TSSLSocket> SSLSocket;
};

// A file name of the TLS settings as the library takes it: empty stays empty, an
// absolute name stays as it is, any other is taken in the client path.
std::string TLSFileName(const std::string& name);

}  // namespace ruvo
