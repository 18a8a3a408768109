#include "support/peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "comms/compression.h"
#include "model/fieldslist.h"

namespace ruvo::test {
namespace {

std::string Body(int code, const std::string& rest) {
    const std::string digits = "000" + std::to_string(code);
    return digits.substr(digits.size() - 4) + rest;
}

// Reads one frame from the client's side; the body.
std::string ReadFrame(TestClient& client) {
    std::string header, body;
    if (!client.ReadExactly(2, header)) return "<none>";
    const std::size_t length = (static_cast<uint8_t>(header[0]) << 8) | static_cast<uint8_t>(header[1]);
    if (!client.ReadExactly(length, body)) return "<short>";
    return body;
}

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCompressionState(); }
    void TearDown() override { ResetCompressionState(); }
};

TEST_F(PeerTest, SeesExactlyTheFramesSentSplitOrMerged) {
    PriceServerPeer peer;
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    const std::vector<std::string> bodies = {Body(202, std::string(70, ' ')), Body(204, "ABC"), Body(66, ""),
                                             std::string(300, 'x'), Body(211, "depth")};
    // Three frames in one write, then two frames a byte at a time.
    std::string all;
    std::string merged = wire::Frame(bodies[0]) + wire::Frame(bodies[1]) + wire::Frame(bodies[2]);
    ASSERT_TRUE(client.Send(merged));
    all += merged;
    for (std::size_t f = 3; f < bodies.size(); ++f) {
        const std::string frame = wire::Frame(bodies[f]);
        for (char c : frame) ASSERT_TRUE(client.Send(std::string(1, c)));
        all += frame;
    }
    ASSERT_TRUE(peer.WaitForFrames(bodies.size()));
    const std::vector<PeerFrame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), bodies.size());
    for (std::size_t f = 0; f < bodies.size(); ++f) {
        EXPECT_EQ(frames[f].body, bodies[f]) << f;
        EXPECT_FALSE(frames[f].compressed);
    }
    EXPECT_EQ(frames[1].Code(), 204);
    EXPECT_EQ(peer.Received(), all);
}

TEST_F(PeerTest, DecompressesWhatTheLibraryCompresses) {
    OrderHostPeer peer;
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    SetEncryptionCode('C');
    const std::string body = Body(66, "     30" + std::string(40, ' ') + "2024-06-11 10:20:30.30" + std::string(60, '='));
    const std::string frame = wire::Frame(body);
    std::vector<uint8_t> out(kCompressBlockSize);
    const int32_t n = Compress(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int32_t>(frame.size()),
                               out.data(), kCompressBlockSize);
    ASSERT_GT(n, 0);
    ASSERT_LT(static_cast<std::size_t>(n), frame.size());
    ASSERT_TRUE(client.Send(std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n))));
    ASSERT_TRUE(peer.WaitForFrames(1));
    const PeerFrame got = peer.Frames()[0];
    EXPECT_TRUE(got.compressed);
    EXPECT_FALSE(got.damaged);
    EXPECT_EQ(got.wire[0], 'C');
    EXPECT_EQ(got.body, ' ' + body.substr(1));
    EXPECT_EQ(got.Code(), 66);
}

TEST_F(PeerTest, CompressesWithBackReferencesTheLibraryDecodes) {
    OrderHostPeer peer;
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(peer.WaitForConnections(1));
    const std::string body = Body(84, "ESX  DEC24 101.25 101.50 ESX  MAR25 101.25 101.75 " + std::string(30, ' ') + "end");
    for (char letter : {'A', 'E', 'Z'}) {
        ASSERT_TRUE(peer.SendCompressed(body, letter));
        const std::string wire = ReadFrame(client);
        ASSERT_EQ(wire[0], letter);
        EXPECT_LT(wire.size(), body.size() - 20);  // the repeated text became copy items
        std::vector<uint8_t> decoded(kFrameBlockSize);
        const int32_t n = Decompress(reinterpret_cast<const uint8_t*>(wire.data()), static_cast<int32_t>(wire.size()),
                                     decoded.data(), kFrameBlockSize);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(n)),
                  ' ' + body.substr(1));
    }
}

TEST_F(PeerTest, ScriptedClassicReplyFromItsTables) {
    OrderHostPeer peer;
    peer.OnFrame([](TestPeer& p, const PeerFrame& frame) {
        if (frame.Code() == 66 && p.MatchesLayout(frame)) {
            p.SendClassic(67, {{"LogonID", p.Read(frame, "LastLogonID") + "7"}}, 'B');
        }
    });
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    const ClassicLayout& handshake = *peer.Layout(66);
    ASSERT_TRUE(client.Send(wire::Frame(BuildClassic(handshake, {{"Timeout", "20"}, {"LastLogonID", "12"}}))));
    const std::string wire = ReadFrame(client);
    std::string body;
    ASSERT_TRUE(wire::DecompressBody(wire, body));
    ASSERT_EQ(body.size(), 146u);
    EXPECT_EQ(body.substr(0, 4), " 067");
    EXPECT_EQ(ReadClassic(*peer.Layout(67), body, "LogonID"), "127       ");
    EXPECT_EQ(peer.Read(peer.Frames()[0], "Timeout"), "20");
}

TEST_F(PeerTest, FieldListHostSpeaksItsDialect) {
    OrderHostPeer peer(PeerDialect::FieldList);
    peer.OnFrame([](TestPeer& p, const PeerFrame& frame) {
        if (frame.Code() == 3361) p.SendFields({{"Msg", "3624"}, {"EnT", "KEY1"}});
    });
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(client.Send(wire::Frame(wire::FieldListBody({{"Msg", "3361"}, {"Snt", "20240611102030"}}))));
    TFieldsList reply;
    reply.SetFields(ReadFrame(client));
    EXPECT_EQ(reply.GetField("Msg"), "3624");
    EXPECT_EQ(reply.GetField("EnT"), "KEY1");
    const PeerFrame got = peer.Frames()[0];
    EXPECT_FALSE(got.compressed);  // a field-list host frame is never taken for a compressed one
    EXPECT_EQ(got.Field("Snt"), "20240611102030");
    EXPECT_EQ(peer.Read(got, "Snt"), "20240611102030");
}

TEST_F(PeerTest, SendsAFrameSplitAtAnyByte) {
    OrderHostPeer peer;
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(peer.WaitForConnections(1));
    const std::string body = Body(69, "1ACCOUNT");
    ASSERT_TRUE(peer.SendBody(body, {1, 2, 5}));
    ASSERT_TRUE(peer.SendBody(body, {0, 9, 9, 10}));
    EXPECT_EQ(ReadFrame(client), body);
    EXPECT_EQ(ReadFrame(client), body);
}

TEST_F(PeerTest, DropsAndResetsOnCue) {
    OrderHostPeer peer;
    peer.OnFrame([](TestPeer& p, const PeerFrame& frame) {
        if (frame.Code() == 4) p.Drop();
        if (frame.Code() == 5) p.Reset();
    });
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    // The frame behind the cue in the same write is not read.
    ASSERT_TRUE(client.Send(wire::Frame(Body(4, "2")) + wire::Frame(Body(3, "late"))));
    EXPECT_EQ(client.WaitForClose(), 0);
    ASSERT_TRUE(peer.WaitForDisconnect());
    EXPECT_EQ(peer.Frames().size(), 1u);

    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(client.Send(wire::Frame(Body(5, ""))));
    EXPECT_EQ(client.WaitForClose(), ECONNRESET);

    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(peer.WaitForConnections(3));
    peer.Reset();  // from the test's own thread
    EXPECT_FALSE(peer.Connected());
    EXPECT_EQ(client.WaitForClose(), ECONNRESET);
    EXPECT_FALSE(peer.SendBody("0066"));
}

}  // namespace
}  // namespace ruvo::test
