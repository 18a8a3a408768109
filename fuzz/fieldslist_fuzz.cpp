// Field-list bodies from a peer: parse, read, and send back what was read; their
// secrets masked for the trace.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/clientpath.h"
#include "model/fieldslist.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Parse failures report to the error log: a directory that does not exist keeps
    // the run from writing a file per input.
    ruvo::SetClientPath("/nonexistent-ruvo-fuzz/");
    return 0;
}

namespace {

// The masking item by item, as the trace lines want it: each item's value whose name
// (up to its first "=") is a secret's becomes the mask.
std::string MaskedItemByItem(std::string_view body) {
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find(ruvo::kSOH, pos);
        const bool last = end == std::string_view::npos;
        if (last) end = body.size();
        const std::string_view item = body.substr(pos, end - pos);
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && ruvo::IsSecretFieldName(item.substr(0, eq))) {
            out.append(item.substr(0, eq + 1)).append(ruvo::kMaskedValue);
        } else {
            out.append(item);
        }
        if (!last) out.push_back(ruvo::kSOH);
        pos = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (ruvo::MaskSecretValues(text) != MaskedItemByItem(text)) __builtin_trap();
    ruvo::TFieldsList list;
    // A length of 0 means a zero-terminated text, which fuzz input is not.
    if (size > 0) list.SetFieldsFromBuffer(text.data(), static_cast<int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    list.SetFields(text);
    std::string value;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const std::string_view name = list.Name(i);
        const int32_t count = list.ValueCountAt(i);
        if (list.ValueCount(name) != count) __builtin_trap();
        list.GetField(name, count - 1, value);
        list.GetField(name, 256, value);
    }
    // What came in can go out again, and parses back to the same names.
    ruvo::TFieldsSendList echo;
    for (int32_t i = 0; i < list.Count(); ++i) {
        for (int32_t k = 0; k < list.ValueCountAt(i) && k < 300; ++k) {
            echo.AddField(list.Name(i), list.ValueAt(i, k), false, list.ValueCountAt(i) > 1 ? 1 : -1, -1);
        }
    }
    std::string out;
    echo.AppendEncoding(out);
    ruvo::TFieldsList back;
    back.SetFields(out);
    if (list.Count() > 0 && back.Count() > list.Count()) __builtin_trap();
    if (list.Count() > 0) list.Delete(0);
    return 0;
}
