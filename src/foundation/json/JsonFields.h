// Records that convert themselves from and to JSON.
//
// JsonMap is the base of everything that reads itself from JSON text or a value tree and writes
// itself back, with whole-file load and save. JsonFields binds each member of a record to a JSON
// key, with the member's kind and address, and converts all bound members generically: a record
// only registers its members in its constructor.
//
// Reading never throws for a bad member value: every member is read, one whose value cannot be
// taken keeps its value, and the first problem in ascending key order comes back as the member's
// key followed by a suffix (" non numérique"...). A problem costs its member alone: a nested
// record reads its other members too. Keys without a binding are ignored and absent keys leave
// their members unchanged. A ReadProblems on the thread collects every problem of every read.
#pragma once

#include "foundation/json/JsonChildren.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {

class JsonVal;
class JsonIndex;

class JsonMap {
public:
    virtual ~JsonMap() = default;

    // Reads the object from JSON text: the problem text, empty when all went well. A syntax
    // error gives the parser's message and reads nothing.
    virtual std::string fromJson(const std::string& text);
    // Reads the object from a tree: the problem text, empty when all went well.
    virtual std::string fromJsonVal(const std::shared_ptr<JsonVal>& value) = 0;
    // The compact JSON text of the object.
    virtual std::string toJson();
    // A new tree describing the object.
    virtual std::shared_ptr<JsonVal> toJsonVal() = 0;

    // The JSON text, indented when pretty is true.
    std::string toJson(bool pretty);

    // Reads the object from a file: 0 read; -1 an exception while reading, parsing or
    // converting; -2 read with a problem; -3 the file cannot be opened. Members set before a
    // problem or an exception keep their new values.
    int load(const std::string& path);
    // Writes the object to a file, indented when pretty is true: 0 written, -1 not. The file is
    // replaced whole: a failure or a power cut leaves the previous file as it was.
    int save(const std::string& path, bool pretty);
};

// The problem suffix of a text member given a text that holds a NUL byte: refused, whichever the
// record.
inline constexpr std::string_view kTextWithNul = " holds a NUL character";

// True when a problem text of a read is that refusal (the member's key, then kTextWithNul).
inline bool IsTextWithNulProblem(std::string_view problem) {
    return problem.ends_with(kTextWithNul);
}

// The problem suffix of a number member given a value outside the bounds its record declares
// (JsonFields::rangeOf): the whole problem reads "<key> out of range (<min> to <max>)".
inline constexpr std::string_view kOutOfRange = " out of range";

// True when a problem text of a read is that refusal.
inline bool IsOutOfRangeProblem(std::string_view problem) {
    return problem.find(kOutOfRange) != std::string_view::npos;
}

// The bounds a number member accepts, both included.
struct FieldRange {
    double min;
    double max;
    // A number above `max` that works as `max` (a count of a day's occurrences above the day's
    // minutes): what the board stored or a server sends above it is taken as `max`, the way it
    // already worked, and only a new value from a user is refused.
    bool aboveWorksAsMax = false;
    bool holds(double value) const { return value >= min && value <= max; } // false for not-a-number
    bool takenAsMax(double value) const { return aboveWorksAsMax && value > max; }
};

// One row of a record's table of bounds.
struct KeyedRange {
    std::string_view key;
    FieldRange range;
};

// The bounds of `key` in a record's table, null when the table has no row of it.
template <std::size_t N> const FieldRange* RangeOfKey(const KeyedRange (&table)[N], std::string_view key) {
    for (const KeyedRange& row : table) {
        if (row.key == key)
            return &row.range;
    }
    return nullptr;
}

// The problem suffix of a value outside `range` (kOutOfRange and the bounds), and the whole
// problem text of `key` given one.
std::string OutOfRangeSuffix(const FieldRange& range);
std::string OutOfRangeProblem(std::string_view key, const FieldRange& range);

// The problem suffix of a text member given a text that is not valid UTF-8 (an overlong form, a
// surrogate or a byte of another character set): refused, whichever the record, since every
// JSON writer, broker and page the text reaches would carry it broken.
inline constexpr std::string_view kTextNotUtf8 = " is not valid UTF-8";

// Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past
// U+10FFFF). The empty text is.
bool IsValidUtf8(std::string_view text);

// True for a refusal of the text itself (kTextWithNul or kTextNotUtf8), not of its kind.
inline bool IsRefusedTextProblem(std::string_view problem) {
    return problem.ends_with(kTextWithNul) || problem.ends_with(kTextNotUtf8);
}

// True for a refusal of the value itself: such a text, or a number outside its bounds.
inline bool IsRefusedValueProblem(std::string_view problem) {
    return IsRefusedTextProblem(problem) || IsOutOfRangeProblem(problem);
}

// The member's key a problem text starts with (the text up to its first blank).
inline std::string_view ProblemKey(std::string_view problem) {
    return problem.substr(0, problem.find(' '));
}

// Whether a member's key names a secret (a password, a key or key file, a PIN or PIN code, a
// token), whatever its case: its value never reaches a log or an assertion.
bool IsSecretKey(std::string_view key);
// Replaces the value of every secret member of the tree, at any depth, by "********"; an empty
// value stays empty.
void MaskSecrets(JsonVal& value);

// While one lives on a thread, a text member given a text that holds a NUL takes the text before
// the NUL, with no problem: for reading the board's own files written before such texts were
// refused, which must still load as the program then used them (every C call stopped at the NUL).
// A stored text that is not UTF-8 leaves its member as it was (the record's default), unless the
// member is bound kept-as-stored (a secret, a device's name: it serves as it stood); a stored
// number outside its record's bounds leaves its member as it was too, with no problem. Each such
// value is noted to the thread's ReadProblems, if any. Nothing from outside is read under it.
class StoredTextsAsUsed {
public:
    StoredTextsAsUsed();
    ~StoredTextsAsUsed();
    StoredTextsAsUsed(const StoredTextsAsUsed&) = delete;
    StoredTextsAsUsed& operator=(const StoredTextsAsUsed&) = delete;
    static bool active();
};

// While one lives on a thread, every problem of every record read on that thread is kept in it,
// in the order found, each under the member's path ("ftp.dir_log" for a member of a nested
// record): a wrong kind, a refused text, and under StoredTextsAsUsed each stored value taken in
// another form than stored. The innermost one collects. Not shared between threads.
class ReadProblems {
public:
    struct Problem {
        std::string key;  // the member's path
        std::string text; // the path followed by the problem's suffix
    };

    ReadProblems();
    ~ReadProblems();
    ReadProblems(const ReadProblems&) = delete;
    ReadProblems& operator=(const ReadProblems&) = delete;

    const std::vector<Problem>& list() const { return m_problems; }
    bool empty() const { return m_problems.empty(); }
    // The collecting one of the thread; null when none lives.
    static ReadProblems* active();
    // Notes a problem of the member `key` (its path is prefixed by the nested records read) with
    // its suffix; an empty key notes a problem of the nested record itself. Nothing without an
    // active collector.
    static void note(std::string_view key, std::string_view suffix);

    // While one lives, the members noted are those of the nested record under `key`.
    class Within {
    public:
        explicit Within(std::string_view key);
        ~Within();
        Within(const Within&) = delete;
        Within& operator=(const Within&) = delete;

    private:
        size_t m_size = 0;
    };

private:
    ReadProblems* m_outer;
    std::string m_prefix;
    std::vector<Problem> m_problems;
};

// The kind of a bound member.
enum FieldTypes {
    FIELD_BOOL = 1,   // bool
    FIELD_OBJECT = 2, // std::shared_ptr<JsonVal>, a JSON object
    FIELD_ARRAY = 3,  // std::shared_ptr<JsonVal>, a JSON array
    FIELD_INT64 = 4,  // signed 64-bit integer
    FIELD_DOUBLE = 5, // double
    FIELD_INT = 6,    // signed 32-bit integer
    FIELD_STRING = 7, // std::string
    FIELD_INDEX = 8,  // JsonIndex
    FIELD_MAP = 9,    // a nested object derived from JsonMap
};

class JsonFields : public JsonMap {
public:
    // One binding: the kind of a member and its address inside the record. The accessors do not
    // check the kind; the caller chooses them by it.
    class JsonField {
    public:
        // For FIELD_MAP the address is that of the nested JsonMap: a record's own type converts
        // to it through the second form, which keeps the base's address right in every layout.
        JsonField(FieldTypes type, void* value) : m_type(type), m_value(value) {}
        JsonField(FieldTypes type, JsonMap* value) : m_type(type), m_value(static_cast<void*>(value)) {}
        JsonField(FieldTypes type, std::nullptr_t) : m_type(type), m_value(nullptr) {}
        virtual ~JsonField() = default;

        FieldTypes getType() const { return m_type; }
        // A real that must stay a number (a coefficient, a set-point): null and a number beyond
        // the double range are refused where any other real reads null as not-a-number.
        void setFiniteOnly() { m_finiteOnly = true; }
        bool isFiniteOnly() const { return m_finiteOnly; }
        // A secret text: under StoredTextsAsUsed a stored value a check refuses is kept as the
        // board used it, never put back to a factory value (see StoredTextsAsUsed).
        void setKeptAsStored() { m_keptAsStored = true; }
        bool isKeptAsStored() const { return m_keptAsStored; }
        // A text taken byte for byte in whatever character set it comes (what a device or a
        // definition file names itself): not refused for not being UTF-8. A NUL still is.
        void setAnyBytes() { m_anyBytes = true; }
        bool isAnyBytes() const { return m_anyBytes; }
        // The bound member's address, as given to the constructor.
        void* getAddress() const { return m_value; }

        void setValueBool(bool value);
        bool getValueBool() const;
        // The node itself is stored or returned, never copied.
        void setValueJsonVal(const std::shared_ptr<JsonVal>& value);
        std::shared_ptr<JsonVal> getValueJsonVal() const;
        void setValueInt64(long long value);
        long long getValueInt64() const;
        void setValueDouble(double value);
        double getValueDouble() const;
        void setValueInt(int value);
        int getValueInt() const;
        void setValueString(const std::string& value);
        std::string getValueString() const;
        // The member takes the other identifier's id (its text rebuilt in the canonical form).
        void setValueJsonIndex(const JsonIndex* value);
        JsonIndex* getValueJsonIndex() const;
        // The nested object reads the value; a problem goes to the thread's ReadProblems, or
        // without one is reported as an assertion (the text read shown with its secrets masked).
        // Nothing happens for a null address.
        void setValueFromJsonVal(const std::shared_ptr<JsonVal>& value);
        // The nested object's tree; an empty pointer for a null address.
        std::shared_ptr<JsonVal> getJsonValFromValue() const;

    private:
        FieldTypes m_type;
        bool m_finiteOnly = false;
        bool m_keptAsStored = false;
        bool m_anyBytes = false;
        void* m_value;
    };

    // Ordered byte by byte like a std::map, but one slot per binding in a single block: a record
    // of a hundred members would otherwise cost a hundred tree nodes, and a board holds thousands
    // of records (devices, variables, status rows).
    using FieldMap = SortedMemberMap<std::shared_ptr<JsonField>>;

    JsonFields() = default;
    // A copy carries no bindings: they would point into the original.
    JsonFields(const JsonFields&) : JsonMap() {}
    // Assignment keeps this record's own bindings.
    JsonFields& operator=(const JsonFields&) { return *this; }
    ~JsonFields() override = default;

    std::string fromJsonVal(const std::shared_ptr<JsonVal>& value) override;
    std::shared_ptr<JsonVal> toJsonVal() override;

    // The bounds a number member bound under `key` accepts, null for any value its kind holds.
    // Each record lists its own in a table (RangeOfKey): a table rather than a field of each
    // binding, since a board holds thousands of records and their bindings. The bounds are
    // checked wherever the record is read from JSON, so every door that hands it one is covered.
    virtual const FieldRange* rangeOf(std::string_view key) const {
        (void)key;
        return nullptr;
    }

    // The members whose number lies outside rangeOf, each as "<key> out of range (<min> to
    // <max>)": for readers that set the members without JSON (a V1 line), so that the bounds hold
    // at their door too.
    std::vector<std::string> outOfRange() const;

    // Run after a read without problem.
    virtual void postLoadFromJson() {}
    // Run before every conversion to JSON (toJsonVal, updateJson).
    virtual void preSaveToJson() {}
    // Copies the values of the members that `other` binds under the same key with the same kind.
    virtual void copyFrom(const JsonFields& other);
    // The same, skipping the member bound under skipKey (an empty key skips nothing).
    void copyFrom(const JsonFields& other, std::string_view skipKey);

    // Writes every bound member into an existing document, replacing what it held under the
    // member's key; its other keys stay.
    void updateJson(const std::shared_ptr<JsonVal>& document);

protected:
    // Marks every text member bound so far setAnyBytes: for a record of a device's or a file's own
    // texts, kept byte for byte.
    void takeTextsOfAnyBytes();

    // Binds here, under the same keys, the members that sit at the same places as `other`'s: each
    // of the other's bindings whose member lies in [from, from + size) is bound to the member at the
    // same distance from `to`; the others (members of a derived record that a copy of its base
    // lacks) are left out. For CopiedRecord, which knows where the two records start.
    void bindAtSamePlaces(const JsonFields& other, const char* from, char* to, std::size_t size);

    // Registered by each record in its constructor: key -> binding.
    FieldMap m_fields;

private:
    // The problem suffix of reading one value into one binding, empty when none.
    static std::string readField(JsonField& field, const JsonVal& value, std::string_view key);
    static std::string readText(JsonField& field, const JsonVal& value, std::string_view key);
    static void writeField(JsonVal& document, std::string_view key, const JsonField& field);
};

// A field-mapped record of the newer form; it converts as JsonFields does.
class JsonFieldsNG : public JsonFields {
public:
    using JsonFields::copyFrom;
    void copyFrom(const JsonFields& other) override;
};

// A field-mapped record that the compiler copies. `Record` derives from CopiedRecord<Record> (or
// CopiedRecord<Record, Base> over another record of this family), binds its members in its
// constructors and declares no copy of its own: the compiler's copy takes every member, so a
// member added later cannot be forgotten, and this base gives a copy the bindings of the original
// moved onto the copy's own members (the same keys, at the same places in the record). An
// assignment keeps the record's bindings, which already point at the members being assigned.
// A copy from a record derived from `Record` takes only the bindings that lie inside `Record`.
template <class Record, class Base = JsonFieldsNG> class CopiedRecord : public Base {
public:
    // The record whose copies this base binds (JsonVectorOfCopies checks its elements with it).
    using CopiesBindingsOf = Record;

    using Base::Base;
    CopiedRecord() = default;
    CopiedRecord(const CopiedRecord& other) : Base(other) {
        // `other` is whole, so its start as a Record is known; this record is still being built,
        // so its start is found from its bindings' member, which sits at the same place in both.
        const char* from = reinterpret_cast<const char*>(static_cast<const Record*>(&other));
        const auto placeOfBindings = reinterpret_cast<const char*>(&other.m_fields) - from;
        char* to = reinterpret_cast<char*>(&this->m_fields) - placeOfBindings;
        this->bindAtSamePlaces(other, from, to, sizeof(Record));
    }
    CopiedRecord& operator=(const CopiedRecord&) = default;
    ~CopiedRecord() override = default;
};

} // namespace UtilsCpp
