#include "comms/password.h"

#include <vector>

#include "model/log.h"
#include "platform/files.h"

namespace ruvo {
namespace {

constexpr int32_t kEncryptBufferSize = 1000;
constexpr std::size_t kPasswordCapacity = 255;

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The directory of the file this code was loaded from, with its final separator.
std::string OwnDirectory() {
    const std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&OwnDirectory));
    const std::size_t slash = path.rfind(platform::kPathSeparator);
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

bool ValidPasswordText(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(InRange(c, '!', '+') || InRange(c, '-', '9') || InRange(c, '<', '_') || InRange(c, 'a', '~'))) {
            return false;
        }
    }
    return true;
}

bool IsAlphanumericPassword(std::string_view text) {
    bool digit = false, letter = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        digit = digit || InRange(c, '0', '9');
        letter = letter || InRange(c, 'A', 'Z') || InRange(c, 'a', 'z');
    }
    return digit && letter;
}

TClassAPI::EncryptPasswordFunction FindEncryptPassword(TClassAPI& api) {
    if (auto known = api.EncryptPasswordProc.load()) return known;
    std::lock_guard guard(api.TLSLibraryLock);
    if (!api.TLSLibraryHandle && !api.SSLEnabled) {
        std::string error;
        const std::string path = OwnDirectory() + kTLSLibraryName;
        api.TLSLibraryHandle = platform::DynamicLibrary::Load(path, error);
        if (!api.TLSLibraryHandle && Switch(Debugging)) LogLine("Cannot load " + path + ": " + error);
    }
    if (!api.TLSLibraryHandle) return nullptr;
    auto entry = reinterpret_cast<TClassAPI::EncryptPasswordFunction>(
        api.TLSLibraryHandle->Symbol("ENC_EncryptPassword"));
    api.EncryptPasswordProc = entry;
    return entry;
}

std::string EncryptPassword(TClassAPI::EncryptPasswordFunction encrypt, const std::string& key,
                            const std::string& password) {
    std::vector<char> output(kEncryptBufferSize + 1, '\0');
    encrypt(key.c_str(), password.c_str(), static_cast<int32_t>(password.size()), output.data(),
            kEncryptBufferSize);
    output[kEncryptBufferSize] = '\0';  // whatever the library wrote, the text ends in the buffer
    std::string result(output.data());
    if (result.size() > kPasswordCapacity) result.resize(kPasswordCapacity);
    // The buffer held a secret.
    volatile char* p = output.data();
    for (std::size_t i = 0; i < output.size(); ++i) p[i] = 0;
    return result;
}

}  // namespace ruvo
