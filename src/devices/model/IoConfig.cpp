#include "devices/model/IoConfig.h"

#include "devices/model/SiVariableHeader.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <cstdlib>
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

// The action codes a row may give.
const std::vector<int64_t> kActions = {0, 2, 4, 6, 7, 8, 9};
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

const std::vector<platform::V1Column>& IoConfig::v1Columns() {
    using platform::V1Kind;
    static const std::vector<platform::V1Column> columns = {
        {COL_INDEX, "Index", V1Kind::Number},     {COL_INFO1, "Info1", V1Kind::Choice},
        {COL_NUMBER, "Number", V1Kind::Choice},   {COL_INFO3, "Info3", V1Kind::Choice},
        {COL_NAME, "Name", V1Kind::Text},         {COL_TAG, "Tag", V1Kind::EmptyText},
        {COL_COEFF_A, "CoeffA", V1Kind::Decimal}, {COL_COEFF_B, "CoeffB", V1Kind::Decimal},
        {COL_UNIT, "Unit", V1Kind::EmptyText},    {COL_ACTION, "Action", V1Kind::Choice},
    };
    return columns;
}

std::optional<std::pair<PhysIoType, int64_t>> IoConfig::v1Channel(const std::shared_ptr<UtilsCpp::JsonVal>& row) {
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || row->m_items.size() <= COL_INFO1)
        return std::nullopt;
    auto cell = [&row](size_t column) -> std::string {
        if (column >= row->m_items.size() || !row->m_items[column])
            return std::string();
        return row->m_items[column]->m_text.str();
    };
    const std::string info1 = cell(COL_INFO1);
    if (info1 == "3")
        return std::make_pair(PHYS_IO_TYPE_RELAY, int64_t{1});
    if (row->m_items.size() <= COL_NUMBER || (info1 != "1" && info1 != "2" && !info1.empty()))
        return std::nullopt;
    const std::string number = cell(COL_NUMBER);
    if (number.size() != 1 || number[0] < '1' || number[0] > '4')
        return std::nullopt;
    return std::make_pair(info1 == "2" ? PHYS_IO_TYPE_DIGITAL : PHYS_IO_TYPE_ANALOG, int64_t{number[0] - '0'});
}

void IoConfig::saveV1Config(std::shared_ptr<platform::FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> row) {
    if (!row)
        return;
    // Named apart: a lambda may not capture a structured binding in every compiler the project
    // builds with.
    const auto infoColumns = InfoColumns(m_ioType);
    const auto& info1 = infoColumns.first;
    const auto& info3 = infoColumns.second;
    platform::WriteV1Row(*row, COLUMNS_WRITTEN, v1Columns(), [&](const platform::V1Column& column) -> std::string {
        switch (column.place) {
        case COL_INDEX:
            return std::to_string(m_index); // "%lld"
        case COL_INFO1:
            return info1;
        case COL_NUMBER:
            return std::to_string(m_ioNumber);
        case COL_INFO3:
            return info3;
        case COL_NAME:
            return m_name;
        case COL_TAG:
            return m_tag;
        case COL_COEFF_A:
            return std::to_string(m_scale); // "%f"
        case COL_COEFF_B:
            return std::to_string(m_offset);
        case COL_UNIT:
            return m_unit;
        case COL_ACTION:
            return std::to_string(m_action);
        default:
            U_ASSERT_MSG("I/O column %zu has no field", column.place);
            return {};
        }
    });
}

bool IoConfig::loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                            std::shared_ptr<UtilsCpp::JsonVal> row) {
    return readV1Row(ftpConnection, row, false);
}

bool IoConfig::readV1Row(const std::shared_ptr<platform::FtpConnection>& ftpConnection,
                         const std::shared_ptr<UtilsCpp::JsonVal>& row, bool inForce) {
    auto report = [&ftpConnection](const std::string& text) {
        if (ftpConnection && ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log(text, 5);
    };
    // A channel in force needs only the cells that name it; a new one its ten columns.
    const size_t required = inForce ? COL_NUMBER + 1 : kColumnsRequired;
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || row->m_items.size() < required) {
        report("Error. Insufficient number of columns in IO definition file. At least 10 required.");
        return false;
    }
    const std::vector<std::string> refused = readV1Fields(ftpConnection, row);
    // A new channel has no value in force to keep for the cells that place and name it.
    if (!inForce) {
        for (const char* key : {"Index", "Number", "Name"})
            if (std::find(refused.begin(), refused.end(), kSection + "_" + key) != refused.end())
                return false;
    }
    std::string refusal = checkV1Row();
    if (!refusal.empty()) {
        report(refusal);
        return false;
    }
    return true;
}

std::vector<std::string> IoConfig::readV1Fields(const std::shared_ptr<platform::FtpConnection>& ftpConnection,
                                                const std::shared_ptr<UtilsCpp::JsonVal>& row) {
    platform::V1Section cells = platform::V1Section::ofRow(ftpConnection, kSection, row, v1Columns());
    // An empty cell of these columns is the file's way of giving the column's default.
    auto givenEmpty = [&row](size_t column) {
        if (column >= row->m_items.size())
            return false;
        const auto& item = row->m_items[column];
        return !item || item->m_text.view().empty();
    };
    const auto [info1Text, info3Text] = InfoColumns(m_ioType);
    int64_t info1 = *info1Text ? std::strtoll(info1Text, nullptr, 10) : 1;
    int64_t info3 = *info3Text ? std::strtoll(info3Text, nullptr, 10) : 1;
    for (const platform::V1Column& column : v1Columns()) {
        const std::string& key = column.key;
        switch (column.place) {
        case COL_INDEX:
            cells.number(key, m_index, rangeOfKey("index"));
            break;
        case COL_INFO1:
            if (givenEmpty(column.place))
                info1 = 1;
            else
                cells.numberOf(key, info1, {1, 2, 3});
            break;
        case COL_NUMBER:
            // The board has one relay: its number and mode cells are not read.
            if (info1 == 3)
                m_ioNumber = 1;
            else
                cells.numberOf(key, m_ioNumber, {1, 2, 3, 4});
            break;
        case COL_INFO3:
            if (info1 == 3)
                info3 = 1;
            else if (givenEmpty(column.place))
                info3 = 1;
            else
                cells.numberOf(key, info3, {1, 2, 3});
            break;
        case COL_NAME:
            cells.text(key, m_name, false);
            break;
        case COL_TAG:
            cells.text(key, m_tag, true);
            break;
        case COL_COEFF_A:
            if (givenEmpty(column.place))
                m_scale = 1.0;
            else
                cells.decimal(key, m_scale);
            break;
        case COL_COEFF_B:
            if (givenEmpty(column.place))
                m_offset = 0.0;
            else
                cells.decimal(key, m_offset);
            break;
        case COL_UNIT:
            cells.text(key, m_unit, true);
            break;
        case COL_ACTION: {
            int64_t action = m_action;
            if (givenEmpty(column.place))
                action = kDefaultAction;
            else
                cells.numberOf(key, action, kActions);
            m_action = static_cast<int>(action);
            break;
        }
        default:
            U_ASSERT_MSG("I/O column %zu has no field", column.place);
        }
    }
    m_ioType = getIoTypeFromInfo(static_cast<unsigned long long>(info1), static_cast<unsigned long long>(info3));
    m_physIoType = getPhysIoTypeFromIoType(m_ioType);
    return cells.refused();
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
