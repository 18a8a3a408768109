/*
 * Exercises the test host peers over real sockets: a TestClient plays the library's side, while
 * the peer records the frames it receives and answers through a script given to OnFrame. Bodies
 * travel behind a two-byte length, and the helpers here build a body from its code and read one
 * frame back. The later tests put an OrderDesk behind the peer, which checks each order against
 * its table and answers it. Because the peer works on its own thread, a test waits for frames,
 * connections or a disconnect before it looks at what the peer recorded.
 */
#include "support/peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "comms/compression.h"
#include "model/fieldslist.h"
#include "support/order_desk.h"
#include "support/test_support.h"

namespace ruvo::test {
namespace {

// Pads the code to four digits by keeping the last four characters: 66 gives "00066" and then
// "0066", 202 gives "000202" and then "0202". A code above 9999 would lose its leading digit.
std::string Body(int code, const std::string& rest) {
    const std::string digits = "000" + std::to_string(code);
    return digits.substr(digits.size() - 4) + rest;
}

// Reads one frame from the client's side; the body.
std::string ReadFrame(TestClient& client) {
    std::string header, body;
    if (!client.ReadExactly(2, header)) return "<none>";
    // The length is sent high byte first, so a header of 0x01 0x2C means 300 bytes. The casts
    // matter where char is signed: a byte of 0x80 or more would otherwise turn negative and spoil
    // the sum.
    const std::size_t length = (static_cast<uint8_t>(header[0]) << 8) | static_cast<uint8_t>(header[1]);
    if (!client.ReadExactly(length, body)) return "<short>";
    return body;
}

class PeerTest : public ::testing::Test {
protected:
    // The compression state belongs to the process and not to a peer, so it is reset on both sides
    // of a test; a letter chosen by one test must not reach the next.
    void SetUp() override { ResetCompressionState(); }
    void TearDown() override { ResetCompressionState(); }
};

TEST_F(PeerTest, SeesExactlyTheFramesSentSplitOrMerged) {
    PriceServerPeer peer;
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    // The bodies cover a bare code with nothing behind it and one of 300 bytes, whose length needs
    // both header bytes.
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
    // Frames() is read only after the wait above, since the peer's thread may still be putting the
    // single bytes together when the last Send returns.
    const std::vector<PeerFrame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), bodies.size());
    for (std::size_t f = 0; f < bodies.size(); ++f) {
        EXPECT_EQ(frames[f].body, bodies[f]) << f;
        EXPECT_FALSE(frames[f].compressed);
    }
    EXPECT_EQ(frames[1].Code(), 204);
    // Received() keeps the raw stream with the length headers, so it must equal everything
    // written, however the writes were cut.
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
    // Compress takes the whole frame with its length header and writes a frame of its own, which
    // is why the result is sent below without another wire::Frame.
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
    // On the wire the compression letter stands in the place of the code's first digit, so that
    // digit cannot be restored and comes back as a space: "0066" is read as " 066". Code() still
    // gives 66.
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
        // The body is 87 bytes long (4 for the code, 50 of quotes, 30 spaces and "end"), so the
        // compressed form has to stay below 67.
        EXPECT_LT(wire.size(), body.size() - 20);  // the repeated text became copy items
        std::vector<uint8_t> decoded(kFrameBlockSize);
        // Decompress is given the body alone, as ReadFrame has already taken the length header
        // off. Compress, in the test above, works on the framed bytes.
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
            // The reply is built from the request, which proves that the peer read the field: a
            // LastLogonID of "12" comes back as a LogonID of "127". The last argument has it sent
            // compressed.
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
    // ReadClassic returns the field at its full width with the padding, whereas peer.Read in the
    // next check gives the bare "20".
    EXPECT_EQ(ReadClassic(*peer.Layout(67), body, "LogonID"), "127       ");
    EXPECT_EQ(peer.Read(peer.Frames()[0], "Timeout"), "20");
}

TEST_F(PeerTest, FieldListHostSpeaksItsDialect) {
    OrderHostPeer peer(PeerDialect::FieldList);
    peer.OnFrame([](TestPeer& p, const PeerFrame& frame) {
        // In this dialect Code() comes from the Msg field, so a script can test it in the same way
        // as for a classic frame.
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
    // This split holds a zero and a repeated value. The client must get the same body from both
    // sends, because ReadExactly gathers bytes until it has the number asked for.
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
    // WaitForClose tells the two endings apart: 0 for the orderly close after Drop, ECONNRESET
    // after Reset.
    EXPECT_EQ(client.WaitForClose(), 0);
    ASSERT_TRUE(peer.WaitForDisconnect());
    EXPECT_EQ(peer.Frames().size(), 1u);

    ASSERT_TRUE(client.Connect(peer.Port()));
    // The count runs over the peer's whole life, so the second connection is awaited as 2 although
    // the first is gone.
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(client.Send(wire::Frame(Body(5, ""))));
    EXPECT_EQ(client.WaitForClose(), ECONNRESET);

    ASSERT_TRUE(client.Connect(peer.Port()));
    // Without this wait the Reset below could run before the peer has accepted the connection, and
    // there would be nothing to reset.
    ASSERT_TRUE(peer.WaitForConnections(3));
    peer.Reset();  // from the test's own thread
    EXPECT_FALSE(peer.Connected());
    EXPECT_EQ(client.WaitForClose(), ECONNRESET);
    // With no connection left, a send reports false and does not wait for a new client.
    EXPECT_FALSE(peer.SendBody("0066"));
}

// ---- The order desk ----

// A host peer whose frames go to its order desk.
class OrderDeskTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        // The script is set before the client connects, so even the first frame finds the desk.
        peer_.OnFrame([this](TestPeer& p, const PeerFrame& frame) { desk_.Handle(p, frame); });
        ASSERT_TRUE(client_.Connect(peer_.Port()));
    }
    // Sends one request and returns the first answer only. Where the desk answers more than once,
    // the rest stay in the socket for Next(), so a test has to read them before it asks again.
    FieldItems Ask(const FieldItems& request) {
        EXPECT_TRUE(client_.Send(wire::Frame(wire::FieldListBody(request))));
        return wire::ParseFieldList(ReadFrame(client_));
    }
    FieldItems Next() { return wire::ParseFieldList(ReadFrame(client_)); }
    static std::string Value(const FieldItems& items, const std::string& name) {
        for (const auto& [n, v] : items) {
            if (n == name) return v;
        }
        // A marker and not an empty text, so that a table can tell a missing field from one sent
        // empty.
        return "(absent)";
    }

    // Declared before peer_ and therefore destroyed after it: the script on the peer's thread uses
    // the desk for as long as the peer lives.
    OrderDesk desk_;
    OrderHostPeer peer_{PeerDialect::FieldList};
    TestClient client_;
};

// A new order as the host expects it, built by hand.
FieldItems NewOrderRequest() {
    // The order of the fields counts. The desk refuses a field out of its place, and the refusal
    // test below reaches into this list by position: 2 is Usr, 12 is TLt and 13 is CTX.
    return {{"Msg", "3301"},     {"OID", "1001"},      {"Usr", "TRADER1"}, {"TA", "ACC1"},  {"OTy", "Limit"},
            {"TID", "2"},        {"Ex", "Eurex"},      {"C", "FGBL"},      {"CD", "DEC25"}, {"BS", "1"},
            {"Pr", "97.50000000"}, {"Pr2", "0.00000000"}, {"TLt", "10"}, {"CTX", "20251103101500"},
            {"OC", "O"},         {"LID", "LNK1"},      {"XR", "0"},        {"Bid", "97.5"}, {"Ofr", "97.52"},
            {"Ref", "REF-A"},    {"Pri", "0"},         {"TgD", "20251103091500"}, {"BtCt", "0"}, {"MiCS", "0"},
            {"MxCS", "0"},       {"TicT", "01"}};
}

TEST_F(OrderDeskTest, IdRequestsGetFreshRisingIds) {
    std::vector<long long> ids;
    for (int answer = 0; answer < 2; ++answer) {
        const FieldItems reply = Ask({{"Msg", "3341"}});
        EXPECT_EQ(Value(reply, "Msg"), "3622");
        EXPECT_EQ(Value(reply, "Sts"), "0");
        for (const auto& [name, value] : reply) {
            if (name == "OID") ids.push_back(std::stoll(value));
        }
    }
    ASSERT_EQ(ids.size(), 2u * OrderDesk::kIDsPerAnswer);
    EXPECT_EQ(ids.front(), 1001);
    // Looks for a neighbour that is not greater than the one before it. Finding none proves the
    // ids strictly rising, also from the last id of the first answer to the first id of the
    // second.
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), [](long long a, long long b) { return b <= a; }) ==
                ids.end());
}

TEST_F(OrderDeskTest, NewOrderIsAnsweredSentThenWorking) {
    const FieldItems sent = Ask(NewOrderRequest());
    const FieldItems working = Next();
    struct Expect {
        const char* field;
        std::string sent, working;
    };
    // The second answer's OSt repeats the first one's Sts: the status goes from 1 to 2 and then
    // from 2 to 3. Every other listed field is equal in both answers, and ERf must be missing from
    // both.
    const std::vector<Expect> expected = {
        {"Msg", "3601", "3601"},  {"Flg", "1", "1"},           {"Sts", "2", "3"},       {"OSt", "1", "2"},
        {"OID", "1001", "1001"},  {"EID", "EX1001", "EX1001"}, {"TA", "ACC1", "ACC1"},  {"Ex", "Eurex", "Eurex"},
        {"CD", "DEC25", "DEC25"}, {"Pr", "97.50000000", "97.50000000"}, {"TLt", "10", "10"}, {"ALt", "10", "10"},
        {"Lnk", "LNK1", "LNK1"},  {"CTX", "20251103101500", "20251103101500"}, {"Fil", "0", "0"},
        {"TgD", "20251103091500", "20251103091500"}, {"ERf", "(absent)", "(absent)"}};
    for (const Expect& e : expected) {
        EXPECT_EQ(Value(sent, e.field), e.sent) << e.field;
        EXPECT_EQ(Value(working, e.field), e.working) << e.field;
    }
    EXPECT_LT(std::stoll(Value(sent, "Seq")), std::stoll(Value(working, "Seq")));
    const std::string received = Value(sent, "HRx");
    EXPECT_EQ(received.size(), 14u);
    EXPECT_EQ(received.find_first_not_of("0123456789"), std::string::npos) << received;
    EXPECT_TRUE(desk_.Problems().empty());
    EXPECT_EQ(desk_.Accepted(), 1);
}

TEST(PeerGroups, AFieldIsReadInItsOccurrenceAndEmptyWhereItIsMissing) {
    // Three groups: number 2 twice and number 0 once, each between its own "<SG" and "EG>". Ref
    // stands only in the first group 2 and ERf only in the second, so a reader that ran past the
    // end of a group would find the wrong value.
    const std::string body = wire::FieldListBody({{"Msg", "3310"}, {"<SG", "2"}, {"OID", "11"}, {"Ref", "R1"},
                                                  {"EG>", "2"}, {"<SG", "2"}, {"OID", "12"}, {"ERf", "E2"},
                                                  {"EG>", "2"}, {"<SG", "0"}, {"FNo", "1"}, {"EG>", "0"},
                                                  {"Tail", "T"}});
    struct Row {
        const char* name;
        int group, occurrence;
        const char* value;
    };
    const Row rows[] = {
        {"OID", 2, 1, "11"}, {"OID", 2, 2, "12"}, {"Ref", 2, 1, "R1"}, {"Ref", 2, 2, ""}, {"ERf", 2, 1, ""},
        {"ERf", 2, 2, "E2"}, {"OID", 2, 3, ""},   {"FNo", 0, 1, "1"},  {"FNo", 2, 1, ""}, {"Msg", 2, 1, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wire::GroupValue(body, r.name, r.group, r.occurrence), r.value)
            << r.name << " " << r.group << "/" << r.occurrence;
    }
    EXPECT_EQ(wire::GroupOccurrences(body, 2), 2);
    EXPECT_EQ(wire::GroupOccurrences(body, 0), 1);
    EXPECT_EQ(wire::GroupOccurrences(body, 1), 0);
    EXPECT_EQ(wire::PlainValue(body, "Msg"), "3310");
    EXPECT_EQ(wire::PlainValue(body, "Tail"), "T");
    EXPECT_EQ(wire::PlainValue(body, "OID"), "") << "a member is no plain field";
}

TEST_F(OrderDeskTest, EachOrderOfAWholesaleOrderIsAnsweredSentThenWorking) {
    EXPECT_TRUE(client_.Send(wire::Frame(wire::FieldListBody(
        {{"Msg", "3310"}, {"<SG", "2"}, {"OID", "2001"}, {"TA", "ACC1"}, {"BS", "1"}, {"TLt", "3"}, {"BtTy", "44"},
         {"EG>", "2"}, {"<SG", "2"}, {"OID", "2002"}, {"TA", "ACC3"}, {"BS", "2"}, {"TLt", "3"}, {"EG>", "2"}}))));
    struct Expect {
        const char *id, *account, *side, *status, *previous;
    };
    // One frame brings four answers. Both answers for 2001 come before the first for 2002, and
    // each order starts again from status 1.
    const Expect expected[] = {{"2001", "ACC1", "1", "2", "1"},
                               {"2001", "ACC1", "1", "3", "2"},
                               {"2002", "ACC3", "2", "2", "1"},
                               {"2002", "ACC3", "2", "3", "2"}};
    for (const Expect& e : expected) {
        const FieldItems answer = Next();
        EXPECT_EQ(Value(answer, "Msg"), "3601");
        EXPECT_EQ(Value(answer, "OID"), e.id);
        EXPECT_EQ(Value(answer, "TA"), e.account);
        EXPECT_EQ(Value(answer, "BS"), e.side);
        EXPECT_EQ(Value(answer, "TLt"), "3");
        EXPECT_EQ(Value(answer, "Sts"), e.status);
        EXPECT_EQ(Value(answer, "OSt"), e.previous);
    }
    EXPECT_TRUE(desk_.Problems().empty());
    EXPECT_EQ(desk_.Accepted(), 2);
}

TEST_F(OrderDeskTest, NewOrderOffTheTableIsRefusedWithTheReason) {
    const auto set = [](FieldItems& items, const std::string& name, const std::string& value) {
        for (auto& [n, v] : items) {
            if (n == name) v = value;
        }
    };
    struct Case {
        std::function<void(FieldItems&)> change;
        std::string problem;
    };
    // Each case spoils a fresh copy of the request in one way. Erasing position 2 removes Usr, and
    // swapping 12 and 13 puts CTX ahead of TLt, which the desk reports under the name TLt.
    const std::vector<Case> cases = {
        {[&](FieldItems& r) { set(r, "Pr", "97.5"); }, "Pr \"97.5\" is not a number with 8 decimals"},
        {[&](FieldItems& r) { set(r, "BS", "7"); }, "BS \"7\" is not a side 0 to 4"},
        {[&](FieldItems& r) { set(r, "CTX", "20251103"); }, "CTX \"20251103\" is not yyyymmddhhnnss"},
        {[](FieldItems& r) { r.emplace_back("TA", "ACC2"); }, "TA twice"},
        {[](FieldItems& r) { r.emplace_back("Zz", "1"); }, "unknown field Zz"},
        {[](FieldItems& r) { r.erase(r.begin() + 2); }, "Usr missing"},
        {[](FieldItems& r) { std::swap(r[12], r[13]); }, "TLt out of order"},
        {[](FieldItems& r) { r.insert(r.end(), {{"L1Pr", "97.6"}, {"L1Vo", "2"}}); },
         "protection without L2Vo"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FieldItems request = NewOrderRequest();
        cases[i].change(request);
        const FieldItems reply = Ask(request);
        EXPECT_EQ(Value(reply, "Sts"), "4") << cases[i].problem;
        EXPECT_NE(Value(reply, "Txt").find(cases[i].problem), std::string::npos)
            << cases[i].problem << " / " << Value(reply, "Txt");
        // The desk keeps its problems across the loop, so after case i there are i + 1. More would
        // mean that one fault was reported twice.
        ASSERT_EQ(desk_.Problems().size(), i + 1);
    }
    EXPECT_EQ(desk_.Accepted(), 0);
}

TEST_F(PeerTest, ClassicOrderLayoutsPerDirection) {
    OrderHostPeer peer;
    ASSERT_NE(peer.Layout(70), nullptr);
    EXPECT_EQ(peer.Layout(70)->length, 389);
    EXPECT_EQ(peer.Layout(70, Direction::Reply)->length, 400);
    // A code without a layout in the direction asked for gives null, so callers have to check
    // before they use it.
    EXPECT_EQ(peer.Layout(74, Direction::Request), nullptr);
    EXPECT_EQ(peer.Layout(74, Direction::Reply)->Find("Status")->offset, 198);
    EXPECT_EQ(peer.Layout(66)->length, peer.Layout(66, Direction::Reply)->length);

    OrderDesk desk;
    peer.OnFrame([&desk](TestPeer& p, const PeerFrame& frame) { desk.Handle(p, frame); });
    TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(client.Send(wire::Frame(BuildClassic(*peer.Layout(72), {{"ID", "4711"}}))));
    ASSERT_TRUE(client.Send(wire::Frame(Body(70, std::string(396, ' ')))));  // the reply's length
    ASSERT_TRUE(peer.WaitForFrames(2));
    // The frame count can reach 2 before the script has finished with the second frame, so the
    // desk's verdict is polled for. Exactly one problem also shows that the code 72 request
    // passed.
    ASSERT_TRUE(Eventually([&] { return desk.Problems().size() == 1; }));
    EXPECT_EQ(desk.Problems()[0], "classic 70: 400 bytes, not 389");
    EXPECT_EQ(peer.Read(peer.Frames()[0], "ID"), "4711");
}

}  // namespace
}  // namespace ruvo::test
