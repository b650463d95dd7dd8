// The two containers of a JSON value's children: a vector that takes one pointer in the value,
// and the members of an object kept as a vector of (key, value) pairs sorted by key.
//
// Most values of a document are scalars without children, and an object or array of a parsed
// document is built once, at its exact size: a value therefore carries one pointer per container
// instead of three, and an object's members cost one slot each in a single block instead of a
// heap node each, its key in 8 bytes (CompactKey.h). The interfaces follow std::vector and std::map
// (what the JSON model and its users call of them), with two differences: iterators are plain
// pointers, which any insertion or removal invalidates (not only those of the elements
// concerned), and a member's key can be reached without const (assigning it breaks the order:
// don't).
//
// No locking: a container belongs to its value, and a value to whoever holds its tree's lock.
#pragma once

#include "foundation/json/CompactKey.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace UtilsCpp {

namespace JsonNodeSlab {
// Gives back a block of `bytes` that a parse carved out of a slab of its document (JsonParse.cpp).
void ReleaseBlock(void* block, size_t bytes) noexcept;
} // namespace JsonNodeSlab

// A vector whose object is one pointer: to a block holding the size, the capacity and then the
// elements; null while it has never held an element.
template <class T> class CompactVector {
    static_assert(std::is_nothrow_move_constructible_v<T>, "elements are moved when the block grows");

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    CompactVector() noexcept = default;
    CompactVector(std::initializer_list<T> init) { assignCopies(init.begin(), init.end()); }
    CompactVector(const CompactVector& other) { assignCopies(other.begin(), other.end()); }
    CompactVector(CompactVector&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    ~CompactVector() { release(); }

    CompactVector& operator=(const CompactVector& other) {
        if (this != &other) {
            CompactVector copy(other);
            swap(copy);
        }
        return *this;
    }
    CompactVector& operator=(CompactVector&& other) noexcept {
        if (this != &other) {
            release();
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }

    void swap(CompactVector& other) noexcept { std::swap(m_block, other.m_block); }

    size_t size() const noexcept { return m_block ? m_block->size : 0; }
    size_t capacity() const noexcept { return m_block ? m_block->capacity & kCapacityBits : 0; }
    bool empty() const noexcept { return size() == 0; }
    size_t max_size() const noexcept { return kCapacityBits; }

    T* data() noexcept { return m_block ? elements(m_block) : nullptr; }
    const T* data() const noexcept { return m_block ? elements(m_block) : nullptr; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    T& operator[](size_t i) noexcept { return data()[i]; }
    const T& operator[](size_t i) const noexcept { return data()[i]; }
    // std::out_of_range at or past the end.
    T& at(size_t i) {
        checkIndex(i);
        return data()[i];
    }
    const T& at(size_t i) const {
        checkIndex(i);
        return data()[i];
    }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[size() - 1]; }
    const T& back() const noexcept { return data()[size() - 1]; }

    // Makes room for n elements in all; the block then holds exactly that room when it grew.
    void reserve(size_t n) {
        if (n > capacity())
            regrow(n);
    }
    void shrink_to_fit() {
        if (m_block && m_block->size < capacity()) {
            if (m_block->size == 0)
                release();
            else
                regrow(m_block->size);
        }
    }

    void clear() noexcept {
        if (m_block) {
            std::destroy_n(elements(m_block), m_block->size);
            m_block->size = 0;
        }
    }

    // Moves the elements of [first, last) into this vector, which holds no block: into the block of
    // exactly their room that take(bytes) gives (a slab's, given back with JsonNodeSlab::ReleaseBlock),
    // or one of the heap when it gives none.
    template <class It, class Take> void adoptMoved(It first, It last, Take take) {
        const size_t n = static_cast<size_t>(std::distance(first, last));
        if (n == 0)
            return;
        if (n > kCapacityBits)
            throw std::length_error("CompactVector");
        void* memory = take(kHead + n * sizeof(T));
        Block* b = memory != nullptr ? static_cast<Block*>(memory) : allocate(n);
        b->size = 0;
        b->capacity = static_cast<uint32_t>(n) | (memory != nullptr ? kInSlab : 0);
        std::uninitialized_move(first, last, elements(b));
        b->size = static_cast<uint32_t>(n);
        m_block = b;
    }

    // Appends the elements of [first, last) moved, growing the block once to the exact room.
    template <class It> void appendMoved(It first, It last) {
        const size_t n = static_cast<size_t>(std::distance(first, last));
        if (n == 0)
            return;
        reserve(size() + n);
        std::uninitialized_move(first, last, end());
        m_block->size += static_cast<uint32_t>(n);
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <class... Args> T& emplace_back(Args&&... args) {
        if (size() == capacity()) {
            T value(std::forward<Args>(args)...); // the arguments may refer to an element that moves
            grow(size() + 1);
            new (end()) T(std::move(value));
        } else {
            new (end()) T(std::forward<Args>(args)...);
        }
        ++m_block->size;
        return back();
    }
    void pop_back() noexcept {
        std::destroy_at(&back());
        --m_block->size;
    }

    iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
    iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }
    template <class... Args> iterator emplace(const_iterator pos, Args&&... args) {
        const size_t at = static_cast<size_t>(pos - begin());
        T value(std::forward<Args>(args)...);
        if (size() == capacity())
            grow(size() + 1);
        T* first = data();
        const size_t n = size();
        if (at == n) {
            new (first + n) T(std::move(value));
        } else {
            new (first + n) T(std::move(first[n - 1]));
            std::move_backward(first + at, first + n - 1, first + n);
            first[at] = std::move(value);
        }
        ++m_block->size;
        return first + at;
    }

    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        T* from = begin() + (first - cbegin());
        T* to = begin() + (last - cbegin());
        if (from != to) {
            T* newEnd = std::move(to, end(), from);
            std::destroy(newEnd, end());
            m_block->size = static_cast<uint32_t>(newEnd - data());
        }
        return from;
    }

    void resize(size_t n) {
        resizeWith(n, [](T* p) { new (p) T(); });
    }
    void resize(size_t n, const T& value) {
        const T copy(value);
        resizeWith(n, [&](T* p) { new (p) T(copy); });
    }

    friend bool operator==(const CompactVector& a, const CompactVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Block {
        uint32_t size;
        uint32_t capacity; // the top bit marks a block of a slab
    };
    static constexpr uint32_t kInSlab = uint32_t{1} << 31;
    static constexpr uint32_t kCapacityBits = kInSlab - 1;
    static_assert(alignof(T) <= alignof(std::max_align_t));
    static constexpr size_t kHead = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);

    static T* elements(Block* b) noexcept {
        return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(b) + kHead));
    }
    static const T* elements(const Block* b) noexcept {
        return std::launder(reinterpret_cast<const T*>(reinterpret_cast<const char*>(b) + kHead));
    }

    static Block* allocate(size_t capacity) {
        if (capacity > kCapacityBits)
            throw std::length_error("CompactVector");
        Block* b = static_cast<Block*>(::operator new(kHead + capacity * sizeof(T)));
        b->size = 0;
        b->capacity = static_cast<uint32_t>(capacity);
        return b;
    }

    void release() noexcept {
        if (m_block) {
            std::destroy_n(elements(m_block), m_block->size);
            if ((m_block->capacity & kInSlab) != 0)
                JsonNodeSlab::ReleaseBlock(m_block, kHead + (m_block->capacity & kCapacityBits) * sizeof(T));
            else
                ::operator delete(m_block);
            m_block = nullptr;
        }
    }

    // A new block with room for n, the elements moved into it.
    void regrow(size_t n) {
        Block* b = allocate(n);
        if (m_block) {
            std::uninitialized_move_n(elements(m_block), m_block->size, elements(b));
            b->size = m_block->size;
            release();
        }
        m_block = b;
    }

    // Room for at least n, doubling so that appending stays linear.
    void grow(size_t n) {
        const size_t doubled = capacity() * 2;
        regrow(std::max<size_t>({n, doubled, 4}));
    }

    template <class Make> void resizeWith(size_t n, Make make) {
        const size_t old = size();
        if (n <= old) {
            erase(begin() + n, end());
            return;
        }
        reserve(n);
        for (size_t i = old; i < n; ++i) {
            make(data() + i);
            ++m_block->size;
        }
    }

    template <class It> void assignCopies(It first, It last) {
        const size_t n = static_cast<size_t>(std::distance(first, last));
        if (n == 0)
            return;
        m_block = allocate(n);
        for (; first != last; ++first) { // on an exception the destructor frees the built ones
            new (end()) T(*first);
            ++m_block->size;
        }
    }

    void checkIndex(size_t i) const {
        if (i >= size())
            throw std::out_of_range("CompactVector::at");
    }

    Block* m_block = nullptr;
};

// The members of an object: (key, value) pairs in ascending unsigned byte order of their keys,
// keys unique, looked up by binary search with a string_view. Appending a key greater than every
// other (the order of keys written by this system) costs no move.
template <class V> class SortedMemberMap {
public:
    using key_type = CompactKey;
    using mapped_type = V;
    using value_type = std::pair<CompactKey, V>;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using key_compare = std::less<>;

    SortedMemberMap() noexcept = default;
    SortedMemberMap(std::initializer_list<value_type> init) {
        for (const auto& member : init)
            insert_or_assign(member.first, member.second);
    }

    // Takes pairs already in strictly ascending key order (the caller checked it).
    static SortedMemberMap fromSorted(CompactVector<value_type>&& members) {
        SortedMemberMap map;
        map.m_members = std::move(members);
        return map;
    }

    size_t size() const noexcept { return m_members.size(); }
    bool empty() const noexcept { return m_members.empty(); }
    void clear() noexcept { m_members.clear(); }
    void swap(SortedMemberMap& other) noexcept { m_members.swap(other.m_members); }
    void reserve(size_t n) { m_members.reserve(n); }
    void shrink_to_fit() { m_members.shrink_to_fit(); }

    iterator begin() noexcept { return m_members.begin(); }
    iterator end() noexcept { return m_members.end(); }
    const_iterator begin() const noexcept { return m_members.begin(); }
    const_iterator end() const noexcept { return m_members.end(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    // The first member whose key is not below the key.
    iterator lower_bound(std::string_view key) noexcept { return begin() + lowerIndex(key); }
    const_iterator lower_bound(std::string_view key) const noexcept { return begin() + lowerIndex(key); }
    iterator upper_bound(std::string_view key) noexcept {
        iterator it = lower_bound(key);
        return it != end() && it->first == key ? it + 1 : it;
    }
    const_iterator upper_bound(std::string_view key) const noexcept {
        const_iterator it = lower_bound(key);
        return it != end() && it->first == key ? it + 1 : it;
    }

    iterator find(std::string_view key) noexcept {
        iterator it = lower_bound(key);
        return it != end() && it->first == key ? it : end();
    }
    const_iterator find(std::string_view key) const noexcept {
        const_iterator it = lower_bound(key);
        return it != end() && it->first == key ? it : end();
    }
    size_t count(std::string_view key) const noexcept { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }

    // std::out_of_range when the key is absent.
    V& at(std::string_view key) {
        iterator it = find(key);
        if (it == end())
            throw std::out_of_range("SortedMemberMap::at");
        return it->second;
    }
    const V& at(std::string_view key) const {
        const_iterator it = find(key);
        if (it == end())
            throw std::out_of_range("SortedMemberMap::at");
        return it->second;
    }
    V& operator[](std::string_view key) { return try_emplace(key).first->second; }

    // Adds the member when the key is absent; an existing member is left as it is.
    template <class... Args> std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
        const size_t at = insertIndex(key);
        if (at < size() && m_members[at].first == key)
            return {begin() + at, false};
        iterator it = m_members.emplace(begin() + at, std::piecewise_construct, std::forward_as_tuple(key),
                                        std::forward_as_tuple(std::forward<Args>(args)...));
        return {it, true};
    }
    template <class K, class M> std::pair<iterator, bool> emplace(K&& key, M&& value) {
        const std::string_view view(key);
        const size_t at = insertIndex(view);
        if (at < size() && m_members[at].first == view)
            return {begin() + at, false};
        return {m_members.emplace(begin() + at, std::forward<K>(key), std::forward<M>(value)), true};
    }
    std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
    std::pair<iterator, bool> insert(value_type&& member) {
        return emplace(std::move(member.first), std::move(member.second));
    }

    // Adds the member or replaces the value of the one under the key.
    template <class K, class M> std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        const std::string_view view(key);
        const size_t at = insertIndex(view);
        if (at < size() && m_members[at].first == view) {
            m_members[at].second = std::forward<M>(value);
            return {begin() + at, false};
        }
        return {m_members.emplace(begin() + at, std::forward<K>(key), std::forward<M>(value)), true};
    }
    // The hint is not needed: appending in key order is already the fast case.
    template <class K, class M> iterator insert_or_assign(const_iterator, K&& key, M&& value) {
        return insert_or_assign(std::forward<K>(key), std::forward<M>(value)).first;
    }

    iterator erase(const_iterator pos) { return m_members.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return m_members.erase(first, last); }
    size_t erase(std::string_view key) {
        iterator it = find(key);
        if (it == end())
            return 0;
        erase(it);
        return 1;
    }

    friend bool operator==(const SortedMemberMap& a, const SortedMemberMap& b) { return a.m_members == b.m_members; }

private:
    size_t lowerIndex(std::string_view key) const noexcept {
        const_iterator it =
            std::lower_bound(begin(), end(), key, [](const value_type& m, std::string_view k) { return m.first < k; });
        return static_cast<size_t>(it - begin());
    }
    // Where the key goes: checks the end first, where keys in order arrive.
    size_t insertIndex(std::string_view key) const noexcept {
        const size_t n = size();
        if (n == 0 || m_members[n - 1].first < key)
            return n;
        return lowerIndex(key);
    }

    CompactVector<value_type> m_members;
};

} // namespace UtilsCpp
