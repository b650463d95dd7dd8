#include "devices/model/IoConfig.h"

#include "devices/model/SiVariableHeader.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"

#include <cmath>
#include <vector>

namespace io {

namespace {

// The section the V1 readers name in their messages.
const std::string kSection = "IO";

// Columns of a row of the V1 I/O definition file.
enum Column : size_t {
    COL_INDEX = 0,
    COL_INFO1 = 1,
    COL_NUMBER = 2,
    COL_INFO3 = 3,
    COL_UNUSED = 4,
    COL_NAME = 5,
    COL_TAG = 6,
    COL_COEFF_A = 7,
    COL_COEFF_B = 8,
    COL_UNIT = 9,
    COL_ACTION = 10,
    COLUMNS_WRITTEN = 11,
};
// A row without its action column is still read: its input or output stays ignored.
constexpr size_t kColumnsRequired = 10;

// The action codes a row may give; any other gives an ordinary variable.
const std::vector<uint64_t> kActions = {0, 2, 4, 6, 7, 8, 9};
constexpr int kDefaultAction = 4;

// The Info1 and Info3 columns of an I/O kind; both empty for a kind that is none of the six.
std::pair<const char*, const char*> InfoColumns(IoType ioType) {
    switch (ioType) {
    case IO_TYPE_ANALOG:
        return {"1", "1"};
    case IO_TYPE_ANALOG_2:
        return {"1", "2"};
    case IO_TYPE_DIGITAL_STATE:
        return {"2", "1"};
    case IO_TYPE_DIGITAL_PULSE:
        return {"2", "2"};
    case IO_TYPE_DIGITAL_PULSE_2:
        return {"2", "3"};
    case IO_TYPE_RELAY:
        return {"3", ""};
    default:
        return {"", ""};
    }
}

bool IsAlarmAction(int action) {
    return action == 8 || action == 9;
}

} // namespace

PhysIoType getPhysIoTypeFromIoType(IoType ioType) {
    switch (ioType) {
    case IO_TYPE_DIGITAL_STATE:
    case IO_TYPE_DIGITAL_PULSE:
    case IO_TYPE_DIGITAL_PULSE_2:
        return PHYS_IO_TYPE_DIGITAL;
    case IO_TYPE_RELAY:
        return PHYS_IO_TYPE_RELAY;
    default:
        return PHYS_IO_TYPE_ANALOG;
    }
}

IoType getIoTypeFromInfo(unsigned long long info1, unsigned long long info3) {
    if (info1 == 1)
        return info3 == 1 ? IO_TYPE_ANALOG : IO_TYPE_ANALOG_2;
    if (info1 == 2) {
        if (info3 == 1)
            return IO_TYPE_DIGITAL_STATE;
        return info3 == 3 ? IO_TYPE_DIGITAL_PULSE_2 : IO_TYPE_DIGITAL_PULSE;
    }
    return IO_TYPE_RELAY;
}

const UtilsCpp::FieldRange* IoConfig::rangeOfKey(std::string_view key) {
    // The board has three digital inputs, four analogue inputs and one relay; the kinds and the
    // physical kinds are those of IoType and PhysIoType but none.
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"action", {si::ActionFlags::kLowest, si::ActionFlags::kHighest}},
        {"index", {0, si::kMaxDataIndex}},
        {"ioNumber", {1, 4}},
        {"ioType", {IO_TYPE_ANALOG, IO_TYPE_DIGITAL_PULSE_2}},
        {"physIoType", {PHYS_IO_TYPE_ANALOG, PHYS_IO_TYPE_RELAY}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

const UtilsCpp::FieldRange* IoConfig::rangeOf(std::string_view key) const {
    return rangeOfKey(key);
}

IoConfig::IoConfig() : platform::JsonConfig("ioconf") {
    bindFields();
}

IoConfig::IoConfig(std::string kind, int ioNumber, int index)
    : platform::JsonConfig(kind + std::to_string(ioNumber)), m_index(index), m_ioNumber(ioNumber) {
    bindFields();
    if (kind == "analog") {
        m_ioType = IO_TYPE_ANALOG;
        m_name = "analog" + std::to_string(ioNumber);
    } else if (kind == "input") {
        m_ioType = IO_TYPE_DIGITAL_STATE;
        m_name = "digital" + std::to_string(ioNumber);
    } else if (kind == "output") {
        m_ioType = IO_TYPE_RELAY;
        m_name = "output";
    } else {
        m_ioType = IO_TYPE_DIGITAL_STATE;
    }
    m_physIoType = getPhysIoTypeFromIoType(m_ioType);
}

void IoConfig::bindFields() {
    using platform::BindField;
    using namespace UtilsCpp;
    BindField(m_fields, "index", FIELD_INT64, &m_index);
    BindField(m_fields, "ioNumber", FIELD_INT64, &m_ioNumber);
    BindField(m_fields, "ioType", FIELD_INT, &m_ioType);
    BindField(m_fields, "physIoType", FIELD_INT, &m_physIoType);
    BindField(m_fields, "name", FIELD_STRING, &m_name);
    BindField(m_fields, "scale", FIELD_DOUBLE, &m_scale);
    BindField(m_fields, "offset", FIELD_DOUBLE, &m_offset);
    // Coefficients of every reading: refused unless numbers, as the V1 form refuses them.
    m_fields["scale"]->setFiniteOnly();
    m_fields["offset"]->setFiniteOnly();
    BindField(m_fields, "action", FIELD_INT, &m_action);
    BindField(m_fields, "unit", FIELD_STRING, &m_unit);
    BindField(m_fields, "tag", FIELD_STRING, &m_tag);
}

void IoConfig::postLoadFromJson() {
    m_physIoType = getPhysIoTypeFromIoType(m_ioType);
}

void IoConfig::saveV1Config(std::shared_ptr<platform::FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> row) {
    if (!row)
        return;
    const auto [info1, info3] = InfoColumns(m_ioType);
    row->addItemString(std::to_string(m_index)); // "%lld"
    row->addItemString(info1);
    row->addItemString(std::to_string(m_ioNumber));
    row->addItemString(info3);
    row->addItemString("");
    row->addItemString(m_name);
    row->addItemString(m_tag);
    row->addItemString(std::to_string(m_scale)); // "%f"
    row->addItemString(std::to_string(m_offset));
    row->addItemString(m_unit);
    row->addItemString(std::to_string(m_action));
}

bool IoConfig::loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                            std::shared_ptr<UtilsCpp::JsonVal> row) {
    auto report = [&ftpConnection](const std::string& text) {
        if (ftpConnection && ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log(text, 5);
    };
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || row->m_items.size() < kColumnsRequired) {
        report("Error. Insufficient number of columns in IO definition file. At least 10 required.");
        return false;
    }
    try {
        readV1Fields(ftpConnection, *row);
    } catch (const UtilsCpp::ExceptionRoot& e) {
        // A field that must be read is not: the row is dropped, and the sender learns why.
        report(e.GetMessage());
        return false;
    }
    std::string refusal = checkV1Row();
    if (!refusal.empty()) {
        report(refusal);
        return false;
    }
    m_physIoType = getPhysIoTypeFromIoType(m_ioType);
    return true;
}

void IoConfig::readV1Fields(const std::shared_ptr<platform::FtpConnection>& ftpConnection,
                            const UtilsCpp::JsonVal& row) {
    const platform::ConfigManager& config = *platform::ConfigManager::getConcreteInstance();
    auto text = [&row](size_t column) -> std::string {
        const auto& item = row.m_items[column];
        return item ? item->m_text : std::string();
    };
    m_index = config.getNumberFromString(kSection, text(COL_INDEX), "Index", 1, ftpConnection, true, false);
    const int64_t info1 =
        config.getNumberFromStringByList(kSection, text(COL_INFO1), "Info1", {1, 2, 3}, 1, ftpConnection, false, false);
    // The board has one relay: its number and mode cells are not read.
    const bool relay = info1 == 3;
    int64_t info3 = 1;
    if (relay) {
        m_ioNumber = 1;
    } else {
        m_ioNumber = config.getNumberFromStringByList(kSection, text(COL_NUMBER), "Number", {1, 2, 3, 4}, 1,
                                                      ftpConnection, true, false);
        info3 = config.getNumberFromStringByList(kSection, text(COL_INFO3), "Info3", {1, 2, 3}, 1, ftpConnection, false,
                                                 false);
    }
    m_name = config.getStringFromString(kSection, text(COL_NAME), "Name", "", ftpConnection, true, false);
    m_tag = text(COL_TAG);
    // A coefficient that is not finite ("nan", "inf") counts as no number: JSON could not hold it,
    // and the template file would not read again.
    m_scale = config.getDoubleFromString(kSection, text(COL_COEFF_A), "CoeffA", 1.0, ftpConnection, false, false);
    if (!std::isfinite(m_scale))
        m_scale = 1.0;
    m_offset = config.getDoubleFromString(kSection, text(COL_COEFF_B), "CoeffB", 0.0, ftpConnection, false, false);
    if (!std::isfinite(m_offset))
        m_offset = 0.0;
    m_unit = text(COL_UNIT);
    // A row without its action column keeps the record's action (a new record's 0: not read).
    if (row.m_items.size() > COL_ACTION)
        m_action = static_cast<int>(config.getNumberFromStringByList(kSection, text(COL_ACTION), "Action", kActions,
                                                                     kDefaultAction, ftpConnection, false, false));
    m_ioType = getIoTypeFromInfo(static_cast<unsigned long long>(info1), static_cast<unsigned long long>(info3));
    m_physIoType = getPhysIoTypeFromIoType(m_ioType);
}

std::string IoConfig::checkV1Row() const {
    switch (m_physIoType) {
    case PHYS_IO_TYPE_DIGITAL:
        if (m_ioNumber == 4)
            return "Error. info2 value invalid (should 1, 2 or 3 for digital inputs)";
        return {};
    case PHYS_IO_TYPE_RELAY:
        if (m_ioNumber != 1)
            return "Error. info2 value invalid (should be 1 for relay output)";
        if (IsAlarmAction(m_action))
            return "Relay configured with alarm action => ignore line";
        return {};
    default:
        if (IsAlarmAction(m_action))
            return "Analog input configured with alarm action => ignore line";
        return {};
    }
}

} // namespace io
