/*
 * Pins the cutting of date and time text, the form of record keys, and the ordinals and names of
 * the order enumerations to literal values.
 */
#include "model/types.h"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

TEST(SplitDateTime, CutsDateAndTime) {
    const DateAndTime full = SplitDateTime("20261226143015");
    EXPECT_EQ(full.date, "20261226");
    EXPECT_EQ(full.time, "143015");
    const DateAndTime shortText = SplitDateTime("202612");
    // The cut is after eight characters. Shorter text goes whole into the date and leaves the time
    // empty.
    EXPECT_EQ(shortText.date, "202612");
    EXPECT_EQ(shortText.time, "");
    EXPECT_EQ(SplitDateTime("2026122614").time, "14");
}

TEST(Keys, SequenceKeysArePaddedToTenDigits) {
    EXPECT_EQ(SequenceKey("42"), "0000000042");
    EXPECT_EQ(SequenceKey("  42 "), SequenceKey("42"));
    // Eleven digits lose the first one: only the last ten are kept.
    EXPECT_EQ(SequenceKey("12345678901"), "2345678901");
    // Blanks and tabs around a part are dropped and byte 1 separates the parts. The literals are
    // split because a hex escape would otherwise take the F as another digit.
    EXPECT_EQ(JoinKey(" LIFFE ", "FTSE\t"), "LIFFE\x01" "FTSE");
    EXPECT_EQ(JoinKey("E", "C", " 202612 "), "E\x01" "C\x01" "202612");
}

TEST(Enumerations, KeepTheirOrdinals) {
    static_assert(sizeof(TOrderStatus) == 1 && sizeof(TOrderTypes) == 2 && sizeof(TPurchase) == 1);
    EXPECT_EQ(static_cast<int>(osTransferred), 20);
    EXPECT_EQ(static_cast<int>(otLimitFaSA), 141);
    EXPECT_EQ(static_cast<int>(TSocketState::Closed), 7);
    // 30 and 500 come back as ot with the number; 501 gives an empty name.
    EXPECT_EQ(OrderTypeName(30), "ot30");
    EXPECT_EQ(OrderTypeName(500), "ot500");
    EXPECT_EQ(OrderTypeName(501), "");
    EXPECT_EQ(OrderTypeName(2), "otLimit");
    EXPECT_EQ(OrderTypeName(137), "otLimitPassiveToAgressive");
    EXPECT_EQ(OrderStatusName(20), "osTransferred");
    EXPECT_EQ(OrderStatusName(21), "");
    EXPECT_EQ(OrderStatusName(255), "");
}

}  // namespace
}  // namespace ruvo
