// Small generic operations written once for every layer: normalising and printing sequences,
// moving the content of one container into another while counting what was refused, invoking
// callbacks so that one failing listener neither stops the others nor escapes a thread, scope
// guards held as shared pointers, an identifier allocator, checked text-to-number conversion, a
// converter between an enumeration and a fixed list of texts, arrays whose allocation failure is
// an exception, and a cancellation token.
//
// None of them locks anything of its own. Where an operation logs, the log module number comes
// first; a negative module number logs nothing.
#pragma once

#include "foundation/base/Convert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Convert.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MsgQueue.h"
#include "foundation/utils/Strings.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace UtilsCpp {

// True when the value can be represented in T.
template <class T, class V> constexpr bool IsNumberInRangeOf(V value) {
    static_assert(std::is_integral_v<T> && std::is_integral_v<V>);
    return std::in_range<T>(value);
}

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

// ---- invoking callbacks -----------------------------------------------------------------------
// A std::exception thrown by the callable is logged and swallowed; anything else ends the
// process (these calls are noexcept), as it would have escaped a thread or a destructor anyway.

// Calls the callable; 0 when it returns normally, else GetError of its exception (default -1),
// which is logged at error level.
template <class F, class... Args> int InvokeQuietly(int logModule, F&& f, Args&&... args) noexcept {
    try {
        std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
        return 0;
    } catch (const std::exception& e) {
        if (logModule >= 0)
            U_LogErr(static_cast<unsigned>(logModule), "Exception invoking quietly : %s\n", e.what());
        return GetError(e, -1);
    }
}

// Calls every function object in order with the arguments; one that throws (an empty one
// included) is logged at warning level and the next one is called.
template <class F, class A, class... Args>
void ForEachFunctor(int logModule, const std::vector<F, A>& functors, Args&&... args) noexcept {
    for (const F& f : functors) {
        try {
            std::invoke(f, args...);
        } catch (const std::exception& e) {
            if (logModule >= 0)
                U_LogWarning(static_cast<unsigned>(logModule), "Exception from listener : %s\n", e.what());
        }
    }
}

// Pops and calls the queued function objects until the queue is empty. Each is called without
// the queue's lock, so it may push to the same queue; such pushes are called in the same loop.
template <class F, class C, class... Args>
void PopAndInvokeEachFunctor(int logModule, BaseMsgQueue<F, C>& queue, Args&&... args) noexcept {
    for (;;) {
        F f;
        try {
            f = queue.Pop();
        } catch (const ContainerEmptyException&) {
            return;
        } catch (const std::exception& e) {
            if (logModule >= 0)
                U_LogWarning(static_cast<unsigned>(logModule), "Exception from callable message : %s\n", e.what());
            return;
        }
        try {
            std::invoke(f, args...);
        } catch (const std::exception& e) {
            if (logModule >= 0)
                U_LogWarning(static_cast<unsigned>(logModule), "Exception from callable message : %s\n", e.what());
        }
    }
}

// ---- scope guards -----------------------------------------------------------------------------
// Each returns a shared pointer to nothing whose deleter runs the action once, when the last copy
// is released. When the guard cannot be allocated, the action runs at once and std::bad_alloc
// goes on to the caller.

// The action is InvokeQuietly of the callable.
template <class F> std::shared_ptr<void> MakeCleaner(int logModule, F&& f) {
    return std::shared_ptr<void>(nullptr,
                                 [logModule, fn = std::forward<F>(f)](void*) mutable { InvokeQuietly(logModule, fn); });
}

// For a callable that does not throw; an exception from it ends the process.
template <class F> std::shared_ptr<void> MakeCleanerFromQuietFunction(F&& f) {
    return std::shared_ptr<void>(nullptr, [fn = std::forward<F>(f)](void*) mutable { fn(); });
}

// Removes the path (with `resolveRealPath`, the file a link points to) with U_FileRemoveEx;
// failures, a missing file included, are ignored.
std::shared_ptr<void> MakeFileRemover(std::string path, bool resolveRealPath);

// The deleter of shared pointers that do not own what they point to.
void Noop(void*);

// A function object whose call does nothing: the deleter of maps that never free their objects.
struct CNoop {
    template <class... T> void operator()(T&&...) const noexcept {}
};

// ---- identifiers --------------------------------------------------------------------------------

template <class T> class IdProvider {
public:
    virtual ~IdProvider() = default;
    virtual T ReserveNewId() = 0;
    virtual bool SetNextAvailableId(T id, bool force) = 0;
};

// Identifiers from `first` to `last`, handed out in turn and wrapping around.
template <class T> class BasicIdProvider : public IdProvider<T> {
public:
    BasicIdProvider(T first, T last) : m_first(first), m_last(last), m_next(first) { U_ASSERT(first <= last); }

    T ReserveNewId() override {
        T id = m_next;
        m_next = id == m_last ? m_first : static_cast<T>(id + 1);
        return id;
    }

    // Refuses an identifier outside the range and, without `force`, one not above the next.
    bool SetNextAvailableId(T id, bool force) override {
        if (id < m_first || id > m_last)
            return false;
        if (!force && id <= m_next)
            return false;
        m_next = id;
        return true;
    }

private:
    T m_first;
    T m_last;
    T m_next;
};

// ---- conversions --------------------------------------------------------------------------------

namespace Internal {
[[noreturn]] void ThrowStringToNum(int err, const char* file, int line);
} // namespace Internal

// Parses the decimal text with the base library's strict parser of T. The view must be followed
// by a NUL (asserted; another view is copied first rather than read past its end). A parser
// status throws ConvertException with that status as code.
template <class T> T StringToNum(std::string_view str) {
    U_ASSERT(IsNullTerminated(str));
    std::string copy;
    const char* text = Internal::TerminatedText(str, copy);
    int err = 0;
    T value{};
    if constexpr (std::is_same_v<T, bool>) {
        static_assert(!std::is_same_v<T, bool>, "no parser for bool; use StringToBool");
    } else if constexpr (std::is_floating_point_v<T>) {
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>, "no parser for this type");
        if constexpr (std::is_same_v<T, double>)
            value = U_StrToDouble(text, &err);
        else
            value = U_StrToFloat(text, &err);
    } else if constexpr (std::is_unsigned_v<T>) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "no parser for this type");
        if constexpr (sizeof(T) == 1)
            value = U_StrToUInt8Radix(text, 10, &err);
        else if constexpr (sizeof(T) == 2)
            value = U_StrToUInt16Radix(text, 10, &err);
        else if constexpr (sizeof(T) == 4)
            value = U_StrToUInt32Radix(text, 10, &err);
        else
            value = static_cast<T>(U_StrToUInt64Radix(text, 10, &err));
    } else {
        static_assert(std::is_signed_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8),
                      "no parser for this type");
        if constexpr (sizeof(T) == 2)
            value = U_StrToInt16Radix(text, 10, &err);
        else if constexpr (sizeof(T) == 4)
            value = U_StrToInt32Radix(text, 10, &err);
        else
            value = static_cast<T>(U_StrToInt64Radix(text, 10, &err));
    }
    if (err != 0)
        Internal::ThrowStringToNum(err, __FILE__, __LINE__);
    return value;
}

// Maps the enumeration value i to the i-th text of the list *Codes (fewer than 20 texts).
template <class E, const std::vector<std::string>* Codes> class PureListEnumStringConverter : public TypeConverter {
public:
    virtual ~PureListEnumStringConverter() = default;

    // The value's text; EmptyString for a value outside the list.
    const std::string& To(E value) const {
        const auto* codes = Codes;
        int nbCodes = CheckedCount();
        auto i = static_cast<long long>(value);
        if (i < 0 || i >= nbCodes)
            return EmptyString;
        return (*codes)[static_cast<size_t>(i)];
    }

    // The value whose text equals `str` exactly; when none does, the value equal to the list's
    // length and `err` (may be null) 30003, else 0.
    E From(std::string_view str, int* err = nullptr) const {
        const auto* codes = Codes;
        int nbCodes = CheckedCount();
        for (int i = 0; i < nbCodes; ++i) {
            if ((*codes)[static_cast<size_t>(i)] == str) {
                if (err != nullptr)
                    *err = 0;
                return static_cast<E>(i);
            }
        }
        if (err != nullptr)
            *err = EWINVAL;
        return static_cast<E>(nbCodes);
    }

private:
    static int CheckedCount() {
        const auto* codes = Codes;
        U_ASSERT(IsNumberInRangeOf<int>(codes->size()));
        int nbCodes = static_cast<int>(codes->size());
        U_ASSERT(nbCodes >= 0 && nbCodes < 20);
        return nbCodes;
    }
};

// ---- memory and cancellation ----------------------------------------------------------------------

// A new array of `count` elements held by a shared pointer; NoMemException when it cannot be
// allocated.
template <class T> std::shared_ptr<T[]> MakeSharedForArray(size_t count) {
    try {
        // The shared pointer frees the array itself when its own allocation fails.
        return std::shared_ptr<T[]>(new T[count]);
    } catch (const std::bad_alloc&) { // std::bad_array_new_length included
        throw NoMemException("MakeSharedForArray", __FILE__, __LINE__);
    }
}

// A cancellation token: an event that the canceller signals, and the message of the
// CanceledException that its user throws when it finds the event set.
class Cancel {
public:
    explicit Cancel(std::string message = std::string());
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    Event& GetEvent() { return m_cancelEvent; }
    const Event& GetEvent() const { return m_cancelEvent; }
    const std::string& GetMessage() const { return m_message; }

    // Throws CanceledException with the token's message.
    [[noreturn]] void Throw() const;

private:
    Event m_cancelEvent;
    std::string m_message;
};

} // namespace UtilsCpp
