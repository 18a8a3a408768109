/*
 * Checks the characters of new passwords, and gives the TLS link and the logon their functions out
 * of one shared library. Both BindTLSLibrary and FindEncryptPassword go through LoadedLibrary
 * while holding the central object's TLSLibraryLock, so the load is tried once and its outcome is
 * kept in that object. The path setting is process-wide and has a lock of its own. A caller gets
 * the encryption function from FindEncryptPassword, checks it for null and then passes it to
 * EncryptPassword.
 */
#include "comms/password.h"

#include <mutex>
#include <type_traits>
#include <vector>

#include "model/log.h"
#include "platform/files.h"
#include "platform/nodestructor.h"

namespace ruvo {
namespace {

constexpr int32_t kEncryptBufferSize = 1000;
constexpr std::size_t kPasswordCapacity = 255;

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The directory of the file this code was loaded from, with its final separator.
std::string OwnDirectory() {
    const std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&OwnDirectory));
    const std::size_t slash = path.rfind(platform::kPathSeparator);
    // The separator is kept so that a file name can be appended directly; a path without one gives
    // an empty directory.
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

bool ValidPasswordText(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The gaps between the ranges are the refused characters: "a,b" fails because the comma
        // lies between '+' and '-'. Bytes from 128 up lie above '~' and fail too.
        if (!(InRange(c, '!', '+') || InRange(c, '-', '9') || InRange(c, '<', '_') || InRange(c, 'a', '~'))) {
            return false;
        }
    }
    return true;
}

// Only ASCII digits and letters count, and other characters are ignored: "ab-1" passes, "abc" and
// an empty text do not.
bool IsAlphanumericPassword(std::string_view text) {
    bool digit = false, letter = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        digit = digit || InRange(c, '0', '9');
        letter = letter || InRange(c, 'A', 'Z') || InRange(c, 'a', 'z');
    }
    return digit && letter;
}

namespace {

// Never destroyed, so a thread still running at process exit can lock it.
std::mutex& PathLock() {
    static platform::NoDestructor<std::mutex> lock;
    return *lock;
}

std::string& PathSetting() {
    static platform::NoDestructor<std::string> path;
    return *path;
}

// Under TLSLibraryLock: loads the library once in the central object's life.
const std::shared_ptr<platform::DynamicLibrary>& LoadedLibrary(TClassAPI& api, bool& failedNow) {
    // True only for the call whose own load failed; later calls get a null handle with this false.
    failedNow = false;
    if (!api.TLSLibraryHandle && !api.TLSLibraryTried) {
        api.TLSLibraryTried = true;
        std::string error;
        const std::string path = TLSLibraryPath();
        api.TLSLibraryHandle = platform::DynamicLibrary::Load(path, error);
        if (!api.TLSLibraryHandle) {
            failedNow = true;
            if (Switch(Debugging)) LogLine("Cannot load " + path + ": " + error);
        }
    }
    return api.TLSLibraryHandle;
}

}  // namespace

// Takes effect only before the first load, since LoadedLibrary does not read the path again.
void SetTLSLibraryPath(std::string absolutePath) {
    std::lock_guard guard(PathLock());
    PathSetting() = std::move(absolutePath);
}

std::string TLSLibraryPath() {
    {
        std::lock_guard guard(PathLock());
        if (!PathSetting().empty()) return PathSetting();
    }
    return OwnDirectory() + kTLSLibraryName;
}

std::shared_ptr<const TTLSLibrary> BindTLSLibrary(TClassAPI& api) {
    std::lock_guard guard(api.TLSLibraryLock);
    bool failedNow = false;
    const std::shared_ptr<platform::DynamicLibrary>& module = LoadedLibrary(api, failedNow);
    if (failedNow) throw ESSLLibraryException("SSL Library not found");
    if (!module || api.TLSLibraryIncomplete) return nullptr;
    auto bound = std::make_shared<TTLSLibrary>();
    // The cast takes the type of the field being filled and nothing checks it against the library,
    // so the field types must match the real signatures.
    const auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(module->Symbol(name));
        return entry != nullptr;
    };
    const bool whole = bind(bound->SetKeepAlive, "SSL_SetKeepAlive") &&
                       bind(bound->SetClientCertName, "SSL_SetClientCertName") &&
                       bind(bound->Connect, "SSL_Connect") && bind(bound->Close, "SSL_Close") &&
                       bind(bound->GetLastError, "SSL_GetLastError") && bind(bound->Read, "SSL_Read") &&
                       bind(bound->Write, "SSL_Write");
    if (!whole) {
        // No connection is made through it. It stays loaded: the logon may be using
        // its password encryption on another thread.
        api.TLSLibraryIncomplete = true;
        throw ESSLLibraryException("Invalid SSL Library");
    }
    // This share keeps the function pointers valid even after the central object drops its handle.
    bound->Module = module;
    return bound;
}

TClassAPI::EncryptPasswordFunction FindEncryptPassword(TClassAPI& api) {
    // Only a found entry point skips the lock; a missing one is looked up again at each call,
    // without another load.
    if (auto known = api.EncryptPasswordProc.load()) return known;
    std::lock_guard guard(api.TLSLibraryLock);
    bool failedNow = false;
    const std::shared_ptr<platform::DynamicLibrary>& module = LoadedLibrary(api, failedNow);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<TClassAPI::EncryptPasswordFunction>(module->Symbol("ENC_EncryptPassword"));
    api.EncryptPasswordProc = entry;
    return entry;
}

std::string EncryptPassword(TClassAPI::EncryptPasswordFunction encrypt, const std::string& key,
                            const std::string& password) {
    // One byte more than the size told to the library, so the terminator at index 1000 stays
    // inside.
    std::vector<char> output(kEncryptBufferSize + 1, '\0');
    encrypt(key.c_str(), password.c_str(), static_cast<int32_t>(password.size()), output.data(),
            kEncryptBufferSize);
    output[kEncryptBufferSize] = '\0';  // whatever the library wrote, the text ends in the buffer
    std::string result(output.data());
    if (result.size() > kPasswordCapacity) result.resize(kPasswordCapacity);
    // The buffer held a secret.
    volatile char* p = output.data();
    // Written through a volatile pointer, so the compiler cannot drop the clearing of a buffer
    // about to be freed.
    for (std::size_t i = 0; i < output.size(); ++i) p[i] = 0;
    return result;
}

}  // namespace ruvo
