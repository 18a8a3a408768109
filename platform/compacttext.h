// A text of 16 bytes for records kept by the million: up to 15 characters stand
// in the object itself, a longer text in one block of its own size. It reads as a
// std::string_view (and converts to a std::string), and takes any text assigned.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace ruvo::platform {

class CompactText {
public:
    static constexpr std::size_t kInline = 15;

    CompactText() noexcept { Reset(); }
    CompactText(std::string_view text) { Assign(text); }  // NOLINT: takes any text, as a std::string does
    CompactText(const char* text) : CompactText(std::string_view(text)) {}
    CompactText(const CompactText& other) { Assign(other.View()); }
    CompactText(CompactText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.Reset();
    }
    CompactText& operator=(const CompactText& other) {
        if (this != &other) *this = other.View();
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        if (this != &other) {
            Free();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.Reset();
        }
        return *this;
    }
    CompactText& operator=(std::string_view text) {
        if (text.size() <= kInline && !OnHeap()) {
            // In place, where most texts are (the text may lie in these very bytes).
            if (!text.empty()) std::memmove(bytes_, text.data(), text.size());
            std::memset(bytes_ + text.size(), 0, kInline - text.size());
            bytes_[kInline] = static_cast<char>(kInline - text.size());
            return *this;
        }
        // The text may lie in this one's own block: the new one is made first.
        CompactText fresh(text);
        return *this = std::move(fresh);
    }
    // A text of `size` bytes that `fill(char*)` writes, made in its place at once.
    template <class Fill>
    static CompactText Made(std::size_t size, Fill&& fill) {
        CompactText made;
        fill(made.Room(size));
        return made;
    }
    CompactText& operator=(const char* text) { return *this = std::string_view(text); }
    ~CompactText() { Free(); }

    std::string_view View() const noexcept {
        if (OnHeap()) return std::string_view(HeapData(), HeapSize());
        return std::string_view(bytes_, kInline - static_cast<unsigned char>(bytes_[kInline]));
    }
    // Ends in a zero byte, as std::string's does.
    const char* c_str() const noexcept { return OnHeap() ? HeapData() : bytes_; }
    operator std::string_view() const noexcept { return View(); }  // NOLINT: reads as a text
    operator std::string() const { return std::string(View()); }   // NOLINT
    std::string Str() const { return std::string(View()); }
    std::size_t size() const noexcept { return View().size(); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.View() == b.View(); }
    friend bool operator==(const CompactText& a, std::string_view b) noexcept { return a.View() == b; }
    friend bool operator==(const CompactText& a, const char* b) noexcept { return a.View() == b; }
    friend bool operator==(const CompactText& a, const std::string& b) noexcept { return a.View() == b; }
    friend std::string operator+(const CompactText& a, const CompactText& b) { return Joined(a.View(), b.View()); }
    friend std::string operator+(const CompactText& a, std::string_view b) { return Joined(a.View(), b); }
    friend std::string operator+(const CompactText& a, const char* b) { return Joined(a.View(), b); }
    friend std::string operator+(std::string_view a, const CompactText& b) { return Joined(a, b.View()); }
    friend std::string operator+(const char* a, const CompactText& b) { return Joined(a, b.View()); }
    friend std::string operator+(char a, const CompactText& b) { return Joined(std::string_view(&a, 1), b.View()); }
    friend std::ostream& operator<<(std::ostream& out, const CompactText& text);

private:
    // The last byte: 15 less the inline length, so that a text of 15 ends in the zero
    // byte it needs; or kHeap, with the block's address and size in the first twelve
    // bytes (the block holds the zero byte too).
    static constexpr unsigned char kHeap = 0xFF;
    bool OnHeap() const noexcept { return static_cast<unsigned char>(bytes_[kInline]) == kHeap; }
    char* HeapData() const noexcept {
        char* data;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t HeapSize() const noexcept {
        uint32_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    void Reset() noexcept {
        std::memset(bytes_, 0, sizeof bytes_);
        bytes_[kInline] = static_cast<char>(kInline);
    }
    void Free() noexcept {
        if (OnHeap()) delete[] HeapData();
    }
    void Assign(std::string_view text);
    // Room for `size` bytes in a text that is empty: in place or in a block of its own.
    char* Room(std::size_t size);
    static std::string Joined(std::string_view a, std::string_view b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        joined.append(a).append(b);
        return joined;
    }

    // Aligned as the address it may hold, so that a leak checker scanning for
    // pointers sees the block.
    alignas(char*) char bytes_[16];
};

static_assert(sizeof(CompactText) == 16 && alignof(CompactText) == alignof(char*));

}  // namespace ruvo::platform
