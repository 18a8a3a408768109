/*
 * Checks how messages are framed and which link they go to. The framing tests fill a message, let
 * FillBuffer append its frame to a TDynamicBuffer and compare the raw bytes: a two-byte length,
 * high byte first, and then the body. The routing tests ask TargetLink directly or record what
 * Send hands to the function set with SetMessageRoute. Since that route and the recorded list
 * outlive a single test, the sending test empties the list first and removes the route when it has
 * finished.
 */
#include "comms/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ruvo {
namespace {

// Peek reports the byte count through len. The string is built with that count because a frame can
// hold zero bytes, as its length prefix often does; a null pointer becomes an empty string.
std::string Contents(const TDynamicBuffer& buffer) {
    int32_t len = 0;
    const uint8_t* data = buffer.Peek(len);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), len);
}

// A classic message as every classic sender builds it.
class ClassicMessage : public TRuvoMessage {
public:
    ClassicMessage(int32_t code, uint16_t length) : TRuvoMessage(code, length) {}
    void FillBuffer(TDynamicBuffer& buffer) override { WriteClassicFrame(buffer); }
};

TEST(MessageTest, RoutingByCode) {
    for (int code : {201, 202, 203, 204, 206, 207, 210, 211}) {
        EXPECT_TRUE(ClassicMessage(code, 10).IsPriceMessage()) << code;
        EXPECT_EQ(ClassicMessage(code, 10).TargetLink(), psPriceFeed) << code;
    }
    for (int code : {66, 3, 4, 70, 72, 88, 200, 205, 208, 209, 212, 0}) {
        EXPECT_EQ(ClassicMessage(code, 10).TargetLink(), psHost) << code;
    }
    TSendHostMessage fieldList;
    // 204 is a price code in a classic message, so the kind of message decides here and not the
    // number.
    fieldList.Header.AddField("Msg", "204");
    EXPECT_EQ(fieldList.TargetLink(), psHost);  // every field-list message goes to the host

    ClassicMessage odd(204, 10);
    odd.Code = " 204";
    EXPECT_TRUE(odd.IsPriceMessage());  // read trimmed
    odd.Code = "20x4";
    EXPECT_FALSE(odd.IsPriceMessage());
}

TEST(MessageTest, ClassicFrameOf146Bytes) {
    ClassicMessage message(66, 146);
    EXPECT_EQ(message.Code, "0066");
    EXPECT_EQ(message.BodyText(), std::string(146, ' '));
    // Body offsets include the four-character code, and the frame puts two length bytes in front,
    // so offset 136 of the body is 138 in the frame.
    std::memcpy(message.Body() + 136, "42", 2);
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    const std::string frame = Contents(buffer);
    ASSERT_EQ(frame.size(), 148u);
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), 0x92);
    EXPECT_EQ(frame.substr(2, 4), "0066");
    EXPECT_EQ(frame.substr(6, 132), std::string(132, ' '));
    EXPECT_EQ(frame.substr(138, 10), "42        ");
}

TEST(MessageTest, FieldListFrameIsHeaderThenBody) {
    TSendHostMessage message;
    message.Header.AddField("Msg", "3310");
    message.Header.AddField("Usr", "u1");
    message.Body.AddField("FNo", "1");
    TDynamicBuffer buffer;
    buffer.Write("prior", 5);  // a frame goes behind what the buffer holds
    message.FillBuffer(buffer);
    // The literal is split before FNo because F is a hex digit and would otherwise be read as part
    // of the escape before it.
    const std::string body = "Msg=3310\x01Usr=u1\x01" "FNo=1\x01";
    EXPECT_EQ(message.Length, body.size());
    EXPECT_EQ(Contents(buffer), std::string("prior") + '\0' + static_cast<char>(body.size()) + body);
    EXPECT_TRUE(message.Code.empty());
}

TEST(MessageTest, LongFieldListFrame) {
    TSendHostMessage message;
    message.Header.AddField("Msg", "3301");
    message.Header.AddField("Txt", std::string(300, 'a'));
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    const std::string frame = Contents(buffer);
    // 9 bytes for Msg=3301 with its separator and 305 for Txt=, the 300 letters and theirs make
    // 314, which needs both length bytes (0x01, 0x3A).
    EXPECT_EQ((static_cast<uint8_t>(frame[0]) << 8) | static_cast<uint8_t>(frame[1]), 314);
}

TEST(MessageTest, FieldListTooLongForAFrameIsNotWritten) {
    TSendHostMessage message;
    message.Header.AddField("Msg", "3301");
    // With Msg the fields come to 40199 bytes; FillBuffer then leaves the buffer untouched,
    // without even a length prefix.
    for (int i = 0; i < 40; ++i) message.Header.AddField('F' + std::to_string(i), std::string(1000, 'x'));
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    EXPECT_EQ(buffer.DataLength(), 0);
}

std::vector<std::pair<TPriceSource, std::string>> routed;
void RecordRoute(TPriceSource link, TRuvoMessage& message) { routed.emplace_back(link, message.Code); }

TEST(MessageTest, SendRoutesByCode) {
    routed.clear();
    ClassicMessage price(201, 10), host(66, 10);
    price.Send();  // no route: no link exists, nothing happens
    SetMessageRoute(&RecordRoute);
    price.Send();
    host.Send();
    TSendHostMessage fieldList;
    fieldList.Header.AddField("Msg", "3341");
    fieldList.Send();
    SetMessageRoute(nullptr);
    // With the route removed, this send must not add a fourth entry.
    host.Send();
    const std::vector<std::pair<TPriceSource, std::string>> expected = {
        {psPriceFeed, "0201"}, {psHost, "0066"}, {psHost, ""}};
    EXPECT_EQ(routed, expected);
}

TEST(MessageTest, BaseReceiversDoNothing) {
    TReceiveHostMessage message;
    TFieldsList fields;
    fields.AddField("Msg", "3624");
    message.ReceiveFields(fields);
    message.Receive("0067");
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);  // only the two length bytes of an empty body
    EXPECT_EQ(Contents(buffer), std::string(2, '\0'));
}

}  // namespace
}  // namespace ruvo
