/*
 * Opens an encrypted password as the logon host would, so that a test can compare it with the one
 * it set. The text is decoded to bytes, an AES key is derived from the key text, and AES-256-GCM
 * decrypts and verifies. A failure at one of these steps ends the call with false and leaves the
 * caller's password as it was.
 */
#include "support/password_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ruvo::test {
namespace {

// 12 bytes is OpenSSL's default nonce length for GCM, so none has to be set on the context.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kInfo[] = "ENC_EncryptPassword v1";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// base64url without padding; false for any other character, a dangling sextet or
// bits left over.
bool DecodeBase64Url(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Sextet(c);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
        }
    }
    // At most 4 bits may be left over, and they must be zero. "AQ" is 0 and 16: the byte 0x01 and
    // four zero bits, accepted. "AR" leaves a set bit and is refused; a lone character leaves 6
    // bits and is refused too.
    return count < 6 && (bits & ((1u << count) - 1)) == 0;
}

// HKDF-SHA256 through the key-derivation interface of EVP_PKEY, not the one the
// library uses, so that a slip in either shows.
bool DeriveKey(const std::string& key, unsigned char (&out)[32]) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // Goes in as the room in out and comes back as the bytes written, which the end of the chain
    // checks.
    std::size_t size = sizeof out;
    return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()),
                                      static_cast<int>(key.size())) == 1 &&
           EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo),
                                       static_cast<int>(sizeof kInfo - 1)) == 1 &&
           EVP_PKEY_derive(ctx.get(), out, &size) == 1 && size == sizeof out;
}

}  // namespace

bool DecryptPassword(const std::string& key, const std::string& text, std::string& password) {
    std::vector<unsigned char> sealed;
    // The shortest form is 1 + 12 + 16 = 29 bytes, an empty password. Checking it first keeps size
    // below from going negative.
    if (!DecodeBase64Url(text, sealed) || sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != 0x01) return false;
    unsigned char aesKey[32];
    if (!DeriveKey(key, aesKey)) return false;
    const unsigned char* nonce = sealed.data() + 1;
    const unsigned char* cipher = nonce + kNonceSize;
    const int size = static_cast<int>(sealed.size() - 1 - kNonceSize - kTagSize);
    std::vector<unsigned char> tag(cipher + size, cipher + size + kTagSize);
    // The spare byte keeps the output pointer real for an empty password.
    std::vector<unsigned char> plain(static_cast<std::size_t>(size) + 1);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0, last = 0;
    // GCM compares the tag in the final call, so the tag must be set before it, and what
    // DecryptUpdate wrote counts for nothing until that call returns 1.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aesKey, nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher, size) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &last) == 1;
    OPENSSL_cleanse(aesKey, sizeof aesKey);
    if (!ok) return false;
    password.assign(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(written + last));
    return true;
}

}  // namespace ruvo::test
