// The host's side of the Quellor logon's password encryption, written from the method
// that tesserlink.h documents: base64url without padding of 0x01, a 12-byte nonce,
// the AES-256-GCM ciphertext and its 16-byte tag, under HKDF-SHA256 of the key text.
#pragma once

#include <string>

namespace ruvo::test {

// The password in `text`, encrypted under `key`; false when the text is not of that
// form, was made under another key or was altered.
bool DecryptPassword(const std::string& key, const std::string& text, std::string& password);

}  // namespace ruvo::test
