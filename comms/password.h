// Passwords of the logon: the checks of a new password, and the encryption of a
// Quellor logon's passwords by the outside TLS library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/classapi.h"

namespace ruvo {

inline constexpr const char* kTLSLibraryName = "libTesserlink.so";

// Printable characters without the blank, comma, colon, semicolon and grave accent;
// an empty text is valid.
bool ValidPasswordText(std::string_view text);
// At least one digit and one letter.
bool IsAlphanumericPassword(std::string_view text);

// The entry point "ENC_EncryptPassword": from the TLS link's library when TLS is on,
// else from the TLS library beside this library's own file, loaded once. Null when
// the library or the entry point cannot be found.
TClassAPI::EncryptPasswordFunction FindEncryptPassword(TClassAPI& api);
// The encrypted form of a password, at most 255 characters.
std::string EncryptPassword(TClassAPI::EncryptPasswordFunction encrypt, const std::string& key,
                            const std::string& password);

}  // namespace ruvo
