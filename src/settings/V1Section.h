// One section of a server's V1 settings file as the settings records read it. A record reads a
// server's file over a copy of itself as it is in force (the settings group makes that copy), so
// that the rule is the same for every key of every record:
// - a key the section leaves out keeps the field as it is;
// - a present value replaces the field once it passes the key's rule;
// - a refused value costs its key alone: the field is kept and the key is named in the
//   connection's status log (which reaches the web log and the trace), the rest of the file is
//   still taken. A value that is not valid UTF-8 is refused so.
//
// The keys of a record are listed once (V1Key), for its reader, its writer and its tests.
//
// No state beyond one read; used by the thread of one connection run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {
class JsonVal;
struct FieldRange;
} // namespace UtilsCpp

namespace platform {

class FtpConnection;

// What a key of a V1 section holds, which decides how its value is read.
enum class V1Kind {
    Text,      // a text, never empty
    EmptyText, // a text, empty allowed
    Secret,    // a password or key file: empty keeps the one in force, the value is never shown
    Number,    // a decimal integer
    Decimal,   // a finite number with a fraction
    Flag,      // "0" or "1"
    Choice,    // one word of a fixed list
};

// One key of a record's V1 form: its section, its name in the section and its kind.
struct V1Key {
    std::string section;
    std::string key;
    V1Kind kind;
};

// One column of a row of a V1 table file (the I/O file, a TIC definition): its place in the row,
// its name in the messages ("<section>_<key>") and its kind. A row is read as a section whose
// keys are the columns the row reaches (V1Section::ofRow): a row cut before a column leaves that
// column out, and its field keeps the value in force.
struct V1Column {
    size_t place;
    std::string key;
    V1Kind kind;
};

// Appends to `row` (made an array) a V1 table row of `width` cells: each column's from `cellOf`,
// the others (unused columns) empty. The writers of the table records walk their list of columns
// through it, as their readers do.
void WriteV1Row(UtilsCpp::JsonVal& row, size_t width, const std::vector<V1Column>& columns,
                const std::function<std::string(const V1Column&)>& cellOf);

class V1Section {
public:
    // `value` is the section's object of the V1 tree, an empty pointer when the file has no such
    // section (then every key is absent).
    V1Section(std::shared_ptr<FtpConnection> connection, std::string name, std::shared_ptr<UtilsCpp::JsonVal> value);
    // The section of one row (an array of cells, texts or numbers) under the columns' names; an
    // empty section when the row is not an array.
    static V1Section ofRow(std::shared_ptr<FtpConnection> connection, std::string name,
                           const std::shared_ptr<UtilsCpp::JsonVal>& row, const std::vector<V1Column>& columns);

    const std::string& name() const { return m_name; }
    bool exists() const { return m_value != nullptr; }
    // Whether the section gives the key (empty values included).
    bool has(const std::string& key) const;

    // Each reads the key into the field by its kind; true when the field took a value of the
    // file, false when the key is absent or its value was refused (the field then as it was).
    bool text(const std::string& key, std::string& field, bool emptyAllowed);
    bool secret(const std::string& key, std::string& field);
    bool number(const std::string& key, int64_t& field);
    // A number inside the record's bounds (none: any number).
    bool number(const std::string& key, int64_t& field, const UtilsCpp::FieldRange* range);
    // A number of the list, else refused.
    bool numberOf(const std::string& key, int64_t& field, const std::vector<int64_t>& allowed);
    // A finite decimal number ("nan" and "inf" refused: JSON could not hold them).
    bool decimal(const std::string& key, double& field);
    bool flag(const std::string& key, bool& field);
    bool oneOf(const std::string& key, std::string& field, const std::vector<std::string>& allowed);
    // The same through the kind (Choice reads from `allowed`).
    bool read(const V1Key& key, void* field, const std::vector<std::string>& allowed = {});

    // Refuses the key: "Invalid value for <section>_<key> (<value>): <why>", the value left out
    // for a secret or a text that is not UTF-8, into the status log; the field is the caller's to
    // keep.
    void refuse(const std::string& key, const std::string& why, bool showValue = true);
    // A line of the status log at notice level, as a refusal is written.
    void note(const std::string& text) const;
    // The full names ("<section>_<key>") of the keys refused so far.
    const std::vector<std::string>& refused() const { return m_refused; }

private:
    // The present value of the key, checked for UTF-8; false when absent or refused.
    bool given(const std::string& key, std::string& text);

    std::shared_ptr<FtpConnection> m_connection;
    std::string m_name;
    std::shared_ptr<UtilsCpp::JsonVal> m_value;
    std::vector<std::string> m_refused;
};

} // namespace platform
