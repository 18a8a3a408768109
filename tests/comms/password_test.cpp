/*
 * Checks the character rules for a new password, then how the encryption entry point is found in
 * the TLS library and called. The fixture tests share no api_: a look-up stores the loaded library
 * in TLSLibraryHandle, and later look-ups on the same api_ build on it.
 */
#include "comms/password.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace ruvo {
namespace {


TEST(NewPasswordChecks, FollowTheCharacterRanges) {
    struct Case {
        const char* text;
        bool valid, alphanumeric;
    };
    // The two answers are independent: the empty text is valid but not alphanumeric, "abc 123" the
    // reverse. Literals such as "\x7f" "a1" are split because the hex escape would otherwise
    // swallow the a and the 1.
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
    EXPECT_EQ(EncryptPassword(encrypt, "ZORQ", "secret1"), test::FakeEncryptedPassword("ZORQ", "secret1"));
    // The result is cut to what a logon record holds.
    EXPECT_EQ(EncryptPassword(encrypt, "K", std::string(200, 'p')).size(), 255u);
}

// One loader for the TLS link and the logon: with TLS on, the logon's entry point
// comes from the library the link's sockets use.
TEST_F(PasswordEncryptionTest, WithTLSTheLinksLibraryIsUsed) {
    api_.SSLEnabled = true;
    const auto library = BindTLSLibrary(api_);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(FindEncryptPassword(api_), nullptr);
    EXPECT_EQ(api_.TLSLibraryHandle, library->Module);
}

TEST_F(PasswordEncryptionTest, AMissingLibraryIsReportedOnlyOnce) {
    SetTLSLibraryPath(dir_.File("libTesserlink.so"));
    // Only the first failure throws; later look-ups on the same api_ return null.
    EXPECT_THROW(BindTLSLibrary(api_), ESSLLibraryException);
    EXPECT_EQ(BindTLSLibrary(api_), nullptr);
    EXPECT_EQ(FindEncryptPassword(api_), nullptr);
    // The path is set without api_, so it would outlast this test.
    SetTLSLibraryPath("");
}

}  // namespace
}  // namespace ruvo
