/*
 * Checks that CompactText acts as the same text whether its bytes lie inline or in a block of
 * their own. Lengths around 15 and 16 recur because they lie on both sides of the inline limit.
 * TextOf supplies bytes that would expose a wrong length mark or a stop at an inner zero, and the
 * tests take such texts through construction, copies, moves and assignments.
 */
#include "platform/compacttext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace ruvo::platform {
namespace {

// Lengths on both sides of the inline limit, with bytes a length mark could be
// taken for (a zero byte inside, 0xFF at the end).
std::string TextOf(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    // Only from three bytes on, so the zero is not overwritten by the 0xFF at the end: length 3
    // gives a, zero, 0xFF.
    if (length > 2) text[1] = '\0';
    if (length > 0) text.back() = '\xFF';
    return text;
}

TEST(CompactText, HoldsEveryLengthWholeAndEndsInAZeroByte) {
    for (std::size_t length : {0, 1, 2, 14, 15, 16, 17, 40, 300}) {
        const std::string text = TextOf(length);
        const CompactText held(text);
        EXPECT_EQ(held.View(), text) << length;
        EXPECT_EQ(held.size(), length);
        EXPECT_EQ(held.empty(), length == 0);
        EXPECT_EQ(held.c_str()[length], '\0') << length;
        // Compared by length, since a C string comparison would stop at the zero byte inside.
        EXPECT_EQ(std::memcmp(held.c_str(), text.data(), length), 0) << length;
        EXPECT_EQ(std::string(held), text);
    }
    EXPECT_TRUE(CompactText().empty());
    EXPECT_STREQ(CompactText().c_str(), "");
}

TEST(CompactText, CopiesMovesAndAssignsBetweenInlineAndBlock) {
    for (std::size_t from : {0, 15, 16, 64}) {
        // Every pair of lengths, so each assignment replaces inline with inline, inline with
        // block, block with inline and block with block.
        for (std::size_t to : {0, 15, 16, 64}) {
            const std::string a = TextOf(from), b = TextOf(to);
            CompactText x(a);
            CompactText y(b);
            y = x;  // a copy owns its own block
            x = b;
            EXPECT_EQ(y.View(), a) << from << " " << to;
            EXPECT_EQ(x.View(), b) << from << " " << to;
            EXPECT_EQ(x.c_str()[to], '\0') << from << " " << to;  // no byte of the longer text before
            CompactText moved(std::move(y));
            EXPECT_EQ(moved.View(), a);
            EXPECT_TRUE(y.empty());  // NOLINT: a moved-from text is empty
            // Assigns into a text that was just moved from, which must stay usable.
            y = std::move(x);
            EXPECT_EQ(y.View(), b);
            EXPECT_TRUE(x.empty());  // NOLINT
        }
    }
}

TEST(CompactText, TakesItsOwnTextAndPartsOfIt) {
    for (std::size_t length : {10, 15, 16, 40}) {
        const std::string text = TextOf(length);
        CompactText held(text);
        const CompactText& same = held;
        held = same;
        EXPECT_EQ(held.View(), text);
        // The source is part of the target, so its bytes must be read before they are overwritten
        // or their block is given up. From 16 to 15 bytes the result also crosses the inline
        // limit.
        held = held.View().substr(1);  // from its own bytes, in place or in its block
        EXPECT_EQ(held.View(), text.substr(1)) << length;
        CompactText other(text);
        CompactText& itself = other;
        // Moving a text onto itself must keep it, although a move into another object empties the
        // source.
        other = std::move(itself);
        EXPECT_EQ(other.View(), text);
    }
}

TEST(CompactText, MadeInPlaceHoldsWhatItsFillWrote) {
    for (std::size_t length : {0, 1, 15, 16, 40}) {
        const std::string text = TextOf(length);
        const CompactText made =
            CompactText::Made(length, [&](char* room) { std::memcpy(room, text.data(), text.size()); });
        EXPECT_EQ(made.View(), text) << length;
        EXPECT_EQ(made.c_str()[length], '\0') << length;
    }
}

TEST(CompactText, ComparesAndJoinsAsText) {
    const CompactText id("4100001");
    EXPECT_TRUE(id == "4100001");
    EXPECT_TRUE(id == std::string("4100001"));
    // A text that is only the beginning of the other is not equal: the lengths count too.
    EXPECT_FALSE(id == "410000");
    EXPECT_EQ("X" + id, "X4100001");
    EXPECT_EQ('E' + id, "E4100001");
    EXPECT_EQ(id + CompactText("-2"), "4100001-2");
    EXPECT_EQ(id + std::string_view("/3"), "4100001/3");
    std::string line = "id ";
    line.append(id);
    EXPECT_EQ(line, "id 4100001");
}

}  // namespace
}  // namespace ruvo::platform
