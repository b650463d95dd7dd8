// The JSON text parser: a recursive descent over bytes with one byte of look-ahead that fills
// the value it is called on. Beside JSON it accepts single-quoted strings and keys, any byte
// from 0x00 to 0x20 as a blank and loose number tokens; a scalar inside an array or an object
// must be followed by a blank or a delimiter, a whole document's scalar may end the input. Bytes
// from 0x80 up are ordinary bytes: no character set is assumed.
//
// The grammar is written once over a byte source; text in memory is scanned in runs, a stream is
// read byte by byte through its buffer so that it is left right after the value.
#include "foundation/json/JsonNodeSlab.h"
#include "foundation/json/JsonVal.h"
#include "foundation/json/JsonValueBound.h"

#include "foundation/base/Binary.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Status.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <locale.h>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace UtilsCpp {

namespace {

constexpr int kEnd = -1;

// Bytes that end a scalar token: a blank, "]", "}" or ",".
struct TokenEnds {
    bool table[256] = {};
    constexpr TokenEnds() {
        for (int c = 0; c <= 0x20; ++c)
            table[c] = true;
        table[static_cast<unsigned char>(']')] = true;
        table[static_cast<unsigned char>('}')] = true;
        table[static_cast<unsigned char>(',')] = true;
    }
};
constexpr TokenEnds kTokenEnds;

// Text in memory.
class MemorySource {
public:
    MemorySource(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    int peek() const { return m_p < m_end ? static_cast<unsigned char>(*m_p) : kEnd; }
    int take() { return m_p < m_end ? static_cast<unsigned char>(*m_p++) : kEnd; }
    // Takes the byte a peek has just shown (not the end).
    void skip() { ++m_p; }

    int skipBlanks() {
        while (m_p < m_end && static_cast<unsigned char>(*m_p) <= 0x20)
            ++m_p;
        return peek();
    }

    // Appends the bytes up to the quote, a backslash, a control byte or the end.
    void takeStringRun(CompactString& out, int quote) {
        const char* start = m_p;
        m_p = runEnd(quote);
        out.append(start, static_cast<size_t>(m_p - start));
    }

    // The same bytes in place; true when the quote ended them (it is taken too).
    static constexpr bool kRunsInPlace = true;
    bool takeWholeRun(std::string_view& run, int quote) {
        const char* start = m_p;
        m_p = runEnd(quote);
        run = std::string_view(start, static_cast<size_t>(m_p - start));
        if (m_p < m_end && static_cast<unsigned char>(*m_p) == quote) {
            ++m_p;
            return true;
        }
        return false;
    }

    // The scalar token up to the byte that ends it (not taken), in place; false at the end of
    // the input.
    bool takeToken(std::string_view& token) {
        const char* start = m_p;
        while (m_p < m_end && !kTokenEnds.table[static_cast<unsigned char>(*m_p)])
            ++m_p;
        token = std::string_view(start, static_cast<size_t>(m_p - start));
        return m_p < m_end;
    }

private:
    // Where the run from here stops: the quote, a backslash, a control byte or the end.
    const char* runEnd(int quote) const {
        const char* p = m_p;
#if defined(__SSE2__)
        // Sixteen bytes at a time while sixteen remain: the end of the input is never read past.
        const __m128i quotes = _mm_set1_epi8(static_cast<char>(quote));
        const __m128i backslashes = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        while (m_end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
            const __m128i stops =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)), control);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            if (mask != 0)
                return p + std::countr_zero(mask);
            p += 16;
        }
#endif
        while (p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == quote || c == '\\' || c < 0x20)
                break;
            ++p;
        }
        return p;
    }

    const char* m_p;
    const char* m_end;
};

// A stream, read through its buffer so that nothing past the value is consumed.
class StreamSource {
public:
    explicit StreamSource(std::streambuf* buf) : m_buf(buf) {}

    int peek() {
        if (m_buf == nullptr)
            return end();
        const auto c = m_buf->sgetc();
        return c == std::streambuf::traits_type::eof() ? end() : c;
    }
    int take() {
        if (m_buf == nullptr)
            return end();
        const auto c = m_buf->sbumpc();
        return c == std::streambuf::traits_type::eof() ? end() : c;
    }
    void skip() { m_buf->sbumpc(); }

    int skipBlanks() {
        int c;
        while ((c = peek()) != kEnd && c <= 0x20)
            skip();
        return c;
    }

    static constexpr bool kRunsInPlace = false;
    void takeStringRun(CompactString& out, int quote) {
        int c;
        while ((c = peek()) != kEnd && c != quote && c != '\\' && c >= 0x20) {
            out.push_back(static_cast<char>(c));
            skip();
        }
    }

    // The token is gathered in a buffer of the source, valid until the next token.
    bool takeToken(std::string_view& token) {
        m_token.clear();
        int c;
        while ((c = peek()) != kEnd && !kTokenEnds.table[c]) {
            m_token.push_back(static_cast<char>(c));
            skip();
        }
        token = m_token;
        return c != kEnd;
    }

    bool endSeen() const { return m_endSeen; }

private:
    int end() {
        m_endSeen = true;
        return kEnd;
    }

    std::streambuf* m_buf;
    bool m_endSeen = false;
    std::string m_token;
};

void AppendUtf8(CompactString& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The C library's reading of a real in the "C" locale, whatever locale the process set.
double StrtodC(const char* text) {
    static const locale_t s_c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_c != static_cast<locale_t>(nullptr) ? strtod_l(text, nullptr, s_c) : strtod(text, nullptr);
}

// The longest leading decimal integer of the token (optional sign), clamped to 64 bits, as
// strtoll reads it.
int64_t LeadingInteger(std::string_view token) {
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+'))
        negative = token[i++] == '-';
    const uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    uint64_t value = 0;
    bool clamped = false;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(token[i] - '0');
        if (clamped || value > (limit - digit) / 10)
            clamped = true;
        else
            value = value * 10 + digit;
    }
    if (clamped)
        value = limit;
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

// True when the token from i on is decimal digits with an optional fraction and exponent: after
// an optional minus, there the exact reading of std::from_chars is the C library's. With
// `leading` false the digits before the fraction were already read (i is after them).
bool IsPlainDecimalFrom(std::string_view t, size_t i, bool leading) {
    auto digits = [&] {
        const size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i > start;
    };
    if (leading && !digits())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == t.size();
}

bool IsPlainDecimal(std::string_view t) {
    return IsPlainDecimalFrom(t, t[0] == '-' ? 1 : 0, true);
}

// The real view: the longest leading real of the token as strtod reads it (decimal, "0x"
// hexadecimal, inf, infinity, nan). `text` is the token, terminated.
double LeadingReal(std::string_view token, const char* text) {
    if (IsPlainDecimal(token)) {
        double value = 0;
        auto r = std::from_chars(token.data(), token.data() + token.size(), value);
        if (r.ec == std::errc())
            return value;
    }
    return StrtodC(text);
}

// A number's two views: a real that is its integer view converted stays an integer.
void SetIntegerAndReal(JsonVal& v, int64_t integer, double real) {
    v.m_number = integer;
    if (real == static_cast<double>(integer)) {
        v.m_double = static_cast<double>(integer);
    } else {
        v.m_type = JsonVal::TYPE_DOUBLE;
        v.m_double = real;
    }
}

// A token beginning with "-" or a digit. The value's kind is 4 on entry.
void SetNumber(JsonVal& v) {
    const std::string_view t = v.m_text;
    // Fast path: up to 18 digits cannot overflow, and a real read from an integer's digits is
    // that integer converted.
    // A plain real whose integer part has up to 18 digits is read in the same pass: that part is
    // its integer view, and std::from_chars its real one.
    const size_t first = t[0] == '-' ? 1 : 0;
    uint64_t value = 0;
    size_t i = first;
    for (; i < t.size() && i - first <= 18; ++i) {
        const unsigned digit = static_cast<unsigned>(t[i] - '0');
        if (digit > 9)
            break;
        value = value * 10 + digit;
    }
    const size_t count = i - first;
    if (count >= 1 && count <= 18) {
        const int64_t integer = first != 0 ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        if (i == t.size()) {
            v.m_number = integer;
            v.m_double = static_cast<double>(integer);
            return;
        }
        double real = 0;
        if (IsPlainDecimalFrom(t, i, false) && std::from_chars(t.data(), t.data() + t.size(), real).ec == std::errc()) {
            SetIntegerAndReal(v, integer, real);
            return;
        }
    }
    const int64_t integer = LeadingInteger(t);
    const double real = LeadingReal(t, v.m_text.c_str());
    SetIntegerAndReal(v, integer, real);
}

using Member = JsonVal::AttribMap::value_type;

// A stable sort. An object of a document not written by this system has a handful of members in
// the order its author chose: an insertion sort orders them in place, where std::stable_sort
// would take and free a buffer for each object.
template <class It, class Less> void SortStably(It begin, It end, Less less) {
    constexpr std::ptrdiff_t kInPlace = 32;
    if (end - begin > kInPlace) {
        std::stable_sort(begin, end, less);
        return;
    }
    for (It it = begin + (begin != end ? 1 : 0); it < end; ++it) {
        if (!less(*it, it[-1]))
            continue;
        auto moving = std::move(*it);
        It hole = it;
        do {
            *hole = std::move(hole[-1]);
            --hole;
        } while (hole != begin && less(moving, hole[-1]));
        *hole = std::move(moving);
    }
}

// The stacks on which the parser gathers the members and items of the containers being read.
// Each thread keeps one pair between parses, so that a document does not grow them from nothing
// (and the heap does not have to merge its freed small blocks each time they grow); one larger
// than a big document needs is let go after the parse.
struct ParseStacks {
    std::vector<Member> members;
    std::vector<std::shared_ptr<JsonVal>> items;
    bool busy = false;
};

class StacksLease {
public:
    StacksLease() {
        static thread_local ParseStacks t_stacks;
        m_stacks = t_stacks.busy ? &m_own : &t_stacks;
        m_stacks->busy = true;
    }
    ~StacksLease() {
        constexpr size_t kKept = 16384;
        m_stacks->members.clear();
        m_stacks->items.clear();
        if (m_stacks->members.capacity() > kKept)
            std::vector<Member>().swap(m_stacks->members);
        if (m_stacks->items.capacity() > kKept)
            std::vector<std::shared_ptr<JsonVal>>().swap(m_stacks->items);
        m_stacks->busy = false;
    }
    StacksLease(const StacksLease&) = delete;
    StacksLease& operator=(const StacksLease&) = delete;

    ParseStacks& stacks() { return *m_stacks; }

private:
    ParseStacks m_own; // when a parse runs inside another on this thread (a stream's own reader)
    ParseStacks* m_stacks;
};

// The long keys of one document, so that the members under the same long key share one block
// instead of a block each. A slot keeps a key (a holder of its block) from its first use to the
// end of the parse; a key whose slot another key holds gets a block of its own and takes the
// slot. Slots are filled on first use: a document of short keys never touches them.
class SharedKeys {
public:
    SharedKeys() = default;
    SharedKeys(const SharedKeys&) = delete;
    SharedKeys& operator=(const SharedKeys&) = delete;
    ~SharedKeys() {
        for (uint64_t used = m_used; used != 0; used &= used - 1)
            slot(static_cast<unsigned>(std::countr_zero(used)))->~CompactKey();
    }

    CompactKey make(std::string_view text) {
        if (text.size() <= CompactKey::kInline)
            return CompactKey(text);
        const unsigned i = SlotOf(text);
        const uint64_t bit = uint64_t{1} << i;
        if ((m_used & bit) == 0) {
            new (m_slots[i]) CompactKey(text);
            m_used |= bit;
        } else if (slot(i)->view() != text) {
            *slot(i) = CompactKey(text);
        }
        return *slot(i);
    }

private:
    static constexpr unsigned kSlotBits = 6;

    // A mix of the first and the last 8 bytes and the length (a long key has at least 8).
    static unsigned SlotOf(std::string_view text) {
        uint64_t head = 0;
        uint64_t tail = 0;
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
        const uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ text.size()) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<unsigned>(mixed >> (64 - kSlotBits));
    }
    CompactKey* slot(unsigned i) { return std::launder(reinterpret_cast<CompactKey*>(m_slots[i])); }

    unsigned char m_slots[1u << kSlotBits][sizeof(CompactKey)];
    uint64_t m_used = 0;
};

template <class Source> class Parser {
public:
    // `maxValues` counts the value parsed into as well (at least 1).
    Parser(Source& source, ParseStacks& stacks, uint32_t maxValues = std::numeric_limits<uint32_t>::max())
        : m_src(source), m_members(stacks.members), m_items(stacks.items), m_valuesLeft(maxValues - 1) {}

    void parseValue(JsonVal& v) {
        switch (skipWhiteSpaces()) {
        case '"':
        case '\'':
            parseString(v);
            break;
        case '[':
            parseArray(v);
            break;
        case '{':
            parseObject(v);
            next(); // the closing brace
            break;
        default:
            parseDivers(v);
            break;
        }
    }

private:
    [[noreturn]] static void throwParseException(const std::string& message) { throw JsonParseException(message); }

    // A new null value for a member or an item. The first values of a document take a heap
    // block each, so that a small document never holds a slab; a large one continues in slabs.
    std::shared_ptr<JsonVal> newValue() {
        if (m_valuesLeft == 0)
            throw JsonTooManyValuesException("Erreur syntaxe : trop de valeurs");
        --m_valuesLeft;
        if (m_plainLeft > 0) {
            --m_plainLeft;
            return std::make_shared<JsonVal>();
        }
        return m_arena.make();
    }

    // The next non-blank byte, not taken; 0 at the end of the input.
    int skipWhiteSpaces() {
        const int c = m_src.skipBlanks();
        return c == kEnd ? 0 : c;
    }

    int next() { return m_src.take(); }

    // Where the block of a container comes from: the heap while the values do (a small document),
    // then slabs of blocks as the values continue in slabs.
    auto takeBlock() {
        return [this](size_t bytes) { return m_plainLeft == 0 ? m_blocks.take(bytes) : nullptr; };
    }

    void expectChar(char c) {
        if (m_src.skipBlanks() != static_cast<unsigned char>(c))
            throwExpected(c);
    }

    // The messages are built apart, so that the checks stay small enough to be inlined.
    [[noreturn, gnu::noinline]] static void throwExpected(char c) {
        throwParseException(std::string("Erreur syntaxe : '") + c + "' attendu");
    }

    int expect2Char(char c1, char c2) {
        const int c = m_src.skipBlanks();
        if (c == static_cast<unsigned char>(c1) || c == static_cast<unsigned char>(c2))
            return c;
        throwExpected2(c1, c2, c);
    }

    [[noreturn, gnu::noinline]] static void throwExpected2(char c1, char c2, int c) {
        if (c == kEnd)
            throwParseException(std::string("Erreur syntaxe : '") + c1 + "' ou '" + c2 + "'  attendus / \xFF found.");
        throwParseException(std::string("Erreur syntaxe : '") + c1 + "' ou '" + c2 + "' attendus / " +
                            static_cast<char>(c) + " found");
    }

    void enter() {
        if (++m_depth > JsonVal::MAX_PARSE_DEPTH)
            throwParseException("Erreur syntaxe : imbrication trop profonde");
    }

    // The members and items of the objects and arrays being read are gathered on stacks shared
    // by the whole document, and each container is then built once at its exact size.
    void parseObject(JsonVal& v) {
        enter();
        v.m_type = JsonVal::TYPE_OBJECT;
        expectChar('{');
        next();
        if (skipWhiteSpaces() == '}') {
            --m_depth;
            return;
        }
        const size_t first = m_members.size();
        try {
            for (;;) {
                CompactKey key = parseIdentifiant();
                expectChar(':');
                next();
                auto member = newValue();
                parseValue(*member);
                m_members.emplace_back(std::move(key), std::move(member));
                if (expect2Char(',', '}') == '}')
                    break;
                next();
            }
        } catch (...) {
            storeMembers(v, first); // the members read so far stay
            throw;
        }
        storeMembers(v, first);
        --m_depth;
    }

    // Stores the members gathered from `first` on into v, a later one under a key replacing an
    // earlier one (and one v held before).
    void storeMembers(JsonVal& v, size_t first) {
        const auto begin = m_members.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = m_members.end();
        auto byKey = [](const Member& a, const Member& b) { return a.first < b.first; };
        auto notAscending = [](const Member& a, const Member& b) { return !(a.first < b.first); };
        if (std::adjacent_find(begin, end, notAscending) != end) {
            if (v.m_attribs.empty() && storeInKnownOrder(v, first))
                return;
            // Not strictly ascending: order them, the last of equal keys winning.
            SortStably(begin, end, byKey);
            auto out = begin;
            for (auto it = begin; it != end; ++it) {
                if (it + 1 != end && it[1].first == it->first)
                    continue;
                if (out != it)
                    *out = std::move(*it);
                ++out;
            }
            m_members.erase(out, end);
        }
        if (v.m_attribs.empty()) {
            UtilsCpp::CompactVector<Member> members;
            members.adoptMoved(m_members.begin() + static_cast<std::ptrdiff_t>(first), m_members.end(), takeBlock());
            v.m_attribs = JsonVal::AttribMap::fromSorted(std::move(members));
        } else {
            for (auto it = m_members.begin() + static_cast<std::ptrdiff_t>(first); it != m_members.end(); ++it)
                v.m_attribs.insert_or_assign(std::move(it->first), std::move(it->second));
        }
        m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(first), m_members.end());
    }

    // The objects of a document written by a person or another program mostly repeat one order of
    // keys (every variable of every device, say): the order that sorts the last such object's keys
    // is kept, and an object with the same keys in the same order takes it without a sort. Stores
    // the members gathered from `first` on into v, which holds none, when they have no key twice;
    // false (nothing done) for an object with more members than kOrderKept or a repeated key.
    bool storeInKnownOrder(JsonVal& v, size_t first) {
        Member* const members = m_members.data() + first;
        const size_t n = m_members.size() - first;
        if (n > kOrderKept)
            return false;
        bool known = n == m_orderSize;
        for (size_t i = 0; known && i < n; ++i)
            known = members[i].first == m_orderKeys[i];
        if (!known) {
            uint8_t order[kOrderKept];
            for (size_t i = 0; i < n; ++i)
                order[i] = static_cast<uint8_t>(i);
            auto keyBelow = [&](uint8_t a, uint8_t b) { return members[a].first < members[b].first; };
            SortStably(order, order + n, keyBelow);
            for (size_t i = 1; i < n; ++i)
                if (!keyBelow(order[i - 1], order[i]))
                    return false; // a key twice: the general path keeps the last one
            m_orderSize = 0;      // until the keys are all copied (a copy does not throw)
            for (size_t i = 0; i < n; ++i) {
                m_orderKeys[i] = members[i].first;
                m_order[i] = order[i];
            }
            m_orderSize = n;
        }
        Member ordered[kOrderKept];
        for (size_t i = 0; i < n; ++i)
            ordered[i] = std::move(members[m_order[i]]);
        UtilsCpp::CompactVector<Member> sorted;
        sorted.adoptMoved(ordered, ordered + n, takeBlock());
        v.m_attribs = JsonVal::AttribMap::fromSorted(std::move(sorted));
        m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(first), m_members.end());
        return true;
    }

    void parseArray(JsonVal& v) {
        enter();
        v.m_type = JsonVal::TYPE_ARRAY;
        next();
        if (skipWhiteSpaces() == ']') {
            next();
            --m_depth;
            return;
        }
        const size_t first = m_items.size();
        try {
            for (;;) {
                auto item = newValue();
                parseValue(*item);
                m_items.push_back(std::move(item));
                if (expect2Char(',', ']') == ']')
                    break;
                next();
            }
        } catch (...) {
            storeItems(v, first); // the items read so far stay
            throw;
        }
        storeItems(v, first);
        next();
        --m_depth;
    }

    // Appends the items gathered from `first` on to v.
    void storeItems(JsonVal& v, size_t first) {
        const auto begin = m_items.begin() + static_cast<std::ptrdiff_t>(first);
        if (v.m_items.empty())
            v.m_items.adoptMoved(begin, m_items.end(), takeBlock());
        else
            v.m_items.appendMoved(begin, m_items.end());
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(first), m_items.end());
    }

    // A member key: quoted by a double or a single quote. Escapes are those of a string value, so
    // that every key the writer escapes reads back to the same bytes; a backslash before any
    // other byte makes that byte literal, and so does one before a "u" that four hexadecimal
    // digits do not follow (the bytes after it are then read as key bytes).
    CompactKey parseIdentifiant() {
        const int quote = expect2Char('"', '\'');
        next();
        m_keyText.resize(0);                  // keeps a heap block for the next long key
        if constexpr (Source::kRunsInPlace) { // most keys have no escape: read where they lie
            std::string_view run;
            if (m_src.takeWholeRun(run, quote))
                return m_keys.make(run);
            m_keyText.append(run);
        }
        for (;;) {
            m_src.takeStringRun(m_keyText, quote);
            const int c = next();
            if (c == quote)
                return m_keys.make(m_keyText.view());
            if (c == '\\')
                parseEscape(m_keyText, next(), quote, true);
            else // the end of the input or a control byte
                throwParseException("Erreur syntaxe : identifiant attendu");
        }
    }

    [[noreturn]] static void throwBadEscape() { throwParseException("Caractere errone apres \\"); }

    // A code point that a "u" escape adds: not 0 (a zero byte would cut the text short for every
    // C reader of it) and not half of a surrogate pair.
    // Any character but a lone surrogate half; the writer escapes a NUL byte as 0000, so that one
    // is a character too.
    static bool IsPlainCharacter(uint32_t cp) { return cp < 0xD800 || cp > 0xDFFF; }

    // The four bytes after "\u"; true when they are hexadecimal digits, their value in *cp.
    // In a string value the four bytes are taken whatever they are, and the end of the input
    // among them raises the message for the string's quote. In a key only digits are taken: when
    // fewer than four come, "u" and those digits are added as key bytes.
    bool readUnicodeDigits(CompactString& out, int quote, bool key, uint32_t* cp) {
        uint32_t value = 0;
        if (key) {
            char digits[4];
            int count = 0;
            for (int digit; count < 4 && (digit = U_HexDigitValue(m_src.peek())) >= 0; ++count) {
                digits[count] = static_cast<char>(next());
                value = value * 16 + static_cast<uint32_t>(digit);
            }
            if (count < 4) {
                out.push_back('u');
                out.append(digits, static_cast<size_t>(count));
                return false;
            }
        } else {
            bool hex = true;
            for (int i = 0; i < 4; ++i) {
                const int c = next();
                if (c == kEnd)
                    throwParseException(std::string("Erreur syntaxe : '") + static_cast<char>(quote) + "' attendu");
                const int digit = U_HexDigitValue(c);
                hex = hex && digit >= 0;
                value = value * 16 + static_cast<uint32_t>(digit < 0 ? 0 : digit);
            }
            if (!hex)
                return false;
        }
        *cp = value;
        return true;
    }

    // A "u" escape (the "\u" taken). A character is added as UTF-8 (0000 as the byte 0), a high
    // surrogate joined with the low one of a "u" escape right after it; a lone surrogate and four
    // bytes that are not all hexadecimal add nothing. An escape that follows a lone high surrogate is read as
    // its own.
    void parseUnicodeEscape(CompactString& out, int quote, bool key) {
        uint32_t cp = 0;
        if (!readUnicodeDigits(out, quote, key, &cp))
            return;
        while (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_src.peek() != '\\')
                return;
            next();
            const int e = next();
            if (e != 'u') {
                parseEscape(out, e, quote, key);
                return;
            }
            const uint32_t high = cp;
            if (!readUnicodeDigits(out, quote, key, &cp))
                return;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
                return;
            }
        }
        if (IsPlainCharacter(cp))
            AppendUtf8(out, cp);
    }

    // The escape after a backslash, the byte e taken. Another byte is refused in a string value;
    // in a key it is taken literally, unless it is a control byte or the end of the input.
    void parseEscape(CompactString& out, int e, int quote, bool key) {
        switch (e) {
        case '"':
        case '\'':
        case '/':
        case '\\':
            out.push_back(static_cast<char>(e));
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u':
            parseUnicodeEscape(out, quote, key);
            return;
        default:
            if (!key)
                throwBadEscape();
            if (e == kEnd || e < 0x20)
                throwParseException("Erreur syntaxe : identifiant attendu");
            out.push_back(static_cast<char>(e));
            return;
        }
    }

    void parseString(JsonVal& v) {
        v.m_type = JsonVal::TYPE_STRING;
        const int quote = next();
        CompactString text;
        if constexpr (Source::kRunsInPlace) { // most strings have no escape: copied once from where they lie
            std::string_view run;
            if (m_src.takeWholeRun(run, quote)) {
                v.m_text.assign(run);
                return;
            }
            text.assign(run);
        }
        for (;;) {
            m_src.takeStringRun(text, quote);
            const int c = next();
            if (c == quote)
                break;
            if (c != '\\') // the end of the input or a control byte
                throwParseException("Erreur syntaxe : Caracteres de controle dans une chaine");
            parseEscape(text, next(), quote, false);
        }
        v.m_text = std::move(text);
    }

    // A scalar token: a number, true, false or null.
    void parseDivers(JsonVal& v) {
        v.m_type = JsonVal::TYPE_NUMBER;
        std::string_view token;
        // The end of the input ends a whole document's scalar as a blank would: the writer writes
        // a lone number, boolean or null so, and it must read back. Inside an array or an object
        // the value is cut short.
        if (!m_src.takeToken(token) && (m_depth != 0 || token.empty()))
            throwParseException("Erreur syntaxe : fin prématurée lecture valeur");
        v.m_text.assign(token);
        if (token.empty())
            throwParseException("Erreur syntaxe : valeur attendue");
        const char first = token[0];
        if (first == '-' || (first >= '0' && first <= '9')) {
            SetNumber(v);
        } else if (token == "true") {
            v.m_type = JsonVal::TYPE_BOOL;
            v.m_bool = true;
            v.m_number = 1;
        } else if (token == "false") {
            v.m_type = JsonVal::TYPE_BOOL;
            v.m_bool = false;
            v.m_number = 0;
        } else if (token == "null") {
            v.m_type = JsonVal::TYPE_NULL;
        } else {
            throwParseException("Erreur syntaxe : nombre attendu");
        }
    }

    Source& m_src;
    int m_depth = 0;
    std::vector<Member>& m_members;                 // of the objects being read
    std::vector<std::shared_ptr<JsonVal>>& m_items; // of the arrays being read
    uint32_t m_valuesLeft;                          // that the document may still hold
    uint32_t m_plainLeft = JsonNodeSlab::kSlots;
    JsonNodeSlab::NodeArena m_arena;
    JsonNodeSlab::BlockArena m_blocks;
    CompactString m_keyText; // the key being read
    SharedKeys m_keys;
    // The keys of the last object not in key order, as they came, and the order that sorts them.
    static constexpr size_t kOrderKept = 16;
    CompactKey m_orderKeys[kOrderKept];
    uint8_t m_order[kOrderKept] = {};
    size_t m_orderSize = 0;
};

} // namespace

void JsonNodeSlab::ReleaseBlock(void* block, size_t bytes) noexcept {
    ReleaseSlabBlock(block, bytes);
}

void JsonVal::parse(std::string_view text) {
    ParseWithValueBound(*this, text, std::numeric_limits<uint32_t>::max());
}

void ParseWithValueBound(JsonVal& value, std::string_view text, uint32_t maxValues) {
    if (maxValues == 0)
        throw JsonTooManyValuesException("Erreur syntaxe : trop de valeurs");
    JsonNodeSlab::TrimIfIdle();
    MemorySource source(text.data(), text.data() + text.size());
    StacksLease lease;
    Parser<MemorySource>(source, lease.stacks(), maxValues).parseValue(value);
}

void JsonVal::parse(std::istream& stream) {
    JsonNodeSlab::TrimIfIdle();
    StreamSource source(stream.rdbuf());
    auto markEnd = [&] {
        if (source.endSeen()) {
            try {
                stream.setstate(std::ios::eofbit);
            } catch (...) { // the caller's exception mask; the parse's own outcome matters
            }
        }
    };
    try {
        StacksLease lease;
        Parser<StreamSource>(source, lease.stacks()).parseValue(*this);
    } catch (...) {
        markEnd();
        throw;
    }
    markEnd();
}

int JsonVal::load(const std::string& path) {
    int err = 0;
    FILE* file = U_fOpen(path.c_str(), U_FOPEN_READ, &err);
    if (file == nullptr)
        return -2;
    std::string content;
    try {
        char buf[65536];
        size_t got = 0;
        while ((err = U_fRead(file, buf, sizeof buf, &got)) == 0)
            content.append(buf, got);
    } catch (...) {
        fclose(file);
        return -1;
    }
    fclose(file);
    if (err != EWEOF)
        return -2; // unreadable, a directory for instance
    try {
        parse(content);
    } catch (...) {
        return -1;
    }
    return 0;
}

std::shared_ptr<JsonVal> loadJsonVal(const std::string& path) {
    auto value = std::make_shared<JsonVal>();
    return value->load(path) == 0 ? value : nullptr;
}

void JsonVal::setRaw(std::string_view text) {
    JsonVal parsed;
    try {
        parsed.parse(text);
    } catch (const JsonParseException&) {
        return;
    }
    copyFrom(parsed);
}

void JsonVal::setAttribRaw(std::string_view key, std::string_view text) {
    memberFor(key).setRaw(text);
}

void JsonVal::addItemRaw(std::string_view text) {
    auto item = std::make_shared<JsonVal>();
    addItem(item);
    item->setRaw(text);
}

} // namespace UtilsCpp
