// The small readers every host decoder shares: fixed-width classic fields, field-list
// values, and the traceback entries of one decoder call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comms/classic_fields.h"
#include "model/errors.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/utils.h"
#include "platform/text.h"

namespace ruvo::decoding {

// Start and exit entries of one decoder call, the exit also when it throws.
class DecoderTrace {
public:
    explicit DecoderTrace(std::string_view method) : method_(method) { AddTrace(dkStart, method_, ""); }
    ~DecoderTrace() { AddTrace(dkExit, method_, ""); }
    DecoderTrace(const DecoderTrace&) = delete;
    DecoderTrace& operator=(const DecoderTrace&) = delete;

private:
    std::string_view method_;
};

template <class Q>
Q& Need(const std::unique_ptr<Q>& queue) {
    if (!queue) throw ERuvoError("Reference-data queues are not created");
    return *queue;
}

// A classic body's fixed-width field as it stands (blanks past a short body).
inline std::string Raw(std::string_view body, std::size_t offset, std::size_t width) {
    return ExtractField(body, offset, width);
}

inline std::string Trimmed(std::string_view body, std::size_t offset, std::size_t width) {
    return std::string(platform::Trim(Raw(body, offset, width)));
}

inline int32_t IntAt(std::string_view body, std::size_t offset, std::size_t width) {
    return StrToIntTrailingMinus(Raw(body, offset, width), 0);
}

inline double FloatAt(std::string_view body, std::size_t offset, std::size_t width) {
    return StrToFloatTrailingMinus(Raw(body, offset, width), 0);
}

inline int32_t ClassicCode(std::string_view body) { return IntAt(body, 0, 4); }

inline int32_t FieldCode(const TFieldsList& fields) { return StrToIntTrailingMinus(fields.FieldView("Msg"), 0); }

inline std::string TrimmedField(const TFieldsList& fields, std::string_view name) {
    return std::string(platform::Trim(fields.FieldView(name)));
}

inline int32_t IntField(const TFieldsList& fields, std::string_view name) {
    return StrToIntTrailingMinus(fields.FieldView(name), 0);
}

inline double FloatField(const TFieldsList& fields, std::string_view name) {
    return StrToFloatTrailingMinus(fields.FieldView(name), 0);
}

inline char FirstChar(std::string_view text) { return text.empty() ? '\0' : text.front(); }

}  // namespace ruvo::decoding
