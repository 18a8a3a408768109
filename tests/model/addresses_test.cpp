/*
 * Checks that a TAddressQ returns its entries newest first, keeps at most 50 characters of address
 * and port, reports a miss for an index outside 0 to Count() - 1 without changing the caller's
 * item, and is empty after Clear.
 */
#include "model/addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo {
namespace {

TEST(TAddressQ, TheEntryAddedLastComesFirstAndEachTextIsCutTo50) {
    TAddressQ list;
    list.AddAddress("first.example", "1001");
    list.AddAddress(std::string(60, 'a'), std::string(55, '9'));
    ASSERT_EQ(list.Count(), 2);
    TAddressItem entry;
    ASSERT_TRUE(list.Item(0, entry));
    EXPECT_EQ(entry.Address, std::string(50, 'a'));
    EXPECT_EQ(entry.Port, std::string(50, '9'));
    ASSERT_TRUE(list.Item(1, entry));
    EXPECT_EQ(entry.Address, "first.example");
    EXPECT_EQ(entry.Port, "1001");
    EXPECT_FALSE(list.Item(2, entry));
    EXPECT_FALSE(list.Item(-1, entry));
    EXPECT_EQ(entry.Address, "first.example");  // untouched by a miss
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace ruvo
