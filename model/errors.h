// The library's exceptions. Each knows its class name (for the error report) and
// the code address it was raised from.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ruvo {

class ERuvoError : public std::runtime_error {
public:
    __attribute__((noinline)) explicit ERuvoError(const std::string& message)
        : std::runtime_error(message),
          address_(reinterpret_cast<uintptr_t>(__builtin_return_address(0))) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
    uintptr_t Address() const noexcept { return address_; }

private:
    uintptr_t address_;
};

#define RUVO_DECLARE_ERROR(Name)                                               \
    class Name : public ERuvoError {                                           \
    public:                                                                    \
        using ERuvoError::ERuvoError;                                          \
        const char* ClassName() const noexcept override { return #Name; }      \
    }

// A text that is no number or no date.
RUVO_DECLARE_ERROR(EConvertError);
// A file that cannot be written or read.
RUVO_DECLARE_ERROR(EInOutError);
// A caller passed a pointer the library cannot use.
RUVO_DECLARE_ERROR(EAccessViolation);

// The record a caller's pointer names; a null pointer fails the export like a bad address.
template <typename T>
T& Required(T* pointer, const char* exportName) {
    if (pointer == nullptr) throw EAccessViolation(std::string(exportName) + ": no record");
    return *pointer;
}

}  // namespace ruvo
