/*
 * Keeps one variable's identity, its latest value in five parallel forms (two texts, two numbers
 * and the Modbus bytes) and its running statistics, and turns it into JSON and back. Values come
 * in from a device reading, from the setValue overloads, from another variable or from stored
 * JSON, and every way has to fill the forms so that they agree. checkCoherence reports forms that
 * disagree but repairs nothing. JSON goes through a temporary JsonDataVariable, so a record that
 * fails to parse leaves the variable as it was. No method takes a lock, so threads that share a
 * variable must take turns.
 */
#include "data/DataVariable.h"

#include "devices/model/NumericEncoding.h"
#include "devices/model/SiVariable.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FixedText.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace sidata {

namespace {

using UtilsCpp::FixedText;

// `text` is the fixed text `fixed` of a whole number without its six zero decimals.
bool IsFixedTextWithoutDecimals(std::string_view text, std::string_view fixed) {
    // The sizes are compared first, so a mere prefix does not pass: "12" fits "12.000000" (2 + 7 =
    // 9 characters), while "1" does not (1 + 7 = 8).
    constexpr std::string_view kWholeDecimals = ".000000";
    return fixed.size() == text.size() + kWholeDecimals.size() && fixed.starts_with(text) &&
           fixed.ends_with(kWholeDecimals);
}

bool IsInteger(double value) {
    // The finite test is needed because an infinity equals its own truncation and would otherwise
    // pass as an integer.
    return std::isfinite(value) && std::trunc(value) == value;
}

// Returns a reference, which is why the empty pattern below is static: it has to outlive the call.
const std::vector<uint8_t>& InvalidPattern(Common::VariableType2 type) {
    // A default-constructed variable has no kind and therefore no pattern; asking the encoder
    // would only report it.
    static const std::vector<uint8_t> none;
    if (type < Common::VAR2_UINT8 || type >= Common::VAR2_EOL)
        return none;
    return si::getInvalidValueForModbusSlave(type);
}

} // namespace

// Accepts an optional minus and 1 to 20 digits, enough for the largest unsigned 64-bit number.
// "18446744073709551615" matches 18446744073709551616.0, the double nearest to it. The comparison
// is by bits, so "-0" matches -0.0 and not 0.0.
bool IsIntegerTextOf(std::string_view text, double value) {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    double nearest = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), nearest);
    return error == std::errc() && end == text.data() + text.size() &&
           std::bit_cast<uint64_t>(nearest) == std::bit_cast<uint64_t>(value);
}

// Above 2^53 neighbouring doubles are at least 2 apart, so the text can hold digits the double has
// lost: "9007199254740995" with 9007199254740996.0 gives true. "12" with 12.0 gives false, since
// that double is exact.
bool IsIntegerTextBeyondDouble(std::string_view text, double value) {
    constexpr double kLimit = 9007199254740992.0; // 2^53
    return std::fabs(value) > kLimit && IsIntegerTextOf(text, value);
}

bool isVariableTypeNumeric(Common::VariableType2 type) {
    return Common::isNumericOrBitsType(type);
}

bool isVariableTypeFloat(Common::VariableType2 type) {
    return type == Common::VAR2_FLOAT32 || type == Common::VAR2_FLOAT64;
}

bool isVariableTypeAddress(Common::VariableType2 type) {
    return type == Common::VAR2_IPV4 || type == Common::VAR2_IPV6 || type == Common::VAR2_EUI48;
}

// Non-numeric types show their text unchanged. Numbers get two decimals, 21.456 giving "21.46",
// and a null, invalid or non-finite number gives kNoValueText, so that the zero held by a null
// variable is not shown as a reading.
std::string viewValueText(const DataVariable& variable) {
    if (!isVariableTypeNumeric(variable.getVariableType()))
        return variable.getStringValue();
    const double number = variable.getDoubleValue();
    if (variable.isNull() || !variable.isValidValue() || !std::isfinite(number))
        return std::string(kNoValueText);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", number);
    return text;
}

DataVariable::DataVariable() = default;

DataVariable::DataVariable(const std::shared_ptr<si::SiVariableHeader>& header, bool setInvalidBinBuffer) {
    copyIdentity(header);
    // copyIdentity has made the variable null, and a null variable is coherent only with its
    // type's invalid pattern in the buffer. The pattern therefore comes before the check; without
    // the flag neither step is done.
    if (setInvalidBinBuffer) {
        U_ASSERT(isNull());
        m_rawValueAsBinBuffer = InvalidPattern(m_variableType);
        checkCoherence();
    }
}

DataVariable::DataVariable(const std::shared_ptr<si::SiVariable>& siVariable) {
    assignFromValue(siVariable);
}

void DataVariable::assignFromValue(const std::shared_ptr<si::SiVariable>& siVariable) {
    U_ASSERT(siVariable);
    // A missing reading resets the whole variable, identity included, so that no earlier value
    // remains to be taken for a new one.
    if (!siVariable) {
        *this = DataVariable();
        return;
    }
    // The identity must come first: copyIdentity makes the variable null and clears the dataset
    // flag, and assignValueFrom then sets both from the reading.
    copyIdentity(siVariable);
    assignValueFrom(*siVariable);
}

// Shorter way for a variable that already carries the identity of this reading: name, tag, unit,
// index and the alarm and collection flags are not refreshed. With a reading of another variable
// the old name would stay on the new value.
void DataVariable::reassignFromValue(si::SiVariable& siVariable) {
    // What copyIdentity sets that is not the header's own.
    m_variableType = siVariable.getType();
    m_isIgnored = siVariable.isIgnored();
    m_lastAlarmTimestamp = 0;
    m_errorCount = 0;
    assignValueFrom(siVariable);
}

// Takes the value in all its forms from one reading, restarts the statistics and marks the value
// as not yet written in a dataset.
void DataVariable::assignValueFrom(const si::SiVariable& siVariable) {
    // What neither the identity nor the value below sets keeps its first value.
    m_statMax = std::numeric_limits<double>::lowest();
    m_statMin = std::numeric_limits<double>::max();
    m_statCount = 0;
    m_statMean = 0.0;
    m_timestamp = siVariable.getTimestamp();
    m_stringValue = siVariable.getStringValue();
    m_rawValue = siVariable.getRawValue();
    m_doubleValue = siVariable.getDoubleValue();
    m_rawDoubleValue = siVariable.getRawDoubleValue();
    siVariable.copyRawValueAsBinBuffer(m_rawValueAsBinBuffer);
    m_isNull = siVariable.isNull();
    m_isNotWrittenInDataset = true;
    m_isValidValue = siVariable.isValidValue();
    checkCoherence();
}

// Marks the variable null but does not touch the texts, numbers or buffer, so the caller has to
// bring them into line. With a null header everything stays as it was.
void DataVariable::copyIdentity(const std::shared_ptr<si::SiVariableHeader>& header) {
    U_ASSERT(header);
    if (!header)
        return;
    m_name = header->getName();
    m_tag = header->getTag();
    m_variableType = header->getType();
    m_isNull = true;
    m_isIgnored = header->isIgnored();
    m_unit = header->getUnit();
    m_lastAlarmTimestamp = 0;
    m_dataIndex = header->getDataIndex();
    m_isOnChangeAlarmImmediate = header->isOnChangeAlarmImmediate();
    m_isOnChangeAlarmDelayed = header->isOnChangeAlarmDelayed();
    m_isAggregated = header->isAggregated();
    m_isParameter = header->isParameter();
    m_isVariable67 = header->isVariable67();
    m_isValidValue = true;
    m_isNotWrittenInDataset = false;
    m_errorCount = 0;
}

// Gives a variable without a value: null, with the invalid pattern of its type already in the
// buffer.
std::shared_ptr<DataVariable> DataVariable::makeFromStructure(const std::shared_ptr<si::SiVariableHeader>& header) {
    return std::make_shared<DataVariable>(header, true);
}

std::shared_ptr<DataVariable> DataVariable::makeFromValue(const std::shared_ptr<si::SiVariable>& siVariable) {
    return std::make_shared<DataVariable>(siVariable);
}

DataVariable DataVariable::makeFromValueAsObject(const std::shared_ptr<si::SiVariable>& siVariable) {
    return DataVariable(siVariable);
}

void DataVariable::checkNoFlagForSetValue() const {
    // Values set by hand belong to the variables of a script's device, which have no alarm,
    // aggregation or 6-7 collection; the value is set all the same.
    U_ASSERT(!isAggregated() && !isOnChangeAlarmDelayed() && !isOnChangeAlarmImmediate() && !isVariable67());
}

// Sets value and raw value to the same number, as no coefficients apply here, and derives text and
// bytes from it: 21.5 is stored as "21.500000". The timestamp and the validity flag are left
// alone.
void DataVariable::setValue(double d) {
    if (!isVariableTypeNumeric(m_variableType))
        throw UtilsCpp::InvalidStateException("Cannot set numeric value to variable of type " +
                                              Common::toStringV1(m_variableType));
    // Encoded first: it is the only step that could throw, and then nothing has changed.
    std::vector<uint8_t> bytes = si::getModbusSlaveBinBufferFromNumericValue(d, m_variableType);
    m_doubleValue = d;
    m_rawDoubleValue = d;
    m_isNull = false;
    m_stringValue = FixedText(d);
    m_rawValue = m_stringValue;
    m_rawValueAsBinBuffer = std::move(bytes);
    // A fraction that the encoder accepted for an integer type is reported here, after it has been
    // stored.
    U_ASSERT(isVariableTypeFloat(m_variableType) || IsInteger(d));
    checkNoFlagForSetValue();
    checkCoherence();
}

void DataVariable::setValue(std::string_view text) {
    if (m_variableType != Common::VAR2_STRING)
        throw UtilsCpp::InvalidStateException("Cannot set string value to variable of type " +
                                              Common::toStringV1(m_variableType));
    m_isNull = false;
    m_stringValue.assign(text);
    m_rawValue.assign(text);
    // A string has no number, and checkCoherence expects both to be zero. The buffer gets the
    // characters without a terminator, "AB" giving the bytes 0x41 and 0x42.
    m_doubleValue = 0.0;
    m_rawDoubleValue = 0.0;
    m_rawValueAsBinBuffer.assign(text.begin(), text.end());
    checkNoFlagForSetValue();
    checkCoherence();
}

// Numeric bytes are decoded and passed to setValue(double), which encodes them again, so the
// stored buffer is the encoder's result and not a copy of `data`. Address types are refused.
void DataVariable::setValue(const uint8_t* data, unsigned dataSz) {
    U_ASSERT(data != nullptr && dataSz > 0);
    // A size without bytes would be read from nowhere: refused before anything changes.
    if (data == nullptr && dataSz > 0)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    if (isVariableTypeAddress(m_variableType))
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    if (isVariableTypeNumeric(m_variableType)) {
        // The decoder refuses a wrong size (and a missing buffer) before anything changes.
        setValue(si::getNumericValueFromModbusSlaveBinBuffer(data, dataSz, m_variableType));
    } else if (m_variableType == Common::VAR2_STRING) {
        // A null pointer gets this far only with size 0 and sets an empty text, after the
        // assertion above has reported it.
        setValue(data == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), dataSz));
    } else {
        // A variable of no kind (never loaded) takes no bytes either.
        throw UtilsCpp::InvalidStateException("Cannot set binary value to variable of type " +
                                              Common::toStringV1(m_variableType));
    }
    // The setValue called has reported the flags and checked the coherence.
}

void DataVariable::setValueForVirtualDevice(const std::variant<double, std::string_view, Pair>& value) {
    if (const double* d = std::get_if<double>(&value))
        setValue(*d);
    else if (const std::string_view* text = std::get_if<std::string_view>(&value))
        setValue(*text);
    else {
        const Pair& bytes = std::get<Pair>(value);
        setValue(bytes.first, bytes.second);
    }
    // None of the setValue overloads changes the validity flag, so this holds for a variable that
    // was valid before the call.
    U_ASSERT(!isNull() && isValidValue());
}

// Without the buffer this variable gets the invalid pattern of its own type, so no bytes of an
// earlier value stay beside the new texts and numbers.
void DataVariable::copyValueFrom(const DataVariable& other, bool withBinBuffer) {
    copyValuePart(other, withBinBuffer);
    checkCoherence();
}

// Between variables of one type the forms agree exactly as far as they did in `other`, so checking
// them again would tell nothing new. With different types another set of rules applies, and the
// check is made.
void DataVariable::copyValueFromReading(const DataVariable& other) {
    copyValuePart(other, true);
    if (other.m_variableType != m_variableType)
        checkCoherence();
}

// Besides the value this carries over the last alarm time, the error count and the dataset flag.
// Name, type, unit, collection flags and statistics remain those of this variable.
void DataVariable::copyValuePart(const DataVariable& other, bool withBinBuffer) {
    m_timestamp = other.m_timestamp;
    m_stringValue = other.m_stringValue;
    m_rawValue = other.m_rawValue;
    m_doubleValue = other.m_doubleValue;
    m_rawDoubleValue = other.m_rawDoubleValue;
    // Assigned, not made: the buffer keeps its room from one reading to the next.
    if (withBinBuffer)
        m_rawValueAsBinBuffer = other.rawValueAsBinBuffer();
    else
        m_rawValueAsBinBuffer = InvalidPattern(m_variableType);
    m_isNull = other.m_isNull;
    m_isValidValue = other.m_isValidValue;
    m_lastAlarmTimestamp = other.m_lastAlarmTimestamp;
    m_errorCount = other.m_errorCount;
    m_isNotWrittenInDataset = other.m_isNotWrittenInDataset;
}

// The cases are tested in a fixed order: null, invalid, numeric, string, address. Null wins over
// the validity flag, and each case returns before the rules of the next, which would not hold for
// it.
void DataVariable::checkCoherence() const {
    using std::fpclassify;
    using std::vector;
    // Through InvalidPattern a variable of no kind is compared with an empty pattern instead of
    // being passed to the encoder.
    const auto& getInvalidValueForModbusSlave = InvalidPattern;
    if (m_isNull) {
        U_ASSERT(m_rawValue.empty());
        U_ASSERT(m_stringValue.empty());
        U_ASSERT(fpclassify(m_rawDoubleValue) == FP_ZERO);
        U_ASSERT(fpclassify(m_doubleValue) == FP_ZERO);
        U_ASSERT(m_rawValueAsBinBuffer == getInvalidValueForModbusSlave(m_variableType));
        return;
    }
    // For an invalid value just the buffer is prescribed; its texts and numbers are not examined.
    if (!m_isValidValue) {
        U_ASSERT(m_rawValueAsBinBuffer == getInvalidValueForModbusSlave(m_variableType));
        return;
    }
    if (isVariableTypeNumeric(m_variableType)) {
        // Each number's text is made once, into a buffer, and compared in place.
        UtilsCpp::FixedTextBuffer buffer;
        // rawText is a view into `buffer`, and to_string below may overwrite that buffer. The raw
        // value therefore has to be compared first, and rawText must not be used after a different
        // number has been formatted. With raw 215 and value 21.5, "215" passes as raw text, then
        // "21.500000" is expected as value text.
        const std::string_view rawText = UtilsCpp::FixedTextInto(m_rawDoubleValue, buffer);
        // An integral raw value may come without its ".000000", or as the exact integer the
        // device sent when the double only comes nearest to it.
        U_ASSERT(m_rawValue == rawText || IsFixedTextWithoutDecimals(m_rawValue, rawText) ||
                 IsIntegerTextOf(m_rawValue, m_rawDoubleValue));
        // A value that is its raw number (no coefficients) has the raw number's text.
        const auto to_string = [&](double number) {
            // Compared by bits: a NaN matches itself and reuses the text, while 0.0 and -0.0 count
            // as different because their texts differ by the sign.
            return std::bit_cast<uint64_t>(number) == std::bit_cast<uint64_t>(m_rawDoubleValue)
                       ? rawText
                       : UtilsCpp::FixedTextInto(number, buffer);
        };
        U_ASSERT(m_stringValue == to_string(m_doubleValue));
        return;
    }
    if (m_variableType == Common::VAR2_STRING) {
        U_ASSERT(fpclassify(m_rawDoubleValue) == FP_ZERO);
        U_ASSERT(fpclassify(m_doubleValue) == FP_ZERO);
        U_ASSERT(m_rawValue == m_stringValue);
        U_ASSERT(m_rawValueAsBinBuffer == vector<uint8_t>(m_rawValue.begin(), m_rawValue.end()));
        return;
    }
    // The types left over must be addresses. Their bytes must be present, but they are not
    // compared with the text.
    U_ASSERT(isVariableTypeAddress(m_variableType));
    U_ASSERT(fpclassify(m_rawDoubleValue) == FP_ZERO);
    U_ASSERT(fpclassify(m_doubleValue) == FP_ZERO);
    U_ASSERT(m_rawValue == m_stringValue);
    U_ASSERT(!m_rawValueAsBinBuffer.empty());
}

// Returns a copy, which stays valid when the variable changes; rawValueAsBinBuffer gives a
// reference that follows the variable's next value.
std::vector<uint8_t> DataVariable::getRawValueAsBinBuffer() const {
    return rawValueAsBinBuffer();
}

const std::vector<uint8_t>& DataVariable::rawValueAsBinBuffer() const {
    U_ASSERT(!isValidValue() || m_rawValue.empty() || !m_rawValueAsBinBuffer.empty());
    return m_rawValueAsBinBuffer;
}

void DataVariable::addToStatistics(double rawValue) {
    // A NaN or an infinity is left out of the count as well: taken into the running mean, it would
    // spoil every later mean until the next reset.
    if (!std::isfinite(rawValue))
        return;
    // Two separate tests, not an else: the limits start at the opposite ends of the double range,
    // so the first reading has to set both.
    if (rawValue > m_statMax)
        m_statMax = rawValue;
    if (rawValue < m_statMin)
        m_statMin = rawValue;
    // Counted before the mean divides by it. Readings 2 and 4 give 0 + (2 - 0) / 1 = 2, then 2 +
    // (4 - 2) / 2 = 3.
    ++m_statCount;
    // The running mean moves by nothing for a value equal to it, where a sum divided by the
    // count drifts (ten 1.1 summed are 10.999999999999998).
    m_statMean += (rawValue - m_statMean) / m_statCount;
}

double DataVariable::getStatMean() const {
    if (m_variableType != Common::VAR2_FLOAT32 || !std::isfinite(m_statMean))
        return m_statMean;
    // Single-precision readings carry the shortest text of their float: so does their mean, that
    // of the float nearest it. That float may lie a step beyond the readings (equal readings of a
    // double set by a script, which no float holds): the mean never leaves their range.
    const double mean = si::floatAsDecimal(si::nearestFloat(m_statMean));
    // Without readings the minimum still lies above the maximum, and std::clamp is undefined for
    // such a range.
    if (m_statCount == 0)
        return mean;
    return std::clamp(mean, m_statMin, m_statMax);
}

// The maximum starts at the lowest double and the minimum at the highest, so that the first
// reading replaces both. assignValueFrom starts with the same values, and the two must stay alike.
void DataVariable::resetStatistics() {
    m_statMax = std::numeric_limits<double>::lowest();
    m_statMin = std::numeric_limits<double>::max();
    m_statCount = 0;
    m_statMean = 0.0;
}

std::shared_ptr<UtilsCpp::JsonVal> DataVariable::toJsonVal() {
    return JsonDataVariable::dataVariableToJsonVal(*this);
}

// Returns an empty text on success, otherwise the problem found; the variable is then unchanged,
// and the coherence check runs in both cases.
std::string DataVariable::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& json) {
    std::string problem = JsonDataVariable::dataVariableFromJsonVal(*this, json);
    checkCoherence();
    return problem;
}

JsonDataVariable::JsonDataVariable() {
    bindFields();
}

// m_isNumeric and m_isAddress are worked out from the type for readers of the JSON; copyInto does
// not take them back, since the type already decides them.
JsonDataVariable::JsonDataVariable(const DataVariable& variable)
    : m_name(variable.m_name), m_tag(variable.m_tag), m_timeStamp(variable.m_timestamp),
      m_stringValue(variable.m_stringValue), m_rawValue(variable.m_rawValue), m_doubleValue(variable.m_doubleValue),
      m_rawDoubleValue(variable.m_rawDoubleValue), m_variableType(static_cast<int>(variable.m_variableType)),
      m_isNumeric(isVariableTypeNumeric(variable.m_variableType)),
      m_isAddress(isVariableTypeAddress(variable.m_variableType)), m_isNull(variable.m_isNull),
      m_isIgnored(variable.m_isIgnored), m_unit(variable.m_unit), m_lastAlarmTimeStamp(variable.m_lastAlarmTimestamp),
      m_index(variable.m_dataIndex) {
    bindFields();
}

// The table holds addresses of this object's own members, so each constructor has to call this.
// The same keys serve for writing and reading: a renamed key would no longer find its value in
// records stored earlier, and the field kind must match the member's type.
void JsonDataVariable::bindFields() {
    using platform::BindField;
    BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    BindField(m_fields, "tag", UtilsCpp::FIELD_STRING, &m_tag);
    BindField(m_fields, "timeStamp", UtilsCpp::FIELD_INT64, &m_timeStamp);
    BindField(m_fields, "stringValue", UtilsCpp::FIELD_STRING, &m_stringValue);
    BindField(m_fields, "rawValue", UtilsCpp::FIELD_STRING, &m_rawValue);
    BindField(m_fields, "doubleValue", UtilsCpp::FIELD_DOUBLE, &m_doubleValue);
    BindField(m_fields, "rawDoubleValue", UtilsCpp::FIELD_DOUBLE, &m_rawDoubleValue);
    BindField(m_fields, "variableType", UtilsCpp::FIELD_INT, &m_variableType);
    BindField(m_fields, "isNumeric", UtilsCpp::FIELD_BOOL, &m_isNumeric);
    BindField(m_fields, "isAddress", UtilsCpp::FIELD_BOOL, &m_isAddress);
    BindField(m_fields, "isNull", UtilsCpp::FIELD_BOOL, &m_isNull);
    BindField(m_fields, "isIgnored", UtilsCpp::FIELD_BOOL, &m_isIgnored);
    BindField(m_fields, "unit", UtilsCpp::FIELD_STRING, &m_unit);
    BindField(m_fields, "lastAlarmTimeStamp", UtilsCpp::FIELD_INT64, &m_lastAlarmTimeStamp);
    BindField(m_fields, "index", UtilsCpp::FIELD_INT64, &m_index);
}

std::shared_ptr<UtilsCpp::JsonVal> JsonDataVariable::dataVariableToJsonVal(DataVariable& variable) {
    JsonDataVariable record(variable);
    return record.toJsonVal();
}

std::string JsonDataVariable::dataVariableFromJsonVal(DataVariable& variable,
                                                      const std::shared_ptr<UtilsCpp::JsonVal>& json) {
    // Parsed into a separate record first, so that a problem halfway through does not leave the
    // variable half filled.
    JsonDataVariable record;
    std::string problem = record.fromJsonVal(json);
    if (!problem.empty())
        return problem;
    record.copyInto(variable);
    return {};
}

// The record has no place for the byte buffer, the validity flag, the statistics or the alarm and
// collection flags; these keep the values the variable already had.
void JsonDataVariable::copyInto(DataVariable& variable) const {
    variable.m_name = m_name;
    variable.m_tag = m_tag;
    variable.m_timestamp = m_timeStamp;
    variable.m_stringValue = m_stringValue;
    variable.m_rawValue = m_rawValue;
    variable.m_rawDoubleValue = m_rawDoubleValue;
    variable.m_doubleValue = m_doubleValue;
    variable.m_variableType = static_cast<Common::VariableType2>(m_variableType);
    variable.m_isNull = m_isNull;
    variable.m_isIgnored = m_isIgnored;
    variable.m_unit = m_unit;
    variable.m_lastAlarmTimestamp = m_lastAlarmTimeStamp;
    variable.m_dataIndex = m_index;
}

// Starts from a default variable, so whatever the record does not hold has its default, and no
// coherence check is made here.
std::shared_ptr<DataVariable> JsonDataVariable::toDataVariable() const {
    auto variable = std::make_shared<DataVariable>();
    copyInto(*variable);
    return variable;
}

namespace {

// Equal as the last-values file holds them: 0.0 equals -0.0, and a NaN equals a NaN (both are
// written null), so that a value that stays not-a-number does not rewrite the file every minute.
bool SameStoredDouble(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

// The timestamp is left out on purpose of the comparison: the same value read a minute later
// counts as equal. The time of the last alarm is compared, so a new alarm makes the records differ
// even when the value has not moved.
bool JsonDataVariable::equalsForDataColdStorage(const JsonDataVariable& other) const {
    return m_name == other.m_name && m_tag == other.m_tag && m_stringValue == other.m_stringValue &&
           m_rawValue == other.m_rawValue && SameStoredDouble(m_doubleValue, other.m_doubleValue) &&
           SameStoredDouble(m_rawDoubleValue, other.m_rawDoubleValue) && m_variableType == other.m_variableType &&
           m_isNumeric == other.m_isNumeric && m_isAddress == other.m_isAddress && m_isNull == other.m_isNull &&
           m_isIgnored == other.m_isIgnored && m_unit == other.m_unit &&
           m_lastAlarmTimeStamp == other.m_lastAlarmTimeStamp && m_index == other.m_index;
}

} // namespace sidata
