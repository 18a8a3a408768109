/*
 * Runs the user message exports against a queue the tests fill themselves: counting, reading by
 * position or id, and acknowledging. The fixture initialises the library, marks it logged on and
 * puts in a message route that records outgoing bodies, so no host is needed. A test then compares
 * return codes, the record it got back and the recorded bodies. The route and the recorded list
 * outlive a single test, so SetUp empties the list before it sets the route, and TearDown takes
 * the route off again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comms/buffer.h"
#include "comms/message.h"
#include "model/classapi.h"
#include "model/refdata.h"
#include "ruvoapi.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

std::mutex sentLock;
std::vector<std::string> sentBodies;

void CaptureRoute(TPriceSource, TRuvoMessage& message) {
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    int32_t length = 0;
    const uint8_t* data = buffer.Peek(length);
    std::lock_guard guard(sentLock);
    // Leaves out the first two bytes of the filled buffer, so a stored body begins with its code:
    // the classic test finds "0003" at offset 0.
    sentBodies.emplace_back(reinterpret_cast<const char*>(data) + 2, length - 2);
}

class UserMessagesTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        {
            std::lock_guard guard(sentLock);
            sentBodies.clear();
        }
        SetMessageRoute(&CaptureRoute);
        // Set by hand, since no logon takes place here; without it the exports answer 4.
        API()->Logon.LoggedOn = true;
        API()->QuellorMode = false;
        // Added out of order on purpose, so that the order of reading can be told from the order
        // of adding.
        Add("20", "second", alAlert);
        Add("10", "first", alNormal);
        Add("-3", "made here", alSuppress);
    }
    void TearDown() override {
        SetMessageRoute(nullptr);
        test::LibraryTest::TearDown();
    }
    static void Add(const std::string& sequence, const std::string& content, TAlert alert) {
        auto message = std::make_shared<TUserMessage>();
        message->Sequence = sequence;
        message->Content = content;
        message->IsAlert = alert;
        API()->UserMessageQ->Add(message);
    }
    static std::vector<std::string> Sent() {
        std::lock_guard guard(sentLock);
        return sentBodies;
    }
};

TEST_F(UserMessagesTest, CountAndReadByPositionAndID) {
    int32_t count = -1;
    ASSERT_EQ(rvCountUsrMsgs(&count), 0);
    EXPECT_EQ(count, 3);

    UserMsgStruct msg;
    std::vector<std::string> ids;
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(rvGetUsrMsg(i, &msg), 0);
        ids.emplace_back(msg.MsgID);
    }
    // These three sequences sort alike as numbers and as text, so this does not show which of the
    // two the queue uses.
    EXPECT_EQ(ids, (std::vector<std::string>{"-3", "10", "20"}));

    ASSERT_EQ(rvGetUsrMsgByID("20", &msg), 0);
    EXPECT_STREQ(msg.MsgText, "second");
    EXPECT_EQ(msg.IsAlert, 'A');
    EXPECT_EQ(msg.Status, 'P');

    // Out of range and unknown: the record comes back all zero bytes.
    const UserMsgStruct zero{};
    // With three messages, -1 lies just below the range and 3 just past it.
    for (int32_t index : {-1, 3}) {
        std::memset(&msg, 'x', sizeof msg);
        EXPECT_EQ(rvGetUsrMsg(index, &msg), 8);
        EXPECT_EQ(std::memcmp(&msg, &zero, sizeof msg), 0);
    }
    std::memset(&msg, 'x', sizeof msg);
    EXPECT_EQ(rvGetUsrMsgByID("99", &msg), 15);
    EXPECT_EQ(std::memcmp(&msg, &zero, sizeof msg), 0);
}

TEST_F(UserMessagesTest, NotLoggedOnOrEmptyLeavesTheRecordAlone) {
    UserMsgStruct msg;
    // Any byte a refused call wrote would differ from 'x'; the single comparison at the end covers
    // the three reads.
    std::memset(&msg, 'x', sizeof msg);
    const UserMsgStruct before = msg;
    API()->Logon.LoggedOn = false;
    int32_t count = -1;
    EXPECT_EQ(rvCountUsrMsgs(&count), 4);
    // The count is set to 0 even when the call is refused.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rvGetUsrMsg(0, &msg), 4);
    EXPECT_EQ(rvGetUsrMsgByID("10", &msg), 4);
    EXPECT_EQ(rvAcknowledgeUsrMsg("10"), 4);
    API()->Logon.LoggedOn = true;
    API()->UserMessageQ->Clear();
    // An empty queue answers 10 and leaves the record, where an unknown id in a filled queue
    // answers 15 and zeroes it.
    EXPECT_EQ(rvGetUsrMsgByID("10", &msg), 10);
    EXPECT_EQ(std::memcmp(&msg, &before, sizeof msg), 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UserMessagesTest, AcknowledgementsInBothDialects) {
    EXPECT_EQ(rvAcknowledgeUsrMsg("99"), 15);
    ASSERT_EQ(rvAcknowledgeUsrMsg("20"), 0);
    UserMsgStruct msg;
    ASSERT_EQ(rvGetUsrMsgByID("20", &msg), 0);
    EXPECT_EQ(msg.Status, 'C');
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Code, sequence in 10, the kind as one digit, the content.
    EXPECT_EQ(sent[0].substr(0, 4), "0003");
    EXPECT_EQ(sent[0].substr(4, 10), "20        ");
    EXPECT_EQ(sent[0].substr(14, 1), "1");
    EXPECT_EQ(sent[0].substr(15, 6), "second");

    API()->QuellorMode = true;
    ASSERT_EQ(rvAcknowledgeUsrMsg("10"), 0);
    // A message of the library's own is cleared but never acknowledged to the host.
    ASSERT_EQ(rvAcknowledgeUsrMsg("-3"), 0);
    ASSERT_EQ(rvGetUsrMsgByID("-3", &msg), 0);
    EXPECT_EQ(msg.Status, 'C');
    sent = Sent();
    // Two bodies after three accepted calls: "-3" added none.
    ASSERT_EQ(sent.size(), 2u);
    const test::FieldItems items = test::wire::ParseFieldList(sent[1]);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"Msg", "3306"}));
    EXPECT_NE(std::find(items.begin(), items.end(), std::pair<std::string, std::string>{"Seq", "10"}), items.end())
        << "the sequence goes with it";
}

}  // namespace
}  // namespace ruvo
