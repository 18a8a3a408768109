// Field lists of the field-list dialect: named fields, each "Name=Value" and the
// byte SOH, with repeating groups between "<SG=g" and "EG>=g".
//
// A list keeps its bytes in one block of its own and its fields in order of first
// addition, with a hash index on the names (compared without regard to case), so a
// look-up is never a scan and a parse copies the text once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

// The key and the passwords (EnT, Pwd, NPw, in any case): every dump of a field
// list masks their values, so they never reach a log in the clear.
bool IsSecretFieldName(std::string_view name);
// What a dump shows in place of a secret value: always the same, so that not even
// its length shows.
inline constexpr std::string_view kMaskedValue = "********";
// The body of a field list with each secret value replaced by kMaskedValue.
std::string MaskSecretValues(std::string_view body);
// The same, appended to `masked`.
void AppendMaskedValues(std::string& masked, std::string_view body);

inline constexpr char kSOH = '\x01';

// The values of one field and the group it was last added in. The first value stored
// lives here; further ones are chained in the owning list.
class TFieldValueObject {
public:
    // -1 for a plain field and every received field; else the group of the last addition.
    int32_t GroupId = -1;
    // Number of values; an empty value standing between stored ones counts.
    int32_t Count() const { return count_; }

private:
    friend class TFieldsList;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    int32_t count_ = 0;
    uint32_t headOffset_ = 0;  // the first stored value: its bytes and index
    uint32_t headLength_ = 0;
    int32_t headIndex_ = -1;   // -1: none stored yet
    uint32_t next_ = kNone;    // further values in ascending index order
    uint32_t last_ = kNone;
};

class TFieldsList {
public:
    TFieldsList() = default;
    TFieldsList(const TFieldsList&) = default;
    TFieldsList& operator=(const TFieldsList&) = default;
    TFieldsList(TFieldsList&&) noexcept = default;
    TFieldsList& operator=(TFieldsList&&) noexcept = default;
    virtual ~TFieldsList() = default;

    // The text up to its first zero byte, cut to `len` bytes unless `len` is 0.
    void SetFieldsFromBuffer(const char* text, int32_t len);
    // Parses a received body into the list, replacing what it held. A body whose
    // parse fails part-way leaves the list empty; the failure goes to the error log.
    void SetFields(std::string_view text);
    // Whether parses write their trace line (on at first). The receive path turns it
    // off for the contract dates of the initial download, which come by the thousand.
    void SetParseTrace(bool on) { parseTrace_ = on; }
    // The text of the last SetFields while nothing has been added or deleted since,
    // so that parsing it again gives this list; empty otherwise.
    std::string_view ParsedText() const { return parsed_ ? std::string_view(bytes_) : std::string_view(); }

    // Value `index` (0-based) of the named field; empty when the name is absent or
    // the index is negative, beyond the field's values or above 255.
    void GetField(std::string_view name, int32_t index, std::string& value) const;
    std::string GetField(std::string_view name, int32_t index = 0) const;
    // The same without a copy; valid until the list changes.
    std::string_view FieldView(std::string_view name, int32_t index = 0) const;
    int32_t ValueCount(std::string_view name) const;
    int32_t ValueCountAt(int32_t index) const;

    // Adds a value, trimmed, with SOH and zero bytes inside it turned into blanks.
    // An empty value adds nothing, except to a group member (groupId 0 or above) of a
    // sent list, where it holds the member's place in its occurrence and is not written.
    void AddField(std::string_view name, std::string_view value, bool replace, int32_t groupId,
                  int32_t occurrence);
    // The usual forms of senders: a plain field, and one occurrence's value of a member.
    void AddField(std::string_view name, std::string_view value) { AddField(name, value, false, -1, -1); }
    void AddGroupField(std::string_view name, std::string_view value, int32_t groupId) {
        AddField(name, value, false, groupId, -1);
    }

    // "Name=first value" and SOH; empty for an index past the end or an empty value.
    std::string EncodeField(int32_t index) const;
    // Every occurrence of the group that starts at `index`.
    std::string EncodeGroups(int32_t index) const;
    // The whole list as it goes on the wire: plain fields one by one, each group at
    // its first multi-valued member, and the fields that follow a group behind it.
    void AppendEncoding(std::string& out) const;

    int32_t Count() const { return static_cast<int32_t>(fields_.size()); }
    std::string_view Name(int32_t index) const;
    std::string_view ValueAt(int32_t index, int32_t valueIndex) const;
    // The field at a list position; the position must be below Count().
    const TFieldValueObject& Object(int32_t index) const { return fields_[static_cast<std::size_t>(index)].object; }
    // List position of the name, -1 when absent.
    int32_t IndexOf(std::string_view name) const;
    void Delete(int32_t index);
    void Clear();
    // Clear, with the bytes of names and values overwritten first: for lists that
    // held a secret.
    void Wipe();

private:
    struct Slice {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    struct ValueNode {
        Slice text;
        int32_t index = 0;
        uint32_t next = TFieldValueObject::kNone;
    };
    struct Field {
        Slice name;
        uint32_t hash = 0;
        TFieldValueObject object;
    };

    std::string_view View(Slice s) const { return std::string_view(bytes_.data() + s.offset, s.length); }
    Slice Append(std::string_view text);
    int32_t Find(std::string_view name, uint32_t hash) const;
    // The field of that name, made (at the end of the list) when absent.
    int32_t FindOrAdd(std::string_view name, uint32_t hash, bool& added);
    void AddValue(TFieldValueObject& object, Slice text, int32_t index);
    void Store(int32_t at, bool added, Slice value, bool replace, int32_t groupId, int32_t occurrence,
               bool placeholder);
    void Rehash(std::size_t slots);
    std::size_t EncodeGroupsAt(std::size_t index, std::string& out) const;
    void EncodeFieldAt(std::size_t index, std::string& out) const;
    // The trace line of a parse; only called while the trace log is open.
    void TraceParse(std::string_view text) const;

    std::string bytes_;                // names and values of the list
    std::vector<Field> fields_;
    std::vector<ValueNode> nodes_;
    std::vector<uint32_t> slots_;      // hash index: field position + 1, 0 free
    bool parseTrace_ = true;
    bool parsed_ = false;              // bytes_ is the text of the last SetFields
};

// The field lists of a sent message.
class TFieldsSendList : public TFieldsList {};

// Case-free hash of a field name, the one the index uses.
uint32_t FieldNameHash(std::string_view name);

}  // namespace ruvo
