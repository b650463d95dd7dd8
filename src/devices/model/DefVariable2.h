// The definition of one register variable of a Modbus-family template (Modbus RTU and TCP,
// SunSpec, the inverters that speak their maker's protocol, script virtual devices, the built-in
// Modbus slave): where the value lives on the device, how its bytes decode, how it is named and
// scaled, what the logger does with it, its alarm values, and the raw texts of columns 1 to 4 of
// its V1 definition-file line ("info1" to "info4"), the only place those columns live for the
// protocols that are not Modbus.
//
// A definition is a field-mapped record: it is also the JSON object of each item of a template's
// "variables" array. It is filled by one thread (JSON, a V1 line, code) and then shared read-only
// through std::shared_ptr by the template, its read requests and the variable headers; it has no
// lock. The V1 line conversion throws UtilsCpp::InvalidArgumentException (code 30003) for a field
// that must be a number or a listed name and is not; its other reports go to the connection's
// status log, or to the system log when there is no connection.
#pragma once

#include "devices/model/VariableType.h"
#include "foundation/base/Assert.h"
#include "foundation/json/CopiedMembers.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"
#include "foundation/utils/Containers.h"
#include "settings/V1Section.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {
class FtpConnection;
}

namespace Modbus {

// The Modbus table a variable is in. Coils and discrete inputs are counted in bits, holding and
// input registers in 16-bit registers. 0 is the value of a new definition: no table set.
enum RegisterType : int {
    REGISTER_TYPE_NONE = 0,
    REGISTER_TYPE_COIL = 1,           // read with function 1, written with 15
    REGISTER_TYPE_DISCRETE_INPUT = 2, // read with function 2, not writable
    REGISTER_TYPE_HOLDING = 3,        // read with function 3, written with 6 or 16
    REGISTER_TYPE_INPUT = 4,          // read with function 4, not writable
};

// One alarm value of a variable: JSON {"value": text}.
class AlarmVal : public UtilsCpp::CopiedRecord<AlarmVal, UtilsCpp::JsonFields> {
public:
    AlarmVal();
    explicit AlarmVal(std::string value);

    bool operator==(const AlarmVal& other) const { return m_value == other.m_value; }

    std::string m_value;
};

class DefVariable2 : public UtilsCpp::CopiedRecord<DefVariable2> {
public:
    using Ptr = std::shared_ptr<DefVariable2>;
    using List = std::vector<Ptr>;

    // A new definition: every number 0 except "numberOfBits" and "coeffA" 1, type U8, no swap,
    // every text empty, no alarm value.
    DefVariable2();
    ~DefVariable2() override = default;

    // The bounds of the definition's numbers: index 0 to si::kMaxDataIndex, address 0 to 65535,
    // size, startBit and numberOfBits -1 (not given) to 2147483646, action 0 to 10. The
    // coefficients take any finite real; the register type and the variable type are checked by
    // the template (a Modbus template refuses a variable of no table or of no known type).
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // Every member equal, the alarm values compared by value and in order.
    bool operator==(const DefVariable2& other) const;

    // The V1 name of the variable type; "" for a value outside the fifteen types.
    const std::string& getTypeString() const;
    // "Variable index=<index>, name=<name> :", the prefix of a template check's message.
    std::string getErrorMsgInfo() const;

    // One variable of a script's virtual device, action 4: STRING when not numeric; numeric F64,
    // or the numeric type a name such as "I32_power" starts with (the name becoming "power"). The
    // tag is the name, "info3" the V1 name of the type.
    static DefVariable2 makeDefVariableForVirtualDevice(const std::string& name, bool isNumeric);

    // The columns of a V1 variable line, for its reader, its writer and their tests.
    static const std::vector<platform::V1Column>& v1Columns();
    // Reads one variable line of a V1 definition file, an array of texts, over this definition
    // as it is (a new one, or a copy of the variable in force), for the template's protocol name.
    // Columns past the eleventh are ignored; columns the line does not reach keep their fields,
    // except "size", "startBit" and "numberOfBits", which the address column gives again and stay
    // -1 (not given) when it holds none. True when the variable is valid; false when a check
    // rejects the line (reported). Throws UtilsCpp::InvalidArgumentException "Invalid value for
    // <field> (<text>)." for an index, a Modbus register type, a type name, a size or number of
    // bits after the address or a coefficient that cannot be read. A null or non-array line is
    // rejected (asserted).
    bool fromV1Fields(std::shared_ptr<UtilsCpp::JsonVal> fields, std::shared_ptr<platform::FtpConnection> connection,
                      const std::string& protocolName);
    // The variable's V1 line for the protocol name: an array of exactly eleven texts.
    std::shared_ptr<UtilsCpp::JsonVal> toV1Fields(const std::string& protocolName) const;

    // True when a variable's tag (not its name) is exactly "cmdPwrPercent" or "cmdPwrWatt": the
    // template offers power regulation. False for an empty list.
    static bool hasRegCapability(const List& variables);
    // The second variable of the first adjacent pair out of reading order (register type, then
    // address, then, for two U8, two I8 or two BITS at one address, rising start bit); an empty
    // pointer when every pair is in order. A pair with an empty pointer is asserted and skipped.
    static Ptr getFirstUnorderedVariable(const List& variables);

    // For a list of shared records that have an `m_index`: true when two records have the same
    // index. Every record must be present (asserted; an empty one is left out).
    template <class L> static bool hasDuplicatedIndex(const L& list);
    // For a list of shared records that have an `m_tag`: true when two records have the same
    // non-empty tag, compared exactly (case included). Empty records are asserted and left out.
    template <class L> static bool hasDuplicatedTag(const L& list);

    int64_t m_index = 0;
    RegisterType m_registerType = REGISTER_TYPE_NONE;
    std::string m_info1;
    int64_t m_address = 0;
    // Length in bytes of a STRING variable.
    int64_t m_size = 0;
    // First bit of a BITS variable in its register; byte of a U8 or I8 variable (0 low, 1 upper).
    int64_t m_startBit = 0;
    int64_t m_numberOfBits = 1;
    std::string m_info2;
    Common::VariableType2 m_variableType = Common::VAR2_UINT8;
    bool m_swapBytes = false;
    bool m_swapWords = false;
    std::string m_info3;
    // The name of the template variable that holds this variable's scale factor; empty: none.
    std::string m_scaleFactor;
    std::string m_info4;
    std::string m_name;
    std::string m_tag;
    double m_coeffA = 1.0;
    double m_coeffB = 0.0;
    std::string m_unit;
    // 0 ignored, 1 parameter, 2 aggregated, 4 ordinary, 6 collected on request, 7 both 2 and 6,
    // 8 alarm at once on change, 9 alarm on change after a delay.
    int m_action = 0;
    UtilsCpp::JsonVectorOfCopies<AlarmVal> m_alarmValues;

private:
    void bindFields();
};

template <class L> bool DefVariable2::hasDuplicatedIndex(const L& list) {
    std::vector<int64_t> indexes;
    indexes.reserve(list.size());
    for (const auto& item : list) {
        U_ASSERT(item);
        if (item)
            indexes.push_back(item->m_index);
    }
    return UtilsCpp::Normalize(indexes) > 0;
}

template <class L> bool DefVariable2::hasDuplicatedTag(const L& list) {
    std::vector<std::string> tags;
    for (const auto& item : list) {
        U_ASSERT(item);
        if (item && !item->m_tag.empty())
            tags.push_back(item->m_tag);
    }
    return UtilsCpp::Normalize(tags) > 0;
}

} // namespace Modbus
