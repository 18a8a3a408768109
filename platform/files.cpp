#include "platform/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/tablememory.h"

namespace ruvo::platform {
namespace {

std::string BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "." +
                             std::to_string(counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t written = 0;
    bool ok = true;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

namespace {

// Room for the size the file has now, and a byte more to see its end in the same
// read; a file that grows meanwhile is read on to its end all the same.
std::size_t FirstRoom(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return static_cast<std::size_t>(st.st_size) + 1;
    return 64 * 1024;
}

// Reads the open file to its end. `grow(size, wanted)` makes room for `wanted` bytes
// in all, keeping the `size` read so far, and answers where the room starts. False
// on a read error; `size` is the bytes read.
template <typename Grow>
bool ReadToEnd(int fd, std::size_t& size, Grow&& grow) {
    char* data = nullptr;
    std::size_t room = 0;
    size = 0;
    const std::size_t first = FirstRoom(fd);
    for (;;) {
        if (size == room) {
            room = room == 0 ? first : room * 2;
            data = grow(size, room);
        }
        const ssize_t n = ::read(fd, data + size, room - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        size += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    std::size_t size = 0;
    const bool ok = ReadToEnd(fd, size, [&](std::size_t, std::size_t wanted) {
        content.resize(wanted);
        return content.data();
    });
    ::close(fd);
    content.resize(ok ? size : 0);
    return ok;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        room_ = std::exchange(other.room_, 0);
    }
    return *this;
}

void FileBytes::Release() noexcept {
    ReleaseTable(data_, room_);
    data_ = nullptr;
    size_ = room_ = 0;
}

bool ReadWholeFile(const std::string& path, FileBytes& content) {
    content.Release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok;
    try {
        ok = ReadToEnd(fd, content.size_, [&](std::size_t size, std::size_t wanted) {
            auto* larger = static_cast<char*>(AllocateTable(wanted));
            if (size > 0) std::memcpy(larger, content.data_, size);
            ReleaseTable(content.data_, content.room_);
            content.data_ = larger;
            content.room_ = wanted;
            return larger;
        });
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ::close(fd);
    if (!ok) content.Release();
    return ok;
}

std::string ExecutableDirectory() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    if (info.dli_fname[0] == '/') return info.dli_fname;
    // A relative name (the program as it was started, or a library opened by a
    // relative path) is resolved from the working directory; failing that, the
    // program's own directory is the best guess.
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return ExecutableDirectory() + BaseName(info.dli_fname);
}

uintptr_t ModuleBaseOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0) return 0;
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace ruvo::platform
