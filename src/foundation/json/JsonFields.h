// Records that convert themselves from and to JSON.
//
// JsonMap is the base of everything that reads itself from JSON text or a value tree and writes
// itself back, with whole-file load and save. JsonFields binds each member of a record to a JSON
// key, with the member's kind and address, and converts all bound members generically: a record
// only registers its members in its constructor.
//
// Reading never throws for a bad member value: the first problem, in ascending key order, ends
// the read and comes back as the member's key followed by a suffix (" non numérique"...); the
// members whose keys sort before it have been set. Keys without a binding are ignored and absent
// keys leave their members unchanged.
#pragma once

#include "foundation/json/JsonChildren.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
    bool holds(double value) const { return value >= min && value <= max; } // false for not-a-number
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

// The problem text of `key` given a value outside `range`.
std::string OutOfRangeProblem(std::string_view key, const FieldRange& range);

// While one lives on a thread, a text member given a text that holds a NUL takes the text before
// the NUL, with no problem: for reading the board's own files written before such texts were
// refused, which must still load as the program then used them (every C call stopped at the NUL).
// Nothing from outside is read under it.
class StoredTextsAsUsed {
public:
    StoredTextsAsUsed();
    ~StoredTextsAsUsed();
    StoredTextsAsUsed(const StoredTextsAsUsed&) = delete;
    StoredTextsAsUsed& operator=(const StoredTextsAsUsed&) = delete;
    static bool active();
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
        // The nested object reads the value; a problem is reported as an assertion. Nothing
        // happens for a null address.
        void setValueFromJsonVal(const std::shared_ptr<JsonVal>& value);
        // The nested object's tree; an empty pointer for a null address.
        std::shared_ptr<JsonVal> getJsonValFromValue() const;

    private:
        FieldTypes m_type;
        bool m_finiteOnly = false;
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
    // The first bound member, in ascending key order, whose current value lies outside its
    // bounds, as a problem text; empty when all hold. For a record filled without JSON.
    std::string firstOutOfRange() const;

    // Run after a complete read without problem.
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
    // Binds here, under the same keys, the members that sit at the same places as `other`'s: each
    // of the other's bindings whose member lies in [from, from + size) is bound to the member at the
    // same distance from `to`; the others (members of a derived record that a copy of its base
    // lacks) are left out. For CopiedRecord, which knows where the two records start.
    void bindAtSamePlaces(const JsonFields& other, const char* from, char* to, std::size_t size);

    // Registered by each record in its constructor: key -> binding.
    FieldMap m_fields;

private:
    // The problem suffix of reading one value into one binding, empty when none.
    static std::string readField(JsonField& field, const JsonVal& value);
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
