/* libTesserlink.so: the password encryption of the Quellor logon, on OpenSSL 3.
 * libRUVOAPI.so loads it at run time from its own folder and finds its entry point by
 * name; the typedef is its type for such a caller.
 *
 * Texts are zero-terminated 8-bit strings. Every entry point may be called from any
 * thread.
 *
 * Password encryption. ENC_EncryptPassword writes
 *     base64url without padding ( 0x01 | nonce | ciphertext | tag )
 * where the nonce is 12 random bytes, the ciphertext is the password encrypted with
 * AES-256-GCM under that nonce, without additional data, and the tag is GCM's 16-byte
 * tag. The AES key is HKDF-SHA256 (RFC 5869) of the key text's bytes, without salt,
 * with the info "ENC_EncryptPassword v1", 32 bytes long. A host that knows the key text
 * decrypts the password from this alone. A password of n bytes gives a text of
 * ceil(4 (n + 29) / 3) characters: 255 for the longest password taken, 162 bytes. */
#ifndef TESSERLINK_H
#define TESSERLINK_H

#include <stdint.h>

#if defined(TESSERLINK_BUILDING)
#define TESSERLINK_EXPORT __attribute__((visibility("default")))
#else
#define TESSERLINK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Longest password ENC_EncryptPassword takes, in bytes. */
#define TESSERLINK_MAX_PASSWORD 162

/* Encrypts the first `length` bytes of `password` under `key` as the header's
 * introduction says and writes the text, zero-terminated, into `output`, which holds
 * `capacity` bytes. Answers 0; or -1, with an empty text when capacity allows one, for
 * an empty key, a negative length, a password longer than TESSERLINK_MAX_PASSWORD or
 * with a zero byte within its length, a capacity too small for the text and its
 * terminator, or a failure of the random source. Never writes past `capacity`. */
TESSERLINK_EXPORT int32_t ENC_EncryptPassword(const char* key, const char* password, int32_t length,
                                              char* output, int32_t capacity);

typedef int32_t (*TL_EncryptPasswordProc)(const char* key, const char* password, int32_t length, char* output,
                                          int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* TESSERLINK_H */
