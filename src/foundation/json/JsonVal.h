// The in-memory JSON document of the whole system: every settings file, web record, REST body,
// remote message and data record passes through a tree of these values on its way from and to
// JSON text.
//
// A value is always held by a shared pointer; members and items hold their children the same
// way, so one child may hang under several parents at once and a change made through one holder
// is seen through all of them. Every value carries all of its fields at once and the kind says
// which of them are in force: changing the kind never discards members, items or text, which
// come back when the value becomes an object or an array again. Only `clear` removes members and
// items.
//
// The parser (JsonParse.cpp) is a recursive descent with one byte of look-ahead that accepts
// JSON with a few liberties (single quotes, any control byte as a blank, loose number tokens);
// the writer (JsonWrite.cpp) writes numbers from their views, never from their text form, and
// object members in byte order of their keys.
//
// A value has no lock: one tree is read and changed by one thread at a time, under the lock of
// whatever owns it.
#pragma once

#include "foundation/json/CompactString.h"
#include "foundation/json/JsonChildren.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {

// A syntax error of the JSON parser: a standard runtime error carrying only its (French)
// message, no position. Not part of the ExceptionRoot tree.
class JsonParseException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonVal {
public:
    // Kind codes of m_type.
    static constexpr int32_t TYPE_NULL = 0;
    static constexpr int32_t TYPE_BOOL = 1;
    static constexpr int32_t TYPE_OBJECT = 2;
    static constexpr int32_t TYPE_ARRAY = 3;
    static constexpr int32_t TYPE_NUMBER = 4; // 64-bit signed integer
    static constexpr int32_t TYPE_DOUBLE = 5; // 64-bit real
    static constexpr int32_t TYPE_STRING = 6;

    // Deepest nesting of objects and arrays the parser accepts; text from outside must not be
    // able to exhaust the stack.
    static constexpr int MAX_PARSE_DEPTH = 512;

    // Members ordered by unsigned byte-wise comparison of their keys (a prefix comes first);
    // looked up by string_view without building a key. Both containers take one pointer in the
    // value and keep their elements in one block (JsonChildren.h): iterators do not survive a
    // change of the container.
    using AttribMap = SortedMemberMap<std::shared_ptr<JsonVal>>;
    using ItemList = CompactVector<std::shared_ptr<JsonVal>>;

    JsonVal() = default;
    JsonVal(const JsonVal&) = default;
    JsonVal(JsonVal&&) = default;
    JsonVal& operator=(const JsonVal&) = default;
    JsonVal& operator=(JsonVal&&) = default;
    virtual ~JsonVal() = default;

    // ---- reading -------------------------------------------------------------------------------
    // No conversion between kinds: a string "12" gives def to getNumber.

    // The integer view for kinds 4 and 5, else def.
    int64_t getNumber(int64_t def) const;
    // The real view for kinds 4 and 5, else def.
    double getDouble(double def) const;
    // m_bool for kind 1, else def.
    bool getBool(bool def) const;

    // The member stored under the key (byte for byte), or an empty pointer. Searches the members
    // whatever the kind.
    std::shared_ptr<JsonVal> getValue(std::string_view key) const;
    // The member's own getter with def; def when the member is absent.
    int64_t getNumber(std::string_view key, int64_t def) const;
    bool getBool(std::string_view key, bool def) const;
    double getDouble(std::string_view key, double def) const;
    // A copy of the member's m_text whatever its kind (the text form of a number or boolean); ""
    // when absent.
    std::string getString(std::string_view key) const;

    // Item n; std::out_of_range at or past the end.
    std::shared_ptr<JsonVal> getItem(uint32_t n) const;

    // True for null, an object without members, an array without items, an empty string and any
    // kind code outside 1..6; false for booleans and numbers.
    bool isEmpty() const;

    // The value at a dotted path of keys, a key being followed by at most one index in square
    // brackets ("list[2].name"); an empty pointer when any step fails.
    std::shared_ptr<JsonVal> getXPathValue(std::string_view path) const;

    // ---- changing the value itself ---------------------------------------------------------------

    void setBool(bool b);          // kind 1; text "1" or "0"
    void setNumber(int64_t n);     // kind 4; real view n; text in decimal
    // Kind 4 for an unsigned 64-bit integer: setNumber up to 2^63 - 1; beyond, the integer view
    // clamped to 2^63 - 1 (as the parser reads such a number), the real view the nearest double
    // and the text the exact digits, which the writer writes.
    void setUnsigned(uint64_t n);
    void setDouble(double x);      // kind 5; integer view rounded half away from zero; text "%f"
    void setString(std::string s); // kind 6
    // Kind 0; removes every member and item; text and scalar views untouched.
    void clear();

    // ---- object members ------------------------------------------------------------------------
    // Each makes this value an object. An existing member (a non-empty pointer under the key) is
    // changed in place, so every other holder sees the change; otherwise a new null member is
    // stored first.

    void setAttribNull(std::string_view key);
    void setAttribBool(std::string_view key, bool b);
    void setAttribNumber(std::string_view key, int64_t n);
    void setAttribUnsigned(std::string_view key, uint64_t n);
    void setAttribDouble(std::string_view key, double x);
    void setAttribString(std::string_view key, std::string s);
    // The member made an array (an existing member keeps its items).
    std::shared_ptr<JsonVal> setAttribArray(std::string_view key);
    // Always a new empty object stored under the key, replacing any previous member.
    std::shared_ptr<JsonVal> setAttribObject(std::string_view key);
    // The value itself (not copied, may be empty) stored under the key, replacing any previous
    // member; returns it.
    std::shared_ptr<JsonVal> setAttribObject(std::string_view key, std::shared_ptr<JsonVal> value);

    // Removes an existing member; the kind is not touched.
    void removeAttrib(std::string_view key);
    // Moves an existing member to the new key, replacing what that key held.
    void renameAttrib(std::string_view oldKey, std::string_view newKey);

    // ---- array items ---------------------------------------------------------------------------
    // Each makes this value an array and appends at the end.

    void addItem(std::shared_ptr<JsonVal> value); // not copied; an empty pointer is appended too
    void addItemNull();
    void addItemBool(bool b);
    void addItemNumber(int64_t n);
    void addItemDouble(double x);
    void addItemString(std::string s);
    std::shared_ptr<JsonVal> addItemArray();
    std::shared_ptr<JsonVal> addItemObject();

    // Kind 3; cut to the first n items or grown with null values to n; every empty slot then
    // receives a new null value.
    void resize(uint32_t n);
    // Kind 3; drops the oldest items at the front so that at most the last n remain.
    void resizeFifo(uint32_t n);

    // Makes this value a deep copy of the source merged over what it holds: kind, scalar views
    // and text replaced, members merged (the source's replace this value's), items appended. An
    // absent source is reported through the assertion sink and changes nothing.
    void copyFrom(const JsonVal* source);
    void copyFrom(const JsonVal& source);
    void copyFrom(const std::shared_ptr<JsonVal>& source);

    // ---- row identifiers -----------------------------------------------------------------------

    // "_new" for the all-ones identifier, else "_" and the identifier zero-filled to 20 digits.
    static std::string getIndexFromId(uint64_t id);
    // The reverse; InvalidArgumentException for a text shorter than 2 characters or not beginning
    // with "_"; the all-ones identifier (after an assertion report) for bad digits.
    static uint64_t getIdFromIndex(std::string_view index);

    // ---- parsing (JsonParse.cpp) ---------------------------------------------------------------
    // A parse fills this value in place and never empties it first: an object merges into the
    // members held, an array appends, a scalar replaces the kind and its own view. A syntax error
    // raises JsonParseException and leaves the value as far as it was filled.

    // Parses one value from the start of the text; what follows it is not read.
    void parse(std::string_view text);
    // The same from a stream, which is left right after the value (before the byte that ended a
    // scalar).
    void parse(std::istream& stream);
    // Parses one value from the file: 0; -2 when it cannot be opened or read; -1 when parsing
    // failed. Trailing bytes are ignored.
    int load(const std::string& path);

    // Parses the text into a new value and merges it over this one (copyFrom); a syntax error
    // leaves this value unchanged and is not reported.
    void setRaw(std::string_view text);
    // Makes this value an object and runs setRaw on the member (reused, or a new null one).
    void setAttribRaw(std::string_view key, std::string_view text);
    // Makes this value an array, appends a new null value and runs setRaw on it.
    void addItemRaw(std::string_view text);

    // ---- writing (JsonWrite.cpp) ---------------------------------------------------------------
    // Indentation 0 writes compact text; n > 0 writes the indented layout starting at n blanks.

    // Writes the value to the stream; a stream in its default format writes reals as toJson(n)
    // does, one set up by the caller (precision, fixed) writes them its own way.
    void toJson(std::ostream& stream, int32_t indentation) const;
    // The same as text, in the default format: reals with six significant digits, or the fewest
    // more that read back as the same double.
    std::string toJson(int32_t indentation = 0) const;
    // Replaces the file's content with toJson(indentation): written beside it, synced, then
    // renamed over it, so a power cut leaves the old or the new content, never a part. 0, or -1
    // when the file could not be written.
    int save(const std::string& path, int32_t indentation = 0) const;

    // The JSON string literal of a byte string: quoted, with the control bytes, the double quote
    // and the backslash escaped; every other byte unchanged. Both give the same result.
    static std::string toJsonString(std::string_view text);
    static std::string escapeJsonString(std::string_view text);

    // ---- fields, read directly by other modules ------------------------------------------------

    // The text first, right after the virtual table's pointer: it has no alignment of its own, and
    // there its heap block's pointer sits on a pointer boundary, where the leak checker (and a
    // debugger) find it; the type and the boolean fill the bytes after it.
    CompactString m_text; // a string's value; the text form of the other kinds
    bool m_bool = false;
    int32_t m_type = TYPE_NULL;
    int64_t m_number = 0; // integer view, in force for kinds 4 and 5
    double m_double = 0;  // real view, in force for kinds 4 and 5
    AttribMap m_attribs;  // members of an object
    ItemList m_items;     // items of an array

private:
    // The member under the key, stored as a new null value when absent or empty.
    JsonVal& memberFor(std::string_view key);
};

// A new value read from the file with load, or an empty pointer when load did not return 0.
std::shared_ptr<JsonVal> loadJsonVal(const std::string& path);

} // namespace UtilsCpp
