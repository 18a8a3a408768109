#include "model/fieldslist.h"

#include <bit>
#include <cstring>
#include <exception>

#include "model/errors.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

constexpr int32_t kMaxValueIndex = 255;
constexpr uint32_t kHashBasis = 2166136261u;
constexpr uint64_t kHashMix = 0x9E3779B97F4A7C15u;
constexpr std::size_t kMinSlots = 32;
// A parse trace line buffer that grew past this for a long list is not kept.
constexpr std::size_t kKeptTraceLine = 64 * 1024;
constexpr std::size_t kTypicalFields = 24;

// Names compare without regard to case; the hash folds them the same way.
using platform::EqualIgnoringCase;
using platform::FoldCase;

bool IsInside(std::string_view text, const std::string& block) {
    return !text.empty() && !block.empty() && text.data() >= block.data() &&
           text.data() < block.data() + block.size();
}

// The name hash a byte at a time: a rotation and an xor, two cycles a byte on the
// parse's critical path; one multiply at the end spreads every byte over the bits the
// index takes.
inline uint32_t NameHashStep(uint32_t h, char c) { return std::rotl(h, 5) ^ FoldCase(c); }
inline uint32_t NameHashEnd(uint32_t h) { return static_cast<uint32_t>((h * kHashMix) >> 32); }

// EqualIgnoringCase for a name whose hash matched: names are short, so a folded
// compare costs less than the call to memcmp that would come first.
inline bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

static_assert(std::endian::native == std::endian::little, "the first SOH is the lowest byte");

// The first SOH in [p, end), or end: eight bytes a step, most values being shorter.
inline const char* FindSoh(const char* p, const char* end) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    while (end - p >= 8) {
        // An SOH byte becomes zero.
        const uint64_t zero = platform::ZeroBytes(platform::WordAt(p) ^ (kOnes * static_cast<uint8_t>(kSOH)));
        if (zero != 0) return p + std::countr_zero(zero) / 8;
        p += 8;
    }
    while (p < end && *p != kSOH) ++p;
    return p;
}

struct SecretValue {
    const char* value;  // none when there is no secret
    const char* end;
};

// The value of the next item from `from` on whose name is a secret's. Every secret's
// name has three characters, so only an item whose fourth is "=" is looked at.
SecretValue NextSecretValue(const char* from, const char* end);

}  // namespace

bool IsSecretFieldName(std::string_view name) {
    static constexpr std::string_view kSecrets[] = {"EnT", "Pwd", "NPw"};
    for (const std::string_view secret : kSecrets) {
        if (EqualIgnoringCase(name, secret)) return true;
    }
    return false;
}

namespace {

SecretValue NextSecretValue(const char* from, const char* end) {
    for (const char* item = from; item < end;) {
        const char* const next = FindSoh(item, end);
        if (next - item >= 4 && item[3] == '=' && IsSecretFieldName(std::string_view(item, 3))) {
            return {item + 4, next};
        }
        if (next == end) break;
        item = next + 1;
    }
    return {nullptr, end};
}

}  // namespace

uint32_t FieldNameHash(std::string_view name) {
    uint32_t h = kHashBasis;
    for (char c : name) h = NameHashStep(h, c);
    return NameHashEnd(h);
}

void TFieldsList::SetFieldsFromBuffer(const char* text, int32_t len) {
    if (text == nullptr || len < 0) {
        SetFields({});
        return;
    }
    std::size_t n;
    if (len == 0) {
        n = std::strlen(text);
    } else {
        const void* zero = std::memchr(text, 0, static_cast<std::size_t>(len));
        n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                            : static_cast<std::size_t>(len);
    }
    SetFields(std::string_view(text, n));
}

std::string MaskSecretValues(std::string_view body) {
    std::string masked;
    masked.reserve(body.size());
    AppendMaskedValues(masked, body);
    return masked;
}

void AppendMaskedValues(std::string& masked, std::string_view body) {
    const char* const end = body.data() + body.size();
    const char* copied = body.data();
    for (SecretValue secret = NextSecretValue(copied, end); secret.value != nullptr;
         secret = NextSecretValue(secret.end, end)) {
        masked.append(copied, static_cast<std::size_t>(secret.value - copied)).append(kMaskedValue);
        copied = secret.end;
    }
    masked.append(copied, static_cast<std::size_t>(end - copied));
}

void TFieldsList::TraceParse(std::string_view text) const {
    static constexpr std::string_view kHead = "TFieldsList.SetFields: ";
    // Nearly every list holds no secret: its text is written as it stands.
    if (NextSecretValue(text.data(), text.data() + text.size()).value == nullptr) {
        LogLine(kHead, text);
        return;
    }
    // The masked copy is made in a buffer the thread keeps.
    thread_local std::string line;
    line.assign(kHead);
    AppendMaskedValues(line, text);
    LogLine(line);
    if (line.capacity() > kKeptTraceLine) std::string().swap(line);
}

void TFieldsList::SetFields(std::string_view text) {
    if (parseTrace_ && TraceLogOpen()) TraceParse(text);
    Clear();
    bytes_.assign(text.data(), text.size());
    // A new list sizes itself once for the body (an item takes 6 bytes or more), so a
    // list made per frame does not grow field by field.
    if (fields_.capacity() == 0) {
        const std::size_t expected = bytes_.size() / 6 + 1;
        fields_.reserve(expected);
        std::size_t slots = kMinSlots;
        while (slots < expected * 2) slots *= 2;
        if (slots_.size() < slots) slots_.assign(slots, 0);
    }
    const char* const base = bytes_.data();
    const char* const end = base + bytes_.size();
    int32_t occurrence = 0;
    int32_t group = 0;
    std::size_t slotCount = slots_.size();
    const char* p = base;
    try {
        while (p < end) {
            // The name up to the first "=", hashed on the way.
            const char* const name = p;
            uint32_t hash = kHashBasis;
            while (p < end && *p != '=' && *p != kSOH) hash = NameHashStep(hash, *p++);
            hash = NameHashEnd(hash);
            if (p == end) break;  // text behind the last SOH is not an item
            if (*p == kSOH) {     // an item without "=" is skipped
                ++p;
                continue;
            }
            const std::size_t nameLength = static_cast<std::size_t>(p - name);
            const char* value = ++p;
            p = FindSoh(p, end);
            if (p == end) break;
            const char* valueEnd = p++;

            if (nameLength == 3 && name[0] == '<' && name[1] == 'S' && name[2] == 'G') {
                int32_t number = 0;
                const std::string_view raw(value, static_cast<std::size_t>(valueEnd - value));
                if (!platform::TryReadInt32(platform::Trim(raw), number)) {
                    throw EConvertError('\'' + std::string(raw) + "' is not a valid integer value");
                }
                if (number == group) {
                    ++occurrence;
                } else {
                    group = number;
                    occurrence = 1;
                }
                continue;
            }
            if (nameLength == 3 && name[0] == 'E' && name[1] == 'G' && name[2] == '>') continue;
            while (value < valueEnd && platform::IsBlankOrControl(*value)) ++value;
            while (valueEnd > value && platform::IsBlankOrControl(valueEnd[-1])) --valueEnd;
            if (value == valueEnd) continue;
            const Slice slice{static_cast<uint32_t>(value - base), static_cast<uint32_t>(valueEnd - value)};
            // The common case inline: a name not seen before in this body.
            if ((fields_.size() + 1) * 2 > slotCount) {
                Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
                slotCount = slots_.size();
            }
            const std::size_t mask = slots_.size() - 1;
            std::size_t i = hash & mask;
            int32_t found = -1;
            for (uint32_t slot; (slot = slots_[i]) != 0; i = (i + 1) & mask) {
                const Field& field = fields_[slot - 1];
                if (field.hash == hash && SameName(View(field.name), std::string_view(name, nameLength))) {
                    found = static_cast<int32_t>(slot - 1);
                    break;
                }
            }
            if (found >= 0) {
                Store(found, false, slice, false, -1, occurrence, false);
                continue;
            }
            slots_[i] = static_cast<uint32_t>(fields_.size() + 1);
            Field& field = fields_.emplace_back();
            field.name = Slice{static_cast<uint32_t>(name - base), static_cast<uint32_t>(nameLength)};
            field.hash = hash;
            // A member's first value stands at its occurrence.
            const int32_t index = occurrence > 1 ? occurrence - 1 : 0;
            field.object.headOffset_ = slice.offset;
            field.object.headLength_ = slice.length;
            field.object.headIndex_ = index;
            field.object.count_ = index + 1;
        }
        parsed_ = true;
    } catch (...) {
        // Half a message is worse than none: the list is dropped whole.
        Clear();
        ReportThreadException("TFieldsList", std::current_exception());
    }
}

void TFieldsList::GetField(std::string_view name, int32_t index, std::string& value) const {
    try {
        const std::string_view found = FieldView(name, index);
        value.assign(found.data(), found.size());
    } catch (...) {
        value.clear();
        LogLine("Error finding fieldvalue for " + std::string(name) + "\\" + platform::FormatInt(index));
    }
}

std::string TFieldsList::GetField(std::string_view name, int32_t index) const {
    std::string value;
    GetField(name, index, value);
    return value;
}

std::string_view TFieldsList::FieldView(std::string_view name, int32_t index) const {
    if (index < 0 || index > kMaxValueIndex) return {};
    const int32_t at = Find(name, FieldNameHash(name));
    if (at < 0) return {};
    // Most reads are of a field's first value, held in the field itself.
    const TFieldValueObject& object = fields_[static_cast<std::size_t>(at)].object;
    if (object.headIndex_ == index) return View(Slice{object.headOffset_, object.headLength_});
    return ValueAt(at, index);
}

int32_t TFieldsList::ValueCount(std::string_view name) const {
    const int32_t at = Find(name, FieldNameHash(name));
    return at < 0 ? 0 : fields_[static_cast<std::size_t>(at)].object.count_;
}

int32_t TFieldsList::ValueCountAt(int32_t index) const {
    if (index < 0 || index >= Count()) return 0;
    return fields_[static_cast<std::size_t>(index)].object.count_;
}

std::string_view TFieldsList::Name(int32_t index) const {
    if (index < 0 || index >= Count()) return {};
    return View(fields_[static_cast<std::size_t>(index)].name);
}

std::string_view TFieldsList::ValueAt(int32_t index, int32_t valueIndex) const {
    if (index < 0 || index >= Count() || valueIndex < 0) return {};
    const TFieldValueObject& object = fields_[static_cast<std::size_t>(index)].object;
    if (object.headIndex_ == valueIndex) return View(Slice{object.headOffset_, object.headLength_});
    if (object.headIndex_ < 0 || object.headIndex_ > valueIndex) return {};
    // Values stand in ascending index order, so the walk ends at the wanted index.
    for (uint32_t n = object.next_; n != TFieldValueObject::kNone; n = nodes_[n].next) {
        const ValueNode& node = nodes_[n];
        if (node.index == valueIndex) return View(node.text);
        if (node.index > valueIndex) break;
    }
    return {};
}

int32_t TFieldsList::IndexOf(std::string_view name) const { return Find(name, FieldNameHash(name)); }

void TFieldsList::AddField(std::string_view name, std::string_view value, bool replace, int32_t groupId,
                           int32_t occurrence) {
    // The caller's text may lie in this very list, whose block is about to grow.
    std::string nameCopy, valueCopy;
    if (IsInside(name, bytes_)) name = nameCopy.assign(name);
    if (IsInside(value, bytes_)) value = valueCopy.assign(value);

    value = platform::Trim(value);
    const bool placeholder = value.empty();
    if (placeholder && (groupId < 0 || replace)) return;
    // Room for a typical message at the first addition, so building one grows nothing.
    if (fields_.capacity() == 0) {
        fields_.reserve(kTypicalFields);
        bytes_.reserve(kTypicalFields * 16);
    }
    const Slice slice = Append(value);
    // No caller can slip a field separator (or a terminator) into the message.
    for (uint32_t i = 0; i < slice.length; ++i) {
        char& c = bytes_[slice.offset + i];
        if (c == kSOH || c == '\0') c = ' ';
    }
    bool added = false;
    const int32_t at = FindOrAdd(name, FieldNameHash(name), added);
    Store(at, added, slice, replace, groupId, occurrence, placeholder);
}

TFieldsList::Slice TFieldsList::Append(std::string_view text) {
    const Slice slice{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())};
    bytes_.append(text.data(), text.size());
    parsed_ = false;
    return slice;
}

void TFieldsList::Store(int32_t at, bool added, Slice value, bool replace, int32_t groupId, int32_t occurrence,
                        bool placeholder) {
    TFieldValueObject& object = fields_[static_cast<std::size_t>(at)].object;
    if (replace && !added) {
        if (object.headIndex_ == 0) {
            object.headOffset_ = value.offset;
            object.headLength_ = value.length;
        } else {
            // The old first value moves into the chain behind the new value 0.
            if (object.headIndex_ > 0) {
                nodes_.push_back(ValueNode{Slice{object.headOffset_, object.headLength_}, object.headIndex_,
                                           object.next_});
                object.next_ = static_cast<uint32_t>(nodes_.size() - 1);
                if (object.last_ == TFieldValueObject::kNone) object.last_ = object.next_;
            }
            object.headOffset_ = value.offset;
            object.headLength_ = value.length;
            object.headIndex_ = 0;
            if (object.count_ < 1) object.count_ = 1;
        }
    } else {
        // Behind the values already held, and never before its own occurrence, so a
        // member missing from one occurrence does not shift the later ones.
        int32_t index = object.count_;
        if (occurrence > 1 && occurrence - 1 > index) index = occurrence - 1;
        if (placeholder) {
            object.count_ = index + 1;
        } else {
            AddValue(object, value, index);
        }
    }
    object.GroupId = groupId;
}

void TFieldsList::AddValue(TFieldValueObject& object, Slice text, int32_t index) {
    object.count_ = index + 1;
    if (object.headIndex_ < 0) {
        object.headOffset_ = text.offset;
        object.headLength_ = text.length;
        object.headIndex_ = index;
        return;
    }
    const auto n = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(ValueNode{text, index, TFieldValueObject::kNone});
    if (object.last_ == TFieldValueObject::kNone) {
        object.next_ = n;
    } else {
        nodes_[object.last_].next = n;
    }
    object.last_ = n;
}

int32_t TFieldsList::Find(std::string_view name, uint32_t hash) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) return -1;
        const Field& field = fields_[slot - 1];
        if (field.hash == hash && SameName(View(field.name), name)) return static_cast<int32_t>(slot - 1);
    }
}

int32_t TFieldsList::FindOrAdd(std::string_view name, uint32_t hash, bool& added) {
    // At most half full, so probes stay short and always meet a free slot.
    if ((fields_.size() + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) break;
        const Field& field = fields_[slot - 1];
        if (field.hash == hash && SameName(View(field.name), name)) {
            added = false;
            return static_cast<int32_t>(slot - 1);
        }
    }
    // A parsed name already lies in the block; a caller's is copied in.
    const Slice nameSlice = IsInside(name, bytes_) ? Slice{static_cast<uint32_t>(name.data() - bytes_.data()),
                                                           static_cast<uint32_t>(name.size())}
                                                   : Append(name);
    const auto position = static_cast<uint32_t>(fields_.size());
    fields_.push_back(Field{nameSlice, hash, {}});
    slots_[i] = position + 1;
    added = true;
    return static_cast<int32_t>(position);
}

void TFieldsList::Rehash(std::size_t slots) {
    while (slots < fields_.size() * 2) slots *= 2;
    slots_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        std::size_t i = fields_[f].hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(f + 1);
    }
}

void TFieldsList::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    fields_.erase(fields_.begin() + index);
    parsed_ = false;
    Rehash(slots_.empty() ? kMinSlots : slots_.size());
}

void TFieldsList::Clear() {
    parsed_ = false;
    bytes_.clear();
    fields_.clear();
    nodes_.clear();
    if (!slots_.empty()) std::memset(slots_.data(), 0, slots_.size() * sizeof(uint32_t));
}

void TFieldsList::Wipe() {
    volatile char* p = bytes_.data();
    for (std::size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
    Clear();
}

void TFieldsList::EncodeFieldAt(std::size_t index, std::string& out) const {
    const Field& field = fields_[index];
    const std::string_view value = ValueAt(static_cast<int32_t>(index), 0);
    if (value.empty()) return;  // a member's placeholder
    out.append(View(field.name)).push_back('=');
    out.append(value).push_back(kSOH);
}

std::size_t TFieldsList::EncodeGroupsAt(std::size_t index, std::string& out) const {
    const int32_t occurrences = fields_[index].object.count_;
    const int32_t group = fields_[index].object.GroupId;
    std::size_t end = index;
    while (end < fields_.size() && fields_[end].object.GroupId == group) ++end;
    const std::string number = platform::FormatInt(group);
    for (int32_t k = 0; k < occurrences; ++k) {
        out.append("<SG=").append(number).push_back(kSOH);
        for (std::size_t m = index; m < end; ++m) {
            // A member without a value in this occurrence writes nothing.
            const std::string_view value = ValueAt(static_cast<int32_t>(m), k);
            if (value.empty()) continue;
            out.append(View(fields_[m].name)).push_back('=');
            out.append(value).push_back(kSOH);
        }
        out.append("EG>=").append(number).push_back(kSOH);
    }
    return end;
}

std::string TFieldsList::EncodeField(int32_t index) const {
    std::string out;
    if (index >= 0 && index < Count()) EncodeFieldAt(static_cast<std::size_t>(index), out);
    return out;
}

std::string TFieldsList::EncodeGroups(int32_t index) const {
    std::string out;
    if (index >= 0 && index < Count()) EncodeGroupsAt(static_cast<std::size_t>(index), out);
    return out;
}

void TFieldsList::AppendEncoding(std::string& out) const {
    std::size_t i = 0;
    while (i < fields_.size()) {
        const TFieldValueObject& object = fields_[i].object;
        if (object.count_ > 1 && object.GroupId >= 0) {
            i = EncodeGroupsAt(i, out);
        } else {
            // A field of several values outside any group goes out once, with its first.
            EncodeFieldAt(i, out);
            ++i;
        }
    }
}

}  // namespace ruvo
