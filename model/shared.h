// Small holders for central state that several threads read and write.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace ruvo {

// A text field guarded by its own lock; readers get a copy.
class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string initial) : value_(std::move(initial)) {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    std::string Get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void Set(std::string_view value) {
        std::lock_guard guard(lock_);
        // Not assign: GCC 12 misreads its handling of overlapping texts, once inlined
        // with a one-character literal, as an overlapping copy (-Wrestrict).
        value_.clear();
        value_.append(value.data(), value.size());
    }
    bool Empty() const {
        std::lock_guard guard(lock_);
        return value_.empty();
    }
    // Compared in place: no copy.
    bool Equals(std::string_view value) const {
        std::lock_guard guard(lock_);
        return value_ == value;
    }

protected:
    mutable std::mutex lock_;
    std::string value_;
};

// A secret (a password or key): wiped from memory when replaced or destroyed.
class SecretText : public SharedText {
public:
    using SharedText::SharedText;
    ~SecretText() { Wipe(value_); }
    void Set(std::string_view value) {
        std::lock_guard guard(lock_);
        Wipe(value_);
        value_.assign(value.data(), value.size());
    }
    // Stores the value only while none is held; true when it was stored.
    bool SetIfEmpty(std::string_view value) {
        std::lock_guard guard(lock_);
        if (!value_.empty()) return false;
        value_.assign(value.data(), value.size());
        return true;
    }

private:
    static void Wipe(std::string& s) {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
        s.clear();
    }
};

}  // namespace ruvo
