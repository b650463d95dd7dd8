#include "foundation/json/JsonVal.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Convert.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FixedText.h"
#include "foundation/utils/Strings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace UtilsCpp {

namespace {

std::string Int64Text(int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
}

using UtilsCpp::FixedText;

// Rounded to the nearest integer, halves away from zero; clamped to the 64-bit range (NaN
// gives 0) instead of an undefined conversion.
int64_t RoundedInt64(double x) {
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (x < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return std::llround(x);
}

// An index of a path segment read as std::stoi reads it: leading blanks, an optional sign,
// digits up to the first non-digit. False when there are no digits or the value leaves the
// 32-bit signed range: both are a failed look-up.
bool ReadIndex(std::string_view text, int32_t* index) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (digits == 0)
        return false;
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        return false;
    *index = static_cast<int32_t>(value);
    return true;
}

} // namespace

// ---- reading ------------------------------------------------------------------------------------

int64_t JsonVal::getNumber(int64_t def) const {
    return m_type == TYPE_NUMBER || m_type == TYPE_DOUBLE ? m_number : def;
}

double JsonVal::getDouble(double def) const {
    return m_type == TYPE_NUMBER || m_type == TYPE_DOUBLE ? m_double : def;
}

bool JsonVal::getBool(bool def) const {
    return m_type == TYPE_BOOL ? m_bool : def;
}

std::shared_ptr<JsonVal> JsonVal::getValue(std::string_view key) const {
    auto it = m_attribs.find(key);
    return it == m_attribs.end() ? nullptr : it->second;
}

int64_t JsonVal::getNumber(std::string_view key, int64_t def) const {
    auto it = m_attribs.find(key);
    return it == m_attribs.end() || !it->second ? def : it->second->getNumber(def);
}

bool JsonVal::getBool(std::string_view key, bool def) const {
    auto it = m_attribs.find(key);
    return it == m_attribs.end() || !it->second ? def : it->second->getBool(def);
}

double JsonVal::getDouble(std::string_view key, double def) const {
    auto it = m_attribs.find(key);
    return it == m_attribs.end() || !it->second ? def : it->second->getDouble(def);
}

std::string JsonVal::getString(std::string_view key) const {
    auto it = m_attribs.find(key);
    return it == m_attribs.end() || !it->second ? std::string() : it->second->m_text;
}

std::shared_ptr<JsonVal> JsonVal::getItem(uint32_t n) const {
    return m_items.at(n);
}

bool JsonVal::isEmpty() const {
    switch (m_type) {
    case TYPE_BOOL:
    case TYPE_NUMBER:
    case TYPE_DOUBLE:
        return false;
    case TYPE_OBJECT:
        return m_attribs.empty();
    case TYPE_ARRAY:
        return m_items.empty();
    case TYPE_STRING:
        return m_text.empty();
    default:
        return true;
    }
}

std::shared_ptr<JsonVal> JsonVal::getXPathValue(std::string_view path) const {
    if (path.empty())
        return nullptr;
    if (path.find('.') != std::string_view::npos) {
        std::vector<std::string> segments = Tokenize(path, '.');
        std::shared_ptr<JsonVal> current;
        for (const auto& segment : segments) {
            current = current ? current->getXPathValue(segment) : getXPathValue(segment);
            if (!current)
                return nullptr;
        }
        return current;
    }
    if (path.back() != ']')
        return getValue(path);

    std::vector<std::string> parts = Tokenize(path.substr(0, path.size() - 1), '[');
    if (parts.size() != 2)
        return nullptr;
    int32_t index = 0;
    if (!ReadIndex(parts[1], &index))
        return nullptr;
    std::shared_ptr<JsonVal> list = getValue(parts[0]);
    if (!list || static_cast<uint32_t>(index) >= list->m_items.size())
        return nullptr;
    return list->m_items[static_cast<uint32_t>(index)];
}

// ---- changing the value itself ------------------------------------------------------------------

void JsonVal::setBool(bool b) {
    m_type = TYPE_BOOL;
    m_bool = b;
    m_text.assign(1, b ? '1' : '0');
}

void JsonVal::setNumber(int64_t n) {
    m_type = TYPE_NUMBER;
    m_number = n;
    m_double = static_cast<double>(n);
    m_text = Int64Text(n);
}

void JsonVal::setUnsigned(uint64_t n) {
    constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (n <= kLargest)
        return setNumber(static_cast<int64_t>(n));
    // As the parser reads such a number: the integer view clamped, the real view the nearest
    // double, the text its digits (which the writer writes).
    m_type = TYPE_NUMBER;
    m_number = std::numeric_limits<int64_t>::max();
    m_double = static_cast<double>(n);
    char digits[24];
    m_text =
        std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

void JsonVal::setDouble(double x) {
    m_type = TYPE_DOUBLE;
    m_double = x;
    m_number = RoundedInt64(x);
    m_text = FixedText(x);
}

void JsonVal::setString(std::string s) {
    m_type = TYPE_STRING;
    m_text = std::move(s);
}

void JsonVal::clear() {
    m_type = TYPE_NULL;
    m_attribs.clear();
    m_items.clear();
}

// ---- object members -----------------------------------------------------------------------------

JsonVal& JsonVal::memberFor(std::string_view key) {
    m_type = TYPE_OBJECT;
    auto it = m_attribs.find(key);
    if (it == m_attribs.end())
        it = m_attribs.emplace(std::string(key), std::make_shared<JsonVal>()).first;
    else if (!it->second)
        it->second = std::make_shared<JsonVal>();
    return *it->second;
}

void JsonVal::setAttribNull(std::string_view key) {
    memberFor(key).m_type = TYPE_NULL;
}

void JsonVal::setAttribBool(std::string_view key, bool b) {
    memberFor(key).setBool(b);
}

void JsonVal::setAttribNumber(std::string_view key, int64_t n) {
    memberFor(key).setNumber(n);
}

void JsonVal::setAttribUnsigned(std::string_view key, uint64_t n) {
    memberFor(key).setUnsigned(n);
}

void JsonVal::setAttribDouble(std::string_view key, double x) {
    memberFor(key).setDouble(x);
}

void JsonVal::setAttribString(std::string_view key, std::string s) {
    memberFor(key).setString(std::move(s));
}

std::shared_ptr<JsonVal> JsonVal::setAttribArray(std::string_view key) {
    memberFor(key).m_type = TYPE_ARRAY;
    return m_attribs.find(key)->second;
}

std::shared_ptr<JsonVal> JsonVal::setAttribObject(std::string_view key) {
    auto member = std::make_shared<JsonVal>();
    member->m_type = TYPE_OBJECT;
    return setAttribObject(key, std::move(member));
}

std::shared_ptr<JsonVal> JsonVal::setAttribObject(std::string_view key, std::shared_ptr<JsonVal> value) {
    m_type = TYPE_OBJECT;
    auto it = m_attribs.find(key);
    if (it == m_attribs.end())
        it = m_attribs.emplace(std::string(key), std::move(value)).first;
    else
        it->second = std::move(value);
    return it->second;
}

void JsonVal::removeAttrib(std::string_view key) {
    auto it = m_attribs.find(key);
    if (it != m_attribs.end() && it->second)
        m_attribs.erase(it);
}

void JsonVal::renameAttrib(std::string_view oldKey, std::string_view newKey) {
    auto it = m_attribs.find(oldKey);
    if (it == m_attribs.end() || !it->second || oldKey == newKey)
        return;
    std::shared_ptr<JsonVal> member = std::move(it->second);
    m_attribs.erase(it);
    m_attribs.insert_or_assign(std::string(newKey), std::move(member));
}

// ---- array items --------------------------------------------------------------------------------

void JsonVal::addItem(std::shared_ptr<JsonVal> value) {
    m_type = TYPE_ARRAY;
    m_items.push_back(std::move(value));
}

void JsonVal::addItemNull() {
    addItem(std::make_shared<JsonVal>());
}

void JsonVal::addItemBool(bool b) {
    auto item = std::make_shared<JsonVal>();
    item->setBool(b);
    addItem(std::move(item));
}

void JsonVal::addItemNumber(int64_t n) {
    auto item = std::make_shared<JsonVal>();
    item->setNumber(n);
    addItem(std::move(item));
}

void JsonVal::addItemDouble(double x) {
    auto item = std::make_shared<JsonVal>();
    item->setDouble(x);
    addItem(std::move(item));
}

void JsonVal::addItemString(std::string s) {
    auto item = std::make_shared<JsonVal>();
    item->setString(std::move(s));
    addItem(std::move(item));
}

std::shared_ptr<JsonVal> JsonVal::addItemArray() {
    auto item = std::make_shared<JsonVal>();
    item->m_type = TYPE_ARRAY;
    addItem(item);
    return item;
}

std::shared_ptr<JsonVal> JsonVal::addItemObject() {
    auto item = std::make_shared<JsonVal>();
    item->m_type = TYPE_OBJECT;
    addItem(item);
    return item;
}

void JsonVal::resize(uint32_t n) {
    m_type = TYPE_ARRAY;
    m_items.resize(n);
    for (auto& item : m_items)
        if (!item)
            item = std::make_shared<JsonVal>();
}

void JsonVal::resizeFifo(uint32_t n) {
    m_type = TYPE_ARRAY;
    if (m_items.size() > n)
        m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_items.size() - n));
}

// Each new child is filled completely before it is attached, so a source that shares nodes with
// this value (itself, an ancestor) is read as it stood and the copy always ends.
void JsonVal::copyFrom(const JsonVal* jsonVal) {
    U_ASSERT(jsonVal != nullptr);
    if (jsonVal == nullptr)
        return;
    const JsonVal& source = *jsonVal;
    m_type = source.m_type;
    m_bool = source.m_bool;
    m_double = source.m_double;
    m_number = source.m_number;
    if (&source != this)
        m_text = source.m_text;

    if (m_type == TYPE_OBJECT) {
        for (const auto& [key, member] : source.m_attribs) {
            std::shared_ptr<JsonVal> copy;
            if (member) {
                copy = std::make_shared<JsonVal>();
                copy->copyFrom(*member);
            }
            m_attribs.insert_or_assign(key, std::move(copy));
        }
    } else if (m_type == TYPE_ARRAY) {
        const size_t count = source.m_items.size(); // source may be this very value
        for (size_t i = 0; i < count; ++i) {
            auto copy = std::make_shared<JsonVal>();
            if (const auto& item = source.m_items[i])
                copy->copyFrom(*item);
            m_items.push_back(std::move(copy));
        }
    }
}

void JsonVal::copyFrom(const JsonVal& source) {
    copyFrom(&source);
}

void JsonVal::copyFrom(const std::shared_ptr<JsonVal>& source) {
    copyFrom(source.get());
}

// ---- row identifiers ----------------------------------------------------------------------------

std::string JsonVal::getIndexFromId(uint64_t id) {
    if (id == std::numeric_limits<uint64_t>::max())
        return "_new";
    std::string text(21, '0');
    text[0] = '_';
    for (size_t i = 20; id != 0; --i, id /= 10)
        text[i] = static_cast<char>('0' + id % 10);
    return text;
}

uint64_t JsonVal::getIdFromIndex(std::string_view index) {
    if (index.size() < 2)
        throw InvalidArgumentException("au moins 2 caracteres");
    if (index[0] != '_')
        throw InvalidArgumentException("doit commencer par '_'");
    if (index == "_new")
        return std::numeric_limits<uint64_t>::max();
    std::string digits(index.substr(1));
    int err = 0;
    uint64_t id = U_StrToUInt64Radix(digits.c_str(), 10, &err);
    U_ASSERT(err == 0);
    return id;
}

} // namespace UtilsCpp
