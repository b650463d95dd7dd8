// The value of one variable of one device as the data store keeps it, and its JSON record.
//
// A DataVariable copies the identity of its description (name, tag, kind, unit, data index,
// behaviour flags) and holds the last value in four forms (raw and converted, each as "%f" text
// and as a double) plus the same value as the logger's Modbus slave serves it, the time of the
// reading and of the last on-change alarm, an error count and the statistics since the last
// dataset line.
//
// Neither class locks anything: a device's variables are read and written under that device's
// mutex. Broken invariants are reported through U_ASSERT and never change state; only the three
// refusals of setValue throw (UtilsCpp::InvalidStateException, code 30020).
#pragma once

#include "devices/model/VariableType.h"
#include "foundation/json/JsonFields.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace si {
class SiVariable;
class SiVariableHeader;
} // namespace si

namespace UtilsCpp {
class JsonVal;
}

namespace sidata {

// The numeric kinds (U8 to F64) and BITS.
// `text` is a whole number's decimal text (an optional "-" and digits) whose nearest double is
// `value`: a 64-bit counter beyond 2^53 keeps the exact integer its device sent beside the double
// that carries it.
bool IsIntegerTextOf(std::string_view text, double value);
// Whether `value` lies beyond 2^53, where a double holds no longer every integer, and `text` is the
// exact integer it came from: such a value is written as that text, never as the double's digits.
bool IsIntegerTextBeyondDouble(std::string_view text, double value);

bool isVariableTypeNumeric(Common::VariableType2 type);
// F32 and F64.
bool isVariableTypeFloat(Common::VariableType2 type);
// IP, IPV6 and MAC.
bool isVariableTypeAddress(Common::VariableType2 type);

class DataVariable;

// The text of a number that has no value ("NaN"): a value its device marks as not implemented,
// one never read, or one that is no finite number. The dataset, the REST and page views and the
// MQTT documents say "no value" alike; the slave map serves the kind's not-valid pattern.
inline constexpr std::string_view kNoValueText = "NaN";
// The text a view shows of a variable: a number (or bit field) with two decimals, kNoValueText
// when it has no value; a text or an address as it stands. No unit.
std::string viewValueText(const DataVariable& variable);

class JsonDataVariable;

class DataVariable {
public:
    // Register bytes handed over by a script: pointer and size.
    using Pair = std::pair<const uint8_t*, unsigned>;

    // Kind VAR2_EOL, null, no description: what the JSON loaders fill.
    DataVariable();
    // A null variable of the description; with setInvalidBinBuffer the register bytes take the
    // kind's not-valid pattern, as the Modbus slave serves an absent value.
    DataVariable(const std::shared_ptr<si::SiVariableHeader>& header, bool setInvalidBinBuffer);
    // A variable holding the reading, marked not yet written in a dataset.
    explicit DataVariable(const std::shared_ptr<si::SiVariable>& siVariable);
    // Becomes what the constructor from the reading makes, its texts and bytes reusing the room
    // they already have.
    void assignFromValue(const std::shared_ptr<si::SiVariable>& siVariable);
    // The same for a variable whose last assignFromValue or reassignFromValue took a reading of
    // the same header: what the header gives (name, tag, unit, data index, behaviour flags) is
    // kept, since a header never changes once made; the kind and the ignored flag, which the
    // reading may answer itself, are taken again.
    void reassignFromValue(si::SiVariable& siVariable);

    DataVariable(const DataVariable&) = default;
    DataVariable(DataVariable&&) = default;
    DataVariable& operator=(const DataVariable&) = default;
    DataVariable& operator=(DataVariable&&) = default;

    static std::shared_ptr<DataVariable> makeFromStructure(const std::shared_ptr<si::SiVariableHeader>& header);
    static std::shared_ptr<DataVariable> makeFromValue(const std::shared_ptr<si::SiVariable>& siVariable);
    static DataVariable makeFromValueAsObject(const std::shared_ptr<si::SiVariable>& siVariable);

    // A number for a numeric kind or BITS; throws InvalidStateException for any other kind and
    // leaves the variable as it was.
    void setValue(double value);
    // A text for a STRING; throws InvalidStateException for any other kind.
    void setValue(std::string_view text);
    // Register bytes: decoded for a numeric kind (si::UnexpectedDataSizeException for a wrong
    // size), taken as the text for a STRING; throws InvalidStateException (empty message) for
    // the address kinds; UtilsCpp::InvalidArgumentException for a size without bytes.
    void setValue(const uint8_t* data, unsigned dataSz);
    // The setValue of the alternative held.
    void setValueForVirtualDevice(const std::variant<double, std::string_view, Pair>& value);

    // Takes the value part of `other` (time stamp, texts, doubles, flags, last alarm time, error
    // count, dataset mark); its register bytes only when withBinBuffer, the not-valid pattern of
    // this variable's kind otherwise. Identity and statistics stay.
    void copyValueFrom(const DataVariable& other, bool withBinBuffer);
    // copyValueFrom(other, true) for a variable whose value came from a reading: assignFromValue
    // or reassignFromValue checked it, so a copy into a variable of the same kind, as coherent as
    // `other`, is not checked again.
    void copyValueFromReading(const DataVariable& other);

    // Reports every invariant of the variable's state that does not hold; changes nothing.
    void checkCoherence() const;

    std::vector<uint8_t> getRawValueAsBinBuffer() const;

    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal();
    // The JSON model's problem text, empty when read; on a problem the variable is unchanged.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& json);

    const std::string& getName() const { return m_name; }
    const std::string& getTag() const { return m_tag; }
    int64_t getTimestamp() const { return m_timestamp; }
    void setTimestamp(int64_t timestamp) { m_timestamp = timestamp; }
    const std::string& getStringValue() const { return m_stringValue; }
    const std::string& getRawValue() const { return m_rawValue; }
    double getDoubleValue() const { return m_doubleValue; }
    double getRawDoubleValue() const { return m_rawDoubleValue; }
    Common::VariableType2 getVariableType() const { return m_variableType; }
    const std::string& getUnit() const { return m_unit; }
    int64_t getLastAlarmTimestamp() const { return m_lastAlarmTimestamp; }
    void setLastAlarmTimestamp(int64_t timestamp) { m_lastAlarmTimestamp = timestamp; }
    int64_t getDataIndex() const { return m_dataIndex; }
    bool isNull() const { return m_isNull; }
    bool isIgnored() const { return m_isIgnored; }
    bool isOnChangeAlarmImmediate() const { return m_isOnChangeAlarmImmediate; }
    bool isOnChangeAlarmDelayed() const { return m_isOnChangeAlarmDelayed; }
    bool isAggregated() const { return m_isAggregated; }
    void setAggregated(bool aggregated) { m_isAggregated = aggregated; }
    bool isParameter() const { return m_isParameter; }
    bool isVariable67() const { return m_isVariable67; }
    bool isValidValue() const { return m_isValidValue; }
    bool isNotWrittenInDataset() const { return m_isNotWrittenInDataset; }
    void setNotWrittenInDataset(bool notWritten) { m_isNotWrittenInDataset = notWritten; }
    int32_t getErrorCount() const { return m_errorCount; }
    void setErrorCount(int32_t count) { m_errorCount = count; }

    // Statistics of the raw doubles recorded since the last dataset line. A number that is not
    // finite (a NaN reading) takes no part: with none the count stays 0. The mean is kept as a
    // running mean, so that equal values give that value exactly.
    void addToStatistics(double rawValue);
    void resetStatistics();
    double getStatMax() const { return m_statMax; }
    double getStatMin() const { return m_statMin; }
    int32_t getStatCount() const { return m_statCount; }
    // The mean at the precision of the readings: an average of single-precision readings is the
    // shortest decimal of the float nearest it (230.33333, not 230.33333333333334), as each reading
    // is, and never beyond the lowest and highest reading; of any other kind, every digit.
    double getStatMean() const;

private:
    friend class JsonDataVariable;

    // The register bytes in place (getRawValueAsBinBuffer's copy, with its check).
    const std::vector<uint8_t>& rawValueAsBinBuffer() const;
    void copyIdentity(const std::shared_ptr<si::SiVariableHeader>& header);
    // What assignFromValue and reassignFromValue set besides the header's part of the identity.
    void assignValueFrom(const si::SiVariable& siVariable);
    // The copy of copyValueFrom, without its check.
    void copyValuePart(const DataVariable& other, bool withBinBuffer);
    void checkNoFlagForSetValue() const;

    double m_statMax = std::numeric_limits<double>::lowest();
    double m_statMin = std::numeric_limits<double>::max();
    int32_t m_statCount = 0;
    double m_statMean = 0.0;
    std::string m_name;
    std::string m_tag;
    int64_t m_timestamp = 0;
    std::string m_stringValue;
    std::string m_rawValue;
    double m_doubleValue = 0.0;
    double m_rawDoubleValue = 0.0;
    std::vector<uint8_t> m_rawValueAsBinBuffer;
    Common::VariableType2 m_variableType = Common::VAR2_EOL;
    bool m_isNull = true;
    bool m_isIgnored = false;
    std::string m_unit;
    int64_t m_lastAlarmTimestamp = 0;
    int64_t m_dataIndex = 0;
    bool m_isOnChangeAlarmImmediate = false;
    bool m_isOnChangeAlarmDelayed = false;
    bool m_isAggregated = false;
    bool m_isParameter = false;
    bool m_isVariable67 = false;
    bool m_isValidValue = true;
    bool m_isNotWrittenInDataset = false;
    int32_t m_errorCount = 0;
};

// The JSON record of a DataVariable: the element of a device's "variables" and of the
// last-values file's "dataVariables". It carries neither the register bytes nor the
// description flags other than "isIgnored", nor the statistics. "isNumeric" and "isAddress" are
// derived from the kind on writing and never read back.
class JsonDataVariable : public UtilsCpp::CopiedRecord<JsonDataVariable> {
public:
    JsonDataVariable();
    explicit JsonDataVariable(const DataVariable& variable);

    static std::shared_ptr<UtilsCpp::JsonVal> dataVariableToJsonVal(DataVariable& variable);
    // The JSON model's problem text, empty on success; on a problem the variable is untouched.
    static std::string dataVariableFromJsonVal(DataVariable& variable, const std::shared_ptr<UtilsCpp::JsonVal>& json);

    std::shared_ptr<DataVariable> toDataVariable() const;
    // Equal for the last-values store: every key but "timeStamp"; doubles as the file holds
    // them, so 0.0 equals -0.0 and a NaN equals a NaN.
    bool equalsForDataColdStorage(const JsonDataVariable& other) const;

    const std::string& getName() const { return m_name; }
    int64_t getDataIndex() const { return m_index; }
    bool isNull() const { return m_isNull; }

private:
    void bindFields();
    void copyInto(DataVariable& variable) const;

    std::string m_name;
    std::string m_tag;
    long long m_timeStamp = 0;
    std::string m_stringValue;
    std::string m_rawValue;
    double m_doubleValue = 0.0;
    double m_rawDoubleValue = 0.0;
    int m_variableType = 0;
    bool m_isNumeric = false;
    bool m_isAddress = false;
    bool m_isNull = false;
    bool m_isIgnored = false;
    std::string m_unit;
    long long m_lastAlarmTimeStamp = 0;
    long long m_index = 0;
};

} // namespace sidata
