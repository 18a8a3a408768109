/*
 * Checks the password rules and the encryption of a logon password. The table test feeds texts to
 * the two validity checks. The fixture tests take the encrypt function from a fresh TClassAPI,
 * which keeps the library handle, and compare its output with Expected, which repeats the fake
 * library's arithmetic.
 */
#include "api/password.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace ruvo {
namespace {

// The fake library's rule: each password byte XOR the key byte at its position, in hex.
std::string Expected(const std::string& key, const std::string& password) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < password.size(); ++i) {
        // Byte 's' (0x73) under key byte 'Z' (0x5A) gives 0x29, written "29". The cast keeps both
        // digit indexes within 0 to 15. The key repeats, so it must not be empty.
        const auto c = static_cast<unsigned char>(password[i] ^ key[i % key.size()]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(NewPasswordChecks, FollowTheCharacterRanges) {
    struct Case {
        const char* text;
        bool valid, alphanumeric;
    };
    // The two answers are independent: "abc 123" has letters and digits yet fails as text. The
    // split literals stop the hex escape from swallowing the a1 behind it.
    const Case cases[] = {
        {"abc123", true, true},   {"abcdef", true, false}, {"123456", true, false}, {"abc 123", false, true},
        {"abc,123", false, true}, {"ab:1", false, true},   {"ab;1", false, true},   {"ab`1", false, true},
        {"", true, false},        {"A1!~_<", true, true},  {"\x7f" "a1", false, true}, {"\xe9" "a1", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidPasswordText(c.text), c.valid) << c.text;
        EXPECT_EQ(IsAlphanumericPassword(c.text), c.alphanumeric) << c.text;
    }
}

class PasswordEncryptionTest : public test::LibraryTest {
protected:
    TClassAPI api_;
};

TEST_F(PasswordEncryptionTest, LoadsTheTLSLibraryBesideTheLibraryOnce) {
    auto encrypt = FindEncryptPassword(api_);
    ASSERT_NE(encrypt, nullptr);
    EXPECT_NE(api_.TLSLibraryHandle, nullptr);
    EXPECT_EQ(FindEncryptPassword(api_), encrypt);
    EXPECT_EQ(EncryptPassword(encrypt, "ZORQ", "secret1"), Expected("ZORQ", "secret1"));
    // The result is cut to what a logon record holds.
    EXPECT_EQ(EncryptPassword(encrypt, "K", std::string(200, 'p')).size(), 255u);
}

TEST_F(PasswordEncryptionTest, WithTLSOnlyTheLinksLibraryIsUsed) {
    api_.SSLEnabled = true;
    EXPECT_EQ(FindEncryptPassword(api_), nullptr);
    EXPECT_EQ(api_.TLSLibraryHandle, nullptr);
}

}  // namespace
}  // namespace ruvo
