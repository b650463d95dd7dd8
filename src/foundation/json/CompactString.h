// The byte string of a JSON value's text: 19 bytes in the value, the bytes themselves inside those
// 19 up to 18 of them, in one heap block above.
//
// A document holds one text per value, most of them a few bytes long, and a number keeps the
// token it was read from: a real written with all its digits ("-0.123456789012345", "%.17g")
// takes 17 to 20 bytes. A std::string costs 32 bytes even when it stays inline, which is a third
// of what a value of a large document weighs. This one keeps what the callers of the JSON model
// use of std::string: the bytes always end with a NUL (c_str), embedded NUL bytes are kept (it is
// a byte string, not a C string), comparison is in unsigned byte order as std::string's, and it
// converts to std::string_view and std::string. At most UINT32_MAX bytes: longer raises
// std::length_error and changes nothing.
//
// Layout: bytes 0..17 hold the text inline and byte 18 holds 18 minus its length, so a text of
// exactly 18 bytes has its NUL there. A text on the heap has its pointer in bytes 0..7 (0..3 on
// a 32-bit board), its length in bytes 8..11 and the mark kOnHeap in byte 18. The string has no
// alignment of its own (both are read with memcpy): in a value it fills the bytes between the
// boolean and the numbers, which would otherwise be padding. The capacity of a heap block is not
// stored: a block always holds at least CapacityFor(length) bytes, so a text grows in place only
// while its new length has no larger class than the old one, which is enough for appending in
// amortised constant time.
//
// No locking: a string belongs to its value, and a value to whoever holds its tree's lock.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace UtilsCpp {

class CompactString {
public:
    using value_type = char;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using iterator = char*;
    using const_iterator = const char*;
    using traits_type = std::char_traits<char>;
    static constexpr size_t npos = std::string_view::npos;

    // The longest text held inline.
    static constexpr size_t kInline = 18;

    CompactString() noexcept { setInline(0); }
    explicit CompactString(std::string_view text) {
        setInline(0);
        assign(text);
    }
    explicit CompactString(const char* text) : CompactString(std::string_view(text)) {}
    CompactString(const char* data, size_t n) : CompactString(std::string_view(data, n)) {}
    CompactString(size_t n, char c) {
        setInline(0);
        assign(n, c);
    }
    CompactString(const CompactString& other) : CompactString(other.view()) {}
    CompactString(CompactString&& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        other.setInline(0);
    }
    ~CompactString() { release(); }

    CompactString& operator=(const CompactString& other) { return assign(other.view()); }
    CompactString& operator=(CompactString&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            other.setInline(0);
        }
        return *this;
    }
    CompactString& operator=(std::string_view text) { return assign(text); }
    CompactString& operator=(const char* text) { return assign(std::string_view(text)); }
    CompactString& operator=(const std::string& text) { return assign(std::string_view(text)); }

    void swap(CompactString& other) noexcept {
        unsigned char bytes[sizeof m_bytes];
        std::memcpy(bytes, m_bytes, sizeof bytes);
        std::memcpy(m_bytes, other.m_bytes, sizeof bytes);
        std::memcpy(other.m_bytes, bytes, sizeof bytes);
    }

    // ---- reading -------------------------------------------------------------------------------

    size_t size() const noexcept { return onHeap() ? heapSize() : kInline - m_bytes[kMark]; }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    static constexpr size_t max_size() noexcept { return kMaxSize; }
    // True when the bytes are in a heap block (for the tests of the layout).
    bool onHeap() const noexcept { return m_bytes[kMark] == kOnHeap; }

    char* data() noexcept { return onHeap() ? heapData() : reinterpret_cast<char*>(m_bytes); }
    const char* data() const noexcept { return onHeap() ? heapData() : reinterpret_cast<const char*>(m_bytes); }
    const char* c_str() const noexcept { return data(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // No check of the index, as std::string's.
    char& operator[](size_t i) noexcept { return data()[i]; }
    const char& operator[](size_t i) const noexcept { return data()[i]; }
    char& front() noexcept { return data()[0]; }
    const char& front() const noexcept { return data()[0]; }
    char& back() noexcept { return data()[size() - 1]; }
    const char& back() const noexcept { return data()[size() - 1]; }
    // std::out_of_range at or past the end.
    const char& at(size_t i) const {
        if (i >= size())
            throw std::out_of_range("CompactString::at");
        return data()[i];
    }

    std::string_view view() const noexcept { return std::string_view(data(), size()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    size_t find(std::string_view text, size_t pos = 0) const noexcept { return view().find(text, pos); }
    size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    size_t rfind(std::string_view text, size_t pos = npos) const noexcept { return view().rfind(text, pos); }
    size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
    // A copy of the bytes from pos, at most n; std::out_of_range past the end.
    std::string substr(size_t pos = 0, size_t n = npos) const { return std::string(view().substr(pos, n)); }
    bool starts_with(std::string_view text) const noexcept { return view().starts_with(text); }
    bool ends_with(std::string_view text) const noexcept { return view().ends_with(text); }
    int compare(std::string_view text) const noexcept { return view().compare(text); }

    // ---- changing ------------------------------------------------------------------------------
    // Each keeps the old content on an exception (std::length_error, std::bad_alloc). The text
    // given may lie inside this string.

    CompactString& assign(std::string_view text) { return replaceAll(text.data(), text.size()); }
    CompactString& assign(const char* data, size_t n) { return replaceAll(data, n); }
    CompactString& assign(size_t n, char c) {
        char* p = prepare(n);
        std::memset(p, c, n);
        commit(n);
        return *this;
    }

    CompactString& append(std::string_view text) {
        const size_t old = size();
        checkLength(old, text.size());
        if (text.empty())
            return *this;
        // The source may lie in the block that growing frees: copied into the new block first.
        grow(old + text.size(), text.data(), text.size(), old);
        commit(old + text.size());
        return *this;
    }
    CompactString& append(const char* data, size_t n) { return append(std::string_view(data, n)); }
    CompactString& append(size_t n, char c) {
        const size_t old = size();
        checkLength(old, n);
        char* p = grow(old + n, nullptr, 0, old);
        std::memset(p + old, c, n);
        commit(old + n);
        return *this;
    }
    CompactString& operator+=(std::string_view text) { return append(text); }
    CompactString& operator+=(const char* text) { return append(std::string_view(text)); }
    CompactString& operator+=(const std::string& text) { return append(std::string_view(text)); }
    CompactString& operator+=(char c) {
        push_back(c);
        return *this;
    }
    void push_back(char c) {
        const size_t old = size();
        checkLength(old, 1);
        char* p = grow(old + 1, nullptr, 0, old);
        p[old] = c;
        commit(old + 1);
    }
    void pop_back() noexcept { commit(size() - 1); }

    // Cut to n bytes or grown with c to n.
    void resize(size_t n, char c = '\0') {
        const size_t old = size();
        if (n <= old) {
            commit(n);
            return;
        }
        append(n - old, c);
    }
    // Empty again; a heap block is given back.
    void clear() noexcept {
        release();
        setInline(0);
    }

    // ---- comparison in unsigned byte order (a prefix comes first) ----------------------------

    friend bool operator==(const CompactString& a, const CompactString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CompactString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CompactString& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const CompactString& a, const CompactString& b) noexcept {
        return a.view().compare(b.view()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const CompactString& a, std::string_view b) noexcept {
        return a.view().compare(b) <=> 0;
    }
    friend std::strong_ordering operator<=>(const CompactString& a, const char* b) noexcept {
        return a.view().compare(b) <=> 0;
    }

    // Joined into a std::string, as with std::string's own.
    friend std::string operator+(const CompactString& a, std::string_view b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        return joined.append(a.view()).append(b);
    }
    friend std::string operator+(const CompactString& a, const CompactString& b) { return a + b.view(); }
    friend std::string operator+(std::string_view a, const CompactString& b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        return joined.append(a).append(b.view());
    }

private:
    static constexpr size_t kMark = kInline;
    static constexpr unsigned char kOnHeap = 0xFF;
    static constexpr size_t kMaxSize = sizeof(size_t) > 4 ? size_t{UINT32_MAX} : size_t{PTRDIFF_MAX} / 2;
    static_assert(sizeof(char*) + sizeof(uint32_t) <= kMark, "the pointer and the length keep off the mark");

    // The bytes of the heap block that holds a text of n bytes and its NUL. Small blocks are
    // rounded to the sizes of the C library's own chunks (usable 24, 40, 56...), which costs
    // nothing, and larger ones grow by an eighth, so that appending byte by byte reallocates a
    // logarithmic number of times. Never below n + 1 and never smaller for a larger n.
    static size_t CapacityFor(size_t n) noexcept {
        const size_t need = n + 1;
        if (need <= 256)
            return need <= 24 ? 24 : (need + 7) / 16 * 16 + 8;
        size_t step = 1;
        while (step * 8 < need)
            step *= 2;
        return (need + step - 1) / step * step;
    }

    char* heapData() const noexcept {
        char* p;
        std::memcpy(&p, m_bytes, sizeof p);
        return p;
    }
    size_t heapSize() const noexcept {
        uint32_t n;
        std::memcpy(&n, m_bytes + sizeof(char*), sizeof n);
        return n;
    }
    void setInline(size_t n) noexcept {
        m_bytes[n] = 0;
        m_bytes[kMark] = static_cast<unsigned char>(kInline - n);
    }
    void setHeap(char* p, size_t n) noexcept {
        std::memcpy(m_bytes, &p, sizeof p);
        const uint32_t size32 = static_cast<uint32_t>(n);
        std::memcpy(m_bytes + sizeof(char*), &size32, sizeof size32);
        m_bytes[kMark] = kOnHeap;
    }
    void release() noexcept {
        if (onHeap())
            ::operator delete(heapData());
    }

    static void checkLength(size_t old, size_t more) {
        if (more > kMaxSize - old)
            throw std::length_error("CompactString");
    }

    // Sets the length to n (not above what the storage holds) and writes the NUL after it.
    void commit(size_t n) noexcept {
        if (onHeap()) {
            char* p = heapData();
            p[n] = '\0';
            setHeap(p, n);
        } else {
            setInline(n);
        }
    }

    // Storage for n bytes whose first `keep` are those held now; `extra` bytes from `from` are
    // copied at `keep` before an old block is freed (they may lie in it). The length is left
    // for `commit`.
    char* grow(size_t n, const char* from, size_t extra, size_t keep) {
        char* old = data();
        const bool heap = onHeap();
        if (heap ? CapacityFor(n) <= CapacityFor(keep) : n <= kInline) {
            if (extra != 0)
                std::memmove(old + keep, from, extra);
            return old;
        }
        char* p = static_cast<char*>(::operator new(CapacityFor(n)));
        std::memcpy(p, old, keep);
        if (extra != 0)
            std::memcpy(p + keep, from, extra);
        release();
        setHeap(p, keep);
        return p;
    }

    // Storage for exactly n new bytes (the old ones not kept); a short text goes back inline.
    char* prepare(size_t n) {
        checkLength(0, n);
        if (n <= kInline) {
            release();
            setInline(0);
            return reinterpret_cast<char*>(m_bytes);
        }
        if (onHeap() && CapacityFor(n) <= CapacityFor(heapSize()))
            return heapData();
        char* p = static_cast<char*>(::operator new(CapacityFor(n)));
        release();
        setHeap(p, 0);
        return p;
    }

    CompactString& replaceAll(const char* from, size_t n) {
        checkLength(0, n);
        if (n <= kInline) {
            unsigned char bytes[kInline]; // the source may be this string's own heap block
            if (n != 0)
                std::memcpy(bytes, from, n);
            release();
            if (n != 0)
                std::memcpy(m_bytes, bytes, n);
            setInline(n);
            return *this;
        }
        char* p;
        if (onHeap() && CapacityFor(n) <= CapacityFor(heapSize())) {
            p = heapData();
            std::memmove(p, from, n);
        } else {
            p = static_cast<char*>(::operator new(CapacityFor(n)));
            std::memcpy(p, from, n);
            release();
        }
        p[n] = '\0';
        setHeap(p, n);
        return *this;
    }

    unsigned char m_bytes[kInline + 1];
};
static_assert(sizeof(CompactString) == 19 && alignof(CompactString) == 1);

// The bytes as they are.
std::ostream& operator<<(std::ostream& stream, const CompactString& text);

inline void swap(CompactString& a, CompactString& b) noexcept {
    a.swap(b);
}

} // namespace UtilsCpp

template <> struct std::hash<UtilsCpp::CompactString> {
    size_t operator()(const UtilsCpp::CompactString& text) const noexcept {
        return std::hash<std::string_view>()(text.view());
    }
};
