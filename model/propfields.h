// Published properties held in members that other threads may read while the
// owner's thread writes them, atomics and guarded texts, and in compact texts. They stream exactly as
// the plain member of the same value type would.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "model/shared.h"
#include "model/stream.h"
#include "platform/compacttext.h"

namespace ruvo {
namespace streamdetail {

template <auto Member>
struct AtomicAccess {
    using Class = typename MemberOf<decltype(Member)>::Class;
    using Type = typename MemberOf<decltype(Member)>::Type::value_type;
    static Type Get(const TStreamable& item) {
        return (static_cast<const Class&>(item).*Member).load(std::memory_order_relaxed);
    }
    static void Set(TStreamable& item, Type value) {
        (static_cast<Class&>(item).*Member).store(value, std::memory_order_relaxed);
    }
};

template <auto Member>
struct SharedTextAccess {
    using Class = typename MemberOf<decltype(Member)>::Class;
    using Type = std::string;
    static Type Get(const TStreamable& item) { return (static_cast<const Class&>(item).*Member).Get(); }
    static void Set(TStreamable& item, Type value) { (static_cast<Class&>(item).*Member).Set(value); }
};

template <auto Member>
struct CompactTextAccess {
    using Class = typename MemberOf<decltype(Member)>::Class;
    using Type = std::string;
    static Type Get(const TStreamable& item) { return (static_cast<const Class&>(item).*Member).Str(); }
    static void Set(TStreamable& item, Type value) { static_cast<Class&>(item).*Member = value; }
};

// A getter that gives a text of any kind that reads as a std::string_view, and its setter.
template <auto Getter, auto Setter>
struct TextMethodAccess {
    using Class = typename GetterOf<decltype(Getter)>::Class;
    using Type = std::string;
    static Type Get(const TStreamable& item) {
        return std::string(std::string_view((static_cast<const Class&>(item).*Getter)()));
    }
    static void Set(TStreamable& item, Type value) { (static_cast<Class&>(item).*Setter)(std::move(value)); }
};

}  // namespace streamdetail

// A published property held in a std::atomic member.
template <auto Member>
TPropInfo AtomicField(std::string_view name) {
    return streamdetail::MakeProperty<streamdetail::AtomicAccess<Member>>(name, TPropKind::Unstreamed);
}

// A published text property held in a SharedText member.
template <auto Member>
TPropInfo TextField(std::string_view name) {
    return streamdetail::MakeProperty<streamdetail::SharedTextAccess<Member>>(name, TPropKind::Unstreamed);
}

// A published text property held in a platform::CompactText member; it streams as
// a std::string member does.
template <auto Member>
TPropInfo CompactTextField(std::string_view name) {
    return streamdetail::MakeProperty<streamdetail::CompactTextAccess<Member>>(name, TPropKind::Unstreamed);
}

// A published text property with a getter that gives a platform::CompactText (or any
// text) and a setter; it streams as a std::string property does.
template <auto Getter, auto Setter>
TPropInfo TextProperty(std::string_view name) {
    return streamdetail::MakeProperty<streamdetail::TextMethodAccess<Getter, Setter>>(name, TPropKind::Unstreamed);
}

}  // namespace ruvo
