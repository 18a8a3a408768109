/*
 * Checks the byte-level text helpers: trimming, fixed-size fields, case folding and the ordering
 * of keys. Much of it is exhaustive over byte values, because the helpers work on single-byte text
 * where values above 0x7F are letters and signs. The key tests build on one another: CompareKeys
 * is checked for separators, symmetry and a known order, and then serves as the reference for
 * KeyOrderWord.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::platform {
namespace {

// Bytes up to 0x20 count as blanks. Where char is signed, \xe9 is -23 and would pass a plain
// comparison with 0x20, so the accented letters here catch a missing conversion to unsigned.
TEST(Trim, TreatsBytesAsUnsigned) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(Trim("\x01\x1f" "x"), "x");
    // High bytes (accented letters) are text, never blanks.
    EXPECT_EQ(Trim("\xe9t\xe9 "), "\xe9t\xe9");
    // \xa0 is the no-break space of Windows-1252, yet it counts as text.
    EXPECT_EQ(Trim(" \xa0 "), "\xa0");
    EXPECT_EQ(Trim("    "), "");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
}

// Long runs of padding are passed over several bytes at a time: one byte of text
// anywhere in them, of any value, must still be found and kept.
TEST(Trim, FindsOneByteOfTextInLongPadding) {
    const char fillers[] = {' ', '\0', '\t', '\x1f', '\x20'};
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string text(length, ' ');
                // Adding the position turns the mix of fillers, so the text byte meets different
                // neighbours: with at = 2 the run starts with a tab, with at = 3 with \x1f.
                for (std::size_t i = 0; i < length; ++i) text[i] = fillers[(i + at) % sizeof fillers];
                const char c = static_cast<char>(value);
                text[at] = c;
                // A value up to 0x20 is padding itself, so the whole text is blank and nothing may
                // remain.
                const std::string_view expected = value <= 0x20 ? std::string_view() : std::string_view(&text[at], 1);
                ASSERT_EQ(Trim(text), expected) << length << " " << at << " " << value;
                // For length 10 with a letter at 3, trimming the left leaves 7 bytes and trimming
                // the right leaves 4.
                ASSERT_EQ(TrimLeft(text).size(), value <= 0x20 ? 0 : length - at) << length << " " << at << " " << value;
                ASSERT_EQ(TrimRight(text).size(), value <= 0x20 ? 0 : at + 1) << length << " " << at << " " << value;
            }
        }
    }
}

TEST(FieldText, StopsAtZeroOrCapacity) {
    // The array has no closing zero, so the capacity alone must stop the read.
    const char field[5] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(FieldText(field, 5), "abcde");
    EXPECT_EQ(FieldText("ab\0cd", 5), "ab");
    EXPECT_EQ(FieldText(nullptr, 5), "");
    // Four bytes hold three characters and the closing zero, so "abcdef" is cut to "abc".
    char out[4];
    CopyToField(out, sizeof out, "abcdef");
    EXPECT_STREQ(out, "abc");
}

// Exactly the letter pairs of Windows-1252 fold together; no other two bytes do
// (not '@' and '`', not the signs \xD7 and \xF7), whatever the process locale.
TEST(EqualIgnoringCase, FoldsTheLetterPairsOfWindows1252AndNothingElse) {
    std::vector<std::pair<int, int>> pairs;
    for (int c = 'A'; c <= 'Z'; ++c) pairs.emplace_back(c, c + 32);
    // Capitals from 0xC0 lie 32 below their small letters. The range ends at 0xDE because 0xDF and
    // 0xFF are no pair, though 32 apart; 0xFF belongs to 0x9F in the list below.
    for (int c = 0xC0; c <= 0xDE; ++c) {
        if (c != 0xD7) pairs.emplace_back(c, c + 32);
    }
    for (const auto& pair : {std::pair{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}}) pairs.push_back(pair);
    // The list holds each pair with the capital first, so both orders are looked up.
    const auto folded = [&](int a, int b) {
        return std::find(pairs.begin(), pairs.end(), std::pair{a, b}) != pairs.end() ||
               std::find(pairs.begin(), pairs.end(), std::pair{b, a}) != pairs.end();
    };
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string left(1, static_cast<char>(a)), right(1, static_cast<char>(b));
            ASSERT_EQ(EqualIgnoringCase(left, right), a == b || folded(a, b)) << a << " " << b;
        }
    }
}

TEST(EqualIgnoringCase, ComparesWholeTexts) {
    // Texts with a zero byte inside give their length explicitly; built from the bare literal, the
    // view would end at the zero and the bytes after it would go untested.
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"EnT", "ent", true},
        {"EUREX", "Eurex", true},
        {"\xC9t\xC9", "\xE9T\xE9", true},
        {"Pwd", "Pwd ", false},
        {"Pwd", "Pw", false},
        {"NPw", "NPx", false},
        {std::string_view("ab\0c", 4), std::string_view("AB\0d", 4), false},
        {std::string_view("x\0Y", 3), std::string_view("X\0y", 3), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(EqualIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(CompareKeys, SeparatorSortsBelowEveryOtherByte) {
    for (int c = 0; c < 256; ++c) {
        // Value 1 is the separator itself and would compare equal. Zero stays in the loop, so the
        // separator must sort even below a zero byte.
        if (c == 1) continue;
        const std::string other(1, static_cast<char>(c));
        // The literals below are split after \x01 where a hexadecimal digit follows: written
        // together, "\x01a" would be the single byte 0x1A.
        EXPECT_LT(CompareKeys("\x01", other), 0) << c;
        // A shorter first part sorts first whatever follows the longer one.
        EXPECT_LT(CompareKeys(std::string("AB\x01") + "zz", std::string("AB") + other + "\x01" "a"), 0) << c;
    }
}

TEST(CompareKeys, IsTotalAndAntisymmetric) {
    std::vector<std::string> texts;
    for (int c = 1; c < 256; ++c) {
        texts.emplace_back(1, static_cast<char>(c));
        texts.push_back(std::string("a") + static_cast<char>(c));
    }
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            // Zero is allowed for identical bytes alone, so "a" and "A" must still differ.
            // Swapping the arguments must give the exact negative, not just the other sign.
            const int ab = CompareKeys(a, b);
            EXPECT_EQ(ab == 0, a == b);
            EXPECT_EQ(ab, -CompareKeys(b, a));
        }
    }
}

TEST(CompareKeys, FollowsTheLocaleOrderOfLatinText) {
    // Symbols before digits before letters; case and accents only break ties.
    const std::vector<std::string> ordered = {
        " ", "-", "0", "9", "a", "A", "\xe1", "\xc1", "ab", "Ab", "b", "B", "cote", "c\xf4te",
        "e", "\xe9", "LIFFE", "LIFFEX", "z",
    };
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(CompareKeys(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    }
    // Starts from the reverse order. No two texts compare equal, so there is just one sorted
    // result and an unstable sort may be used.
    std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
    std::sort(shuffled.begin(), shuffled.end(), KeyLess{});
    EXPECT_EQ(shuffled, ordered);
}

TEST(CompareKeys, OrderWordsThatDifferOrderTheKeysAlike) {
    // Texts round the cases the words must get right: ends inside and at the word's
    // edge, separators, case and accents (one primary weight), blanks and controls.
    std::vector<std::string> texts = {"", "a", "A", "\xe1", "ab", "abcdefg", "abcdefgh", "abcdefghi", "ABCDEFGHi",
                                      "abcdefgh\x01", "abcdefgh\x01" "x", "abcdefgh\x01" "xyzuvwxyz",
                                      "abcdefgh\x01" "xyzuvwxy", "abcdefghxyzuvwxyA", "\x01", "\x02", " ", "0",
                                      "9", "10", "EXCH0\x01" "C10\x01" "E20250115", "EXCH0\x01" "C1\x01" "E2025",
                                      "EXCH0\x01" "C10\x01" "K20250115JAN25", "\xff\xfe\xdf", "ss", "s\xdf"};
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const int order = CompareKeys(a, b);
            // The words are compared from byte 0 and then from byte 8; the first pair that differs
            // decides, and must agree with CompareKeys. If both pairs are equal nothing is
            // claimed, and a caller has to fall back on the full comparison. Short texts are asked
            // for a word past their end too.
            for (const std::size_t from : {std::size_t{0}, std::size_t{8}}) {
                const uint64_t wa = KeyOrderWord(a, from), wb = KeyOrderWord(b, from);
                if (wa != wb) {
                    EXPECT_EQ(wa < wb ? -1 : 1, order) << a << " / " << b << " from " << from;
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ruvo::platform
