// The SSL_ entry points of the real TLS library against the peers' own TLS server,
// with certificates made for the test program when it starts.
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_server.h"
#include "support/test_support.h"
#include "support/tls_certificates.h"
#include "support/tls_peer.h"
#include "tesserlink/tesserlink.h"

namespace ruvo {
namespace {

using test::CertifiedKey;
using test::TlsPeer;
using test::Serving;
using test::TlsPeerOptions;

// These two texts mark a failure as passing. The first is compared whole; the second is searched
// for, as it is only part of the text.
constexpr char kServerDisconnected[] = "Socket Error: Server has disconnected";
constexpr char kUnreachable[] = "Host Unreachable";

// Closes the handles a test opened and puts the library's settings back, since those apply to
// later connections and would carry over into the next test.
class TesserlinkConnection : public ::testing::Test {
protected:
    void TearDown() override {
        // A handle the test has closed itself is closed again here. That only gives -1: handle
        // numbers are not used twice, so it cannot hit another connection.
        for (const int32_t handle : open_) SSL_Close(handle);
        SSL_SetClientCertName(nullptr);
        SSL_SetKeepAlive(0);
    }

    static const test::TestCertificateFiles& Files() { return test::SharedCertificateFiles(); }

    // A handle kept for closing at the end; 0 for a refusal.
    int32_t Connect(uint16_t port, const std::string& host = "127.0.0.1", const std::string& trust = Files().authority,
                    int32_t timeoutSeconds = 10) {
        const int32_t handle = SSL_Connect(host.c_str(), port, timeoutSeconds, trust.c_str());
        // A refusal gives 0 and leaves nothing to close.
        if (handle > 0) open_.push_back(handle);
        return handle;
    }

    // Reads until `count` bytes came, read time-outs aside; fewer when the connection
    // ends or fails.
    static std::string ReadBytes(int32_t handle, std::size_t count) {
        std::string got;
        char block[1000];
        // A read takes whatever has come, up to 1000 bytes, so the result can also be longer than
        // `count`; callers compare it with the exact text or size. `errno` counts only after a
        // negative result.
        test::Eventually([&] {
            const int32_t n = SSL_Read(handle, block, sizeof block);
            if (n > 0) got.append(block, static_cast<std::size_t>(n));
            return got.size() >= count || (n < 0 && errno != ETIMEDOUT) || n == 0;
        });
        return got;
    }

    // The first read that does not time out: its result and errno.
    static std::pair<int32_t, int> ReadOutcome(int32_t handle) {
        char block[1000];
        int32_t n = -1;
        int error = 0;
        test::Eventually([&] {
            n = SSL_Read(handle, block, sizeof block);
            // Taken right after the read, before another call can change `errno`.
            error = errno;
            return n >= 0 || error != ETIMEDOUT;
        });
        return {n, error};
    }

    // The write must take the whole text in one call; the echo may come back in pieces.
    static bool Echoes(int32_t handle, const std::string& text) {
        return SSL_Write(handle, text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size()) &&
               ReadBytes(handle, text.size()) == text;
    }

private:
    std::vector<int32_t> open_;
};

TEST_F(TesserlinkConnection, AGoodCertificateConnectsAndEchoes) {
    // The certificate names both, one as an IP address and one as a DNS name, which are checked in
    // different ways.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TlsPeer server(Serving(Files().good));
        const int32_t handle = Connect(server.Port(), host);
        ASSERT_GT(handle, 0) << SSL_GetLastError();
        EXPECT_STREQ(SSL_GetLastError(), "");
        EXPECT_TRUE(Echoes(handle, "hello over TLS"));
        // No wait is needed: the echo has come back, so the server counted the handshake before.
        EXPECT_EQ(server.Sessions(), 1);
        EXPECT_EQ(SSL_Close(handle), 0);
    }
}

// The refusals a retry will not mend: each with a text that says why and is neither
// of the texts that mark a passing failure.
TEST_F(TesserlinkConnection, ServersFailingTheChecksAreRefusedWithATextThatCounts) {
    // `reason` is a part of the expected text, in OpenSSL's words; `maxVersion` 0 leaves the
    // server uncapped.
    struct Case {
        const char* what;
        CertifiedKey served;
        std::string host;
        std::string trust;
        int maxVersion;
        const char* reason;
    };
    // Each row departs from the good connection in one respect, so the refusal can only come from
    // that. In the second row the certificate is good, but no trust file names its authority.
    const Case cases[] = {
        {"foreign CA", Files().foreign, "127.0.0.1", Files().authority, 0, "unable to get local issuer certificate"},
        {"system store", Files().good, "127.0.0.1", "", 0, "unable to get local issuer certificate"},
        {"wrong address", Files().wrongName, "127.0.0.1", Files().authority, 0, "IP address mismatch"},
        {"wrong name", Files().wrongName, "localhost", Files().authority, 0, "hostname mismatch"},
        {"expired", Files().expired, "127.0.0.1", Files().authority, 0, "certificate has expired"},
        {"TLS 1.1 only", Files().good, "127.0.0.1", Files().authority, TLS1_1_VERSION, "protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsPeerOptions options = Serving(c.served);
        options.maxVersion = c.maxVersion;
        TlsPeer server(options);
        EXPECT_EQ(Connect(server.Port(), c.host, c.trust), 0);
        const std::string text = SSL_GetLastError();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find(kUnreachable), std::string::npos) << text;
        EXPECT_NE(text, kServerDisconnected);
        // The client refuses before it finishes its handshake, so the server cannot count a
        // session, however late its thread gets to it.
        EXPECT_EQ(server.Sessions(), 0);
    }
}

// The server talks plain HTTP at once, which the client gets where it expects a TLS record. The
// text must name the host and port as well as the failed handshake.
TEST_F(TesserlinkConnection, APeerSpeakingNoTLSIsRefusedWithATextThatCounts) {
    test::RawServer::Options options;
    options.greeting = "HTTP/1.1 400 Bad Request\r\n\r\n";
    test::RawServer server(options);
    EXPECT_EQ(Connect(server.Port()), 0);
    const std::string text = SSL_GetLastError();
    EXPECT_NE(text.find("TLS handshake with 127.0.0.1:" + server.PortText() + " failed"), std::string::npos) << text;
    EXPECT_EQ(text.find(kUnreachable), std::string::npos) << text;
}

TEST_F(TesserlinkConnection, FilesThatCannotBeUsedAreRefusedWithATextThatCounts) {
    // Named after the authority's file, so it lands in the same temporary folder.
    const std::string notPem = Files().authority + ".txt";
    test::WriteFile(notPem, "not a certificate\n");
    struct Case {
        const char* what;
        std::string trust;
        std::string client;
        std::string text;
    };
    // Each `text` is the start of the expected message. The row for a file that is not PEM stops
    // after the file's name and leaves the reason open.
    const Case cases[] = {
        {"relative trust file", "ca.pem", "", "Certificate file name is not an absolute path: ca.pem"},
        {"missing trust file", "/nonexistent/ca.pem", "",
         "Certificate file cannot be used: /nonexistent/ca.pem: No such file or directory"},
        {"trust file not PEM", notPem, "", "Certificate file cannot be used: " + notPem},
        {"relative client file", Files().authority, "client.pem",
         "Client certificate file name is not an absolute path: client.pem"},
        {"client file without a key", Files().authority, Files().authority,
         "Client certificate file cannot be used: " + Files().authority + ": no private key"},
        {"missing client file", Files().authority, "/nonexistent/client.pem",
         "Client certificate file cannot be used: /nonexistent/client.pem: no certificate: No such file or directory"},
    };
    // One good server for all rows: with usable files these connections would succeed, so only the
    // file can be the cause.
    TlsPeer server(Serving(Files().good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting a name is not where a bad file is reported; the refusal is expected from the
        // connect. An empty name stands for no client certificate.
        SSL_SetClientCertName(c.client.c_str());
        EXPECT_EQ(Connect(server.Port(), "127.0.0.1", c.trust), 0);
        // `rfind` from position 0 can match only there, so this asks whether the message starts
        // with the text.
        EXPECT_EQ(std::string(SSL_GetLastError()).rfind(c.text, 0), 0u) << SSL_GetLastError();
    }
}

TEST_F(TesserlinkConnection, UnreachableHostsAndDisconnectingServersGiveThePassingTexts) {
    struct Case {
        const char* what;
        // A function rather than a server, so that each server starts only when its row is run.
        std::function<std::unique_ptr<test::RawServer>()> serve;  // null: a port that refuses
        const char* text;
        bool whole;  // the text exactly, else contained
    };
    // Turns a behaviour into such a function. `then` is captured by value, as the inner lambda is
    // called long after this one has returned.
    const auto after = [](test::RawServer::AfterGreeting then) {
        return [then] {
            test::RawServer::Options options;
            options.after = then;
            return std::make_unique<test::RawServer>(options);
        };
    };
    // The silent server accepts the connection but never answers, so there the connect's own
    // time-out must give the same text as a refused port.
    const Case cases[] = {
        {"refused", nullptr, kUnreachable, false},
        {"silent", after(test::RawServer::AfterGreeting::KeepOpen), kUnreachable, false},
        {"closes at once", after(test::RawServer::AfterGreeting::Close), kServerDisconnected, true},
        {"resets at once", after(test::RawServer::AfterGreeting::Reset), kServerDisconnected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RefusingPort refusing;
        const std::unique_ptr<test::RawServer> server = c.serve ? c.serve() : nullptr;
        // One second, because the silent row always waits for the whole time-out.
        EXPECT_EQ(Connect(server ? server->Port() : refusing.Port(), "127.0.0.1", Files().authority, 1), 0);
        const std::string text = SSL_GetLastError();
        if (c.whole) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
    }
}

TEST_F(TesserlinkConnection, BadArgumentsAreRefused) {
    struct Case {
        const char* host;
        int32_t port, timeout;
        const char* text;
    };
    // 0 and 65536 lie just outside the valid ports 1 to 65535.
    const Case cases[] = {
        {nullptr, 443, 10, "No host given"}, {"", 443, 10, "No host given"},
        {"127.0.0.1", 0, 10, "Invalid port 0"}, {"127.0.0.1", 65536, 10, "Invalid port 65536"},
        {"127.0.0.1", 443, 0, "Invalid time-out of 0 s"},
    };
    for (const Case& c : cases) {
        // Calls the library directly, as `Connect` could not pass these on: a std::string cannot
        // be made from a null host, and 65536 would become 0 in its uint16_t port.
        EXPECT_EQ(SSL_Connect(c.host, c.port, c.timeout, ""), 0) << c.text;
        EXPECT_STREQ(SSL_GetLastError(), c.text);
    }
}

TEST_F(TesserlinkConnection, AServerRequiringAClientCertificateTakesOnlyAClientWithOne) {
    struct Case {
        const char* what;
        int maxVersion;
        bool withCertificate;
    };
    // Both protocol versions, because they differ in when a client without a certificate learns of
    // the refusal: within the handshake in TLS 1.2, possibly after it in TLS 1.3.
    const Case cases[] = {
        {"TLS 1.3, none", 0, false},
        {"TLS 1.2, none", TLS1_2_VERSION, false},
        {"TLS 1.3, with one", 0, true},
        {"TLS 1.2, with one", TLS1_2_VERSION, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsPeerOptions options = Serving(Files().good);
        options.clientAuthority = Files().authority;
        options.maxVersion = c.maxVersion;
        TlsPeer server(options);
        // Set on each row, empty or not, so that no row depends on the one before.
        SSL_SetClientCertName(c.withCertificate ? Files().client.c_str() : "");
        const int32_t handle = Connect(server.Port());
        if (c.withCertificate) {
            ASSERT_GT(handle, 0) << SSL_GetLastError();
            EXPECT_TRUE(Echoes(handle, "with a certificate"));
            // The name the server read from the client's certificate. It is stored when the
            // handshake completes, so it is there once an echo has come back.
            EXPECT_EQ(server.ClientName(), "DEMO1");
            continue;
        }
        // TLS 1.3 lets the client finish its handshake before the server has judged its
        // (empty) certificate: the refusal then ends the first read.
        if (handle != 0) {
            const auto [n, error] = ReadOutcome(handle);
            EXPECT_EQ(n, -1);
            EXPECT_NE(error, ETIMEDOUT);
        }
        // Whether the connect or the first read failed, the text must be the same.
        const std::string text = SSL_GetLastError();
        EXPECT_NE(text.find("the server asks for a client certificate; none is set"), std::string::npos) << text;
        EXPECT_EQ(text.find(kUnreachable), std::string::npos) << text;
        // The server counts on its own thread, perhaps after the client has seen the failure. Once
        // the refusal is counted, the handshake is settled and the check for no sessions is sure.
        EXPECT_TRUE(server.WaitForRefusals(1));
        EXPECT_EQ(server.Sessions(), 0);
    }
}

// A read's time-out is no end of the connection: the same handle must still write and read
// afterwards.
TEST_F(TesserlinkConnection, AReadWithNothingToReadTimesOutAndTheConnectionGoesOn) {
    TlsPeer server(Serving(Files().good));
    const int32_t handle = Connect(server.Port());
    ASSERT_GT(handle, 0) << SSL_GetLastError();
    char block[1000];
    EXPECT_EQ(SSL_Read(handle, block, sizeof block), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(Echoes(handle, "still here"));
}

TEST_F(TesserlinkConnection, TheServersCloseReadsAsZero) {
    TlsPeer server(Serving(Files().good));
    const int32_t handle = Connect(server.Port());
    ASSERT_GT(handle, 0) << SSL_GetLastError();
    // With TLS 1.3 the client can be done before the server is. `CloseSessions` sends its alert
    // only to sessions whose handshake is done; without this wait the client might see a cut
    // connection instead of an orderly close.
    ASSERT_TRUE(server.WaitForSessions(1));
    server.CloseSessions();
    EXPECT_EQ(ReadOutcome(handle).first, 0);
}

TEST_F(TesserlinkConnection, UnknownAndClosedHandlesGiveMinusOne) {
    TlsPeer server(Serving(Files().good));
    const int32_t closed = Connect(server.Port());
    ASSERT_GT(closed, 0) << SSL_GetLastError();
    ASSERT_EQ(SSL_Close(closed), 0);
    char block[10] = "abc";
    // The value of a refusal, a negative one, a handle closed just now and one far above those
    // given so far.
    for (const int32_t handle : {0, -1, closed, closed + 1000}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(SSL_Read(handle, block, sizeof block), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(SSL_Write(handle, block, 3), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(SSL_Close(handle), -1);
        // Checked in each round, as the failing close must leave a text too.
        EXPECT_STRNE(SSL_GetLastError(), "");
    }
}

TEST_F(TesserlinkConnection, HandlesAreNeverGivenTwice) {
    TlsPeer server(Serving(Files().good));
    const int32_t first = Connect(server.Port());
    ASSERT_GT(first, 0) << SSL_GetLastError();
    ASSERT_EQ(SSL_Close(first), 0);
    const int32_t second = Connect(server.Port());
    // Greater, not merely different: numbers only go up, so a stale handle cannot come to mean a
    // newer connection.
    EXPECT_GT(second, first);
}

TEST_F(TesserlinkConnection, ErrorTextsBelongToTheirThread) {
    test::RefusingPort refusing;
    EXPECT_EQ(Connect(refusing.Port()), 0);
    // A copy, as later calls on this thread may change the text behind the pointer.
    const std::string mine = SSL_GetLastError();
    ASSERT_NE(mine.find(kUnreachable), std::string::npos) << mine;
    std::string theirs;
    std::thread([&] {
        char block[1];
        SSL_Read(12345, block, 1);
        // Copied inside the thread, since the text is that thread's own. The join then makes
        // `theirs` ready to read.
        theirs = SSL_GetLastError();
    }).join();
    EXPECT_EQ(theirs, "Unknown or closed connection handle 12345");
    EXPECT_EQ(SSL_GetLastError(), mine);
    SSL_SetKeepAlive(0);  // a call that succeeds clears its thread's text
    EXPECT_STREQ(SSL_GetLastError(), "");
}

// This process's socket connected to the port; -1 when there is none.
int SocketTo(uint16_t port) {
    // The server runs in this process too, but its listener has no peer, and its accepted sockets
    // have the client's port as their peer's. So only the client's end matches, provided one
    // connection to the port is open.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// A failing call reads as off.
bool KeepAliveOf(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size) == 0 && on != 0;
}

// True once the socket's send buffer takes no more, every byte sent has been
// acknowledged and the rest waits for room in the peer's window: with a peer that
// reads nothing, nothing changes from then on and a writer waits for good.
bool StuckFull(int fd) {
    // `queued` counts bytes not yet acknowledged, sent or not; `unsent` only those not yet sent.
    // With 9000 queued and 6000 unsent, 3000 are still under way and the answer is false; with
    // 6000 and 6000 nothing is under way. A poll result of 0 also rules out an error or a hang-up.
    pollfd entry{fd, POLLOUT, 0};
    int queued = 0, unsent = 0;
    return ::poll(&entry, 1, 0) == 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 &&
           ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0 && queued == unsent;
}

TEST_F(TesserlinkConnection, KeepAliveAppliesToTheConnectionsMadeAfterIt) {
    // On first, then off: the second round shows that the setting can be taken back.
    for (const int on : {1, 0}) {
        SCOPED_TRACE(on);
        TlsPeer server(Serving(Files().good));
        // Before the connect, as only connections made afterwards take it.
        SSL_SetKeepAlive(on);
        const int32_t handle = Connect(server.Port());
        ASSERT_GT(handle, 0) << SSL_GetLastError();
        const int fd = SocketTo(server.Port());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(KeepAliveOf(fd), on != 0);
        SSL_Close(handle);
    }
}

TEST_F(TesserlinkConnection, FourWritersAndAStreamingReaderKeepEveryFrameWhole) {
    constexpr int kWriters = 4;
    constexpr int kFrames = 400;
    constexpr std::size_t kFrameSize = 146;
    TlsPeer server(Serving(Files().good));
    const int32_t handle = Connect(server.Port());
    ASSERT_GT(handle, 0) << SSL_GetLastError();
    std::string echoed;
    // Reads while the writers write, so reading and writing share the handle at the same time. It
    // waits for 4 * 400 * 146 = 233600 bytes, and `echoed` is looked at only after the join.
    std::thread reader([&] { echoed = ReadBytes(handle, kWriters * kFrames * kFrameSize); });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kFrames; ++i) {
                // The writer, its frame's number, then a fill that is the writer's own.
                std::string frame = std::to_string(w) + ":" + std::to_string(i) + ":";
                // The longest start, "3:399:", has 6 characters, so this always fills up and never
                // cuts.
                frame.resize(kFrameSize, static_cast<char>('a' + w));
                // 146 is `kFrameSize`: the write must take the frame whole. Failures are counted
                // and checked later, on the test's own thread.
                if (SSL_Write(handle, frame.data(), static_cast<int32_t>(frame.size())) != 146) ++failures;
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    reader.join();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(echoed.size(), kWriters * kFrames * kFrameSize);
    // The number expected next from each writer. Frames of different writers may mix in whatever
    // order, but each writer's own must come in sequence.
    int next[kWriters] = {};
    for (std::size_t at = 0; at < echoed.size(); at += kFrameSize) {
        const std::string frame = echoed.substr(at, kFrameSize);
        // In a torn frame, fill would stand where the digit belongs: 'a' - '0' is 49, outside 0 to
        // 3.
        const int w = frame[0] - '0';
        ASSERT_TRUE(w >= 0 && w < kWriters) << frame;
        // Rebuilds the whole frame: the third from writer 2 is "2:2:" and 142 times 'c'.
        std::string expected = std::to_string(w) + ":" + std::to_string(next[w]++) + ":";
        expected.resize(kFrameSize, static_cast<char>('a' + w));
        ASSERT_EQ(frame, expected);
    }
}

TEST_F(TesserlinkConnection, AWriteTheNetworkDoesNotTakeTimesOutAndEndsTheWriting) {
    TlsPeerOptions options = Serving(Files().good);
    options.mode = test::TlsPeerMode::Stall;
    TlsPeer server(options);
    // The time-out given to the connect also limits each write, hence the "1 s" in the text below.
    const int32_t handle = Connect(server.Port(), "127.0.0.1", Files().authority, 1);
    ASSERT_GT(handle, 0) << SSL_GetLastError();
    const std::string block(65536, 'w');
    // The first writes succeed, as they only fill the buffers on both sides; the loop ends with
    // the write that finds no room in time.
    while (SSL_Write(handle, block.data(), static_cast<int32_t>(block.size())) > 0) {
    }
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(SSL_GetLastError(), "Write not done within 1 s");
    // Even a single byte is refused, and with EPIPE instead of another time-out: the writing is
    // over for this handle.
    EXPECT_EQ(SSL_Write(handle, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(TesserlinkConnection, CloseWhileOthersWriteOrReadEndsTheirCalls) {
    struct Case {
        const char* what;
        test::TlsPeerMode mode;
        bool reader;  // a reader waiting for data that never comes
    };
    // Two ways to be busy at the close: blocked inside a write for lack of room, or writing freely
    // while a read waits.
    const Case cases[] = {
        {"writers waiting for the network", test::TlsPeerMode::Stall, false},
        {"writers writing, a reader waiting", test::TlsPeerMode::Drain, true},
    };
    constexpr int kWriters = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsPeerOptions options = Serving(Files().good);
        options.mode = c.mode;
        TlsPeer server(options);
        // A time-out beyond the test's wait: only the close can end the calls in time.
        const int32_t handle = Connect(server.Port(), "127.0.0.1", Files().authority, 90);
        ASSERT_GT(handle, 0) << SSL_GetLastError();
        const int fd = SocketTo(server.Port());
        ASSERT_GE(fd, 0);
        // A small send buffer of our own makes the stall come soon.
        const int small = 8192;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // Counts threads out of their loops, so that the test can watch for them with a limit
        // before it joins them.
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&] {
                const std::string block(16384, 'w');
                // Ends only when a write fails, which the close has to bring about.
                while (SSL_Write(handle, block.data(), static_cast<int32_t>(block.size())) > 0) {
                }
                ++ended;
            });
        }
        if (c.reader) {
            threads.emplace_back([&] {
                char block[1000];
                // Draining servers send nothing back, so this read keeps timing out and being
                // repeated until the close gives it another error.
                while (SSL_Read(handle, block, sizeof block) > 0 || errno == ETIMEDOUT) {
                }
                ++ended;
            });
        }
        // The close must come while the calls are really under way: for the stalled server once
        // nothing can move, for the draining one after 32 of the 16384-byte blocks have arrived.
        if (c.mode == test::TlsPeerMode::Stall) {
            ASSERT_TRUE(test::Eventually([&] { return StuckFull(fd); }, 30000));
        } else {
            ASSERT_TRUE(server.WaitForBytes(512 * 1024));
        }
        EXPECT_EQ(SSL_Close(handle), 0);
        // 30 s, well below the handle's 90 s, so a call that merely timed out would come too late
        // to pass.
        EXPECT_TRUE(test::Eventually([&] { return ended == static_cast<int>(threads.size()); }, 30000));
        for (std::thread& thread : threads) thread.join();
        // The close has taken the handle away for good; a second one finds nothing.
        EXPECT_EQ(SSL_Close(handle), -1);
    }
}

}  // namespace
}  // namespace ruvo
