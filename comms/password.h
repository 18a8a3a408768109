// Passwords of the logon: the checks of a new password, and the encryption of a
// Quellor logon's passwords by the outside TLS library; and the one loader of that
// library, for the TLS link's sockets and the logon alike.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/classapi.h"
#include "model/errors.h"
#include "platform/dynlib.h"
#include "tesserlink/tesserlink.h"

namespace ruvo {

inline constexpr const char* kTLSLibraryName = "libTesserlink.so";

// The TLS library cannot be loaded, or lacks one of its connection entry points.
RUVO_DECLARE_ERROR(ESSLLibraryException);

// Printable characters without the blank, comma, colon, semicolon and grave accent;
// an empty text is valid.
bool ValidPasswordText(std::string_view text);
// At least one digit and one letter.
bool IsAlphanumericPassword(std::string_view text);

// Where the TLS library is loaded from: the absolute path given here, or (empty, the
// default) the file beside this library's own file. Tests point it elsewhere.
void SetTLSLibraryPath(std::string absolutePath);
std::string TLSLibraryPath();

// The seven connection entry points of the TLS library, bound by name; the share of
// the library keeps them loaded as long as this lives.
struct TTLSLibrary {
    std::shared_ptr<platform::DynamicLibrary> Module;
    TL_SetKeepAliveProc SetKeepAlive = nullptr;
    TL_SetClientCertNameProc SetClientCertName = nullptr;
    TL_ConnectProc Connect = nullptr;
    TL_CloseProc Close = nullptr;
    TL_GetLastErrorProc GetLastError = nullptr;
    TL_ReadProc Read = nullptr;
    TL_WriteProc Write = nullptr;
};

// The central object's TLS library with its connection entry points, loaded at the
// first call. The first failure raises ESSLLibraryException ("SSL Library not found"
// or "Invalid SSL Library", the latter letting the library go); every later call
// answers null without a word, so that a missing library is reported once.
std::shared_ptr<const TTLSLibrary> BindTLSLibrary(TClassAPI& api);

// The entry point "ENC_EncryptPassword" of the central object's TLS library, loaded
// once by the same loader. Null when the library or the entry point cannot be found.
TClassAPI::EncryptPasswordFunction FindEncryptPassword(TClassAPI& api);
// The encrypted form of a password, at most 255 characters.
std::string EncryptPassword(TClassAPI::EncryptPasswordFunction encrypt, const std::string& key,
                            const std::string& password);

}  // namespace ruvo
