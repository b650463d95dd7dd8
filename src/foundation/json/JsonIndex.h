// The identifier of a table row as it travels in JSON: a numeric id and its text form.
//
// The text form is "_" followed by the id in decimal, zero-filled to 20 digits (21 characters),
// or "_new" for the all-ones id, which marks a row still to be created. The conversions between
// the two forms are those of the JSON value tree, so every part of the system agrees on them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace UtilsCpp {

class JsonIndex {
public:
    // The id of a row still to be created ("_new").
    static constexpr uint64_t NEW_ID = UINT64_MAX;

    JsonIndex() = default;

    uint64_t getId() const { return m_id; }
    std::string getIndex() const { return m_index; }

    // A row still to be created: id all ones, text "_new".
    void setNew();
    // Stores the id and its canonical text.
    void setId(uint64_t id);
    // Stores the text as given and the id it reads as. Throws InvalidArgumentException (EWINVAL)
    // for a text shorter than 2 characters or one not starting with "_", leaving this
    // identifier unchanged; a text that is not an underscore and a decimal number is reported
    // as an assertion and gives the new-row id.
    void setIndex(const std::string& index);

    // Rows sort by id alone, so a new row comes after every other one.
    friend bool operator==(const JsonIndex& a, const JsonIndex& b) { return a.m_id == b.m_id; }
    friend std::strong_ordering operator<=>(const JsonIndex& a, const JsonIndex& b) { return a.m_id <=> b.m_id; }

private:
    std::string m_index = "_new";
    uint64_t m_id = NEW_ID;
};

} // namespace UtilsCpp
