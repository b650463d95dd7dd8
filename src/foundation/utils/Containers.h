// Generic operations on standard containers, written once for every layer: order and equality
// objects for records without operators, normalising and printing sequences, comparing sequences
// of shared pointers, and moving the content of one container into another while counting what
// was refused (an element whose key is present already stays out).
//
// Nothing here locks; the containers belong to the caller.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace UtilsCpp {

// Order and equality objects; other headers specialise them for system records (addresses,
// routes) that have no operators of their own.
template <class T> struct Less {
    bool operator()(const T& a, const T& b) const { return a < b; }
};
template <class T> struct EqualTo {
    bool operator()(const T& a, const T& b) const { return a == b; }
};

// ---- sequences ------------------------------------------------------------------------------

// Sorts the vector and removes adjacent equal elements; returns how many were removed. Which of
// several equal elements remains is unspecified.
template <class T, class A, class LessT = std::less<T>, class EqualT = std::equal_to<T>>
unsigned Normalize(std::vector<T, A>& v, LessT less = LessT(), EqualT equal = EqualT()) {
    const size_t size0 = v.size();
    std::sort(v.begin(), v.end(), less);
    U_ASSERT(v.size() == size0);
    auto last = std::unique(v.begin(), v.end(), equal);
    const auto deleted = static_cast<size_t>(std::distance(last, v.end()));
    v.erase(last, v.end());
    U_ASSERT(deleted == size0 - v.size());
    return static_cast<unsigned>(deleted);
}

namespace Internal {
template <class C>
concept Iterable = requires(const C& c) {
    std::begin(c);
    std::end(c);
};
} // namespace Internal

// The elements written one after the other by `format(stream, element)`, the separator between
// two of them. A null or empty separator throws InvalidArgumentException.
template <Internal::Iterable C, class Format> std::string ToString(const C& c, Format&& format, const char* separator) {
    if (separator == nullptr || *separator == '\0')
        throw InvalidArgumentException("ToString", __FILE__, __LINE__);
    std::ostringstream out;
    bool first = true;
    for (const auto& e : c) {
        if (!first)
            out << separator;
        first = false;
        format(out, e);
    }
    return out.str();
}

// The same with the elements' stream insertion operator.
template <Internal::Iterable C> std::string ToString(const C& c, const char* separator) {
    return ToString(
        c, [](std::ostream& out, const auto& e) { out << e; }, separator);
}

// Appends f(element) to `results` for every element of `c`, in order.
template <class C, class R, class F> void Transform(const C& c, R& results, F f) {
    results.reserve(results.size() + c.size());
    for (const auto& e : c)
        results.push_back(f(e));
    U_ASSERT(results.size() >= c.size());
}

// The value of a map entry, so that Transform collects a map's values in key order.
struct GetMapElements {
    template <class Entry> const auto& operator()(const Entry& entry) const { return entry.second; }
};

// True when both sequences have the same length and the pointed objects are equal pairwise.
// Every pointer must be set (asserted; two empty pointers count as equal, one empty as unequal).
template <class S1, class S2> bool EqualForSharedPtrs(const S1& s1, const S2& s2) {
    if (s1.size() != s2.size())
        return false;
    auto it2 = std::begin(s2);
    for (const auto& item1 : s1) {
        const auto& item2 = *it2++;
        U_ASSERT(item1 && item2);
        if (!item1 || !item2) {
            if (static_cast<bool>(item1) != static_cast<bool>(item2))
                return false;
            continue;
        }
        if (!(*item1 == *item2))
            return false;
    }
    return true;
}

// Moves the source's elements to the end of the destination, in order (an empty destination
// simply takes the source's storage).
template <class T, class A> void AppendToSequenceContentNG(std::vector<T, A>& dst, std::vector<T, A>&& src) {
    if (dst.empty()) {
        dst.swap(src);
        return;
    }
    dst.reserve(dst.size() + src.size());
    std::move(src.begin(), src.end(), std::back_inserter(dst));
}

// Inserts every element under keyOf(element); an element whose key is present already is not
// inserted (the present one stays). Returns the number of elements not inserted. The elements of
// a sequence given as an rvalue are moved, those of an lvalue copied.
template <class M, class S, class KeyOf> unsigned InsertSequenceContentInMap(M& m, S&& seq, KeyOf keyOf) {
    unsigned refused = 0;
    for (auto& e : seq) {
        bool inserted;
        if constexpr (std::is_lvalue_reference_v<S>)
            inserted = m.try_emplace(keyOf(e), e).second;
        else
            inserted = m.try_emplace(keyOf(e), std::move(e)).second;
        if (!inserted)
            ++refused;
    }
    return refused;
}

namespace Internal {
// Inserts every element of the range whose key, `keyOf(element)`, the container does not hold yet,
// forwarding it as the iterator gives it; returns how many were left out.
template <class C, class It, class KeyOf> unsigned InsertAbsent(C& c, It first, It last, KeyOf keyOf) {
    size_t theoricSize = c.size();
    unsigned refused = 0;
    for (; first != last; ++first) {
        auto&& element = *first;
        if (c.find(keyOf(element)) != c.end()) {
            ++refused;
            continue;
        }
        c.insert(std::forward<decltype(element)>(element));
        ++theoricSize;
    }
    U_ASSERT(theoricSize >= c.size());
    return refused;
}
} // namespace Internal

// Moves (through move iterators, else copies) every entry of the range whose key is absent from
// the destination into it; the others are left untouched in the source. Returns the number of
// entries not inserted.
template <class M, class It> unsigned InsertMapContentInMapNG(M& m, It first, It last) {
    return Internal::InsertAbsent(
        m, first, last, [](const auto& entry) -> const auto& { return entry.first; });
}

// The same for a whole source map; an empty destination takes the source's content whole.
template <class M> unsigned InsertMapContentInMapNG(M& m, M&& src) {
    if (m.empty()) {
        m.swap(src);
        return 0;
    }
    return InsertMapContentInMapNG(m, std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
}

// Moves every element of the range into the set; returns how many were not inserted because an
// equal one was present (those are left untouched in the source).
template <class Set, class It> unsigned InsertInSetNG(Set& s, It first, It last) {
    return Internal::InsertAbsent(
        s, first, last, [](const auto& element) -> const auto& { return element; });
}

} // namespace UtilsCpp
