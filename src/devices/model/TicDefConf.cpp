#include "devices/model/TicDefConf.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <limits>
#include <string>

namespace si {

namespace {

// The section the exchange's messages name ("Invalid value for TIC_<column> ...").
const std::string kSection = "TIC";

enum Column : size_t {
    COL_INDEX = 0,
    COL_LABEL = 1,
    COL_NAME = 5,
    COL_TAG = 6,
    COL_COEF_A = 7,
    COL_COEF_B = 8,
    COL_UNIT = 9,
    COL_ACTION = 10,
};

// The integer of a number column, only when the file's reader made it a JSON integer (a whole
// decimal number); the cell is refused otherwise, and when `fits` says no.
template <typename Field>
void ReadInteger(platform::V1Section& cells, const UtilsCpp::JsonVal& row, const platform::V1Column& column,
                 Field& field, bool (*fits)(long long)) {
    if (!cells.has(column.key))
        return;
    const auto& item = row.m_items[column.place];
    if (!item || item->m_type != UtilsCpp::JsonVal::TYPE_NUMBER || !fits(item->m_number)) {
        cells.refuse(column.key, "an integer expected");
        return;
    }
    field = static_cast<Field>(item->m_number);
}

bool AnyInteger(long long) {
    return true;
}

// -1 is the mark of a cell that is no number in the files of the last release.
bool IndexFits(long long value) {
    return value != TicDefConf::V1_NOT_A_NUMBER;
}

// Cutting an action to its low 32 bits could turn a bad column into an acquired label.
bool ActionFits(long long value) {
    return value != TicDefConf::V1_NOT_A_NUMBER && value >= std::numeric_limits<int>::min() &&
           value <= std::numeric_limits<int>::max();
}

} // namespace

TicDefConf::TicDefConf() : platform::JsonConfigNG("ticonf") {
    using platform::BindField;
    BindField(m_fields, "index", UtilsCpp::FIELD_INT64, &m_index);
    BindField(m_fields, "label", UtilsCpp::FIELD_STRING, &m_label);
    BindField(m_fields, "ticAction", UtilsCpp::FIELD_INT, &m_ticAction);
    BindField(m_fields, "tag", UtilsCpp::FIELD_STRING, &m_tag);
    BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    BindField(m_fields, "coefA", UtilsCpp::FIELD_INT64, &m_coefA);
    BindField(m_fields, "coefB", UtilsCpp::FIELD_INT64, &m_coefB);
    BindField(m_fields, "unit", UtilsCpp::FIELD_STRING, &m_unit);
}

TicDefConf::~TicDefConf() = default;

const std::vector<platform::V1Column>& TicDefConf::v1Columns() {
    using platform::V1Kind;
    static const std::vector<platform::V1Column> columns = {
        {COL_INDEX, "Index", V1Kind::Number},  {COL_LABEL, "Label", V1Kind::EmptyText},
        {COL_NAME, "Name", V1Kind::EmptyText}, {COL_TAG, "Tag", V1Kind::EmptyText},
        {COL_COEF_A, "CoefA", V1Kind::Number}, {COL_COEF_B, "CoefB", V1Kind::Number},
        {COL_UNIT, "Unit", V1Kind::EmptyText}, {COL_ACTION, "Action", V1Kind::Number},
    };
    return columns;
}

std::string TicDefConf::v1Label(const std::shared_ptr<UtilsCpp::JsonVal>& row) {
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || row->m_items.size() <= COL_LABEL ||
        !row->m_items[COL_LABEL])
        return {};
    return row->m_items[COL_LABEL]->m_text.str();
}

bool TicDefConf::loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                              std::shared_ptr<UtilsCpp::JsonVal> row) {
    return readV1Row(connection, row, false);
}

bool TicDefConf::readV1Row(const std::shared_ptr<platform::FtpConnection>& connection,
                           const std::shared_ptr<UtilsCpp::JsonVal>& row, bool inForce) {
    // A label in force needs only the cells that name it; a new one every column.
    const size_t required = inForce ? COL_LABEL + 1 : V1_FIELD_COUNT;
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || row->m_items.size() < required)
        return false;
    platform::V1Section cells = platform::V1Section::ofRow(connection, kSection, row, v1Columns());
    for (const platform::V1Column& column : v1Columns()) {
        switch (column.place) {
        case COL_INDEX:
            ReadInteger(cells, *row, column, m_index, &IndexFits);
            break;
        case COL_LABEL:
            cells.text(column.key, m_label, true);
            break;
        case COL_NAME:
            cells.text(column.key, m_name, true);
            break;
        case COL_TAG:
            cells.text(column.key, m_tag, true);
            break;
        case COL_COEF_A:
            ReadInteger(cells, *row, column, m_coefA, &AnyInteger);
            break;
        case COL_COEF_B:
            ReadInteger(cells, *row, column, m_coefB, &AnyInteger);
            break;
        case COL_UNIT:
            cells.text(column.key, m_unit, true);
            break;
        case COL_ACTION:
            ReadInteger(cells, *row, column, m_ticAction, &ActionFits);
            break;
        default:
            U_ASSERT_MSG("TIC column %zu has no field", column.place);
        }
    }
    // A new label has no index in force to keep.
    const std::vector<std::string>& refused = cells.refused();
    return inForce || std::find(refused.begin(), refused.end(), kSection + "_Index") == refused.end();
}

void TicDefConf::saveV1Config(std::shared_ptr<platform::FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> rows) {
    if (!rows)
        return;
    // The three unused columns stay empty.
    platform::WriteV1Row(*rows->addItemArray(), V1_FIELD_COUNT, v1Columns(),
                         [this](const platform::V1Column& column) -> std::string {
                             switch (column.place) {
                             case COL_INDEX:
                                 return std::to_string(m_index);
                             case COL_LABEL:
                                 return m_label;
                             case COL_NAME:
                                 return m_name;
                             case COL_TAG:
                                 return m_tag;
                             case COL_COEF_A:
                                 return std::to_string(m_coefA);
                             case COL_COEF_B:
                                 return std::to_string(m_coefB);
                             case COL_UNIT:
                                 return m_unit;
                             case COL_ACTION:
                                 return std::to_string(m_ticAction);
                             default:
                                 U_ASSERT_MSG("TIC column %zu has no field", column.place);
                                 return {};
                             }
                         });
}

bool TicDefConf::operator==(const TicDefConf& other) const {
    return m_index == other.m_index && m_label == other.m_label && m_ticAction == other.m_ticAction &&
           m_tag == other.m_tag && m_name == other.m_name && m_coefA == other.m_coefA && m_coefB == other.m_coefB &&
           m_unit == other.m_unit;
}

} // namespace si
