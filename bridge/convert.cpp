/*
 * Checks, cuts, converts and splits the texts that pass between Java and the library. The
 * functions share no state. The cut and the check rest on the same test for continuation bytes,
 * and Parse chains GetHostAndPort, feeding each call what the one before left over.
 */
#include "bridge/convert.h"

#include <cstdint>

namespace ruvo::bridge {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Windows-1252's characters for 0x80 to 0x9F; zero where the code page has none.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::size_t CutLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // text[cut] is in range because the text is longer than maxBytes. For the bytes 61 C3 A9 and a
    // limit of 2, A9 is a continuation byte, so the cut moves back to 1 and drops C3 too.
    std::size_t cut = maxBytes;
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
    return cut;
}

bool IsModifiedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
        } else if ((c & 0xE0) == 0xC0) {
            if (i + 1 >= n || !IsContinuation(p[i + 1])) return false;
            // C0 80 is the zero character; every other two-byte form below C2 is overlong.
            if (c < 0xC2 && !(c == 0xC0 && p[i + 1] == 0x80)) return false;
            i += 2;
        } else if ((c & 0xF0) == 0xE0) {
            if (i + 2 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2])) return false;
            // E0 with a second byte below A0 would encode a value under 0x800, which fits in two
            // bytes. Surrogates pass, since modified UTF-8 writes a supplementary character as a
            // pair of them.
            if (c == 0xE0 && p[i + 1] < 0xA0) return false;
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

std::u16string FromWindows1252(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        char16_t u = c;
        if (c >= 0x80 && c <= 0x9F && kHigh1252[c - 0x80] != 0) u = kHigh1252[c - 0x80];
        out.push_back(u);
    }
    return out;
}

void GetHostAndPort(std::string_view text, std::string& host, std::string& port) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        host.clear();
        port.assign(text);
        return;
    }
    host.assign(text.substr(0, colon));
    port.assign(text.substr(colon + 1));
}

std::array<std::string, 5> Parse(std::string_view text) {
    std::array<std::string, 5> fields;
    std::string rest(text);
    // "a:b" gives "a", three empty fields and "b": once no colon is left, the remainder is handed
    // on as the port until it reaches the fifth field.
    for (std::size_t i = 0; i < 4; ++i) {
        std::string tail;
        // The text is a view of rest, so the remainder needs a string of its own.
        GetHostAndPort(rest, fields[i], tail);
        rest = std::move(tail);
    }
    fields[4] = std::move(rest);
    return fields;
}

}  // namespace ruvo::bridge
