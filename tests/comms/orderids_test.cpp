#include "comms/orderids.h"

#include <gtest/gtest.h>

#include "model/classapi.h"
#include "model/log.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

class OrderIDsTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        SetTraceDepth(kTraceDepth);
    }
    TClassAPI api_;
};

TEST_F(OrderIDsTest, ClassicOrderIdsCountUpAndShareTheCounter) {
    api_.QuellorMode = false;
    EXPECT_EQ(GetNewOrderID(api_), "N1");
    EXPECT_EQ(GetNewOrderID(api_), "N2");
    EXPECT_EQ(GetNewOrderID(api_), "N3");
    api_.QuellorMode = true;
    EXPECT_EQ(GetNewOrderID(api_), "N4");  // no host id at hand: a local one
    // It waits for a host id only once its order stands in the queue.
    EXPECT_TRUE(api_.OrderIDs.QueuedOrderIDs.empty());
    WaitForHostID(api_, "N4");
    ASSERT_EQ(api_.OrderIDs.QueuedOrderIDs.size(), 1u);
    EXPECT_EQ(api_.OrderIDs.QueuedOrderIDs.front(), "N4");
    EXPECT_EQ(api_.NewSyntheticOrderID(), "S1");
    EXPECT_EQ(api_.NewSyntheticOrderID(), "S2");
}

TEST_F(OrderIDsTest, QuellorHandsOutPreAllocatedIdsOldestFirst) {
    for (const char* id : {"101", "102", "103"}) api_.AddPreAllocatedOrderID(id);
    EXPECT_EQ(GetNewOrderID(api_), "101");
    EXPECT_EQ(GetNewOrderID(api_), "102");
    EXPECT_EQ(api_.OrderIDs.PreAllocatedOrderIDs.size(), 1u);
    EXPECT_TRUE(api_.OrderIDs.QueuedOrderIDs.empty());
    api_.ClearNewOrderIDs();
    EXPECT_TRUE(api_.OrderIDs.PreAllocatedOrderIDs.empty());

    api_.SetOrderIDRequestState(1);  // the host has no ids to give
    EXPECT_EQ(GetNewOrderID(api_), "");
    EXPECT_TRUE(api_.OrderIDs.QueuedOrderIDs.empty());

    api_.QuellorMode = false;
    api_.AddPreAllocatedOrderID("104");  // ignored on a classic host
    EXPECT_TRUE(api_.OrderIDs.PreAllocatedOrderIDs.empty());
}

}  // namespace
}  // namespace ruvo
