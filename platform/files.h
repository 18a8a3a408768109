// File operations the library needs, by path. None of them throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo::platform {

inline constexpr const char* kLineEnd = "\n";
inline constexpr char kPathSeparator = '/';

bool FileExists(const std::string& path);
// -1 when the file does not exist or cannot be read.
int64_t FileSize(const std::string& path);
bool DeleteFile(const std::string& path);
// Replaces an existing target.
bool RenameFile(const std::string& from, const std::string& to);
// Writes the whole content to a temporary file beside the target and renames it into
// place, so that a crash or a full disk never leaves a torn file.
bool WriteFileAtomically(const std::string& path, const std::string& content);
bool ReadWholeFile(const std::string& path, std::string& content);

// The bytes of a file read whole, in table memory (platform/tablememory.h): a file of
// megabytes lands in huge pages where the system offers them, each faulted in once,
// and nothing is cleared before the read fills it.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    ~FileBytes() { Release(); }

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view View() const { return {data_, size_}; }
    operator std::string_view() const { return View(); }  // NOLINT: reads as the bytes
    // Nothing held.
    void Release() noexcept;

private:
    friend bool ReadWholeFile(const std::string& path, FileBytes& content);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
};
// False, and `content` empty, when the file cannot be opened or read.
bool ReadWholeFile(const std::string& path, FileBytes& content);

// The directory of the running program, with its final separator; empty if unknown.
std::string ExecutableDirectory();
// The full path of the shared object (or program) that holds the given code address.
std::string ModulePathOf(const void* address);
// The load address of the shared object that holds the given code address.
uintptr_t ModuleBaseOf(const void* address);
bool IsAbsolutePath(const std::string& path);

}  // namespace ruvo::platform
