/*
 * Reads typed values from one section of a V1 settings file into fields the caller already holds,
 * and writes table rows. The typed readers get their text from given, which settles absence and
 * UTF-8, and assign the field only once the value has passed, so a false return leaves it alone. A
 * refused value goes through refuse, which records the full key name and logs by way of note.
 * ofRow turns a table row into the same key-to-text object, so rows and plain sections share these
 * readers.
 */
#include "settings/V1Section.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The level of a refusal in the status log: a notice reaches the web log.
constexpr int kNotice = 5;

// The whole text read by strtoll in base 0, as the value readers of the manager do; false when it
// is not a number or beyond 64 bits.
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a good number. Base 0 also takes prefixes: "0x1F" gives 31.
    errno = 0;
    const long long parsed = strtoll(text.c_str(), &end, 0);
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

// The whole text read by strtod, finite; false otherwise.
bool ParseDecimal(const std::string& text, double& value) {
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    char* end = nullptr;
    const double parsed = strtod(text.c_str(), &end);
    // The end test refuses trailing characters, as in "1.5x"; the finite test also catches
    // overflow, since "1e999" is read as infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace

void WriteV1Row(UtilsCpp::JsonVal& row, size_t width, const std::vector<V1Column>& columns,
                const std::function<std::string(const V1Column&)>& cellOf) {
    std::vector<std::string> cells(width);
    // With width 4 and columns at places 0 and 2, the cells come out as value, empty, value,
    // empty. A place at or beyond the width is skipped, and of two columns with the same place the
    // later one wins.
    for (const V1Column& column : columns)
        if (column.place < width)
            cells[column.place] = cellOf(column);
    // A row that is already an array keeps its items, and the new cells follow them.
    if (row.m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        row.resize(0);
    for (std::string& cell : cells)
        row.addItemString(std::move(cell));
}

V1Section V1Section::ofRow(std::shared_ptr<FtpConnection> connection, std::string name,
                           const std::shared_ptr<UtilsCpp::JsonVal>& row, const std::vector<V1Column>& columns) {
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return V1Section(std::move(connection), std::move(name), nullptr);
    auto cells = std::make_shared<UtilsCpp::JsonVal>();
    cells->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    for (const V1Column& column : columns) {
        if (column.place >= row->m_items.size())
            continue;
        // A null cell becomes an empty text, so its key is present, unlike that of a column beyond
        // the row's end: a Text column then refuses it, and an EmptyText one takes it.
        const auto& item = row->m_items[column.place];
        cells->setAttribString(column.key, item ? std::string(item->m_text) : std::string());
    }
    return V1Section(std::move(connection), std::move(name), std::move(cells));
}

V1Section::V1Section(std::shared_ptr<FtpConnection> connection, std::string name,
                     std::shared_ptr<UtilsCpp::JsonVal> value)
    : m_connection(std::move(connection)), m_name(std::move(name)), m_value(std::move(value)) {
    // A value of another type is treated as a missing section: exists() turns false and the
    // readers find no key.
    if (m_value && m_value->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        m_value.reset();
}

bool V1Section::has(const std::string& key) const {
    // A key whose pointer is null counts as absent, so getString is not reached for it.
    return m_value && m_value->m_attribs.contains(key) && m_value->m_attribs.find(key)->second;
}

bool V1Section::given(const std::string& key, std::string& text) {
    if (!has(key))
        return false;
    const std::string value = m_value->getString(key);
    // The value is kept out of the message here, because its bytes would put invalid UTF-8 into
    // the log.
    if (!UtilsCpp::IsValidUtf8(value)) {
        refuse(key, "a UTF-8 text expected", false);
        return false;
    }
    text = value;
    return true;
}

void V1Section::refuse(const std::string& key, const std::string& why, bool showValue) {
    const std::string full = m_name + "_" + key;
    m_refused.push_back(full);
    std::string text = "Invalid value for " + full;
    if (showValue && has(key)) {
        std::string value = m_value->getString(key);
        // The line stays one line of the log whatever the value holds.
        for (char& c : value) {
            // The unsigned cast matters: where char is signed, bytes from 0x80 up would be
            // negative, pass the < 0x20 test and break accented letters into "?". "a\nb" is logged
            // as "a?b".
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F)
                c = '?';
        }
        text += " (" + value + ")";
    }
    note(text + ": " + why + "; the value in force is kept");
}

void V1Section::note(const std::string& text) const {
    // A section may be read without a connection or without its status management; the line then
    // goes to the module's log instead.
    if (m_connection && m_connection->m_statusManagement)
        m_connection->m_statusManagement->log(text, kNotice);
    else
        U_LogNotice(CONFIG_LOG_MODULE, "%s\n", text.c_str());
}

bool V1Section::text(const std::string& key, std::string& field, bool emptyAllowed) {
    std::string value;
    if (!given(key, value))
        return false;
    if (value.empty() && !emptyAllowed) {
        refuse(key, "a value expected");
        return false;
    }
    field = value;
    return true;
}

bool V1Section::secret(const std::string& key, std::string& field) {
    std::string value;
    // An empty secret is one the server does not know: the one in force stays.
    if (!given(key, value) || value.empty())
        return false;
    field = value;
    return true;
}

bool V1Section::number(const std::string& key, int64_t& field) {
    std::string value;
    if (!given(key, value))
        return false;
    int64_t parsed = 0;
    if (!ParseNumber(value, parsed)) {
        refuse(key, "a number expected");
        return false;
    }
    field = parsed;
    return true;
}

bool V1Section::number(const std::string& key, int64_t& field, const UtilsCpp::FieldRange* range) {
    int64_t parsed = field;
    // Parsing goes into a local through the overload without a range, so the field is still
    // untouched when the bounds are tested.
    if (!number(key, parsed))
        return false;
    if (range != nullptr && !range->holds(static_cast<double>(parsed))) {
        char rule[96];
        // With bounds 1 and 60, "75" is refused with "from 1 to 60 expected"; %.15g prints whole
        // bounds without a fraction.
        std::snprintf(rule, sizeof rule, "from %.15g to %.15g expected", range->min, range->max);
        refuse(key, rule);
        return false;
    }
    field = parsed;
    return true;
}

bool V1Section::numberOf(const std::string& key, int64_t& field, const std::vector<int64_t>& allowed) {
    std::string value;
    if (!given(key, value))
        return false;
    int64_t parsed = 0;
    std::string words;
    // The list is worded before parsing because both refusals below quote it.
    for (int64_t word : allowed)
        words += (words.empty() ? "" : ", ") + std::to_string(word);
    if (!ParseNumber(value, parsed)) {
        refuse(key, "one of " + words + " expected");
        return false;
    }
    for (int64_t word : allowed) {
        // Numbers are compared, not their spelling: with 2 in the list, "0x2" is accepted and
        // stored as 2.
        if (word == parsed) {
            field = parsed;
            return true;
        }
    }
    refuse(key, "one of " + words + " expected");
    return false;
}

bool V1Section::decimal(const std::string& key, double& field) {
    std::string value;
    if (!given(key, value))
        return false;
    double parsed = 0;
    if (!ParseDecimal(value, parsed)) {
        refuse(key, "a finite number expected");
        return false;
    }
    field = parsed;
    return true;
}

bool V1Section::flag(const std::string& key, bool& field) {
    std::string value;
    if (!given(key, value))
        return false;
    // The match is on the exact text, so "01", "true" and an empty value are refused.
    if (value != "0" && value != "1") {
        refuse(key, "0 or 1 expected");
        return false;
    }
    field = value == "1";
    return true;
}

bool V1Section::oneOf(const std::string& key, std::string& field, const std::vector<std::string>& allowed) {
    std::string value;
    if (!given(key, value))
        return false;
    for (const std::string& word : allowed) {
        // The comparison is exact and case-sensitive; an empty value passes only if the list holds
        // an empty word.
        if (word == value) {
            field = value;
            return true;
        }
    }
    std::string words;
    for (const std::string& word : allowed)
        words += (words.empty() ? "" : ", ") + word;
    refuse(key, "one of " + words + " expected");
    return false;
}

// The kind alone decides the cast, so `field` must point to the matching type: int64_t for Number,
// double for Decimal, bool for Flag, std::string for the others. Number applies no bounds here,
// and Choice with the default empty list refuses whatever value is present.
bool V1Section::read(const V1Key& key, void* field, const std::vector<std::string>& allowed) {
    switch (key.kind) {
    case V1Kind::Text:
        return text(key.key, *static_cast<std::string*>(field), false);
    case V1Kind::EmptyText:
        return text(key.key, *static_cast<std::string*>(field), true);
    case V1Kind::Secret:
        return secret(key.key, *static_cast<std::string*>(field));
    case V1Kind::Number:
        return number(key.key, *static_cast<int64_t*>(field));
    case V1Kind::Decimal:
        return decimal(key.key, *static_cast<double*>(field));
    case V1Kind::Flag:
        return flag(key.key, *static_cast<bool*>(field));
    case V1Kind::Choice:
        return oneOf(key.key, *static_cast<std::string*>(field), allowed);
    }
    // Reached only for a kind outside the enumerators; the field is not touched.
    return false;
}

} // namespace platform
