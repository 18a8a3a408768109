// The TLS host link over the real TLS library against the peers' own TLS server: the
// checks of the host's certificate, the logon through a TLS server that relays to the
// Quellor test host, and the TLS socket under several threads.
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/library.h"
#include "comms/compression.h"
#include "comms/download.h"
#include "comms/password.h"
#include "comms/sslconnection.h"
#include "comms/sslsocket.h"
#include "engine/tick.h"
#include "model/classapi.h"
#include "model/timer.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/password_cipher.h"
#include "support/peer.h"
#include "support/refdata_fixture.h"
#include "support/test_support.h"
#include "support/tls_certificates.h"
#include "support/tls_peer.h"

namespace ruvo {
namespace {

using test::CertifiedKey;
using test::Eventually;
using test::EventRecorder;
using test::TlsPeer;
using test::TlsPeerMode;
using test::TlsPeerOptions;

// Serve hands this key out and decrypts with it, so an accepted logon shows that the client
// encrypted under the key it received.
constexpr const char* kKey = "K3Y";
constexpr const char* kPassword = "SECRET1";

// The Quellor host's side: the key in the handshake reply, the logon accepted only
// with the password it decrypts, then the set and the end of the download.
void Serve(test::TestPeer& host, const test::PeerFrame& frame, const std::vector<test::FixtureItem>& fixture) {
    switch (frame.Code()) {
        case 3361:
            host.SendFields({{"Msg", "3624"}, {"EnT", kKey}});
            break;
        case 3362: {
            std::string password;
            // A text that does not decrypt under the key gets the same refusal as a wrong
            // password, and no download follows either.
            if (!test::DecryptPassword(kKey, frame.Field("Pwd"), password) || password != kPassword) {
                host.SendFields({{"Msg", "3626"}, {"Txt", "Unknown user or wrong password"}});
                break;
            }
            host.SendFields({{"Msg", "3625"}, {"Txt", "Logon accepted"}, {"TA", "ACC1"}, {"Flg", "000000"}});
            for (const std::string& body : test::ReferenceDownload(fixture, test::PeerDialect::FieldList)) {
                host.SendBody(body);
            }
            host.SendFields({{"Msg", "3620"}});
            break;
        }
        default:
            break;
    }
}

// Drives the host link tick by tick from the test's own thread, with a manual clock, so that the
// number of connection attempts is exact and can be checked.
class TlsLinkTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        ResetCompressionState();
        SetDownloadPause(0);
        clock_.SetUtc(test::kClockStartUtc);
        platform::SetClock(&clock_);
    }
    // The fixture's reference goes first, so that it does not keep the connection alive through
    // the logoff. The recorder is cleared after the base teardown, which drops events recorded
    // during it too, and the download pause returns to 1000.
    void TearDown() override {
        link_.reset();
        rvLogOff();
        test::LibraryTest::TearDown();
        EventRecorder::Instance().Reset();
        SetDownloadPause(1000);
        ResetCompressionState();
    }

    static const test::TestCertificateFiles& Files() { return test::SharedCertificateFiles(); }

    // rvReady with TLS on against the TLS server, the CA named relative to the client
    // path; then the ticks up to the first attempt (the create step, then five ticks'
    // wait), which blocks until it is decided.
    void ReadyAndConnect(uint16_t port, const std::string& clientFile) {
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        // Cleared for each case: a download event left by an earlier case would satisfy Delivered
        // at once and hide a logon that never finished.
        EventRecorder::Instance().Reset();
        ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
        API()->ReadMemoryStatus = nullptr;
        test::WriteFile(dir_.File("host-ca.pem"), test::ReadFile(Files().authority));
        ASSERT_EQ(rvSetQuellor('Y'), 0);
        ASSERT_EQ(rvSetSSL('Y'), 0);
        ASSERT_EQ(rvSetSSLCertificateName("host-ca.pem"), 0);
        // An empty name leaves the client certificate unset, which the case without one depends
        // on.
        if (!clientFile.empty()) {
            test::WriteFile(dir_.File("client.pem"), test::ReadFile(clientFile));
            ASSERT_EQ(rvSetSSLClientAuthName("client.pem"), 0);
        }
        ASSERT_EQ(rvSetHostAddress("127.0.0.1", std::to_string(port).c_str()), 0);
        ASSERT_EQ(rvSetPriceAddress("127.0.0.1", "1"), 0);
        ASSERT_EQ(rvReady(), 0);
        // With the timer off, the loop below is the source of the ticks, and no tick of the
        // timer's own can add another attempt.
        API()->Timer->SetEnabled(false);
        // The cast gives null for a connection of another type, so the assertion also shows that
        // switching TLS on chose the TLS link.
        link_ = std::dynamic_pointer_cast<TSSLConnection>(Connection(*API(), psHost));
        ASSERT_NE(link_, nullptr);
        // One tick creates, five wait and the seventh attempts: 1 + 5 + 1 = 7. As the attempt
        // blocks, its outcome is settled when the loop ends.
        for (int i = 0; i < 7; ++i) OnTimer(*API());
    }

    // Searches the events recorded since the last reset; the test polls it through Eventually.
    static bool Delivered(int32_t id) {
        for (const auto& event : EventRecorder::Instance().Events()) {
            if (event.id == id) return true;
        }
        return false;
    }

    platform::ManualClock clock_;
    std::shared_ptr<TSSLConnection> link_;
};

// Each case gets its own plain host with a TLS server relaying to it, so the counts on both show
// how far a refused client came.
TEST_F(TlsLinkTest, OnlyAHostWhoseCertificateAndNamePassLogsOn) {
    struct Case {
        const char* what;
        CertifiedKey pair;
        int maxVersion;
        bool clientRequired;
        std::string client;
        const char* refusal;  // null: the logon goes through
    };
    // A server asking for a client certificate is capped at TLS 1.2 here, so that its
    // refusal comes in the handshake rather than at the first read.
    const Case cases[] = {
        {"good", Files().good, 0, false, "", nullptr},
        {"foreign CA", Files().foreign, 0, false, "", "refused"},
        {"wrong name", Files().wrongName, 0, false, "", "refused"},
        {"expired", Files().expired, 0, false, "", "certificate has expired"},
        {"TLS 1.1 at most", Files().good, TLS1_1_VERSION, false, "", "TLS handshake with 127.0.0.1"},
        {"client certificate required, none", Files().good, TLS1_2_VERSION, true, "",
         "the server asks for a client certificate; none is set"},
        {"client certificate required, given", Files().good, TLS1_2_VERSION, true, Files().client, nullptr},
    };
    const std::vector<test::FixtureItem> fixture = test::LoadReferenceFixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::OrderHostPeer host(test::PeerDialect::FieldList);
        host.OnFrame([&](test::TestPeer& peer, const test::PeerFrame& frame) { Serve(peer, frame, fixture); });
        TlsPeerOptions options = test::Serving(c.pair, TlsPeerMode::Relay);
        // The plain host has to exist first, because its port is where the relay leads. Being
        // declared first, it also outlives the server.
        options.relayPort = host.Port();
        options.maxVersion = c.maxVersion;
        if (c.clientRequired) options.clientAuthority = Files().authority;
        TlsPeer server(options);

        ReadyAndConnect(server.Port(), c.client);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(link_->SessionConnected);
            EXPECT_EQ(link_->FailureCount, 1);
            const std::string log = ErrorLog();
            const std::string line = "Unable to log into SSL socket. Error message is ";
            const std::size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << log;
            // The search starts at the failure message, so that a matching word earlier in the log
            // cannot pass for the reason.
            EXPECT_NE(log.find(c.refusal, at), std::string::npos) << log;
            // No session on the server and no connection at the host: a refused client was stopped
            // before anything could be relayed.
            EXPECT_EQ(server.Sessions(), 0);
            EXPECT_EQ(host.Connections(), 0);
        } else {
            ASSERT_TRUE(link_->SessionConnected) << ErrorLog();
            // The host's key comes with the reply to the session's first handshake.
            ASSERT_TRUE(Eventually([] { return !API()->EncryptionKey.Empty(); }));
            LogonStruct logon = test::LogonRecord("TRADER1", kPassword, "", 'Y');
            ASSERT_EQ(rvLogOn(&logon), 0);
            // The event also proves the password, since Serve sends the download only after
            // decrypting and comparing it.
            ASSERT_TRUE(Eventually([] { return Delivered(RV_EVENT_DATA_DOWNLOAD_COMPLETE); })) << "no download";
            EXPECT_TRUE(API()->Logon.LoggedOn);
            EXPECT_EQ(link_->FailureCount, 0);
            EXPECT_EQ(server.ClientName(), c.client.empty() ? "" : "DEMO1");
        }
        // Ends the session while this case's server and host still exist; the next case starts
        // again from rvInitialise.
        link_.reset();
        rvLogOff();
    }
}

// The TLS socket by itself against the peers' server, its handlers counting.
class TlsSocketTest : public TlsLinkTest {
protected:
    // The handlers are set before Connect, so that data or a close arriving right after the
    // handshake finds them in place. They hold a pointer to the fixture, so the socket must not
    // outlive it. A failed connect gives null, which the tests check for.
    std::unique_ptr<TSSLSocket> Connected(uint16_t port) {
        ++connects_;
        auto socket = std::make_unique<TSSLSocket>(library_, true);
        socket->OnDataAvailable = [this](TWSSLEventThread&, const uint8_t* data, int32_t length) {
            std::lock_guard guard(lock_);
            received_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
            changed_.notify_all();
        };
        socket->OnSessionClosed = [this](TSSLSocket&, uint16_t) { ++closes_; };
        socket->SetRemoteHost("127.0.0.1");
        socket->SetRemotePort(std::to_string(port));
        if (socket->Connect(Files().authority, "") != TSSLConnectResult::Connected) return nullptr;
        return socket;
    }
    // Waits for at least this many bytes, for 20 seconds at most. The condition is tested under
    // the lock before waiting, so data that came before the call counts too.
    bool WaitForReceived(std::size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    }

    TClassAPI api_;
    // Declared after api_ because members are initialised in order of declaration and the binding
    // uses api_.
    std::shared_ptr<const TTLSLibrary> library_ = BindTLSLibrary(api_);
    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_, as the data handler appends while a test may be reading.
    std::string received_;
    std::atomic<int> closes_{0};
    int connects_ = 0;
};

// Frames of 146 bytes: the sender's number, the frame's, and a pattern of both.
std::string NumberedFrame(int sender, int number) {
    // The content follows from the two numbers alone, so the receiver can rebuild and compare it.
    // Sender 2 and frame 7 give "2:000007:", a zero byte at index 9, then at index 10 (14 + 7 +
    // 10) % 26 = 5, an 'f'. The sender must be a single digit, as the reader takes it from the
    // first byte.
    std::string frame(146, '\0');
    std::snprintf(frame.data(), 16, "%d:%06d:", sender, number);
    for (std::size_t i = 10; i < frame.size(); ++i) frame[i] = static_cast<char>('a' + (sender * 7 + number + i) % 26);
    return frame;
}

TEST_F(TlsSocketTest, FourSendersAndTheReaderShareOneConnection) {
    ASSERT_NE(library_, nullptr);
    TlsPeer server(test::Serving(Files().good));
    const auto socket = Connected(server.Port());
    ASSERT_NE(socket, nullptr);
    constexpr int kSenders = 4, kFrames = 500;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int s = 0; s < kSenders; ++s) {
        // The sender's number is captured by value, because the loop variable changes while the
        // thread runs.
        senders.emplace_back([&, s] {
            for (int n = 0; n < kFrames; ++n) {
                const std::string frame = NumberedFrame(s, n);
                // A short write counts as a failure as well as an error does, since it would shift
                // all the frames behind it.
                if (socket->SendBytes(frame.data(), static_cast<int32_t>(frame.size())) != 146) ++failures;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(failures, 0);
    // 4 * 500 * 146 = 292000 bytes have to come back.
    ASSERT_TRUE(WaitForReceived(std::size_t{kSenders} * kFrames * 146));
    // Each frame came back whole, and each sender's in its order.
    std::lock_guard guard(lock_);
    // The frame number expected next from each sender. Senders may interleave in any way, but each
    // one's frames must count up from 0 without a gap.
    std::vector<int> next(kSenders, 0);
    for (std::size_t at = 0; at + 146 <= received_.size(); at += 146) {
        const int sender = received_[at] - '0';
        // The digit is checked before it serves as an index: a torn frame could put any byte here.
        ASSERT_GE(sender, 0);
        ASSERT_LT(sender, kSenders);
        ASSERT_EQ(received_.substr(at, 146), NumberedFrame(sender, next[sender]));
        ++next[sender];
    }
    EXPECT_EQ(next, std::vector<int>(kSenders, kFrames));
}

TEST_F(TlsSocketTest, ADisconnectWhileOthersWriteEndsTheirWritesAndClosesOnce) {
    ASSERT_NE(library_, nullptr);
    TlsPeer server(test::Serving(Files().good, TlsPeerMode::Drain));
    const auto socket = Connected(server.Port());
    ASSERT_NE(socket, nullptr);
    std::atomic<bool> ended{false};
    std::vector<std::thread> writers;
    const std::string frame = NumberedFrame(1, 1);
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            // Writes until a send reports no progress; only the disconnect is meant to bring that
            // about.
            while (socket->SendBytes(frame.data(), static_cast<int32_t>(frame.size())) > 0) {
            }
            ended = true;
        });
    }
    // Over 448 frames of 146 bytes have then arrived, so the disconnect falls among running writes
    // rather than before them.
    ASSERT_TRUE(server.WaitForBytes(64 * 1024));
    socket->Disconnect();
    // The joins are the real check that every writer ended; the flag needs only one of them.
    for (auto& writer : writers) writer.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(socket->State(), TSocketState::Closed);
    EXPECT_EQ(socket->SendBytes(frame.data(), 146), -1);
    // The closes are counted only after the reader has finished, so that a late second one would
    // show.
    EXPECT_TRUE(socket->WaitForReader(10000));
    EXPECT_EQ(closes_, 1);
}

TEST_F(TlsSocketTest, DestructionWithASilentPeerEndsWithinTheReadTimeOut) {
    ASSERT_NE(library_, nullptr);
    TlsPeer server(test::Serving(Files().good, TlsPeerMode::Stall));
    auto socket = Connected(server.Port());
    ASSERT_NE(socket, nullptr);
    platform::Event destroyed{true, false};
    // Destroying on another thread lets the wait be timed, so a destructor that hangs is reported
    // after five seconds.
    std::thread destroyer([&] {
        socket.reset();
        destroyed.Set();
    });
    // The reader waits at most 500 ms for data: far less than this.
    EXPECT_EQ(destroyed.WaitFor(5000), platform::WaitResult::Signaled);
    destroyer.join();
    // Destruction alone, without a Disconnect before it, must still report the close, and just
    // once.
    EXPECT_EQ(closes_, 1);
}

}  // namespace
}  // namespace ruvo
