// What every native has in common on the library's side: the check of a library
// result and the report of the bridge's own failures to the library's trace log.
#pragma once

#include <cstdint>
#include <string_view>

#include "bridge/functable.h"

namespace ruvo::bridge {

// 0 and 11 come back as they are; 99 first has the library write its stored report
// (rvDumpLastError); any other code ends the native with that code (ERUVO).
int32_t CheckNonZeroResult(const TTableUse& use, int32_t code);
inline int32_t CheckResult(const TTableUse& use, int32_t code) {
    return code == 0 ? 0 : CheckNonZeroResult(use, code);
}

// Writes "Wrapper API Error" and the failure, cut to 250 characters, to the library's
// trace log when one is loaded; answers 99. Takes its own hold on the table, so the
// caller must hold none. Never throws.
int32_t ReportError(std::string_view failure) noexcept;

}  // namespace ruvo::bridge
