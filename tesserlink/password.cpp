// ENC_EncryptPassword: the Quellor logon's password, encrypted so that a host that
// knows the key text can decrypt it (the method is in tesserlink.h).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "tesserlink/tesserlink.h"

namespace {

constexpr unsigned char kFormatVersion = 0x01;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;
constexpr char kInfo[] = "ENC_EncryptPassword v1";

// Characters of base64url for `bytes` bytes, without padding.
constexpr std::size_t EncodedLength(std::size_t bytes) { return (bytes * 4 + 2) / 3; }

// base64url without padding; `out` holds EncodedLength(size) characters.
void EncodeBase64Url(const unsigned char* data, std::size_t size, char* out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::size_t o = 0;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = size - i < 3 ? size - i : 3;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) group |= data[i + 2];
        for (std::size_t k = 0; k <= n; ++k) out[o++] = kAlphabet[(group >> (18 - 6 * k)) & 0x3F];
    }
}

// The AES key: HKDF-SHA256 of the key text, without salt.
bool DeriveKey(const char* keyText, unsigned char (&key)[kKeySize]) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr),
                                                          &EVP_KDF_free);
    if (!kdf) return false;
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                      &EVP_KDF_CTX_free);
    if (!context) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(keyText), std::strlen(keyText)),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo), sizeof kInfo - 1),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(context.get(), key, kKeySize, params) == 1;
}

// AES-256-GCM of `size` bytes of `plain` into `sealed`: nonce, ciphertext, tag.
bool Seal(const unsigned char (&key)[kKeySize], const unsigned char* plain, int size, unsigned char* sealed) {
    unsigned char* nonce = sealed;
    unsigned char* cipher = sealed + kNonceSize;
    unsigned char* tag = cipher + size;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    int written = 0, final = 0;
    return context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
           (size == 0 || EVP_EncryptUpdate(context.get(), cipher, &written, plain, size) == 1) &&
           EVP_EncryptFinal_ex(context.get(), cipher + written, &final) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

}  // namespace

extern "C" int32_t ENC_EncryptPassword(const char* key, const char* password, int32_t length, char* output,
                                       int32_t capacity) {
    if (output == nullptr || capacity <= 0) return -1;
    output[0] = '\0';
    if (key == nullptr || key[0] == '\0' || length < 0 || length > TESSERLINK_MAX_PASSWORD) return -1;
    if (length > 0 && (password == nullptr || std::memchr(password, '\0', static_cast<std::size_t>(length)))) {
        return -1;
    }
    const std::size_t sealedSize = kOverhead + static_cast<std::size_t>(length);
    const std::size_t textLength = EncodedLength(sealedSize);
    if (textLength + 1 > static_cast<std::size_t>(capacity)) return -1;

    unsigned char aesKey[kKeySize];
    unsigned char sealed[kOverhead + TESSERLINK_MAX_PASSWORD];
    sealed[0] = kFormatVersion;
    const bool ok = DeriveKey(key, aesKey) &&
                    Seal(aesKey, reinterpret_cast<const unsigned char*>(password), length, sealed + 1);
    if (ok) {
        EncodeBase64Url(sealed, sealedSize, output);
        output[textLength] = '\0';
    }
    OPENSSL_cleanse(aesKey, sizeof aesKey);
    OPENSSL_cleanse(sealed, sizeof sealed);
    return ok ? 0 : -1;
}
