#include "foundation/json/JsonFields.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonIndex.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <string_view>

namespace UtilsCpp {

// ---- JsonMap --------------------------------------------------------------------------------

std::string JsonMap::fromJson(const std::string& text) {
    auto tree = std::make_shared<JsonVal>();
    try {
        tree->parse(text);
    } catch (const JsonParseException& e) {
        return e.what();
    }
    return fromJsonVal(tree);
}

std::string JsonMap::toJson() {
    return toJson(false);
}

std::string JsonMap::toJson(bool pretty) {
    std::shared_ptr<JsonVal> tree = toJsonVal();
    return tree ? tree->toJson(pretty ? 1 : 0) : std::string("null");
}

int JsonMap::load(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return -3;
    try {
        auto tree = std::make_shared<JsonVal>();
        tree->parse(file);
        return fromJsonVal(tree).empty() ? 0 : -2;
    } catch (const std::exception&) {
        return -1;
    }
}

int JsonMap::save(const std::string& path, bool pretty) {
    try {
        std::shared_ptr<JsonVal> tree = toJsonVal();
        if (!tree)
            tree = std::make_shared<JsonVal>();
        // The tree's save replaces the file atomically and reports any failed write or sync.
        return tree->save(path, pretty ? 1 : 0) == 0 ? 0 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// ---- StoredTextsAsUsed ----------------------------------------------------------------------

namespace {
thread_local int s_storedTextsAsUsed = 0;
} // namespace

StoredTextsAsUsed::StoredTextsAsUsed() {
    ++s_storedTextsAsUsed;
}
StoredTextsAsUsed::~StoredTextsAsUsed() {
    --s_storedTextsAsUsed;
}
bool StoredTextsAsUsed::active() {
    return s_storedTextsAsUsed > 0;
}

// ---- ReadProblems ---------------------------------------------------------------------------

namespace {
thread_local ReadProblems* s_readProblems = nullptr;
} // namespace

ReadProblems::ReadProblems() : m_outer(s_readProblems) {
    s_readProblems = this;
}
ReadProblems::~ReadProblems() {
    s_readProblems = m_outer;
}
ReadProblems* ReadProblems::active() {
    return s_readProblems;
}

void ReadProblems::note(std::string_view key, std::string_view suffix) {
    ReadProblems* sink = s_readProblems;
    if (sink == nullptr)
        return;
    // An empty key: a problem of the nested record itself, under the record's own path.
    std::string path = sink->m_prefix + std::string(key);
    if (key.empty() && !path.empty() && path.back() == '.')
        path.pop_back();
    std::string text = path + std::string(suffix);
    sink->m_problems.push_back(Problem{std::move(path), std::move(text)});
}

ReadProblems::Within::Within(std::string_view key) {
    ReadProblems* sink = s_readProblems;
    if (sink == nullptr)
        return;
    m_size = sink->m_prefix.size();
    sink->m_prefix += std::string(key) + ".";
}
ReadProblems::Within::~Within() {
    if (s_readProblems != nullptr)
        s_readProblems->m_prefix.resize(m_size);
}

// ---- texts and secrets ----------------------------------------------------------------------

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range depends on the first (RFC 3629, section 4): it is what rules
        // out the overlong forms, the surrogates and what lies past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

bool IsSecretKey(std::string_view key) {
    std::string lower(key);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view k = lower;
    // "KeepAlive" is a time, shown; a key file holds the private key itself, or names the file
    // that does, and is masked as the key is.
    return k.find("password") != std::string_view::npos || k.find("passwd") != std::string_view::npos ||
           k.find("secret") != std::string_view::npos || k.find("token") != std::string_view::npos ||
           k.find("keyfile") != std::string_view::npos || k.find("pincode") != std::string_view::npos ||
           k.ends_with("pin") || k.ends_with("key");
}

void MaskSecrets(JsonVal& value) {
    for (auto& [key, member] : value.m_attribs) {
        if (!member)
            continue;
        if (member->m_type == JsonVal::TYPE_OBJECT || member->m_type == JsonVal::TYPE_ARRAY)
            MaskSecrets(*member);
        else if (IsSecretKey(key.view()) && !(member->m_type == JsonVal::TYPE_STRING && member->m_text.empty()))
            member->setString("********");
    }
    for (auto& item : value.m_items) {
        if (item)
            MaskSecrets(*item);
    }
}

// ---- JsonFields::JsonField ------------------------------------------------------------------

void JsonFields::JsonField::setValueBool(bool value) {
    *static_cast<bool*>(m_value) = value;
}
bool JsonFields::JsonField::getValueBool() const {
    return *static_cast<const bool*>(m_value);
}

void JsonFields::JsonField::setValueJsonVal(const std::shared_ptr<JsonVal>& value) {
    *static_cast<std::shared_ptr<JsonVal>*>(m_value) = value;
}
std::shared_ptr<JsonVal> JsonFields::JsonField::getValueJsonVal() const {
    return *static_cast<const std::shared_ptr<JsonVal>*>(m_value);
}

// A 64-bit member may be declared long or long long: copied as bytes, either is read right.
static_assert(sizeof(long long) == sizeof(int64_t));
void JsonFields::JsonField::setValueInt64(long long value) {
    std::memcpy(m_value, &value, sizeof value);
}
long long JsonFields::JsonField::getValueInt64() const {
    long long value;
    std::memcpy(&value, m_value, sizeof value);
    return value;
}

void JsonFields::JsonField::setValueDouble(double value) {
    *static_cast<double*>(m_value) = value;
}
double JsonFields::JsonField::getValueDouble() const {
    return *static_cast<const double*>(m_value);
}

void JsonFields::JsonField::setValueInt(int value) {
    *static_cast<int*>(m_value) = value;
}
int JsonFields::JsonField::getValueInt() const {
    return *static_cast<const int*>(m_value);
}

void JsonFields::JsonField::setValueString(const std::string& value) {
    *static_cast<std::string*>(m_value) = value;
}
std::string JsonFields::JsonField::getValueString() const {
    return *static_cast<const std::string*>(m_value);
}

void JsonFields::JsonField::setValueJsonIndex(const JsonIndex* value) {
    static_cast<JsonIndex*>(m_value)->setId(value->getId());
}
JsonIndex* JsonFields::JsonField::getValueJsonIndex() const {
    return static_cast<JsonIndex*>(m_value);
}

void JsonFields::JsonField::setValueFromJsonVal(const std::shared_ptr<JsonVal>& value) {
    if (m_value == nullptr)
        return;
    ReadProblems* sink = ReadProblems::active();
    const size_t noted = sink != nullptr ? sink->list().size() : 0;
    std::string problem = static_cast<JsonMap*>(m_value)->fromJsonVal(value);
    if (problem.empty())
        return;
    // A nested record's problem does not stop the outer read. A collector takes it (a nested
    // field set has noted it itself); else it is reported with the text read, never its secrets.
    if (sink != nullptr) {
        if (sink->list().size() == noted)
            ReadProblems::note("", ": " + problem);
        return;
    }
    std::string text = "null";
    if (value) {
        JsonVal shown;
        shown.copyFrom(*value);
        MaskSecrets(shown);
        text = shown.toJson(1);
    }
    U_ASSERT_MSG("Parsing error '%s' from %s", problem.c_str(), text.c_str());
}

std::shared_ptr<JsonVal> JsonFields::JsonField::getJsonValFromValue() const {
    if (m_value == nullptr)
        return {};
    return static_cast<JsonMap*>(m_value)->toJsonVal();
}

// ---- JsonFields: reading --------------------------------------------------------------------

namespace {

bool IsNumber(const JsonVal& value) {
    return value.m_type == JsonVal::TYPE_NUMBER || value.m_type == JsonVal::TYPE_DOUBLE;
}

// Whether a number fits a signed integer of the given width. A real is judged by its real view:
// its integer view is clamped (or only the leading digits of an exponent form), so a value far
// out of range could otherwise pass as a small one.
bool FitsSigned(const JsonVal& value, int bits) {
    if (value.m_type == JsonVal::TYPE_DOUBLE) {
        const double limit = std::ldexp(1.0, bits - 1);
        return value.m_double >= -limit && value.m_double < limit; // false for not-a-number
    }
    if (bits >= 64)
        return true;
    const int64_t limit = int64_t{1} << (bits - 1);
    return value.m_number >= -limit && value.m_number < limit;
}

} // namespace

std::string JsonFields::readText(JsonField& field, const JsonVal& value, std::string_view key) {
    if (value.m_type == JsonVal::TYPE_NULL) {
        field.setValueString(std::string());
        return {};
    }
    if (value.m_type != JsonVal::TYPE_STRING)
        return " non 'string'";
    // Every user of a text past this point (a C call, a file, a line sent on, a broker, a page)
    // would stop at a NUL or carry what follows it unseen, and would carry bytes that are not
    // UTF-8 broken: such a text is refused here, once for all the records.
    const std::string_view text = value.m_text;
    const size_t nul = text.find('\0');
    const std::string_view used = text.substr(0, nul);
    const bool utf8 = field.isAnyBytes() || IsValidUtf8(used);
    if (!StoredTextsAsUsed::active()) {
        if (nul != std::string_view::npos)
            return std::string(kTextWithNul);
        if (!utf8)
            return std::string(kTextNotUtf8);
        field.setValueString(std::string(text));
        return {};
    }
    // The board's own file: the value costs itself alone, and is said.
    if (nul != std::string_view::npos)
        ReadProblems::note(key, std::string(kTextWithNul) + ": the text before it is used");
    if (!utf8 && !field.isKeptAsStored()) {
        ReadProblems::note(key, std::string(kTextNotUtf8) + ": the setting keeps its default");
        return {};
    }
    field.setValueString(std::string(used));
    return {};
}

std::string JsonFields::readField(JsonField& field, const JsonVal& value, std::string_view key) {
    const bool isNull = value.m_type == JsonVal::TYPE_NULL;
    switch (field.getType()) {
    case FIELD_BOOL:
        field.setValueBool(value.getBool(false));
        return {};
    case FIELD_OBJECT:
    case FIELD_ARRAY:
        // Handled by the caller, which holds the node's shared pointer.
        return {};
    case FIELD_INT64:
        // Read by the node's kind, so every 64-bit value, 2147483647 included, is accepted.
        if (isNull)
            return {};
        if (!IsNumber(value) || !FitsSigned(value, 64))
            return " non numérique";
        field.setValueInt64(value.getNumber(0));
        return {};
    case FIELD_DOUBLE:
        // The writer gives null for what JSON cannot hold (not-a-number, the infinities): it
        // reads back as not-a-number, so that a record reads what it wrote.
        if (isNull && !field.isFiniteOnly()) {
            field.setValueDouble(std::numeric_limits<double>::quiet_NaN());
            return {};
        }
        if (!IsNumber(value) || (field.isFiniteOnly() && !std::isfinite(value.getDouble(0))))
            return " non numérique flotant";
        field.setValueDouble(value.getDouble(0));
        return {};
    case FIELD_INT: {
        // A value outside the 32-bit range is refused rather than cut to its low bits.
        if (!IsNumber(value) || !FitsSigned(value, 32))
            return " non numérique";
        field.setValueInt(static_cast<int>(value.getNumber(0)));
        return {};
    }
    case FIELD_STRING:
        return readText(field, value, key);
    case FIELD_INDEX:
        if (isNull)
            return " null";
        if (value.m_type != JsonVal::TYPE_STRING)
            return " non 'string'";
        try {
            field.getValueJsonIndex()->setIndex(value.m_text);
        } catch (const InvalidArgumentException& e) {
            return std::string(" Invalid argument: ") + e.what();
        }
        return {};
    case FIELD_MAP:
        // Handled by the caller, which holds the node's shared pointer.
        return {};
    }
    return {};
}

std::string JsonFields::fromJsonVal(const std::shared_ptr<JsonVal>& value) {
    if (!value)
        return {};
    // The bindings are complete once the record is built: the room left by growing goes back.
    m_fields.shrink_to_fit();
    // A copy: a nested read or a hook must not change the list being walked.
    JsonVal::AttribMap members;
    if (value->m_type == JsonVal::TYPE_OBJECT)
        members = value->m_attribs;
    // Every member is read: one that cannot be taken keeps its value and costs nothing else.
    std::string first;
    for (const auto& [key, member] : members) {
        // An empty pointer (possible only in a tree built in memory) counts as an absent key.
        if (!member)
            continue;
        auto found = m_fields.find(key);
        if (found == m_fields.end() || !found->second)
            continue;
        JsonField& field = *found->second;
        switch (field.getType()) {
        case FIELD_OBJECT:
            if (member->m_type != JsonVal::TYPE_NULL)
                field.setValueJsonVal(member);
            break;
        case FIELD_ARRAY:
            field.setValueJsonVal(member);
            break;
        case FIELD_MAP: {
            ReadProblems::Within nested(key.view());
            field.setValueFromJsonVal(member);
            break;
        }
        default: {
            // A number the record bounds is judged before it is set: a value outside the bounds,
            // or one that is no number at all, is refused with them and the member keeps its
            // value.
            const FieldRange* range = rangeOf(key.view());
            const bool outside = range != nullptr && member->m_type != JsonVal::TYPE_NULL &&
                                 (!IsNumber(*member) || !range->holds(member->getDouble(0)));
            if (outside && StoredTextsAsUsed::active()) {
                // The board's own file, written before the bounds: the value costs itself alone
                // and the record stays whole, its reading finished as for any other.
                if (IsNumber(*member) && range->takenAsMax(member->getDouble(0))) {
                    JsonVal bound;
                    if (range->max == std::floor(range->max))
                        bound.setNumber(static_cast<int64_t>(range->max));
                    else
                        bound.setDouble(range->max);
                    if (readField(field, bound, key.view()).empty()) {
                        char taken[64];
                        std::snprintf(taken, sizeof taken, ": the setting takes %.15g, which works the same",
                                      bound.getDouble(0));
                        ReadProblems::note(key.view(), OutOfRangeSuffix(*range) + taken);
                        break;
                    }
                }
                ReadProblems::note(key.view(), OutOfRangeSuffix(*range) + ": the setting keeps its default");
                break;
            }
            const std::string problem = outside ? OutOfRangeSuffix(*range) : readField(field, *member, key.view());
            if (problem.empty())
                break;
            ReadProblems::note(key.view(), problem);
            if (first.empty())
                first = key.str() + problem;
        }
        }
    }
    if (first.empty())
        postLoadFromJson();
    return first;
}

std::vector<std::string> JsonFields::outOfRange() const {
    std::vector<std::string> outside;
    for (const auto& [key, field] : m_fields) {
        const FieldRange* range = field ? rangeOf(key.view()) : nullptr;
        if (range == nullptr)
            continue;
        double value = 0;
        switch (field->getType()) {
        case FIELD_INT64:
            value = static_cast<double>(field->getValueInt64());
            break;
        case FIELD_INT:
            value = field->getValueInt();
            break;
        case FIELD_DOUBLE:
            value = field->getValueDouble();
            break;
        default:
            continue;
        }
        if (!range->holds(value))
            outside.push_back(OutOfRangeProblem(key.view(), *range));
    }
    return outside;
}

std::string OutOfRangeSuffix(const FieldRange& range) {
    char bounds[64];
    std::snprintf(bounds, sizeof bounds, " (%.15g to %.15g)", range.min, range.max);
    return std::string(kOutOfRange) + bounds;
}

std::string OutOfRangeProblem(std::string_view key, const FieldRange& range) {
    return std::string(key) + OutOfRangeSuffix(range);
}

// ---- JsonFields: writing --------------------------------------------------------------------

void JsonFields::writeField(JsonVal& document, std::string_view key, const JsonField& field) {
    switch (field.getType()) {
    case FIELD_BOOL:
        document.setAttribBool(key, field.getValueBool());
        break;
    case FIELD_OBJECT:
    case FIELD_ARRAY:
        document.setAttribObject(key, field.getValueJsonVal());
        break;
    case FIELD_INT64:
        document.setAttribNumber(key, field.getValueInt64());
        break;
    case FIELD_DOUBLE:
        document.setAttribDouble(key, field.getValueDouble());
        break;
    case FIELD_INT:
        document.setAttribNumber(key, field.getValueInt());
        break;
    case FIELD_STRING:
        document.setAttribString(key, field.getValueString());
        break;
    case FIELD_INDEX:
        document.setAttribString(key, field.getValueJsonIndex()->getIndex());
        break;
    case FIELD_MAP:
        document.setAttribObject(key, field.getJsonValFromValue());
        break;
    }
}

std::shared_ptr<JsonVal> JsonFields::toJsonVal() {
    // No giving back of the bindings' spare room here: a save converts stored settings that
    // other threads copy from at the same time, and that must stay a read of the list.
    preSaveToJson();
    auto tree = std::make_shared<JsonVal>();
    for (const auto& [key, field] : m_fields) {
        if (field)
            writeField(*tree, key, *field);
    }
    return tree;
}

void JsonFields::updateJson(const std::shared_ptr<JsonVal>& document) {
    preSaveToJson();
    if (!document)
        return;
    // Array members are written too, so that a merged reply carries the whole record.
    for (const auto& [key, field] : m_fields) {
        if (field)
            writeField(*document, key, *field);
    }
}

// ---- JsonFields: copying --------------------------------------------------------------------

void JsonFields::copyFrom(const JsonFields& other) {
    copyFrom(other, std::string_view());
}

void JsonFields::copyFrom(const JsonFields& other, std::string_view skipKey) {
    if (&other == this)
        return;
    for (const auto& [key, field] : m_fields) {
        if (!field || (!skipKey.empty() && key == skipKey))
            continue;
        auto found = other.m_fields.find(key);
        if (found == other.m_fields.end() || !found->second)
            continue;
        const JsonField& from = *found->second;
        if (from.getType() != field->getType())
            continue;
        switch (field->getType()) {
        case FIELD_BOOL:
            field->setValueBool(from.getValueBool());
            break;
        case FIELD_OBJECT:
        case FIELD_ARRAY: {
            // A deep copy: the two records must not share a node.
            std::shared_ptr<JsonVal> node = from.getValueJsonVal();
            std::shared_ptr<JsonVal> copy;
            if (node) {
                copy = std::make_shared<JsonVal>();
                copy->copyFrom(*node);
            }
            field->setValueJsonVal(copy);
            break;
        }
        case FIELD_INT64:
            field->setValueInt64(from.getValueInt64());
            break;
        case FIELD_DOUBLE:
            field->setValueDouble(from.getValueDouble());
            break;
        case FIELD_INT:
            field->setValueInt(from.getValueInt());
            break;
        case FIELD_STRING:
            field->setValueString(from.getValueString());
            break;
        case FIELD_INDEX:
            field->setValueJsonIndex(from.getValueJsonIndex());
            break;
        case FIELD_MAP: {
            std::shared_ptr<JsonVal> tree = from.getJsonValFromValue();
            if (tree)
                field->setValueFromJsonVal(tree);
            break;
        }
        }
    }
}

void JsonFields::takeTextsOfAnyBytes() {
    for (const auto& [key, field] : m_fields) {
        if (field && field->getType() == FIELD_STRING)
            field->setAnyBytes();
    }
}

void JsonFields::bindAtSamePlaces(const JsonFields& other, const char* from, char* to, std::size_t size) {
    for (const auto& [key, field] : other.m_fields) {
        if (!field)
            continue;
        const char* member = static_cast<const char*>(field->getAddress());
        if (member == nullptr) {
            m_fields[key] = std::make_shared<JsonField>(field->getType(), nullptr);
            continue;
        }
        // Compared as integers: the members of another object are not ordered against these.
        const auto at = reinterpret_cast<std::uintptr_t>(member);
        const auto start = reinterpret_cast<std::uintptr_t>(from);
        // Outside: a member of a record derived from the one being copied, which the copy lacks.
        if (at < start || at >= start + size)
            continue;
        auto moved = std::make_shared<JsonField>(field->getType(), static_cast<void*>(to + (at - start)));
        if (field->isFiniteOnly())
            moved->setFiniteOnly();
        if (field->isKeptAsStored())
            moved->setKeptAsStored();
        if (field->isAnyBytes())
            moved->setAnyBytes();
        m_fields[key] = std::move(moved);
    }
}

void JsonFieldsNG::copyFrom(const JsonFields& other) {
    JsonFields::copyFrom(other, std::string_view());
}

} // namespace UtilsCpp
