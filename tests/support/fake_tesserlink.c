/* A stand-in for the outside TLS library's password encryption, for the tests: the
 * key and the password are mixed into hexadecimal text by a rule the tests know. */
#include <string.h>

#define TESSERLINK_BUILDING
#include "tesserlink/tesserlink.h"

int32_t ENC_EncryptPassword(const char* key, const char* password, int32_t length, char* output,
                            int32_t capacity) {
    static const char digits[] = "0123456789ABCDEF";
    size_t keyLength = strlen(key);
    int32_t i, n = 0;
    for (i = 0; i < length && n + 2 < capacity; ++i) {
        unsigned char c = (unsigned char)password[i] ^ (unsigned char)(keyLength ? key[i % keyLength] : 0);
        output[n++] = digits[c >> 4];
        output[n++] = digits[c & 15];
    }
    output[n] = '\0';
    return 0;
}
