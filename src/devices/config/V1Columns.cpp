#include "devices/config/V1Columns.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <algorithm>

namespace platform::v1 {

namespace {

bool breaksLine(char c) {
    return c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

} // namespace

void logOn(const std::shared_ptr<FtpConnection>& connection, const std::string& text) {
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kNotice);
}

std::string oneColumn(std::string text) {
    std::replace_if(text.begin(), text.end(), breaksLine, '_');
    return text;
}

bool isOneColumn(const std::string& text) {
    return std::none_of(text.begin(), text.end(), breaksLine);
}

std::string badValue(const std::string& section, const std::string& key, const std::string& text) {
    return "Invalid value for " + section + "_" + key + " (" + text + ").";
}

std::string column(const UtilsCpp::JsonVal& columns, uint32_t n) {
    return columns.getItem(n - 1)->m_text;
}

long long numberIn(const std::string& section, const std::string& text, const std::string& key, long long def,
                   const std::shared_ptr<FtpConnection>& connection, bool strict, long long low, long long high) {
    const long long value =
        ConfigManager::getConcreteInstance()->getNumberFromString(section, text, key, def, connection, strict, false);
    if (value < low || value > high)
        throw UtilsCpp::InvalidArgumentException(badValue(section, key, text));
    return value;
}

} // namespace platform::v1
