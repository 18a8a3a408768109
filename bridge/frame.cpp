/*
 * Turns library results and the bridge's own failures into return codes, exceptions and log lines,
 * reaching the library only through a hold on the table.
 */
#include "bridge/frame.h"

#include <string>

#include "bridge/convert.h"

namespace ruvo::bridge {

int32_t CheckNonZeroResult(const TTableUse& use, int32_t code) {
    if (code == kUnexpected && use.Raw().rvDumpLastError != nullptr) use.Raw().rvDumpLastError();
    if (code == 0 || code == RV_ERR_GENERIC) return code;
    throw ERUVO(code);
}

int32_t ReportError(std::string_view failure) noexcept {
    try {
        std::string text = "Wrapper API Error";
        text.append(failure);
        // CutLength never exceeds the text's size, so this can only shorten it.
        text.resize(CutLength(text, 250));
        TTableUse use;
        if (use.Raw().rvLogString != nullptr) use.Raw().rvLogString(text.c_str());
    } catch (...) {
        // Nothing is left to tell: the report itself failed.
    }
    return kUnexpected;
}

}  // namespace ruvo::bridge
