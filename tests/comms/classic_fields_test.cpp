/*
 * Checks the helpers that read and write fixed-width text fields and those that sort messages by
 * code or content. The field cases cover cutting, blank padding and reading past the end of a
 * body. The classification cases pair accepted inputs with close ones that must be refused.
 */
#include "comms/classic_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ruvo {
namespace {

TEST(ClassicFields, FormatMessageCodeKeepsFourDigits) {
    // A longer code keeps its last four digits, so 12345 becomes "2345".
    const std::pair<int32_t, const char*> cases[] = {{5, "0005"}, {88, "0088"}, {201, "0201"},
                                                     {3620, "3620"}, {12345, "2345"}, {0, "0000"}};
    for (const auto& [code, text] : cases) EXPECT_EQ(FormatMessageCode(code), text) << code;
}

TEST(ClassicFields, PutFieldLeftAlignsAndCuts) {
    // The blanks on both sides of the field show that PutField writes its 10 characters and
    // nothing beyond them.
    std::string body(14, ' ');
    PutField(body.data() + 2, 10, "ABCDEFGHIJKL");
    EXPECT_EQ(body, "  ABCDEFGHIJ  ");
    std::string blank(12, ' ');
    PutField(blank.data() + 1, 10, "AB");
    EXPECT_EQ(blank, " AB         ");
}

TEST(ClassicFields, ExtractFieldReadsBlanksPastAShortBody) {
    const std::string body = "0069  OK";
    EXPECT_EQ(ExtractField(body, 0, 4), "0069");
    EXPECT_EQ(ExtractField(body, 4, 4), "  OK");
    // The body is 8 characters long, so reading 5 from position 6 gives "OK" and three blanks.
    EXPECT_EQ(ExtractField(body, 6, 5), "OK   ");
    EXPECT_EQ(ExtractField(body, 100, 3), "   ");
}

TEST(ClassicFields, ReferenceDataCodes) {
    for (int32_t code : {3655, 3660, 3667, 3670, 3673, 3676, 3677, 3679, 3688}) EXPECT_TRUE(IsReferenceDataCode(code));
    for (int32_t code : {3654, 3668, 3669, 3671, 3672, 3674, 3675, 3678, 3680, 3601, 3602}) {
        EXPECT_FALSE(IsReferenceDataCode(code)) << code;
    }
}

TEST(ClassicFields, EncodedFramesAndOrderSequenceCodes) {
    const std::pair<std::string, bool> frames[] = {
        {std::string("\x01\x05", 2) + "xEncy", true},
        {std::string("\x00\x05", 2) + "xEncy", false},  // the text ends at the first length byte
        {std::string("\x01\x05", 2) + "x\0Enc", false},
        {std::string("\x01\x05", 2) + "xyzEn", false},
    };
    for (const auto& [frame, encoded] : frames) {
        // "Enc" right behind the frame must not count.
        const std::string block = frame + "Enc";
        // The length passed is that of the frame, not of the block, so a search running past it
        // would find the added "Enc".
        EXPECT_EQ(IsEncodedMessage(reinterpret_cast<const uint8_t*>(block.data()), frame.size()), encoded)
            << testing::PrintToString(frame);
    }
    TFieldsList fields;
    fields.SetFields("Flg=4\x01");
    // For 3601 the answer depends on Flg: no with 4, yes with x. 3602 counts with 4, while 3603
    // does not count even with x.
    EXPECT_FALSE(IsOrderSequenceCode(3601, fields));
    EXPECT_TRUE(IsOrderSequenceCode(3602, fields));
    fields.SetFields("Flg=x\x01");
    EXPECT_TRUE(IsOrderSequenceCode(3601, fields));
    EXPECT_FALSE(IsOrderSequenceCode(3603, fields));
}

}  // namespace
}  // namespace ruvo
