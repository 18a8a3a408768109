// The binary form in which items are saved and loaded: their published properties
// in name order, each in a fixed encoding, then whatever extra data the item class
// adds. The cache files depend on these bytes, so every encoding here is exact.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/errors.h"
#include "model/types.h"

namespace ruvo {

// A read past the bytes there are, or bytes no writer produces.
RUVO_DECLARE_ERROR(EStreamError);
// An item read whole that its list does not take (it names something unknown): the
// stream is still in step, so the items after it load as well.
RUVO_DECLARE_ERROR(EItemSkipped);

inline constexpr const char* kUnexpectedEndOfStream = "Unexpected end of stream";

// Unchecked writes into room made ahead (TStreamWriter::Room), each answering the
// byte after the last it wrote: an item whose bytes have a bound known before it is
// written checks the room once, not once a field.
namespace streamput {

// Up to 32 bytes in a few moves that may overlap, each within the bytes given, rather
// than through a call: most writes are texts of a few bytes.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, std::size_t count) {
    if (count > 16 && count <= 32) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + count - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + count - 16, tail, 16);
    } else if (count >= 8 && count <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4 && count < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 0 && count < 4) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    } else if (count != 0) {
        std::memcpy(to, from, count);
    }
}

[[gnu::always_inline]] inline char* Byte(char* to, uint8_t value) {
    *to = static_cast<char>(value);
    return to + 1;
}

// At most this many bytes a variable-length integer.
inline constexpr std::size_t kVarIntMost = 5;
// The first byte holds 6 bits and the sign, each further byte 7 bits; bit 7 says that
// another byte follows.
[[gnu::always_inline]] inline char* VarInt(char* to, int32_t value) {
    if (value >= 0 && value < 0x40) return Byte(to, static_cast<uint8_t>(value));
    uint8_t first = 0;
    uint32_t rest = static_cast<uint32_t>(value);
    if (value < 0) {
        first = 0x40;
        rest = ~rest;
    }
    first |= static_cast<uint8_t>(rest & 0x3F);
    rest >>= 6;
    if (rest != 0) first |= 0x80;
    to = Byte(to, first);
    while (rest != 0) {
        uint8_t next = static_cast<uint8_t>(rest & 0x7F);
        rest >>= 7;
        if (rest != 0) next |= 0x80;
        to = Byte(to, next);
    }
    return to;
}

[[noreturn]] void ThrowTextTooLong();
// A text's most bytes: its length's and its own.
inline constexpr std::size_t TextMost(std::size_t size) { return kVarIntMost + size; }
[[gnu::always_inline]] inline char* Text(char* to, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) ThrowTextTooLong();
    to = VarInt(to, static_cast<int32_t>(text.size()));
    CopyShort(to, text.data(), text.size());
    return to + text.size();
}

// The 80-bit extended form of a double that is neither zero nor normal (below).
char* ExtendedRare(char* to, double value);
// 10 bytes: the 64-bit mantissa with its integer bit, then the 15-bit exponent and
// the sign, little-endian. A normal double or a zero (nearly every number) is
// rebuilt from its bits in two stores.
[[gnu::always_inline]] inline char* Extended(char* to, double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FF;
    const uint32_t sign = static_cast<uint32_t>(bits >> 48) & 0x8000;
    uint64_t mantissa;
    uint16_t top;
    if (exponent - 1 < 0x7FE) {
        // The fraction under the explicit integer bit; the exponent rebiased.
        mantissa = (bits << 11) | (uint64_t{1} << 63);
        top = static_cast<uint16_t>(sign | (exponent + (16383 - 1023)));
    } else if ((bits << 1) == 0) {
        mantissa = 0;
        top = static_cast<uint16_t>(sign);
    } else {
        return ExtendedRare(to, value);
    }
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, &mantissa, sizeof mantissa);
        std::memcpy(to + 8, &top, sizeof top);
    } else {
        for (int i = 0; i < 8; ++i) to[i] = static_cast<char>(mantissa >> (8 * i));
        to[8] = static_cast<char>(top);
        to[9] = static_cast<char>(top >> 8);
    }
    return to + 10;
}

}  // namespace streamput

// Bytes appended in order; the position is the number of bytes written so far.
// Writes go straight into room made ahead (a few bytes a write, most of them of a
// size known where they are written), not through the string's own appending.
class TStreamWriter {
public:
    std::size_t Position() const { return size_; }
    void WriteByte(uint8_t value) {
        if (size_ == data_.size()) Grow(1);
        data_.data()[size_++] = static_cast<char>(value);
    }
    void WriteBytes(const void* bytes, std::size_t count) {
        if (count > data_.size() - size_) Grow(count);
        streamput::CopyShort(data_.data() + size_, static_cast<const char*>(bytes), count);
        size_ += count;
    }
    // Room for at least `bytes` more bytes, written through the pointer it answers
    // (streamput); Commit then takes what lies before `end` as written.
    char* Room(std::size_t bytes) {
        if (bytes > data_.size() - size_) Grow(bytes);
        return data_.data() + size_;
    }
    void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.data()); }
    // Room for this many bytes in all, made ready a piece at a time as the writes reach it.
    void Reserve(std::size_t bytes) { data_.reserve(bytes); }
    const std::string& Data() const {
        data_.resize(size_);
        return data_;
    }
    std::string Take() {
        data_.resize(size_);
        size_ = 0;
        return std::move(data_);
    }

private:
    void Grow(std::size_t more);
    mutable std::string data_;  // the bytes written, then the room made for more
    std::size_t size_ = 0;
};

// Reads bytes held elsewhere (a file read whole, a writer's data); the caller keeps
// them alive. Every read checks the bytes left first, so no length taken from the
// input can make it read past the end or allocate more than the input holds.
class TStreamReader {
public:
    explicit TStreamReader(std::string_view data) : data_(data) {}
    std::size_t Position() const { return position_; }
    std::size_t Size() const { return data_.size(); }
    std::size_t Remaining() const { return data_.size() - position_; }

    uint8_t ReadByte() {
        if (position_ >= data_.size()) throw EStreamError(kUnexpectedEndOfStream);
        return static_cast<uint8_t>(data_[position_++]);
    }
    std::string_view ReadView(std::size_t count) {
        if (count > Remaining()) throw EStreamError(kUnexpectedEndOfStream);
        std::string_view view = data_.substr(position_, count);
        position_ += count;
        return view;
    }
    // Passes over up to `most` bytes of zero (each an empty text, a zero integer) and
    // answers how many; eight at a time, since cached items hold long runs of them.
    std::size_t SkipZeroBytes(std::size_t most) {
        const std::size_t start = position_, end = position_ + std::min(most, Remaining());
        std::size_t at = start;
        for (; at + sizeof(uint64_t) <= end; at += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, data_.data() + at, sizeof word);
            if (word != 0) {
                // The first byte in memory that is not zero: the lowest on little-endian
                // machines, the highest on big-endian ones.
                at += static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                                          : std::countl_zero(word)) /
                      8;
                position_ = at;
                return at - start;
            }
        }
        while (at < end && data_[at] == 0) ++at;
        position_ = at;
        return at - start;
    }

private:
    std::string_view data_;
    std::size_t position_ = 0;
};

// Variable-length signed 32-bit integer: the first byte holds 6 bits and the sign,
// each further byte 7 bits; bit 7 says that another byte follows.
inline void StreamWriteVarInt(TStreamWriter& stream, int32_t value) {
    if (value >= 0 && value < 0x40) {
        stream.WriteByte(static_cast<uint8_t>(value));
    } else {
        stream.Commit(streamput::VarInt(stream.Room(streamput::kVarIntMost), value));
    }
}
// The bytes after a first one that says more follow.
int32_t StreamReadVarIntRest(TStreamReader& stream, uint8_t first);
// Inline for the one-byte numbers that most are (the lengths of texts).
inline int32_t StreamReadVarInt(TStreamReader& stream) {
    const uint8_t first = stream.ReadByte();
    if ((first & 0x80) != 0) return StreamReadVarIntRest(stream, first);
    const int32_t value = first & 0x3F;
    return (first & 0x40) != 0 ? ~value : value;
}

// A text: its length as a variable-length integer, then its bytes. A negative
// length reads as an empty text.
inline void StreamWriteText(TStreamWriter& stream, std::string_view text) {
    stream.Commit(streamput::Text(stream.Room(streamput::TextMost(text.size())), text));
}
std::string StreamReadText(TStreamReader& stream);
// The same as a view of the reader's bytes.
inline std::string_view StreamReadTextView(TStreamReader& stream) {
    const int32_t length = StreamReadVarInt(stream);
    if (length <= 0) return {};
    return stream.ReadView(static_cast<std::size_t>(length));
}

// 8 bytes, little-endian.
void StreamWriteInt64(TStreamWriter& stream, int64_t value);
int64_t StreamReadInt64(TStreamReader& stream);

// The 80-bit extended format: 64-bit mantissa with explicit integer bit, then the
// 15-bit exponent and the sign, little-endian. Every double converts exactly; the
// way back rounds to the nearest double, halves to even.
using TExtended = std::array<uint8_t, 10>;
TExtended DoubleToExtended(double value);
double ExtendedToDouble(const TExtended& bytes);
inline void StreamWriteExtended(TStreamWriter& stream, double value) {
    stream.Commit(streamput::Extended(stream.Room(10), value));
}
// Zero, which most of a cached item's numbers are, without the conversion's call.
inline double StreamReadExtended(TStreamReader& stream) {
    const std::string_view view = stream.ReadView(10);
    TExtended bytes;
    std::memcpy(bytes.data(), view.data(), bytes.size());
    uint64_t mantissa;
    std::memcpy(&mantissa, bytes.data(), sizeof mantissa);  // zero in either byte order
    const bool maxExponent = bytes[8] == 0xFF && (bytes[9] & 0x7F) == 0x7F;
    if (mantissa == 0 && !maxExponent) return (bytes[9] & 0x80) != 0 ? -0.0 : 0.0;
    return ExtendedToDouble(bytes);
}

class TStreamable;
class TPropList;

// The class of an item, known without an instance: its name, its virtual
// constructor and its published properties.
struct TStreamableClass {
    std::string_view name;
    std::unique_ptr<TStreamable> (*create)();
    const TPropList& (*properties)();
    // The same as create, the share count in the item's own allocation (or where the
    // class's MakeShared puts it).
    std::shared_ptr<TStreamable> (*createShared)();
};

// Base of every item: it saves its published properties, then its extra data.
class TStreamable {
public:
    virtual ~TStreamable() = default;
    virtual const TStreamableClass& Class() const = 0;
    virtual void SaveExtra(TStreamWriter&) const {}
    virtual void LoadExtra(TStreamReader&) {}
    // Its published properties, then its extra data (SaveItem). A class that writes
    // the same bytes faster on its own overrides it.
    virtual void SaveWhole(TStreamWriter& stream) const;
    // Back: its published properties, then its extra data (LoadItem).
    virtual void LoadWhole(TStreamReader& stream);

protected:
    TStreamable() = default;
    TStreamable(const TStreamable&) = default;
    TStreamable& operator=(const TStreamable&) = default;
};

// The class record of T. T has a default constructor (its defaults), a static
// `kClassName` and a static `PublishedProperties()`.
template <class T>
const TStreamableClass& ClassOf() {
    static const TStreamableClass cls{
        T::kClassName, []() -> std::unique_ptr<TStreamable> { return std::make_unique<T>(); },
        &T::PublishedProperties, []() -> std::shared_ptr<TStreamable> {
            // A class that makes its shares its own way (TOrderItem) makes the loaded ones too.
            if constexpr (requires { T::MakeShared(); }) {
                return T::MakeShared();
            } else {
                return std::make_shared<T>();
            }
        }};
    return cls;
}

#define RUVO_STREAMABLE(ClassName)                                                      \
    static constexpr std::string_view kClassName = #ClassName;                         \
    const ::ruvo::TStreamableClass& Class() const override {                           \
        return ::ruvo::ClassOf<ClassName>();                                           \
    }

enum class TPropKind : uint8_t {
    Integer,      // any integer up to 32 bits: variable-length integer
    Enumeration,  // enumerations and Booleans: the ordinal as a variable-length integer
    Set,          // a bit set: its bits as a variable-length integer
    Char,         // one byte
    Float,        // 10 bytes, extended
    Text,         // length and bytes
    Int64,        // 8 bytes
    Unstreamed,   // lists, objects and the like: nothing in the stream
};

struct TPropInfo {
    std::string_view name;
    TPropKind kind = TPropKind::Unstreamed;
    // Without a getter nothing is written; without a setter nothing is read.
    void (*write)(const TStreamable& item, TStreamWriter& stream) = nullptr;
    void (*read)(TStreamable& item, TStreamReader& stream, const TPropInfo& info) = nullptr;
    // The fewest bytes a written value takes.
    std::size_t minimumBytes = 0;
};

// The published properties of a class, inherited ones included, in stream order.
class TPropList {
public:
    TPropList(std::initializer_list<TPropInfo> own);
    // The inherited list and the class's own properties together.
    TPropList(const TPropList& inherited, std::initializer_list<TPropInfo> own);

    const std::vector<TPropInfo>& Items() const { return props_; }
    std::size_t Count() const { return props_.size(); }
    // The fewest bytes one item's properties take in a stream.
    std::size_t MinimumBytes() const { return minimumBytes_; }
    // Null when the class publishes no property of that name.
    const TPropInfo* Find(std::string_view name) const;

private:
    void SortAndCheck();
    std::vector<TPropInfo> props_;
    std::size_t minimumBytes_ = 0;
};

// The name order of the stream: names compared character by character with the
// bit of value 32 cleared (so case does not count); a prefix sorts first.
int ComparePropNames(std::string_view a, std::string_view b);

const TPropList& GetSortedPropList(const TStreamableClass& cls);

void WriteProperties(const TStreamable& item, const TPropList& props, TStreamWriter& stream);
void ReadProperties(TStreamable& item, const TPropList& props, TStreamReader& stream);
// With the item's own class.
void WriteProperties(const TStreamable& item, TStreamWriter& stream);
void ReadProperties(TStreamable& item, TStreamReader& stream);

// Properties, then extra data; and back through the class's virtual constructor.
void SaveItem(const TStreamable& item, TStreamWriter& stream);
std::unique_ptr<TStreamable> LoadItem(const TStreamableClass& cls, TStreamReader& stream);

// A deep copy through the stream: equal in every published property and in its
// extra data, sharing nothing with the source.
std::unique_ptr<TStreamable> CloneObject(const TStreamable& item);
template <class T>
std::unique_ptr<T> CloneObject(const T& item) {
    std::unique_ptr<TStreamable> copy = CloneObject(static_cast<const TStreamable&>(item));
    return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// ---- Building property tables -------------------------------------------------
//
//   static const TPropList& PublishedProperties() {
//       static const TPropList list{
//           Field<&TExchange::Name>("Name"),
//           Property<&TContract::GetTickSize, &TContract::SetTickSize>("TickSize"),
//           Unstreamed("VTSList"),
//       };
//       return list;
//   }
//
// The kind follows the C++ type: bool and enumerations are Enumeration, char is
// Char, other integers of up to 32 bits Integer, 64-bit integers Int64, double
// Float, std::string Text. Give TPropKind::Set for a bit set held in an integer.

namespace streamdetail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <class G>
struct GetterOf;
template <class C, class T>
struct GetterOf<T (C::*)() const> {
    using Class = C;
    using Type = std::remove_cvref_t<T>;
};

template <class T>
constexpr bool kIsInt64 = std::is_integral_v<T> && sizeof(T) == 8;

template <class T>
constexpr TPropKind KindOf() {
    if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>) {
        return TPropKind::Enumeration;
    } else if constexpr (std::is_same_v<T, char>) {
        return TPropKind::Char;
    } else if constexpr (kIsInt64<T>) {
        return TPropKind::Int64;
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(sizeof(T) <= 4, "integer properties hold at most 32 bits");
        return TPropKind::Integer;
    } else if constexpr (std::is_same_v<T, double>) {
        return TPropKind::Float;
    } else {
        static_assert(std::is_same_v<T, std::string>, "no stream form for this property type");
        return TPropKind::Text;
    }
}

constexpr std::size_t MinimumBytesOf(TPropKind kind) {
    switch (kind) {
        case TPropKind::Float: return 10;
        case TPropKind::Int64: return 8;
        case TPropKind::Unstreamed: return 0;
        default: return 1;
    }
}

// An ordinal that does not fit the property's type: no writer makes it.
[[noreturn]] void ThrowBadValue(const TPropInfo& info, int64_t value);

void EncodeOrdinal(TStreamWriter& stream, int64_t ordinal);

template <class T>
void Encode(TStreamWriter& stream, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        StreamWriteVarInt(stream, value ? 1 : 0);
    } else if constexpr (std::is_enum_v<T>) {
        EncodeOrdinal(stream, static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (std::is_same_v<T, char>) {
        stream.WriteByte(static_cast<uint8_t>(value));
    } else if constexpr (kIsInt64<T>) {
        StreamWriteInt64(stream, static_cast<int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        EncodeOrdinal(stream, static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        StreamWriteExtended(stream, value);
    } else {
        StreamWriteText(stream, value);
    }
}

// An integer of up to 32 bits from its variable-length form; an unsigned 32-bit
// value travels as the signed integer of the same bits.
template <class I>
I DecodeInteger(TStreamReader& stream, const TPropInfo& info) {
    const int32_t raw = StreamReadVarInt(stream);
    if constexpr (std::is_same_v<I, uint32_t>) {
        return static_cast<uint32_t>(raw);
    } else {
        if (raw < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            raw > static_cast<int64_t>(std::numeric_limits<I>::max())) {
            ThrowBadValue(info, raw);
        }
        return static_cast<I>(raw);
    }
}

template <class T>
T Decode(TStreamReader& stream, const TPropInfo& info) {
    if constexpr (std::is_same_v<T, bool>) {
        return StreamReadVarInt(stream) != 0;
    } else if constexpr (std::is_enum_v<T>) {
        const auto ordinal = DecodeInteger<std::underlying_type_t<T>>(stream, info);
        if (static_cast<int64_t>(ordinal) > kOrdinalLimit<T>) ThrowBadValue(info, ordinal);
        return static_cast<T>(ordinal);
    } else if constexpr (std::is_same_v<T, char>) {
        return static_cast<char>(stream.ReadByte());
    } else if constexpr (kIsInt64<T>) {
        return static_cast<T>(StreamReadInt64(stream));
    } else if constexpr (std::is_integral_v<T>) {
        return DecodeInteger<T>(stream, info);
    } else if constexpr (std::is_same_v<T, double>) {
        return StreamReadExtended(stream);
    } else {
        return StreamReadText(stream);
    }
}

// The accessors of a data member and of a getter and setter pair.
template <auto Member>
struct MemberAccess {
    using Class = typename MemberOf<decltype(Member)>::Class;
    using Type = typename MemberOf<decltype(Member)>::Type;
    static const Type& Get(const TStreamable& item) { return static_cast<const Class&>(item).*Member; }
    static void Set(TStreamable& item, Type value) { static_cast<Class&>(item).*Member = std::move(value); }
};

template <auto Getter, auto Setter>
struct MethodAccess {
    using Class = typename GetterOf<decltype(Getter)>::Class;
    using Type = typename GetterOf<decltype(Getter)>::Type;
    static Type Get(const TStreamable& item) { return (static_cast<const Class&>(item).*Getter)(); }
    static void Set(TStreamable& item, Type value) { (static_cast<Class&>(item).*Setter)(std::move(value)); }
};

template <class Access>
TPropInfo MakeProperty(std::string_view name, TPropKind kind) {
    using T = typename Access::Type;
    static_assert(std::is_base_of_v<TStreamable, typename Access::Class>);
    TPropInfo info;
    info.name = name;
    info.kind = kind == TPropKind::Set ? kind : KindOf<T>();
    info.write = [](const TStreamable& item, TStreamWriter& stream) { Encode<T>(stream, Access::Get(item)); };
    info.read = [](TStreamable& item, TStreamReader& stream, const TPropInfo& self) {
        Access::Set(item, Decode<T>(stream, self));
    };
    info.minimumBytes = MinimumBytesOf(info.kind);
    return info;
}

}  // namespace streamdetail

// A published property held in a data member.
template <auto Member>
TPropInfo Field(std::string_view name, TPropKind kind = TPropKind::Unstreamed) {
    return streamdetail::MakeProperty<streamdetail::MemberAccess<Member>>(name, kind);
}

// A published property with a getter and a setter; the getter's value is what is
// stored, computed or not.
template <auto Getter, auto Setter>
TPropInfo Property(std::string_view name, TPropKind kind = TPropKind::Unstreamed) {
    return streamdetail::MakeProperty<streamdetail::MethodAccess<Getter, Setter>>(name, kind);
}

// A published property of a kind that the stream leaves out (a list, an object).
inline TPropInfo Unstreamed(std::string_view name) {
    TPropInfo info;
    info.name = name;
    return info;
}

}  // namespace ruvo
