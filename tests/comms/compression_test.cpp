/*
 * Checks the byte format and the letter state of the frame compression. A frame is two length
 * bytes, a four-byte code and data; on the wire the code's first byte gives way to a blank for a
 * plain body or to a letter for a compressed one. The letter selects the table for literals, which
 * are mixed with two-byte copy items behind flag words. RunCompress takes and returns whole frames
 * while RunDecompress takes a body alone, so a round trip cuts off the length bytes in between.
 */
#include "comms/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ruvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A frame: the big-endian length of the body, then the body.
Bytes Frame(std::string_view body) {
    Bytes out(body.size() + 2);
    // High byte first: a 28-byte body gives 0x00, 0x1C. A body above 65535 bytes would lose its
    // upper length bits.
    out[0] = static_cast<uint8_t>(body.size() >> 8);
    out[1] = static_cast<uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), out.begin() + 2);
    return out;
}

Bytes RunCompress(const Bytes& frame, int32_t capacity = kCompressBlockSize) {
    Bytes out(static_cast<std::size_t>(capacity));
    const int32_t n = Compress(frame.data(), static_cast<int32_t>(frame.size()), out.data(), capacity);
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return out;
}

// Decodes a body; empty with ok false when the frame is dropped.
Bytes RunDecompress(const Bytes& body, bool& ok, int32_t capacity = kFrameBlockSize) {
    Bytes out(static_cast<std::size_t>(capacity));
    const int32_t n = Decompress(body.data(), static_cast<int32_t>(body.size()), out.data(), capacity);
    // Zero counts as success here, unlike in RunCompress; only a negative result marks a dropped
    // body, so ok is reported apart from the bytes.
    ok = n >= 0;
    out.resize(static_cast<std::size_t>(ok ? n : 0));
    return out;
}

// The letters outlive a fixture, so they are reset before and after: a letter left set would turn
// another test's plain output into compressed output.
class CompressionTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCompressionState(); }
    void TearDown() override { ResetCompressionState(); }
};

// 256 different encoded values make a table a permutation, and decoding each one back to its index
// proves the inverse. The set of whole tables shows that no two of the six letters share one.
TEST_F(CompressionTest, EveryTableIsAPermutationWithItsInverse) {
    std::set<SubstitutionTable> distinct;
    for (char letter : {'A', 'B', 'C', 'D', 'E', 'Z'}) {
        const SubstitutionTable& encode = EncodeTableOf(letter);
        const SubstitutionTable& decode = DecodeTableOf(letter);
        std::set<uint8_t> values(encode.begin(), encode.end());
        EXPECT_EQ(values.size(), 256u) << letter;
        for (int i = 0; i < 256; ++i) EXPECT_EQ(decode[encode[static_cast<std::size_t>(i)]], i) << letter;
        distinct.insert(encode);
    }
    EXPECT_EQ(distinct.size(), 6u);  // five tables of their own and the identity
    for (int i = 0; i < 256; ++i) EXPECT_EQ(EncodeTableOf('Z')[static_cast<std::size_t>(i)], i);
    // Addresses are compared, not contents: unknown letters get the very table of 'Z', and so does
    // the lower-case 'a'.
    EXPECT_EQ(&EncodeTableOf('Q'), &EncodeTableOf('Z'));
    EXPECT_EQ(&EncodeTableOf('a'), &EncodeTableOf('Z'));
}

// The steps depend on their order: a blank leaves the unset state alone, but after a letter it
// selects 'Z'. The decode letter is separate state and starts as a zero character, not a blank.
TEST_F(CompressionTest, LetterSelection) {
    EXPECT_EQ(EncryptionCode(), ' ');
    SetEncryptionCode(' ');
    EXPECT_EQ(EncryptionCode(), ' ');  // a blank while blank changes nothing
    SetEncryptionCode('Q');
    EXPECT_EQ(EncryptionCode(), 'Z');
    SetEncryptionCode('C');
    EXPECT_EQ(EncryptionCode(), 'C');
    SetEncryptionCode(' ');
    EXPECT_EQ(EncryptionCode(), 'Z');  // once on, compression stays on

    EXPECT_EQ(DecodeLetter(), '\0');
    SetDecodeLetter('B');
    EXPECT_EQ(DecodeLetter(), 'B');
    SetDecodeLetter('x');
    EXPECT_EQ(DecodeLetter(), 'Z');
}

TEST_F(CompressionTest, HashTripleOfThePresets) {
    // ((b0 SHL 4) XOR b1) SHL 4 XOR b2, times 40543, SHR 4, 12 bits.
    EXPECT_EQ(HashTriple(' ', ' ', ' '), 1694);
    // '=' is 0x3D: 0x3D0 XOR 0x3D is 0x3ED, and 0x3ED0 XOR 0x3D is 0x3EED, or 16109. Times 40543
    // that is 653107187; shifted right by 4 it is 40819199, whose low 12 bits are 2559.
    EXPECT_EQ(HashTriple('=', '=', '='), 2559);
    EXPECT_EQ(HashTriple(0xFF, 0xFF, 0xFF), static_cast<int32_t>(((0xF00Fu * 40543u) >> 4) & 0xFFF));
    EXPECT_EQ(HashTriple('A', 'B', 'C'), static_cast<int32_t>(((0x4563u * 40543u) >> 4) & 0xFFF));
}

TEST_F(CompressionTest, EightBlanksAndSixteenLetters) {
    SetEncryptionCode('Z');
    const Bytes frame = Frame("0066        ABCDEFGHIJKLMNOP");
    ASSERT_EQ(frame.size(), 30u);
    // Flag bits count from the lowest bit of the first byte, so 0x01 0x00 announces a copy and
    // then 15 literals. The copy 0x07 0x01 takes 7 + 1 bytes from position 1, which stands for a
    // run of blanks. With 16 items used up, P needs a new flag word. The body is 4 + 2 + 2 + 15 +
    // 2 + 1 = 26 bytes, 0x1A.
    const Bytes expected = Cat({{0x00, 0x1A}, B("Z066"), {0x01, 0x00}, {0x07, 0x01}, B("ABCDEFGHIJKLMNO"),
                                {0x00, 0x00}, B("P")});
    EXPECT_EQ(RunCompress(frame), expected);
}

TEST_F(CompressionTest, NoLetterSendsThePlainFrame) {
    const Bytes frame = Frame("0066        ABCDEFGHIJKLMNOP");
    Bytes expected = frame;
    expected[2] = ' ';
    EXPECT_EQ(RunCompress(frame), expected);
    EXPECT_EQ(RunCompress(Frame("0066")), Cat({{0x00, 0x04}, B(" 066")}));
    // A code with trailing blanks moves right before its first byte is blanked.
    EXPECT_EQ(RunCompress(Frame("66  xyz")), Cat({{0x00, 0x07}, B("  66xyz")}));
}

TEST_F(CompressionTest, CodeOnlyFrame) {
    SetEncryptionCode('Q');  // goes out as 'Z'
    EXPECT_EQ(RunCompress(Frame("0066")), Cat({{0x00, 0x04}, B("Z066")}));
}

TEST_F(CompressionTest, TwentyBlanks) {
    SetEncryptionCode('Z');
    // 16 or more bytes still follow the last four blanks: a second copy item.
    const std::string letters = "ABCDEFGHIJKLMNOPQRST";
    Bytes out = RunCompress(Frame("0066" + std::string(20, ' ') + letters));
    Bytes expected = Cat({{}, B("Z066"), {0x03, 0x00}, {0x0F, 0x01}, {0x03, 0x01}, B("ABCDEFGHIJKLMN"),
                          {0x00, 0x00}, B("OPQRST")});
    expected.insert(expected.begin(), {0x00, static_cast<uint8_t>(expected.size())});
    EXPECT_EQ(out, expected);

    // Fewer than 16 bytes remain behind the first 16 blanks: the other four are literals.
    out = RunCompress(Frame("0066" + std::string(20, ' ') + "ABCDEFGHIJ"));
    expected = Cat({{}, B("Z066"), {0x01, 0x00}, {0x0F, 0x01}, B("    ABCDEFGHIJ")});
    expected.insert(expected.begin(), {0x00, static_cast<uint8_t>(expected.size())});
    EXPECT_EQ(out, expected);
}

// Eight blanks become a copy when 24 bytes remain, but here only 8 remain, so they stay literals.
// Eight letters and seven blanks fill up the group behind the copy; the last blank needs another
// flag word.
TEST_F(CompressionTest, BlanksInTheLastFifteenBytesStayLiteral) {
    SetEncryptionCode('Z');
    const Bytes out = RunCompress(Frame("0066" + std::string(16, '=') + "ABCDEFGH" + std::string(8, ' ')));
    Bytes expected = Cat({{}, B("Z066"), {0x01, 0x00}, {0x0F, 0x02}, B("ABCDEFGH       "), {0x00, 0x00}, B(" ")});
    expected.insert(expected.begin(), {0x00, static_cast<uint8_t>(expected.size())});
    EXPECT_EQ(out, expected);
}

// The 36 literals would need three flag words, 6 bytes more than the plain body, so a blank goes
// out although a letter is set.
TEST_F(CompressionTest, IncompressibleFrameGoesOutPlain) {
    SetEncryptionCode('B');
    const Bytes frame = Frame("0073ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    Bytes expected = frame;
    expected[2] = ' ';
    EXPECT_EQ(RunCompress(frame), expected);
}

TEST_F(CompressionTest, LiteralsGoThroughTheLettersTable) {
    SetEncryptionCode('A');
    const std::string tail = "HELLO";
    // The 11 trailing letters leave 24 bytes to go at the last 8 blanks. With HELLO alone it would
    // be 13, those blanks would become literals, and the offsets checked below would shift.
    const Bytes out = RunCompress(Frame("0066" + std::string(40, ' ') + tail + std::string(11, 'x')));
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[2], 'A');
    // Items: copies of 16, 16 and 8 blanks, then the literals.
    ASSERT_EQ(out[8], 0x0F);
    EXPECT_EQ(out[14], EncodeTableOf('A')['H']);
    EXPECT_EQ(out[15], EncodeTableOf('A')['E']);
}

TEST_F(CompressionTest, DecompressPlainBodyUnchanged) {
    bool ok = false;
    EXPECT_EQ(RunDecompress(B(" 066abc  def"), ok), B(" 066abc  def"));
    EXPECT_TRUE(ok);
}

// Positions count from the start of the decoded body, code included, so position 3 is the code's
// last '6'. Positions 1 and 2 mean runs of blanks and '=' instead of the bytes there. A copy may
// read what it has just written: 8 bytes from position 4 behind AB repeat AB four times.
TEST_F(CompressionTest, DecompressHandBuiltCopyItems) {
    struct Case {
        const char* name;
        Bytes body;
        std::string decoded;
    };
    // 300 literals in groups of 16, then a copy of 3 from position 300 (0x12C).
    Bytes longBody = B("Z066");
    for (int group = 0; group < 18; ++group) {
        longBody.insert(longBody.end(), {0x00, 0x00});
        longBody.insert(longBody.end(), 16, 'q');
    }
    longBody.insert(longBody.end(), {0x00, 0x10});
    longBody.insert(longBody.end(), 12, 'q');
    // The first byte holds the upper four position bits and the length less one: 0x12 0x2C is
    // position 0x12C, length 2 + 1. With the code, 304 bytes are decoded by now, so bytes 300 to
    // 302 exist.
    longBody.insert(longBody.end(), {0x12, 0x2C});
    const std::vector<Case> cases = {
        {"presets", Cat({B("Z066"), {0x03, 0x00}, {0x02, 0x01}, {0x03, 0x02}, B("x")}), " 066   ====x"},
        {"position 4", Cat({B("Z066"), {0x10, 0x00}, B("ABCD"), {0x03, 0x04}}), " 066ABCDABCD"},
        {"position 3", Cat({B("Z066"), {0x04, 0x00}, B("AB"), {0x02, 0x03}}), " 066AB6AB"},
        {"overlapping", Cat({B("Z066"), {0x04, 0x00}, B("AB"), {0x07, 0x04}}), " 066ABABABABAB"},
        {"position 0", Cat({B("Z066"), {0x02, 0x00}, B("A"), {0x02, 0x00}}), " 066A 06"},
        {"twelve-bit position", longBody, " 066" + std::string(300, 'q') + "qqq"},
        {"flag word with no items behind it", Cat({B("Z066"), {0x00, 0x00}, B("ABCDEFGHIJKLMNOP"), {0x00, 0x00}}),
         " 066ABCDEFGHIJKLMNOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const Bytes out = RunDecompress(c.body, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.decoded);
    }
}

TEST_F(CompressionTest, DecompressDropsDamagedBodies) {
    struct Case {
        const char* name;
        Bytes body;
        int32_t capacity;
    };
    // Only the four code bytes are decoded before the first item, so position 5 lies past the
    // data. The last three bodies are well formed and fail on capacity alone: they need 11, 20 and
    // 10 bytes in blocks of 8, 12 and 6.
    const std::vector<Case> cases = {
        {"copy from beyond the decoded body", Cat({B("Z066"), {0x01, 0x00}, {0x02, 0x05}}), kFrameBlockSize},
        {"copy from far beyond", Cat({B("Z066"), {0x01, 0x00}, {0xFF, 0xFF}}), kFrameBlockSize},
        {"copy item cut off", Cat({B("Z066"), {0x01, 0x00}, {0x02}}), kFrameBlockSize},
        {"flag word cut off", Cat({B("Z066"), {0x00}}), kFrameBlockSize},
        {"shorter than its code", B("Z06"), kFrameBlockSize},
        {"literals past the block", Cat({B("Z066"), {0x00, 0x00}, B("ABCDEFG")}), 8},
        {"copy past the block", Cat({B("Z066"), {0x01, 0x00}, {0x0F, 0x01}}), 12},
        {"plain body past the block", B(" 066abcdef"), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        RunDecompress(c.body, ok, c.capacity);
        EXPECT_FALSE(ok);
    }
}

TEST_F(CompressionTest, DecompressSetsTheDecodeLetter) {
    bool ok = false;
    RunDecompress(Cat({B("B066"), {0x00, 0x00}, {EncodeTableOf('B')['k']}}), ok);
    EXPECT_EQ(DecodeLetter(), 'B');
    const Bytes out = RunDecompress(Cat({B("Q066"), {0x00, 0x00}, B("k")}), ok);
    EXPECT_EQ(DecodeLetter(), 'Z');
    EXPECT_EQ(out, B(" 066k"));  // an unknown letter decodes with the identity table
}

TEST_F(CompressionTest, RoundTripOverRandomBodies) {
    std::mt19937 rng(20240611);
    const char letters[] = {'A', 'B', 'C', 'D', 'E', 'Z'};
    int compressed = 0;
    for (int round = 0; round < 3000; ++round) {
        SetEncryptionCode(letters[round % 6]);
        // The code is '0' and three digits, without blanks. Trailing blanks would move the code
        // right, and the comparison below, which replaces just the first byte, would not hold.
        std::string body = '0' + std::to_string(100 + rng() % 900);
        const std::size_t length = rng() % 600;
        while (body.size() < 4 + length) {
            switch (rng() % 4) {
                case 0: body.append(1 + rng() % 30, ' '); break;
                case 1: body.append(1 + rng() % 30, '='); break;
                case 2: body.push_back(static_cast<char>(rng() % 256)); break;
                default: body.append(1 + rng() % 8, static_cast<char>('a' + rng() % 3)); break;
            }
        }
        const Bytes frame = Frame(body);
        const Bytes out = RunCompress(frame);
        ASSERT_GE(out.size(), 6u);
        ASSERT_LE(out.size(), frame.size());
        ASSERT_EQ((out[0] << 8 | out[1]) + 2u, out.size());
        if (out[2] != ' ') ++compressed;
        bool ok = false;
        const Bytes decoded = RunDecompress(Bytes(out.begin() + 2, out.end()), ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(std::string(decoded.begin(), decoded.end()), ' ' + body.substr(1)) << "round " << round;
    }
    // Plain frames pass the round trip too, so this makes sure that the compressed path was really
    // exercised.
    EXPECT_GT(compressed, 1000);
}

TEST_F(CompressionTest, CompressStaysInsideItsBlock) {
    SetEncryptionCode('C');
    // A frame as long as the block: every write must stay inside it.
    std::string body = "0066";
    while (body.size() < static_cast<std::size_t>(kCompressBlockSize - 2)) body += "      abcdefghijklmnopq";
    body.resize(kCompressBlockSize - 2);
    const Bytes frame = Frame(body);
    const Bytes out = RunCompress(frame, kCompressBlockSize);
    ASSERT_FALSE(out.empty());
    // The result would fit a block one byte smaller, so the refusal below comes from the length of
    // the input, not of the output.
    EXPECT_LT(out.size(), frame.size());
    // A frame longer than the block cannot go out at all.
    EXPECT_TRUE(RunCompress(frame, kCompressBlockSize - 1).empty());
    EXPECT_TRUE(RunCompress(Bytes{0x00, 0x02, '6', '6'}).empty());
}

TEST_F(CompressionTest, WireFrameCompressesOnlyClassicHostFrames) {
    SetEncryptionCode('Z');
    const Bytes frame = Frame("0066        ABCDEFGHIJKLMNOP");
    std::vector<uint8_t> block(kCompressBlockSize);
    const auto host = WireFrame(psHost, false, frame, block);
    EXPECT_EQ(Bytes(host.begin(), host.end()), RunCompress(frame));
    // Equal addresses show that the input frame itself is returned and not a copy in the block, so
    // the frame has to outlive the result.
    EXPECT_EQ(WireFrame(psHost, true, frame, block).data(), frame.data());
    EXPECT_EQ(WireFrame(psPriceFeed, false, frame, block).data(), frame.data());
    EXPECT_TRUE(LinkCompresses(psHost, false));
    EXPECT_FALSE(LinkCompresses(psPriceFeed, false));
}

TEST_F(CompressionTest, LinksCompressAndDecompressConcurrently) {
    const Bytes frame = Frame("0066" + std::string(40, ' ') + "payload-of-the-frame-that-repeats");
    std::atomic<bool> failed{false};
    // A frame carries the letter it was compressed with, so it decodes to its full length
    // whichever letter the main thread selects meanwhile. Failures go into an atomic flag that is
    // read after both joins.
    auto sender = [&] {
        for (int i = 0; i < 2000; ++i) {
            const Bytes out = RunCompress(frame);
            bool ok = false;
            const Bytes decoded = RunDecompress(Bytes(out.begin() + 2, out.end()), ok);
            if (!ok || decoded.size() != frame.size() - 2) failed = true;
        }
    };
    std::thread a(sender), b(sender);
    for (int i = 0; i < 2000; ++i) SetEncryptionCode("ABCDEQ"[i % 6]);
    a.join();
    b.join();
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace ruvo
