#include "devices/model/DefVariable2.h"

#include "devices/model/InterfaceType.h"
#include "devices/model/SiVariableHeader.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Modbus {

namespace {

using platform::ConfigManager;
using UtilsCpp::FieldTypes;
using UtilsCpp::JsonFields;
using UtilsCpp::JsonVal;

// The enumerations are bound as 32-bit integers.
static_assert(sizeof(RegisterType) == sizeof(int));
static_assert(sizeof(Common::VariableType2) == sizeof(int));

// Columns of a V1 variable line; the ones after the last are ignored.
enum V1Column : size_t {
    COL_INDEX = 0,
    COL_REGISTER = 1,
    COL_ADDRESS = 2,
    COL_TYPE = 3,
    COL_SCALE_FACTOR = 4,
    COL_NAME = 5,
    COL_TAG = 6,
    COL_COEFF_A = 7,
    COL_COEFF_B = 8,
    COL_UNIT = 9,
    COL_ACTION = 10,
    V1_COLUMNS = 11,
};

// The protocols whose V1 columns 1 to 4 mean something beyond their raw text.
enum class V1Family { Modbus, Slave, Delta, Smanet, Kaco, Other };

// "Not given" while a V1 line is read, for the checks that follow.
constexpr int64_t NOT_GIVEN = -1;

// A register address is a 16-bit number (Modbus application protocol: 0x0000 to 0xFFFF).
constexpr int64_t MAX_REGISTER_ADDRESS = 65535;
// Bits of one 16-bit register.
constexpr int64_t REGISTER_BITS = 16;
// The largest size, start bit or number of bits the register geometry takes (a 32-bit count).
constexpr int64_t MAX_GEOMETRY = 2147483646;

V1Family classify(const std::string& protocol) {
    if (Common::isProtocolModbus(protocol, false))
        return V1Family::Modbus;
    if (UtilsCpp::CompareNoCase(protocol, "ModbusSlave") == 0)
        return V1Family::Slave;
    if (protocol == "DELTA")
        return V1Family::Delta;
    if (protocol == "SMANET")
        return V1Family::Smanet;
    if (protocol == "KACO")
        return V1Family::Kaco;
    return V1Family::Other;
}

const std::vector<ConfigManager::numValuePair>& validRegister() {
    static const std::vector<ConfigManager::numValuePair> list{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}};
    return list;
}

// 3, 5 and 10 are action codes of the system that a V1 file may not carry.
const std::vector<ConfigManager::numValuePair>& validActions() {
    static const std::vector<ConfigManager::numValuePair> list{{"0", 0}, {"1", 1}, {"2", 2}, {"4", 4},
                                                               {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9}};
    return list;
}

const std::vector<ConfigManager::numValuePair>& validV1Types() {
    static const std::vector<ConfigManager::numValuePair> list = [] {
        std::vector<ConfigManager::numValuePair> types;
        for (int kind = Common::VAR2_UINT8; kind < Common::VAR2_EOL; ++kind)
            types.push_back({Common::toStringV1(static_cast<Common::VariableType2>(kind)), kind});
        return types;
    }();
    return list;
}

template <class Member> void bind(JsonFields::FieldMap& fields, const char* key, FieldTypes type, Member* member) {
    fields[key] = std::make_shared<JsonFields::JsonField>(type, static_cast<void*>(member));
}

// The reader of one V1 line: the definition, where its reports go, and the number readers.
class V1LineReader {
public:
    V1LineReader(DefVariable2& var, std::shared_ptr<platform::FtpConnection> connection, V1Family family)
        : m_var(var), m_connection(std::move(connection)), m_family(family),
          m_config(*ConfigManager::getConcreteInstance()) {}

    void readColumn(size_t column, const std::string& text);
    // The checks that need the whole line; false when the line is rejected.
    bool check();

    bool m_valid = true;

private:
    bool isModbus() const { return m_family == V1Family::Modbus; }
    bool isSlave() const { return m_family == V1Family::Slave; }

    // strtoll base 0 over the whole text; "Invalid value for <key> (<text>)." when not a number.
    int64_t number(const std::string& text, const char* key) const {
        return m_config.getNumberFromString("", text, key, 0, m_connection, true, false);
    }
    int64_t listed(const std::string& text, const char* key, const std::vector<ConfigManager::numValuePair>& list,
                   const char* defWord, bool strict) const {
        return m_config.getNumberFromStringByList("", text, key, list, defWord, m_connection, strict, false);
    }
    // strtod over the whole text; an empty text gives the default. A coefficient that is not
    // finite ("nan", "inf", 1e999) is refused like any other non-number: the template file,
    // JSON, could not hold it, and the template would not load again.
    double coefficient(const std::string& text, const char* key, double def) const {
        if (text.empty())
            return def;
        const double value = m_config.getDoubleFromString("", text, key, def, m_connection, true, false);
        if (!std::isfinite(value))
            throw UtilsCpp::InvalidArgumentException(std::string("Invalid value for ") + key + " (" + text + ").");
        return value;
    }

    void readAddress(const std::string& text);
    void readType(const std::string& text);
    void readAction(const std::string& text);
    bool checkByteOrSize();
    bool checkBitField();
    void report(const std::string& text) const;
    std::string indexText() const { return std::to_string(m_var.m_index); }

    DefVariable2& m_var;
    std::shared_ptr<platform::FtpConnection> m_connection;
    V1Family m_family;
    const ConfigManager& m_config;
};

void V1LineReader::report(const std::string& text) const {
    if (m_connection && m_connection->m_statusManagement) {
        m_connection->m_statusManagement->log(text, 5);
        return;
    }
    U_LogWarning(0, "%s\n", text.c_str());
}

void V1LineReader::readColumn(size_t column, const std::string& text) {
    switch (column) {
    case COL_INDEX:
        m_var.m_index = number(text, "index");
        break;
    case COL_REGISTER:
        if (isModbus())
            m_var.m_registerType = static_cast<RegisterType>(listed(text, "info1", validRegister(), "1", true));
        m_var.m_info1 = text;
        break;
    case COL_ADDRESS:
        m_var.m_info2 = text;
        readAddress(text);
        break;
    case COL_TYPE:
        m_var.m_info3 = text;
        readType(text);
        break;
    case COL_SCALE_FACTOR:
        m_var.m_info4 = text;
        if (isModbus())
            m_var.m_scaleFactor = text;
        if (m_family == V1Family::Delta && m_var.m_variableType == Common::VAR2_STRING)
            m_var.m_size = 1;
        break;
    case COL_NAME:
        m_var.m_name = text;
        break;
    case COL_TAG:
        m_var.m_tag = text;
        break;
    case COL_COEFF_A:
        m_var.m_coeffA = coefficient(text, "coeffA", 1.0);
        break;
    case COL_COEFF_B:
        m_var.m_coeffB = coefficient(text, "coeffB", 0.0);
        break;
    case COL_UNIT:
        m_var.m_unit = text;
        break;
    case COL_ACTION:
        readAction(text);
        break;
    default:
        break;
    }
}

// address[_extension1[_extension2]]: the size of a STRING, the start bit and width of a BITS
// field, or the byte of a U8 or I8 in its register.
void V1LineReader::readAddress(const std::string& text) {
    if (!isModbus() && !isSlave()) {
        if (m_family == V1Family::Delta)
            m_var.m_startBit = 0;
        return;
    }
    const std::vector<std::string> parts = UtilsCpp::Tokenize(text, '_');
    if (parts.empty()) {
        if (isSlave())
            m_var.m_size = 2;
        return;
    }
    // A text that is no number is reported as an invalid address: taking it for register 0 would
    // read or write a register the file never named.
    m_var.m_address = m_config.getNumberFromString("", parts[0], "address", NOT_GIVEN, m_connection, false, false);
    if (m_var.m_address < 0 || m_var.m_address > MAX_REGISTER_ADDRESS) {
        report("Invalid value (" + parts[0] + ") for register address, index: " + indexText());
        m_valid = false;
    }
    if (parts.size() >= 2) {
        m_var.m_size = number(parts[1], "size");
        m_var.m_startBit = m_var.m_size;
    } else if (isSlave()) {
        m_var.m_size = 2;
    }
    if (parts.size() >= 3)
        m_var.m_numberOfBits = number(parts[2], "numberOfBits");
}

// TYPE[_modifiers]: "b" swaps the bytes of each register, "w" the registers.
void V1LineReader::readType(const std::string& text) {
    const std::vector<std::string> parts = UtilsCpp::Tokenize(text, '_');
    if (!parts.empty()) {
        // Upper() stops at a NUL byte; such a name must not pass for the name before it.
        std::string name = parts[0].find('\0') == std::string::npos ? UtilsCpp::Upper(std::string(parts[0])) : parts[0];
        m_var.m_variableType = static_cast<Common::VariableType2>(listed(name, "type", validV1Types(), "U8", true));
    }
    if (parts.size() >= 2) {
        std::string modifiers = UtilsCpp::Lower(std::string(parts[1]));
        if (modifiers.find('b') != std::string::npos) {
            m_var.m_swapBytes = true;
            modifiers = UtilsCpp::Replace(std::move(modifiers), "b", "");
        }
        if (modifiers.find('w') != std::string::npos) {
            m_var.m_swapWords = true;
            modifiers = UtilsCpp::Replace(std::move(modifiers), "w", "");
        }
        if (!modifiers.empty())
            report("Ignore invalid modifier(s) " + modifiers);
    }
    if (m_family == V1Family::Kaco)
        m_var.m_size = 1;
    if (isSlave())
        m_var.m_variableType = m_var.m_size >= 0 ? Common::VAR2_STRING : Common::VAR2_UINT16;
}

void V1LineReader::readAction(const std::string& text) {
    if (text.empty()) {
        // The slave serves a variable without an action read-only, as a parameter.
        m_var.m_action = isSlave() ? 1 : 4;
        return;
    }
    const std::string code = text.substr(0, text.find('_'));
    m_var.m_action = static_cast<int>(listed(code, "action", validActions(), "4", false));
}

// The byte location of U8 and I8, the size of STRING, and an address extension that the type
// does not take.
bool V1LineReader::checkByteOrSize() {
    const Common::VariableType2 type = m_var.m_variableType;
    if (type == Common::VAR2_UINT8 || type == Common::VAR2_INT8) {
        if (m_var.m_startBit == NOT_GIVEN) {
            report("No value for byte location, use default value 0 at index " + indexText());
            m_var.m_startBit = 0;
        } else if (m_var.m_startBit != 0 && m_var.m_startBit != 1) {
            report("Invalid value for byte location (" + std::to_string(m_var.m_startBit) +
                   "), ignoring. Index: " + indexText());
            return false;
        }
        return true;
    }
    if (m_var.m_size == NOT_GIVEN && type == Common::VAR2_STRING) {
        report("No size specified for type string, ignoring. Index: " + indexText());
        return false;
    }
    if (m_var.m_size != NOT_GIVEN && type != Common::VAR2_STRING && type != Common::VAR2_BITFIELD)
        report("Invalid address value for the provided type, ignore address extension 1 value " +
               std::to_string(m_var.m_size) + ", index: " + indexText());
    return true;
}

// A bit field lies inside one 16-bit register.
bool V1LineReader::checkBitField() {
    const int64_t start = m_var.m_startBit;
    const int64_t count = m_var.m_numberOfBits;
    bool valid = true;
    if (start < 0 || start > REGISTER_BITS - 1) {
        report("Bit field: start bit out of range " + std::to_string(start) + " ignore index " + indexText());
        valid = false;
    }
    if (count < 0 || count > REGISTER_BITS) {
        report("Bit field: number of bits out of range " + std::to_string(count) + " ignore index " + indexText());
        valid = false;
    }
    // Both come from the file: their sum may not fit 64 bits. One that overflows upwards is
    // reported at the nearest limit; one that overflows downwards is far below 16.
    int64_t sum = 0;
    const bool overflow = __builtin_add_overflow(start, count, &sum);
    if (overflow ? start > 0 : sum > REGISTER_BITS) {
        const std::string value = std::to_string(overflow ? INT64_MAX : sum);
        report("Bit field: out of range start + number > 16, value: " + value + " ignore index " + indexText());
        valid = false;
    }
    return valid;
}

bool V1LineReader::check() {
    bool valid = m_valid;
    if (!checkByteOrSize())
        valid = false;
    if (m_var.m_numberOfBits != NOT_GIVEN && m_var.m_variableType != Common::VAR2_BITFIELD) {
        report("Invalid address value for the provided type, ignore address extension 2 value " +
               std::to_string(m_var.m_numberOfBits) + ", index: " + indexText());
    } else if (m_var.m_variableType == Common::VAR2_BITFIELD && !checkBitField()) {
        valid = false;
    }
    const bool bitTable =
        m_var.m_registerType == REGISTER_TYPE_COIL || m_var.m_registerType == REGISTER_TYPE_DISCRETE_INPUT;
    if (bitTable && m_var.m_startBit != 0) {
        report("The start bit should be zero for register type " + std::to_string(m_var.m_registerType) +
               ", ignore index " + indexText());
        valid = false;
    }
    // The bounds every other door holds the variable to, for a line the checks above took (a line
    // they refused is named already).
    for (const std::string& problem : valid ? m_var.outOfRange() : std::vector<std::string>{}) {
        report("Invalid value: " + problem + ", ignore index " + indexText());
        valid = false;
    }
    return valid;
}

// Adjacent variables a then b are in reading order.
bool inOrder(const DefVariable2& a, const DefVariable2& b) {
    if (a.m_registerType != b.m_registerType)
        return a.m_registerType < b.m_registerType;
    if (a.m_address != b.m_address)
        return a.m_address < b.m_address;
    // Only the two bytes of a register, or bit fields of it, may share an address.
    const Common::VariableType2 type = a.m_variableType;
    const bool shareable = type == Common::VAR2_UINT8 || type == Common::VAR2_INT8 || type == Common::VAR2_BITFIELD;
    return shareable && type == b.m_variableType && a.m_startBit < b.m_startBit;
}

} // namespace

AlarmVal::AlarmVal() {
    bind(m_fields, "value", UtilsCpp::FIELD_STRING, &m_value);
}

AlarmVal::AlarmVal(std::string value) : AlarmVal() {
    m_value = std::move(value);
}

DefVariable2::DefVariable2() {
    bindFields();
}

const UtilsCpp::FieldRange* DefVariable2::rangeOf(std::string_view key) const {
    // The geometry keeps NOT_GIVEN where a V1 line gave no extension: a stored definition holds it.
    // The table and the type are held by the template, which refuses a variable of none with its
    // file, naming the variable and the value.
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"action", {si::ActionFlags::kLowest, si::ActionFlags::kHighest}},
        {"address", {0, MAX_REGISTER_ADDRESS}},
        {"index", {0, si::kMaxDataIndex}},
        {"numberOfBits", {NOT_GIVEN, MAX_GEOMETRY}},
        {"size", {NOT_GIVEN, MAX_GEOMETRY}},
        {"startBit", {NOT_GIVEN, MAX_GEOMETRY}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

void DefVariable2::bindFields() {
    using namespace UtilsCpp;
    bind(m_fields, "index", FIELD_INT64, &m_index);
    bind(m_fields, "registerType", FIELD_INT, &m_registerType);
    bind(m_fields, "address", FIELD_INT64, &m_address);
    bind(m_fields, "size", FIELD_INT64, &m_size);
    bind(m_fields, "startBit", FIELD_INT64, &m_startBit);
    bind(m_fields, "numberOfBits", FIELD_INT64, &m_numberOfBits);
    bind(m_fields, "variableType", FIELD_INT, &m_variableType);
    bind(m_fields, "swapBytes", FIELD_BOOL, &m_swapBytes);
    bind(m_fields, "swapWords", FIELD_BOOL, &m_swapWords);
    bind(m_fields, "scaleFactor", FIELD_STRING, &m_scaleFactor);
    bind(m_fields, "name", FIELD_STRING, &m_name);
    bind(m_fields, "tag", FIELD_STRING, &m_tag);
    bind(m_fields, "coeffA", FIELD_DOUBLE, &m_coeffA);
    bind(m_fields, "coeffB", FIELD_DOUBLE, &m_coeffB);
    // Coefficients of every reading: refused unless numbers, as the V1 form refuses them.
    m_fields["coeffA"]->setFiniteOnly();
    m_fields["coeffB"]->setFiniteOnly();
    bind(m_fields, "unit", FIELD_STRING, &m_unit);
    bind(m_fields, "action", FIELD_INT, &m_action);
    m_fields["alarmValues"] = std::make_shared<JsonField>(FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_alarmValues));
    bind(m_fields, "info1", FIELD_STRING, &m_info1);
    bind(m_fields, "info2", FIELD_STRING, &m_info2);
    bind(m_fields, "info3", FIELD_STRING, &m_info3);
    bind(m_fields, "info4", FIELD_STRING, &m_info4);
    // A definition file's texts come in the file's own character set, kept byte for byte.
    takeTextsOfAnyBytes();
}

bool DefVariable2::operator==(const DefVariable2& other) const {
    return m_index == other.m_index && m_registerType == other.m_registerType && m_info1 == other.m_info1 &&
           m_address == other.m_address && m_size == other.m_size && m_startBit == other.m_startBit &&
           m_numberOfBits == other.m_numberOfBits && m_info2 == other.m_info2 &&
           m_variableType == other.m_variableType && m_swapBytes == other.m_swapBytes &&
           m_swapWords == other.m_swapWords && m_info3 == other.m_info3 && m_scaleFactor == other.m_scaleFactor &&
           m_info4 == other.m_info4 && m_name == other.m_name && m_tag == other.m_tag && m_coeffA == other.m_coeffA &&
           m_coeffB == other.m_coeffB && m_unit == other.m_unit && m_action == other.m_action &&
           UtilsCpp::EqualForSharedPtrs(m_alarmValues, other.m_alarmValues);
}

const std::string& DefVariable2::getTypeString() const {
    return Common::toStringV1(m_variableType);
}

const std::vector<platform::V1Column>& DefVariable2::v1Columns() {
    using platform::V1Kind;
    static const std::vector<platform::V1Column> columns = {
        {COL_INDEX, "index", V1Kind::Number},
        {COL_REGISTER, "info1", V1Kind::Choice},
        {COL_ADDRESS, "info2", V1Kind::Text},
        {COL_TYPE, "info3", V1Kind::Choice},
        {COL_SCALE_FACTOR, "info4", V1Kind::EmptyText},
        {COL_NAME, "name", V1Kind::EmptyText},
        {COL_TAG, "tag", V1Kind::EmptyText},
        {COL_COEFF_A, "coeffA", V1Kind::Decimal},
        {COL_COEFF_B, "coeffB", V1Kind::Decimal},
        {COL_UNIT, "unit", V1Kind::EmptyText},
        {COL_ACTION, "action", V1Kind::Choice},
    };
    return columns;
}

bool DefVariable2::fromV1Fields(std::shared_ptr<UtilsCpp::JsonVal> fields,
                                std::shared_ptr<platform::FtpConnection> connection, const std::string& protocolName) {
    U_ASSERT(fields && fields->m_type == JsonVal::TYPE_ARRAY);
    if (!fields || fields->m_type != JsonVal::TYPE_ARRAY)
        return false;
    // The address column gives its extensions again; a line that stops before it keeps them.
    if (fields->m_items.size() > COL_ADDRESS) {
        m_size = NOT_GIVEN;
        m_startBit = NOT_GIVEN;
        m_numberOfBits = NOT_GIVEN;
    }
    V1LineReader reader(*this, std::move(connection), classify(protocolName));
    for (const platform::V1Column& column : v1Columns()) {
        if (column.place >= fields->m_items.size())
            continue;
        const auto& item = fields->m_items[column.place];
        reader.readColumn(column.place, item ? item->m_text : std::string());
    }
    return reader.check();
}

// Column 2 as the family's reader takes it back: the address, with the extension it needs, for
// the Modbus and slave families, whose readers parse it (a slave map made in JSON holds no text
// of it); the text as it was read for the families whose readers keep it as text.
namespace {

std::string V1AddressColumn(const DefVariable2& var, V1Family family) {
    if (family == V1Family::Slave) {
        // The slave serves size bytes from the address; the reader takes 2 when none is given.
        std::string address = std::to_string(var.m_address);
        if (var.m_size != NOT_GIVEN)
            address += "_" + std::to_string(var.m_size);
        return address;
    }
    if (family != V1Family::Modbus)
        return var.m_info2;
    const Common::VariableType2 type = var.m_variableType;
    std::string address = std::to_string(var.m_address);
    if (type == Common::VAR2_STRING)
        address += "_" + std::to_string(var.m_size);
    else if (type == Common::VAR2_BITFIELD)
        address += "_" + std::to_string(var.m_startBit) + "_" + std::to_string(var.m_numberOfBits);
    else if ((type == Common::VAR2_UINT8 || type == Common::VAR2_INT8) && var.m_startBit != 0)
        // The second byte of the register must survive a save and a reload.
        address += "_1";
    return address;
}

} // namespace

std::shared_ptr<UtilsCpp::JsonVal> DefVariable2::toV1Fields(const std::string& protocolName) const {
    const V1Family family = classify(protocolName);
    const bool modbus = family == V1Family::Modbus;
    auto line = std::make_shared<JsonVal>();
    platform::WriteV1Row(*line, V1_COLUMNS, v1Columns(), [&](const platform::V1Column& column) -> std::string {
        switch (column.place) {
        case COL_INDEX:
            return std::to_string(m_index);
        case COL_REGISTER:
            return modbus ? std::to_string(static_cast<int>(m_registerType)) : m_info1;
        case COL_ADDRESS:
            return V1AddressColumn(*this, family);
        case COL_TYPE: {
            // The slave's reader sets the type from the size whatever column 3 holds.
            if (!modbus && family != V1Family::Delta && family != V1Family::Smanet && family != V1Family::Kaco)
                return m_info3;
            std::string type = getTypeString();
            if (m_swapBytes || m_swapWords)
                type += std::string("_") + (m_swapBytes ? "B" : "") + (m_swapWords ? "W" : "");
            return type;
        }
        case COL_SCALE_FACTOR:
            return modbus ? m_scaleFactor : m_info4;
        case COL_NAME:
            return m_name;
        case COL_TAG:
            return m_tag;
        case COL_COEFF_A:
            return std::to_string(m_coeffA); // std::to_string of a double is "%f"
        case COL_COEFF_B:
            return std::to_string(m_coeffB);
        case COL_UNIT:
            return m_unit;
        case COL_ACTION:
            return std::to_string(m_action);
        default:
            U_ASSERT_MSG("Definition column %zu has no field", column.place);
            return {};
        }
    });
    return line;
}

std::string DefVariable2::getErrorMsgInfo() const {
    return "Variable index=" + std::to_string(m_index) + ", name=" + m_name + " :";
}

DefVariable2 DefVariable2::makeDefVariableForVirtualDevice(const std::string& name, bool isNumeric) {
    DefVariable2 variable;
    variable.m_action = 4;
    variable.m_name = name;
    variable.m_variableType = isNumeric ? Common::VAR2_FLOAT64 : Common::VAR2_STRING;
    if (isNumeric) {
        const std::vector<std::string> parts = UtilsCpp::Tokenize(name, '_');
        if (parts.size() == 2) {
            const Common::VariableType2 prefix =
                Common::getVariableTypeFromStringV1(UtilsCpp::Upper(std::string(parts[0])));
            if (Common::isNumericType(prefix)) {
                variable.m_variableType = prefix;
                variable.m_name = parts[1];
            }
        }
    }
    variable.m_tag = variable.m_name;
    variable.m_info3 = Common::toStringV1(variable.m_variableType);
    return variable;
}

bool DefVariable2::hasRegCapability(const List& variables) {
    for (const Ptr& var : variables) {
        if (var && (var->m_tag == "cmdPwrPercent" || var->m_tag == "cmdPwrWatt"))
            return true;
    }
    return false;
}

DefVariable2::Ptr DefVariable2::getFirstUnorderedVariable(const List& variables) {
    for (size_t i = 1; i < variables.size(); ++i) {
        const Ptr& a = variables[i - 1];
        const Ptr& b = variables[i];
        U_ASSERT(a && b);
        if (a && b && !inOrder(*a, *b))
            return b;
    }
    return nullptr;
}

} // namespace Modbus
