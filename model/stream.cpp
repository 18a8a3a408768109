#include "model/stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/numtext.h"

namespace ruvo {

void TStreamWriter::Grow(std::size_t more) {
    // Within the room reserved, a piece at a time, so that the bytes made ready are
    // still in the cache when they are written; beyond it, doubling.
    constexpr std::size_t kPiece = 64 * 1024;
    const std::size_t needed = size_ + more;
    if (needed <= data_.capacity()) {
        data_.resize(std::min(data_.capacity(), std::max(needed, data_.size() + kPiece)));
    } else {
        data_.resize(std::max({needed, data_.size() * 2, std::size_t{64}}));
    }
}

namespace streamput {

void ThrowTextTooLong() { throw EStreamError("Text too long for the stream"); }

char* ExtendedRare(char* to, double value) {
    const TExtended bytes = DoubleToExtended(value);
    std::memcpy(to, bytes.data(), bytes.size());
    return to + bytes.size();
}

}  // namespace streamput

int32_t StreamReadVarIntRest(TStreamReader& stream, uint8_t first) {
    uint8_t byte = first;
    const bool negative = (byte & 0x40) != 0;
    uint32_t value = byte & 0x3F;
    int shift = 6;
    while ((byte & 0x80) != 0) {
        byte = stream.ReadByte();
        // The fifth byte carries bits 27 to 30 and ends the number; anything beyond
        // would not fit 31 bits and no writer makes it.
        if (shift == 27 && (byte & 0xF0) != 0) throw EStreamError("Invalid variable-length integer");
        value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        shift += 7;
    }
    return negative ? static_cast<int32_t>(~value) : static_cast<int32_t>(value);
}

std::string StreamReadText(TStreamReader& stream) { return std::string(StreamReadTextView(stream)); }

void StreamWriteInt64(TStreamWriter& stream, int64_t value) {
    uint8_t bytes[8];
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    stream.WriteBytes(bytes, sizeof bytes);
}

int64_t StreamReadInt64(TStreamReader& stream) {
    const std::string_view bytes = stream.ReadView(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return static_cast<int64_t>(bits);
}

namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleFraction = (uint64_t{1} << 52) - 1;

TExtended PackExtended(bool negative, uint32_t exponent, uint64_t mantissa) {
    TExtended out;
    const uint16_t top = static_cast<uint16_t>((negative ? 0x8000u : 0u) | (exponent & 0x7FFFu));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), &mantissa, 8);
        std::memcpy(out.data() + 8, &top, 2);
    } else {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
        out[8] = static_cast<uint8_t>(top);
        out[9] = static_cast<uint8_t>(top >> 8);
    }
    return out;
}

// Rounds `kept` up when the dropped bits (left-aligned in `dropped`) are more than
// half, or exactly half with `kept` odd.
uint64_t RoundHalfEven(uint64_t kept, uint64_t dropped) {
    constexpr uint64_t half = uint64_t{1} << 63;
    if (dropped > half || (dropped == half && (kept & 1) != 0)) ++kept;
    return kept;
}

}  // namespace

TExtended DoubleToExtended(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const uint32_t exponent = static_cast<uint32_t>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & kDoubleFraction;
    if (exponent == 0x7FF) {
        // Infinity keeps a bare integer bit; a NaN keeps its payload.
        return PackExtended(negative, 0x7FFF, kIntegerBit | (fraction << 11));
    }
    if (exponent == 0) {
        if (fraction == 0) return PackExtended(negative, 0, 0);
        // A subnormal double is a normal extended value.
        const int shift = std::countl_zero(fraction);
        return PackExtended(negative,
                            static_cast<uint32_t>(kExtendedBias + 63 - 1074 - shift),
                            fraction << shift);
    }
    return PackExtended(negative, exponent - kDoubleBias + kExtendedBias, kIntegerBit | (fraction << 11));
}

double ExtendedToDouble(const TExtended& bytes) {
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    const uint32_t top = static_cast<uint32_t>(bytes[8]) | (static_cast<uint32_t>(bytes[9]) << 8);
    const uint64_t sign = static_cast<uint64_t>(top >> 15) << 63;
    const int exponent = static_cast<int>(top & 0x7FFF);

    if (exponent == 0x7FFF) {
        const uint64_t fraction = mantissa & ~kIntegerBit;
        if (fraction == 0 && (mantissa & kIntegerBit) != 0) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
        // A NaN (or a pseudo-infinity, which is no number either): a quiet NaN with
        // what fits of the payload.
        return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | (uint64_t{1} << 51) |
                                     ((fraction >> 11) & kDoubleFraction));
    }
    if (mantissa == 0) return std::bit_cast<double>(sign);
    // An unnormal (a non-zero exponent without the integer bit) is no number, as the
    // x87 reads it.
    if (exponent != 0 && (mantissa & kIntegerBit) == 0) {
        return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | (uint64_t{1} << 51));
    }

    // value = mantissa * 2^(e - 16383 - 63), e being 1 for the denormal exponent 0.
    // Normalise so that the leading 1 is bit 63; `power` is then its binary exponent.
    const int shift = std::countl_zero(mantissa);
    mantissa <<= shift;
    int power = (exponent == 0 ? 1 : exponent) - kExtendedBias - shift;

    if (power >= -1022) {
        uint64_t kept = RoundHalfEven(mantissa >> 11, mantissa << 53);
        if (kept == (uint64_t{1} << 53)) {
            kept >>= 1;
            ++power;
        }
        if (power > 1023) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
        return std::bit_cast<double>(sign | (static_cast<uint64_t>(power + kDoubleBias) << 52) |
                                     (kept & kDoubleFraction));
    }
    // Subnormal or zero: the number of units of 2^-1074, rounded.
    const int drop = -1011 - power;  // bits of the mantissa below the last unit; 12 or more
    uint64_t units;
    if (drop < 64) {
        units = RoundHalfEven(mantissa >> drop, mantissa << (64 - drop));
    } else if (drop == 64) {
        units = RoundHalfEven(0, mantissa);
    } else {
        units = 0;  // below half the smallest subnormal
    }
    // A carry into bit 52 gives the smallest normal number, which these bits spell too.
    return std::bit_cast<double>(sign | units);
}

int ComparePropNames(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned ca = static_cast<unsigned char>(a[i]) & ~0x20u;
        const unsigned cb = static_cast<unsigned char>(b[i]) & ~0x20u;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

TPropList::TPropList(std::initializer_list<TPropInfo> own) : props_(own) { SortAndCheck(); }

TPropList::TPropList(const TPropList& inherited, std::initializer_list<TPropInfo> own)
    : props_(inherited.props_) {
    props_.insert(props_.end(), own.begin(), own.end());
    SortAndCheck();
}

void TPropList::SortAndCheck() {
    std::stable_sort(props_.begin(), props_.end(), [](const TPropInfo& a, const TPropInfo& b) {
        return ComparePropNames(a.name, b.name) < 0;
    });
    minimumBytes_ = 0;
    for (std::size_t i = 0; i < props_.size(); ++i) {
        // Names that the stream order cannot tell apart would make it ambiguous.
        if (i > 0 && ComparePropNames(props_[i - 1].name, props_[i].name) == 0) {
            throw std::logic_error("Property published twice: " + std::string(props_[i].name));
        }
        if (props_[i].write != nullptr) minimumBytes_ += props_[i].minimumBytes;
    }
}

const TPropInfo* TPropList::Find(std::string_view name) const {
    for (const TPropInfo& info : props_) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

const TPropList& GetSortedPropList(const TStreamableClass& cls) { return cls.properties(); }

void WriteProperties(const TStreamable& item, const TPropList& props, TStreamWriter& stream) {
    for (const TPropInfo& info : props.Items()) {
        if (info.write != nullptr) info.write(item, stream);
    }
}

void ReadProperties(TStreamable& item, const TPropList& props, TStreamReader& stream) {
    for (const TPropInfo& info : props.Items()) {
        if (info.read != nullptr) info.read(item, stream, info);
    }
}

void WriteProperties(const TStreamable& item, TStreamWriter& stream) {
    WriteProperties(item, GetSortedPropList(item.Class()), stream);
}

void ReadProperties(TStreamable& item, TStreamReader& stream) {
    ReadProperties(item, GetSortedPropList(item.Class()), stream);
}

void TStreamable::SaveWhole(TStreamWriter& stream) const {
    WriteProperties(*this, stream);
    SaveExtra(stream);
}

void TStreamable::LoadWhole(TStreamReader& stream) {
    ReadProperties(*this, stream);
    LoadExtra(stream);
}

void SaveItem(const TStreamable& item, TStreamWriter& stream) { item.SaveWhole(stream); }

std::unique_ptr<TStreamable> LoadItem(const TStreamableClass& cls, TStreamReader& stream) {
    std::unique_ptr<TStreamable> item = cls.create();
    if (&item->Class() == &cls) {
        item->LoadWhole(stream);
    } else {
        ReadProperties(*item, GetSortedPropList(cls), stream);
        item->LoadExtra(stream);
    }
    return item;
}

std::unique_ptr<TStreamable> CloneObject(const TStreamable& item) {
    TStreamWriter writer;
    SaveItem(item, writer);
    TStreamReader reader(writer.Data());
    return LoadItem(item.Class(), reader);
}

namespace streamdetail {

void ThrowBadValue(const TPropInfo& info, int64_t value) {
    throw EStreamError("Invalid value " + platform::FormatInt(value) + " for property " +
                       std::string(info.name));
}

void EncodeOrdinal(TStreamWriter& stream, int64_t ordinal) {
    // Unsigned 32-bit values travel as the signed integer of the same bits.
    StreamWriteVarInt(stream, static_cast<int32_t>(static_cast<uint32_t>(ordinal)));
}

}  // namespace streamdetail
}  // namespace ruvo
