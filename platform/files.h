// File operations the library needs, by path. None of them throws.
#pragma once

#include <cstdint>
#include <string>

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

// The directory of the running program, with its final separator; empty if unknown.
std::string ExecutableDirectory();
// The full path of the shared object (or program) that holds the given code address.
std::string ModulePathOf(const void* address);
// The load address of the shared object that holds the given code address.
uintptr_t ModuleBaseOf(const void* address);
bool IsAbsolutePath(const std::string& path);

}  // namespace ruvo::platform
