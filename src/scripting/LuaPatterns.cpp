/*
 * Implements find, match, gmatch and gsub of Lua's string library with a backtracking matcher that
 * counts its work, and a linear search for plain text. Each entry point fills a MatchState with
 * prepare(), then calls reprepare() and match() for each start position it tries, and turns the
 * recorded captures into Lua values. match() and its helpers call each other recursively, and each
 * helper that changes a capture undoes the change when the rest of the pattern fails. The step
 * count survives from one attempt to the next, so many short attempts reach the work check just as
 * one long attempt does. Errors leave through luaL_error, which does not return.
 */
#include "scripting/LuaPatterns.h"

#include "scripting/LuaContext.h"

#include <cctype>
#include <cstddef>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace ZxLua {

namespace {

constexpr int MAX_CAPTURES = 32; // the interpreter's own limit, so that patterns read the same
constexpr int MAX_DEPTH = 200;   // nested items before "pattern too complex"
constexpr size_t STEP_CHECK = LuaContext::WORK_CHECK_STEPS;
constexpr size_t BYTES_PER_STEP = LuaContext::WORK_BYTES_PER_STEP;
// Both markers are negative, so they cannot collide with the length of a closed capture, which is
// zero or more.
constexpr ptrdiff_t CAP_UNFINISHED = -1;
constexpr ptrdiff_t CAP_POSITION = -2;
constexpr char ESC = '%';
// A pattern with none of these characters can be searched as plain text. "]" is absent because it
// has a meaning only after "[".
constexpr const char* SPECIALS = "^$*+?.([%-";

// The pointers refer to the bytes of Lua strings and own nothing, so those strings must stay
// reachable while the state is in use. `level` counts the captures opened so far, and only entries
// below it are valid; `depth` is the number of nested match() calls still allowed.
struct MatchState {
    const char* srcInit;
    const char* srcEnd;
    const char* patEnd;
    lua_State* L;
    int depth;
    int level;
    size_t steps;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[MAX_CAPTURES];
};

// `n` steps of the matcher (one per item tried, one per byte a class or a back reference scans);
// every STEP_CHECK steps the context says whether the script must stop.
void charge(MatchState* ms, size_t n) {
    ms->steps += n;
    if (ms->steps < STEP_CHECK)
        return;
    const size_t steps = ms->steps;
    ms->steps = 0;
    LuaContext::chargeWork(ms->L, steps);
}

void step(MatchState* ms) {
    charge(ms, 1);
}

// Turns the digit of a back reference into an index: '1' gives 0, while '0' gives -1 and is
// refused. A capture that is still open is refused too, since it has no length yet.
int checkCapture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Finds the innermost open capture. In "((a)b)" the first ")" closes index 1; the second finds
// that one closed and takes index 0.
int captureToClose(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED)
            return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just after one item, where a repetition suffix may stand. Reading at patEnd
// is possible because Lua ends its strings with a zero byte.
const char* classEnd(MatchState* ms, const char* p) {
    const char* const start = p;
    switch (*p++) {
    case ESC:
        if (p == ms->patEnd)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The body runs once before "]" is tested, so a "]" in first place is an ordinary member:
        // "[]a]" is a set of "]" and "a". A character after "%" is skipped, so "%]" does not end
        // the set.
        do {
            if (p == ms->patEnd)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == ESC && p < ms->patEnd)
                p++;
        } while (*p != ']');
        charge(ms, static_cast<size_t>(p - start));
        return p + 1;
    default:
        return p;
    }
}

// `c` must be in the range of unsigned char, as the ctype functions require. An upper-case class
// letter inverts the result, and a character that names no class stands for itself, so "%."
// matches only a dot.
bool matchClass(int c, int cl) {
    bool res;
    switch (tolower(cl)) {
    case 'a': res = isalpha(c); break;
    case 'c': res = iscntrl(c); break;
    case 'd': res = isdigit(c); break;
    case 'g': res = isgraph(c); break;
    case 'l': res = islower(c); break;
    case 'p': res = ispunct(c); break;
    case 's': res = isspace(c); break;
    case 'u': res = isupper(c); break;
    case 'w': res = isalnum(c); break;
    case 'x': res = isxdigit(c); break;
    default: return cl == c;
    }
    return isupper(cl) ? !res : res;
}

// `p` at the "[" of a set, `ec` at its "]"; a set as long as the pattern is scanned at each
// position tried, so its length counts.
bool matchBracketClass(MatchState* ms, int c, const char* p, const char* ec) {
    charge(ms, static_cast<size_t>(ec - p));
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    // A hit returns `sig` and running off the end returns its opposite, which lets one loop serve
    // "[...]" and "[^...]". A "-" forms a range only with a character after it: in "[a-z]" p jumps
    // from "a" to "z", while in "[a-]" p + 2 equals `ec` and the "-" is a plain member.
    while (++p < ec) {
        if (*p == ESC) {
            p++;
            if (matchClass(c, static_cast<unsigned char>(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
                return sig;
        } else if (static_cast<unsigned char>(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one byte against the item from `p` up to `ep`. The end of the subject matches no item,
// which is what stops the repetition loops.
bool singleMatch(MatchState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->srcEnd)
        return false;
    const int c = static_cast<unsigned char>(*s);
    switch (*p) {
    case '.': return true;
    case ESC: return matchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return matchBracketClass(ms, c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* match(MatchState* ms, const char* s, const char* p);

// `p` stands at the two delimiters after "%b". With "()" on "(a(b)c)d", cont goes 1, 2, 1, 0 and
// the result points at "d". The closing delimiter is tested first, so when both are the same
// character the next one closes the match instead of nesting.
const char* matchBalance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->patEnd - 1)
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p)
        return nullptr;
    const int b = *p, e = *(p + 1);
    int cont = 1;
    while (++s < ms->srcEnd) {
        step(ms);
        if (*s == e) {
            if (--cont == 0)
                return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Takes as many items as possible, then gives them back one at a time until the rest matches. For
// "a*ab" on "aaab", i reaches 3, where "ab" fails at "b"; with i at 2 it matches. For "+" the
// caller has already consumed the first item, so i = 0 is valid there too.
const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) {
        step(ms);
        i++;
    }
    while (i >= 0) {
        const char* res = match(ms, s + i, ep + 1);
        if (res)
            return res;
        i--;
    }
    return nullptr;
}

// Tries the rest of the pattern first and consumes another item only when that fails, which gives
// the shortest repetition.
const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res != nullptr)
            return res;
        if (!singleMatch(ms, s, p, ep))
            return nullptr;
        s++;
    }
}

const char* startCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= MAX_CAPTURES)
        luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    // The rest of the pattern is matched inside this call, so a failure can drop the capture again
    // before the caller tries another way. The entry has to be filled in first, because the rest
    // may close it or refer to it.
    const char* res = match(ms, s, p);
    if (res == nullptr)
        ms->level--;
    return res;
}

const char* endCapture(MatchState* ms, const char* s, const char* p) {
    const int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    // Reopens the capture, so that another attempt can close it at a different place.
    if (res == nullptr)
        ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

const char* matchCapture(MatchState* ms, const char* s, int l) {
    l = checkCapture(ms, l);
    const size_t len = static_cast<size_t>(ms->capture[l].len); // a position capture: larger than any subject
    if (static_cast<size_t>(ms->srcEnd - s) < len)
        return nullptr;
    charge(ms, len);
    if (memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Returns the end of the match, or null. Items without a suffix are handled by the loop in the
// same frame; captures and repetitions recurse. The remaining depth is lowered on entry and must
// be raised again on each normal return, or later siblings would run out of it; after an error
// that does not matter.
const char* match(MatchState* ms, const char* s, const char* p) {
    step(ms);
    if (ms->depth-- == 0)
        luaL_error(ms->L, "pattern too complex");
    for (;;) {
        if (p == ms->patEnd)
            break;
        bool plain = false;
        switch (*p) {
        case '(':
            s = *(p + 1) == ')' ? startCapture(ms, s, p + 2, CAP_POSITION) : startCapture(ms, s, p + 1, CAP_UNFINISHED);
            ms->depth++;
            return s;
        case ')':
            s = endCapture(ms, s, p + 1);
            ms->depth++;
            return s;
        case '$':
            // "$" is an anchor only as the last character of the pattern; in "a$b" it is an
            // ordinary character.
            if (p + 1 != ms->patEnd) {
                plain = true;
                break;
            }
            s = s == ms->srcEnd ? s : nullptr;
            ms->depth++;
            return s;
        case ESC:
            switch (*(p + 1)) {
            case 'b':
                s = matchBalance(ms, s, p + 2);
                if (s != nullptr) {
                    // Skips "%b" and its two delimiters, four characters in all.
                    p += 4;
                    continue;
                }
                ms->depth++;
                return nullptr;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(ms, p);
                // The frontier lies between two bytes, and beyond either end of the subject a zero
                // byte is assumed. "%f[%a]" therefore matches at the start of "the", since zero is
                // no letter and "t" is one, and "%f[%A]" matches at its end.
                const int previous = s == ms->srcInit ? '\0' : static_cast<unsigned char>(*(s - 1));
                const int current = s < ms->srcEnd ? static_cast<unsigned char>(*s) : '\0';
                if (!matchBracketClass(ms, previous, p, ep - 1) && matchBracketClass(ms, current, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                ms->depth++;
                return nullptr;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = matchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                if (s != nullptr) {
                    p += 2;
                    continue;
                }
                ms->depth++;
                return nullptr;
            default:
                plain = true;
                break;
            }
            break;
        default:
            plain = true;
            break;
        }
        if (!plain)
            break;
        const char* ep = classEnd(ms, p);
        if (!singleMatch(ms, s, p, ep)) {
            // These suffixes allow zero repetitions, so a mismatch skips the item; with "+" or no
            // suffix it fails the match.
            if (*ep == '*' || *ep == '?' || *ep == '-') {
                p = ep + 1;
                continue;
            }
            s = nullptr;
            break;
        }
        switch (*ep) {
        case '?': {
            // Tries with the item first, then without it: "a?ab" on "ab" fails after taking the
            // "a", and matches once the optional item is left out.
            const char* res = match(ms, s + 1, ep + 1);
            if (res != nullptr) {
                s = res;
                break;
            }
            p = ep + 1;
            continue;
        }
        case '+':
            s = maxExpand(ms, s + 1, p, ep);
            break;
        case '*':
            s = maxExpand(ms, s, p, ep);
            break;
        case '-':
            s = minExpand(ms, s, p, ep);
            break;
        default:
            s++;
            p = ep;
            continue;
        }
        break;
    }
    ms->depth++;
    return s;
}

// With no captures, index 0 stands for the whole match from `s` to `e`; that is why "%1" works in
// a replacement for a pattern without parentheses.
void pushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0)
            lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
        else
            luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    if (l == CAP_UNFINISHED)
        luaL_error(ms->L, "unfinished capture");
    // A position capture becomes a 1-based integer: an offset of 0 from the start of the subject
    // gives 1.
    if (l == CAP_POSITION)
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->srcInit) + 1);
    else
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int pushCaptures(MatchState* ms, const char* s, const char* e) {
    // A null `s` suppresses the whole match. find passes null because it has already pushed the
    // start and end positions.
    const int n = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, n, "too many captures");
    for (int i = 0; i < n; i++)
        pushOneCapture(ms, i, s, e);
    return n;
}

bool noSpecials(const char* p, size_t l) {
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, SPECIALS))
            return false;
        // strpbrk stops at a zero byte, so the scan resumes after each one. For "a\0b" with l = 3,
        // upto goes 0, 2, 4 and the loop ends with both pieces examined.
        upto += strlen(p + upto) + 1;
    } while (upto <= l);
    return true;
}

// The maximal suffix of `x` (length m > 0) for the order of bytes, or its reverse: its start
// (-1 for the whole word) and its period.
ptrdiff_t maximalSuffix(const unsigned char* x, ptrdiff_t m, bool reversed, ptrdiff_t* period) {
    // `ms` is the index just before the best suffix so far, `j` the one before its rival, `k` the
    // offset being compared and `p` the period. For "abaab" in normal order the result is 0 with
    // period 3: the suffix "baab" starts at index 1.
    ptrdiff_t ms = -1, j = 0, k = 1, p = 1;
    while (j + k < m) {
        const unsigned char a = x[j + k], b = x[ms + k];
        if (reversed ? a > b : a < b) {
            j += k;
            k = 1;
            p = j - ms;
        } else if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else {
            ms = j;
            j = ms + 1;
            k = p = 1;
        }
    }
    *period = p;
    return ms;
}

// The first occurrence of `s2` in `s1`, in time linear in both lengths (the two-way search), so
// that no subject and needle of a script hold a core: a search by comparing at each position
// takes the product of the lengths.
const char* findPlain(const char* s1, size_t l1, const char* s2, size_t l2) {
    // An empty needle is found at once, even in an empty subject; this also keeps zero lengths
    // away from maximalSuffix().
    if (l2 == 0)
        return s1;
    if (l2 > l1)
        return nullptr;
    if (l2 == 1)
        return static_cast<const char*>(memchr(s1, *s2, l1));
    const auto* x = reinterpret_cast<const unsigned char*>(s2);
    const auto* y = reinterpret_cast<const unsigned char*>(s1);
    const auto m = static_cast<ptrdiff_t>(l2);
    const auto n = static_cast<ptrdiff_t>(l1);
    ptrdiff_t p = 0, q = 0;
    const ptrdiff_t i1 = maximalSuffix(x, m, false, &p);
    const ptrdiff_t i2 = maximalSuffix(x, m, true, &q);
    // The larger of the two results gives the split. For "abaab" they are 0 and 1, so ell is 1 and
    // the halves are "ab" and "aab"; `per` has to come from the same order as ell.
    const ptrdiff_t ell = i1 > i2 ? i1 : i2; // the critical factorisation: x[0..ell] x[ell+1..]
    ptrdiff_t per = i1 > i2 ? p : q;
    ptrdiff_t j = 0;
    // Checks whether the left half recurs `per` bytes later, which makes `per` the period of the
    // whole needle. For "abaab" it compares "ab" with the "ab" at index 3. The read stays inside
    // the needle, as the period is no longer than the right half.
    if (memcmp(x, x + per, static_cast<size_t>(ell + 1)) == 0) {
        // A periodic needle: what matched of its period is remembered across shifts.
        ptrdiff_t memory = -1;
        while (j <= n - m) {
            // The right half is compared first, from left to right, starting after any prefix
            // already known to match.
            ptrdiff_t i = (ell > memory ? ell : memory) + 1;
            while (i < m && x[i] == y[i + j])
                ++i;
            if (i >= m) {
                i = ell;
                while (i > memory && x[i] == y[i + j])
                    --i;
                if (i <= memory)
                    return s1 + j;
                j += per;
                // After a shift by the period, the first m - per bytes are known to match and are
                // not compared again; for "abaab" these are indexes 0 and 1. Without this,
                // repetitive subjects would cost more than linear time.
                memory = m - per - 1;
            } else {
                // A mismatch in the right half at `i` rules out all shifts smaller than i - ell.
                // The known prefix no longer lines up afterwards, so it is forgotten.
                j += i - ell;
                memory = -1;
            }
        }
        return nullptr;
    }
    // Here the exact period is unknown, but it is at least this value, so the shift cannot jump
    // over an occurrence. For "abc" ell is 1 and the shift is max(2, 1) + 1 = 3.
    per = (ell + 1 > m - ell - 1 ? ell + 1 : m - ell - 1) + 1;
    while (j <= n - m) {
        ptrdiff_t i = ell + 1;
        while (i < m && x[i] == y[i + j])
            ++i;
        if (i >= m) {
            i = ell;
            while (i >= 0 && x[i] == y[i + j])
                --i;
            if (i < 0)
                return s1 + j;
            j += per;
        } else {
            j += i - ell;
        }
    }
    return nullptr;
}

// Maps a negative position to one counted from the end: with length 5, -1 gives 5, and -7 gives 0,
// which findAux() raises to 1. The unsigned subtraction avoids negating the smallest integer,
// which would overflow.
lua_Integer startPosition(lua_Integer pos, size_t len) {
    if (pos >= 0)
        return pos;
    if (0u - static_cast<size_t>(pos) > len)
        return 0;
    return static_cast<lua_Integer>(len) + pos + 1;
}

// Does not set `level`, so reprepare() must run before the first match().
void prepare(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
    ms->L = L;
    ms->depth = MAX_DEPTH;
    ms->srcInit = s;
    ms->srcEnd = s + ls;
    ms->patEnd = p + lp;
    ms->steps = 0;
}

void reprepare(MatchState* ms) {
    ms->level = 0;
    ms->depth = MAX_DEPTH;
}

int findAux(lua_State* L, bool find) {
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const lua_Integer init = startPosition(luaL_optinteger(L, 3, 1), ls);
    const lua_Integer from = init < 1 ? 1 : init;
    // One position past the end is still allowed, because an empty pattern matches there:
    // find("abc", "", 4) returns 4 and 3.
    if (from > static_cast<lua_Integer>(ls) + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || noSpecials(p, lp))) {
        // Linear work, counted as such: the budget and the time reach a loop of searches sooner.
        LuaContext::chargeWork(L, 1 + (ls + lp) / BYTES_PER_STEP);
        const char* s2 = findPlain(s + from - 1, ls - static_cast<size_t>(from) + 1, p, lp);
        if (s2 != nullptr) {
            // Both positions are 1-based and inclusive: "ll" in "hello" is found at offset 2,
            // which gives 3 and 4.
            lua_pushinteger(L, (s2 - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((s2 - s) + static_cast<ptrdiff_t>(lp)));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    MatchState ms;
    const char* s1 = s + from - 1;
    const bool anchor = *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    prepare(&ms, L, s, ls, p, lp);
    do {
        reprepare(&ms);
        const char* e = match(&ms, s1, p);
        if (e != nullptr) {
            if (find) {
                lua_pushinteger(L, (s1 - s) + 1);
                lua_pushinteger(L, e - s);
                return pushCaptures(&ms, nullptr, nullptr) + 2;
            }
            return pushCaptures(&ms, s1, e);
        }
    } while (s1++ < ms.srcEnd && !anchor);
    lua_pushnil(L);
    return 1;
}

int strFind(lua_State* L) {
    return findAux(L, true);
}

int strMatch(lua_State* L) {
    return findAux(L, false);
}

// The state of one gmatch: a full userdata holding the match state and the last end.
struct GMatchState {
    const char* src;
    const char* p;
    const char* lastMatch;
    MatchState ms;
};

int gmatchAux(lua_State* L) {
    auto* gm = static_cast<GMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be called from a different coroutine than the one that created it, so the
    // state takes the current one for its errors and results.
    gm->ms.L = L;
    for (const char* src = gm->src; src <= gm->ms.srcEnd; src++) {
        reprepare(&gm->ms);
        const char* e = match(&gm->ms, src, gm->p);
        // A match that ends where the last one ended is skipped. With "%a*" on "abc", the first
        // call yields "abc"; the next finds only an empty match at the same end and finishes
        // instead of repeating it forever.
        if (e != nullptr && e != gm->lastMatch) {
            gm->src = gm->lastMatch = e;
            return pushCaptures(&gm->ms, src, e);
        }
    }
    return 0;
}

int strGmatch(lua_State* L) {
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    // Extra arguments are dropped, so the closure captures exactly the subject, the pattern and
    // the userdata. The first two upvalues keep alive the strings that the state points into. "^"
    // gets no special treatment here and matches itself.
    lua_settop(L, 2);
    auto* gm = static_cast<GMatchState*>(lua_newuserdata(L, sizeof(GMatchState)));
    prepare(&gm->ms, L, s, ls, p, lp);
    gm->src = s;
    gm->p = p;
    gm->lastMatch = nullptr;
    lua_pushcclosure(L, gmatchAux, 3);
    return 1;
}

// A "%" at the end of the replacement is caught as an invalid use, because the byte read after it
// is the terminating zero.
void addString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t l;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != ESC) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;
        if (!isdigit(static_cast<unsigned char>(news[i]))) {
            if (news[i] != ESC)
                luaL_error(ms->L, "invalid use of '%c' in replacement string", ESC);
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            pushOneCapture(ms, news[i] - '1', s, e);
            // A position capture is an integer, so it is converted to a string. The original
            // beneath is removed because luaL_addvalue takes just the top value, and the buffer
            // needs the stack otherwise balanced.
            luaL_tolstring(ms->L, -1, nullptr);
            lua_remove(ms->L, -2);
            luaL_addvalue(b);
        }
    }
}

// The replacement is addressed as absolute index 3, since the buffer may keep a value of its own
// on the stack. A function gets all captures, a table only the first one as its key.
void addValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
    lua_State* L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        addString(ms, b, s, e);
        return;
    }
    // nil or false keeps the matched text unchanged; the match still counts as a replacement in
    // gsub's second result.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int strGsub(lua_State* L) {
    size_t srcl, lp;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastMatch = nullptr;
    const int tr = lua_type(L, 3);
    // The default is the most matches possible, one before each byte and one at the end.
    // gsub("abc", "", "-") makes 4 replacements and gives "-a-b-c-".
    const lua_Integer maxS = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = *p == '^';
    lua_Integer n = 0;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    MatchState ms;
    prepare(&ms, L, src, srcl, p, lp);
    while (n < maxS) {
        reprepare(&ms);
        const char* e = match(&ms, src, p);
        // As in gmatch, an empty match right after the previous match is ignored; one byte is then
        // copied so that the loop advances.
        if (e != nullptr && e != lastMatch) {
            n++;
            addValue(&ms, &b, src, e, tr);
            src = lastMatch = e;
        } else if (src < ms.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    // Copies what was not scanned, which is the rest of the subject after an anchored attempt or
    // once maxS is reached.
    luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

} // namespace

// Expects the table to be filled, such as the string library, on top of the stack and leaves it
// there. Only these four fields are set; its other functions stay as they are.
void installBoundedPatterns(lua_State* L) {
    const luaL_Reg functions[] = {
        {"find", strFind}, {"match", strMatch}, {"gmatch", strGmatch}, {"gsub", strGsub}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
}

} // namespace ZxLua
