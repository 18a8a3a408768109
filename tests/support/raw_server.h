// A plain TCP server for socket tests: 127.0.0.1, an ephemeral port, started by the
// constructor and stopped by the destructor. It accepts any number of clients, can
// greet each one and then close or reset, keeps what the latest client sends, and
// lets the test write, close or reset that client's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ruvo::test {

class RawServer {
public:
    enum class AfterGreeting { KeepOpen, Close, Reset };
    struct Options {
        std::string greeting;                                // written to each client on accept
        AfterGreeting after = AfterGreeting::KeepOpen;       // then: stay, close (FIN) or reset (RST)
        bool reading = true;                                 // reads what clients send
        int receiveBuffer = 0;                               // SO_RCVBUF of the connections, when > 0
    };

    RawServer();
    explicit RawServer(Options options);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    uint16_t Port() const;
    std::string PortText() const;

    // Waits (up to the deadline) until `count` clients have been accepted in all.
    bool WaitForClients(int count, int milliseconds = 10000);
    // Waits until the latest client has sent `count` bytes in all.
    bool WaitForBytes(std::size_t count, int milliseconds = 10000);
    // Waits until the latest client has closed its side or the connection has died.
    bool WaitForClientGone(int milliseconds = 10000);

    int Accepted() const;
    std::string Received() const;  // everything the latest client has sent
    bool ClientGone() const;

    // On the latest client's connection: write all bytes (blocking), close the sending
    // side (the server still reads until the client closes), or reset it.
    bool Write(std::string_view bytes);
    void Close();
    void Reset();
    // Starts or stops reading from the clients.
    void SetReading(bool reading);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that refuses connections: bound, so no one else takes it, but
// never listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace ruvo::test
