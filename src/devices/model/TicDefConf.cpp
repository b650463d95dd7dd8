#include "devices/model/TicDefConf.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"

#include <limits>
#include <optional>
#include <string>

namespace si {

namespace {

constexpr int kWarning = 4;

// The integer of a V1 column, only when the reader made it a JSON integer.
std::optional<long long> IntegerOf(const std::shared_ptr<UtilsCpp::JsonVal>& field) {
    if (!field || field->m_type != UtilsCpp::JsonVal::TYPE_NUMBER)
        return std::nullopt;
    return field->m_number;
}

std::string TextOf(const std::shared_ptr<UtilsCpp::JsonVal>& field) {
    return field ? field->m_text : std::string();
}

// A coefficient cell that is not an integer takes its default: said once, with the line and the
// cell, where the file came from when known.
void ReportCoefficientDefault(const std::shared_ptr<platform::FtpConnection>& connection, long long index,
                              const std::string& label, const char* key, const std::string& cell, long long taken) {
    const std::string text = "TIC definition line " + std::to_string(index) + " (" + label + "): " + key + " \"" +
                             cell + "\" is not an integer, " + std::to_string(taken) + " taken";
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kWarning);
    else
        U_LogWarning(platform::CONFIG_LOG_MODULE, "%s\n", text.c_str());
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

bool TicDefConf::loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                              std::shared_ptr<UtilsCpp::JsonVal> row) {
    if (!row || row->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || row->m_items.size() < V1_FIELD_COUNT)
        return false;
    const auto& items = row->m_items;
    const std::optional<long long> index = IntegerOf(items[0]);
    const std::optional<long long> coefA = IntegerOf(items[7]);
    const std::optional<long long> coefB = IntegerOf(items[8]);
    const std::optional<long long> action = IntegerOf(items[10]);
    // Cutting an action to its low 32 bits could turn a bad column into an acquired label.
    const bool actionFits =
        action && *action >= std::numeric_limits<int>::min() && *action <= std::numeric_limits<int>::max();

    m_index = index.value_or(V1_NOT_A_NUMBER);
    m_label = TextOf(items[1]);
    m_name = TextOf(items[5]);
    m_tag = TextOf(items[6]);
    m_coefA = coefA.value_or(1);
    m_coefB = coefB.value_or(0);
    m_unit = TextOf(items[9]);
    m_ticAction = actionFits ? static_cast<int>(*action) : static_cast<int>(V1_NOT_A_NUMBER);
    // The coefficients are only stored and exchanged: one that is not a number takes its
    // default, and the rest of the line (and of the file) stands.
    if (!coefA)
        ReportCoefficientDefault(connection, m_index, m_label, "coefA", TextOf(items[7]), m_coefA);
    if (!coefB)
        ReportCoefficientDefault(connection, m_index, m_label, "coefB", TextOf(items[8]), m_coefB);
    return m_index != V1_NOT_A_NUMBER && m_ticAction != V1_NOT_A_NUMBER;
}

void TicDefConf::saveV1Config(std::shared_ptr<platform::FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> rows) {
    if (!rows)
        return;
    std::shared_ptr<UtilsCpp::JsonVal> line = rows->addItemArray();
    line->addItemString(std::to_string(m_index));
    line->addItemString(m_label);
    for (int unused = 0; unused < 3; ++unused)
        line->addItemString(std::string());
    line->addItemString(m_name);
    line->addItemString(m_tag);
    line->addItemString(std::to_string(m_coefA));
    line->addItemString(std::to_string(m_coefB));
    line->addItemString(m_unit);
    line->addItemString(std::to_string(m_ticAction));
}

bool TicDefConf::operator==(const TicDefConf& other) const {
    return m_index == other.m_index && m_label == other.m_label && m_ticAction == other.m_ticAction &&
           m_tag == other.m_tag && m_name == other.m_name && m_coefA == other.m_coefA && m_coefB == other.m_coefB &&
           m_unit == other.m_unit;
}

} // namespace si
