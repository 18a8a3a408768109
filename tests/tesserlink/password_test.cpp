// ENC_EncryptPassword of the real TLS library, read back by the host's own decryptor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/password_cipher.h"
#include "tesserlink/tesserlink.h"

namespace ruvo {
namespace {

// One call's return value beside the text it left in the buffer, so that a test can check the two
// against each other.
struct Encrypted {
    int32_t result;
    std::string text;
};

// The buffer starts full of '#' and strnlen stops at its end, so output left untouched reads as a
// text of 1000 '#' characters, not as an empty one. The length is apart from the password so that
// a test can pass one that disagrees with it.
Encrypted Encrypt(const char* key, const char* password, int32_t length, int32_t capacity = 1000) {
    std::vector<char> output(static_cast<std::size_t>(capacity), '#');
    const int32_t result = ENC_EncryptPassword(key, password, length, output.data(), capacity);
    return {result, std::string(output.data(), ::strnlen(output.data(), output.size()))};
}

Encrypted Encrypt(const std::string& key, const std::string& password) {
    return Encrypt(key.c_str(), password.c_str(), static_cast<int32_t>(password.size()));
}

// Characters of the text for a password of n bytes: base64url of n + 29 bytes, unpadded.
std::size_t TextLength(std::size_t n) { return ((n + 29) * 4 + 2) / 3; }

TEST(EncryptPassword, TheHostsDecryptorRecoversThePassword) {
    struct Case {
        std::string key, password;
    };
    // An empty password is valid and still gives a text: (29 * 4 + 2) / 3 = 39 characters.
    const Case cases[] = {
        {"K3Y", "demo1"},
        {"ZORQ", ""},
        {"K", "a"},
        {"K3Y", std::string(TESSERLINK_MAX_PASSWORD, 'p')},
        {"a key with blanks", "p\xe9\xff!~\x01"},
        {std::string(300, 'k'), "secret1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 20) + " / " + c.password.substr(0, 20));
        const Encrypted encrypted = Encrypt(c.key, c.password);
        ASSERT_EQ(encrypted.result, 0);
        EXPECT_EQ(encrypted.text.size(), TextLength(c.password.size()));
        EXPECT_EQ(encrypted.text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        std::string password;
        ASSERT_TRUE(test::DecryptPassword(c.key, encrypted.text, password));
        EXPECT_EQ(password, c.password);
        // A wrong key has to be noticed, not merely yield a different password.
        EXPECT_FALSE(test::DecryptPassword(c.key + "x", encrypted.text, password));
    }
}

// The decryptor gets only the key and the text, so whatever varies between two calls must be
// recoverable from the text itself.
TEST(EncryptPassword, TwoEncryptionsOfOnePasswordDiffer) {
    const Encrypted first = Encrypt("K3Y", "demo1");
    const Encrypted second = Encrypt("K3Y", "demo1");
    EXPECT_NE(first.text, second.text);
    std::string password;
    EXPECT_TRUE(test::DecryptPassword("K3Y", second.text, password));
    EXPECT_EQ(password, "demo1");
}

TEST(EncryptPassword, TheLongestPasswordFitsWhatALogonKeeps) {
    const Encrypted longest = Encrypt("K3Y", std::string(162, 'p'));
    EXPECT_EQ(longest.result, 0);
    // 162 + 29 = 191 bytes make (764 + 2) / 3 = 255 characters; one password byte more would make
    // 256.
    EXPECT_EQ(longest.text.size(), 255u);
    const Encrypted tooLong = Encrypt("K3Y", std::string(163, 'p'));
    EXPECT_EQ(tooLong.result, -1);
    EXPECT_EQ(tooLong.text, "");
}

TEST(EncryptPassword, RefusalsGiveAnEmptyTextAndMinusOne) {
    struct Case {
        const char* what;
        const char* key;
        const char* password;
        int32_t length;
    };
    // Longer than the 163 bytes its case claims, so that the length stays within the string and
    // only the limit can cause the refusal.
    const std::string tooLong(200, 'p');
    const Case cases[] = {
        {"empty key", "", "demo1", 5},
        {"no key", nullptr, "demo1", 5},
        {"negative length", "K3Y", "demo1", -1},
        {"too long", "K3Y", tooLong.c_str(), 163},
        {"no password", "K3Y", nullptr, 3},
        {"zero byte within the length", "K3Y", "ab\0cd", 5},
    };
    for (const Case& c : cases) {
        const Encrypted encrypted = Encrypt(c.key, c.password, c.length);
        EXPECT_EQ(encrypted.result, -1) << c.what;
        // Since the buffer was full of '#', an empty text proves that the refusal wrote a
        // terminator into the first byte.
        EXPECT_EQ(encrypted.text, "") << c.what;
    }
}

TEST(EncryptPassword, NeverWritesPastItsCapacity) {
    constexpr std::size_t kGuard = 16;
    const std::string password = "demo1";
    // For five bytes, (34 * 4 + 2) / 3 = 46 characters and the terminator: 47.
    const auto needed = static_cast<int32_t>(TextLength(password.size()) + 1);
    for (int32_t capacity = 0; capacity <= needed; ++capacity) {
        SCOPED_TRACE(capacity);
        // Exactly the capacity on the heap, for AddressSanitizer; guard bytes behind
        // it for every build.
        const auto exact = std::make_unique<char[]>(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
        ENC_EncryptPassword("K3Y", password.c_str(), 5, exact.get(), capacity);
        std::vector<char> guarded(static_cast<std::size_t>(capacity) + kGuard, '#');
        const int32_t result = ENC_EncryptPassword("K3Y", password.c_str(), 5, guarded.data(), capacity);
        EXPECT_EQ(std::string(guarded.end() - kGuard, guarded.end()), std::string(kGuard, '#'));
        // Without room for even a terminator nothing may be written; the first byte is then a
        // guard byte itself.
        if (capacity == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(guarded[0], '#');
        } else if (capacity < needed) {
            // From 1 to 46 bytes the text does not fit with its terminator, 46 lacking just that
            // one byte; the caller still gets an empty string, not a truncated text.
            EXPECT_EQ(result, -1);
            EXPECT_EQ(guarded[0], '\0');
        } else {
            ASSERT_EQ(result, 0);
            std::string decrypted;
            EXPECT_TRUE(test::DecryptPassword("K3Y", guarded.data(), decrypted));
            EXPECT_EQ(decrypted, password);
        }
    }
}

}  // namespace
}  // namespace ruvo
