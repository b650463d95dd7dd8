// The key of an object member: 8 bytes in the member, a key of up to 7 bytes inside them, a
// longer one in a heap block that equal keys share.
//
// An object's members are (key, value) pairs, one per value of a document that is not an item,
// and their keys come from a small vocabulary repeated all over it ("name", "register",
// "thresholds"...). A key is never changed once in its object, only read, compared, copied and
// dropped: it is a read-only byte string whose long form is an immutable block counted by its
// holders, so a copied key (a copied member, a copied tree) costs no second block, and the parser
// hands one block to every member of a document under the same long key.
//
// What the callers of the JSON model use of a key as std::string stays: the bytes (embedded NUL
// bytes kept), the size, comparison in unsigned byte order, conversion to std::string_view and
// std::string, joining with "+". An inline key is not followed by a NUL: there is no c_str. At
// most UINT32_MAX bytes: longer raises std::length_error.
//
// Layout: the least significant bit of the pointer's lowest byte, which an 8-aligned block keeps
// clear, tells the forms apart. Inline, byte 0 holds the length times two plus one and bytes
// 1..7 the text. On the heap, the 8 bytes hold the block's address written from its lowest byte
// up, whatever the machine's byte order. The block holds its count of holders (atomic: keys of
// documents on different threads may share it), the length, the bytes and a NUL.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace UtilsCpp {

class CompactKey {
public:
    // The longest key held inline.
    static constexpr size_t kInline = 7;

    CompactKey() noexcept { setInline(0); }
    explicit CompactKey(std::string_view text) {
        if (text.size() <= kInline) {
            setInline(text.size());
            if (!text.empty())
                std::memcpy(m_bytes + 1, text.data(), text.size());
        } else {
            setBlock(NewBlock(text));
        }
    }
    explicit CompactKey(const char* text) : CompactKey(std::string_view(text)) {}
    explicit CompactKey(const std::string& text) : CompactKey(std::string_view(text)) {}
    CompactKey(const CompactKey& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        if (Block* b = block())
            b->holders.fetch_add(1, std::memory_order_relaxed);
    }
    CompactKey(CompactKey&& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        other.setInline(0);
    }
    ~CompactKey() { release(); }

    CompactKey& operator=(const CompactKey& other) noexcept {
        if (this != &other) {
            CompactKey copy(other);
            swap(copy);
        }
        return *this;
    }
    CompactKey& operator=(CompactKey&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            other.setInline(0);
        }
        return *this;
    }

    void swap(CompactKey& other) noexcept {
        unsigned char bytes[sizeof m_bytes];
        std::memcpy(bytes, m_bytes, sizeof bytes);
        std::memcpy(m_bytes, other.m_bytes, sizeof bytes);
        std::memcpy(other.m_bytes, bytes, sizeof bytes);
    }

    // ---- reading -------------------------------------------------------------------------------

    size_t size() const noexcept {
        const Block* b = block();
        return b != nullptr ? b->size : m_bytes[0] >> 1;
    }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    // True when the bytes are in a heap block (for the tests of the layout).
    bool onHeap() const noexcept { return (m_bytes[0] & 1) == 0; }
    // True when both keys hold the same heap block (for the tests of the sharing).
    bool sharesBlockWith(const CompactKey& other) const noexcept {
        return onHeap() && std::memcmp(m_bytes, other.m_bytes, sizeof m_bytes) == 0;
    }

    const char* data() const noexcept {
        const Block* b = block();
        return b != nullptr ? b->bytes : reinterpret_cast<const char*>(m_bytes + 1);
    }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    // No check of the index, as std::string's.
    const char& operator[](size_t i) const noexcept { return data()[i]; }

    std::string_view view() const noexcept {
        const Block* b = block();
        return b != nullptr ? std::string_view(b->bytes, b->size)
                            : std::string_view(reinterpret_cast<const char*>(m_bytes + 1), m_bytes[0] >> 1);
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    size_t find(std::string_view text, size_t pos = 0) const noexcept { return view().find(text, pos); }
    size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    // A copy of the bytes from pos, at most n; std::out_of_range past the end.
    std::string substr(size_t pos = 0, size_t n = std::string_view::npos) const {
        return std::string(view().substr(pos, n));
    }
    bool starts_with(std::string_view text) const noexcept { return view().starts_with(text); }
    bool ends_with(std::string_view text) const noexcept { return view().ends_with(text); }
    int compare(std::string_view text) const noexcept { return view().compare(text); }

    // ---- comparison in unsigned byte order (a prefix comes first) ----------------------------

    // Equal bytes are equal keys; otherwise only two keys on the heap (distinct blocks) can still
    // hold the same text: an inline key is shorter than any key on the heap.
    friend bool operator==(const CompactKey& a, const CompactKey& b) noexcept {
        if (std::memcmp(a.m_bytes, b.m_bytes, sizeof a.m_bytes) == 0)
            return true;
        return a.onHeap() && b.onHeap() && a.view() == b.view();
    }
    friend bool operator==(const CompactKey& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CompactKey& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const CompactKey& a, const CompactKey& b) noexcept {
        if (!a.onHeap() && !b.onHeap())
            return a.inlineOrder() <=> b.inlineOrder();
        return a.view().compare(b.view()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const CompactKey& a, std::string_view b) noexcept {
        return a.view().compare(b) <=> 0;
    }
    friend std::strong_ordering operator<=>(const CompactKey& a, const char* b) noexcept {
        return a.view().compare(b) <=> 0;
    }

    // Joined into a std::string, as with std::string's own.
    friend std::string operator+(const CompactKey& a, std::string_view b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        return joined.append(a.view()).append(b);
    }
    friend std::string operator+(std::string_view a, const CompactKey& b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        return joined.append(a).append(b.view());
    }

private:
    struct Block {
        std::atomic<uint32_t> holders;
        uint32_t size;
        char bytes[1]; // size bytes and a NUL
    };
    static_assert(alignof(Block) >= 2, "the lowest bit of a block's address is the mark");

    static Block* NewBlock(std::string_view text) {
        if (text.size() > UINT32_MAX)
            throw std::length_error("CompactKey");
        void* memory = ::operator new(offsetof(Block, bytes) + text.size() + 1);
        Block* b = new (memory) Block{{1}, static_cast<uint32_t>(text.size()), {}};
        std::memcpy(b->bytes, text.data(), text.size());
        b->bytes[text.size()] = '\0';
        return b;
    }

    // An inline key as a number in the keys' order: its bytes (zeros after the text) from the
    // most significant down, then the length byte, so that a prefix comes first. Ordering two
    // inline keys so spares the parser's sort of a document's members a call per comparison.
    uint64_t inlineOrder() const noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t bytes;
            std::memcpy(&bytes, m_bytes, sizeof bytes);
            return std::rotl(__builtin_bswap64(bytes), 8);
        } else {
            uint64_t order = 0;
            for (size_t i = 1; i < sizeof m_bytes; ++i)
                order = order << 8 | m_bytes[i];
            return order << 8 | m_bytes[0];
        }
    }
    void setInline(size_t n) noexcept {
        std::memset(m_bytes, 0, sizeof m_bytes);
        m_bytes[0] = static_cast<unsigned char>(n << 1 | 1);
    }
    void setBlock(Block* b) noexcept {
        uint64_t address = reinterpret_cast<uintptr_t>(b);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(m_bytes, &address, sizeof address);
        } else {
            for (unsigned char& byte : m_bytes) {
                byte = static_cast<unsigned char>(address);
                address >>= 8;
            }
        }
    }
    Block* block() const noexcept {
        if (!onHeap())
            return nullptr;
        uint64_t address = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&address, m_bytes, sizeof address);
        } else {
            for (size_t i = sizeof m_bytes; i-- > 0;)
                address = address << 8 | m_bytes[i];
        }
        return reinterpret_cast<Block*>(static_cast<uintptr_t>(address));
    }
    void release() noexcept {
        Block* b = block();
        if (b != nullptr && b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            b->~Block();
            ::operator delete(b);
        }
    }

    unsigned char m_bytes[8];
};
static_assert(sizeof(CompactKey) == 8);

// The bytes as they are.
std::ostream& operator<<(std::ostream& stream, const CompactKey& key);

inline void swap(CompactKey& a, CompactKey& b) noexcept {
    a.swap(b);
}

} // namespace UtilsCpp

template <> struct std::hash<UtilsCpp::CompactKey> {
    size_t operator()(const UtilsCpp::CompactKey& key) const noexcept {
        return std::hash<std::string_view>()(key.view());
    }
};
