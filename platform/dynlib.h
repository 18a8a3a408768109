// Loading a library at run time. Only absolute paths are accepted, so that no search
// path can substitute another file.
#pragma once

#include <memory>
#include <string>

namespace ruvo::platform {

class DynamicLibrary {
public:
    // Null with a reason in `error` when the path is relative or the load fails.
    static std::unique_ptr<DynamicLibrary> Load(const std::string& absolutePath, std::string& error);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Null when the library has no such entry point.
    void* Symbol(const char* name) const;
    const std::string& Path() const { return path_; }

private:
    DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

}  // namespace ruvo::platform
