#include "settings/ModemConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"
#include "settings/V1Line.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace platform {

const UtilsCpp::FieldRange* ModemConfig::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"autoconnectInterval", {0, 65535}},
        {"delay", {0, 65535}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

namespace {

constexpr const char* kSection = "MODEM";
constexpr const char* kV1Header = "type;pin;apn;login;password;authentication;server;dns";
constexpr int kNotice = 5;
// The V1 keys of the columns after the type, in column order; the first five must be there.
constexpr const char* kV1Keys[] = {"PinCode", "APN", "Login", "Password", "Authentication", "ServerSMS", "DNS"};
constexpr size_t kV1Required = 5;
constexpr size_t kV1Columns = std::size(kV1Keys);

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "+" then 1 to 20 digits; the plus is optional when `plusOptional`.
bool IsPhoneNumber(std::string_view text, bool plusOptional) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    else if (!plusOptional)
        return false;
    return !text.empty() && text.size() <= 20 && AllDigits(text);
}

bool IsIpv4(const std::string& text) {
    int parts = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view part(text.data() + start, end - start);
        if (part.empty() || part.size() > 3 || !AllDigits(part) || std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

// Printable, without quotes, backslash or "^": the text goes between quotes in the PPP secrets
// and as it is in the dial script, where chat reads "\" as an escape and "^" and a letter as a
// control character ("^M" a carriage return).
bool IsQuotableText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f && c != '"' && c != '\'' && c != '\\' && c != '^';
    });
}

constexpr char kRecord[] = "modem";
// The longest name or secret the PPP daemon reads from its options and secrets files.
constexpr size_t kMaxPppWord = 255;

[[noreturn]] void Refuse(const char* key, const char* rule) {
    RefuseField(kRecord, key, rule);
}

const std::string& OrNone(const std::string& text) {
    static const std::string none = "none";
    return text.empty() ? none : text;
}

} // namespace

ModemConfig::ModemConfig()
    : CopiedRecord("modem"), m_pinMode("off"), m_authType("None"), m_delay(60), m_autoconnectInterval(300),
      m_debugConn(false), m_debugAt(false), m_useAsMainConnection(true),
      m_whiteList(std::make_shared<UtilsCpp::JsonVal>()) {
    m_whiteList->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    bindFields();
}

void ModemConfig::bindFields() {
    BindField(m_fields, "pinMode", UtilsCpp::FIELD_STRING, &m_pinMode);
    BindField(m_fields, "pinCode", UtilsCpp::FIELD_STRING, &m_pinCode);
    BindField(m_fields, "apn", UtilsCpp::FIELD_STRING, &m_apn);
    BindField(m_fields, "login", UtilsCpp::FIELD_STRING, &m_login);
    BindField(m_fields, "password", UtilsCpp::FIELD_STRING, &m_password);
    BindField(m_fields, "authType", UtilsCpp::FIELD_STRING, &m_authType);
    BindField(m_fields, "delay", UtilsCpp::FIELD_INT64, &m_delay);
    BindField(m_fields, "autoconnectInterval", UtilsCpp::FIELD_INT64, &m_autoconnectInterval);
    BindField(m_fields, "debugConn", UtilsCpp::FIELD_BOOL, &m_debugConn);
    BindField(m_fields, "debugAt", UtilsCpp::FIELD_BOOL, &m_debugAt);
    BindField(m_fields, "useAsMainConnection", UtilsCpp::FIELD_BOOL, &m_useAsMainConnection);
    BindField(m_fields, "dns0", UtilsCpp::FIELD_STRING, &m_dns0);
    BindField(m_fields, "smsServer", UtilsCpp::FIELD_STRING, &m_smsServer);
    BindField(m_fields, "whiteList", UtilsCpp::FIELD_ARRAY, m_whiteList.node());
}

void ModemConfig::checkConfig() const {
    const std::pair<const char*, const std::string*> texts[] = {
        {"pinMode", &m_pinMode},   {"pinCode", &m_pinCode},   {"apn", &m_apn},   {"login", &m_login},
        {"password", &m_password}, {"authType", &m_authType}, {"dns0", &m_dns0}, {"smsServer", &m_smsServer},
    };
    for (const auto& [key, text] : texts) {
        if (!IsV1LineText(*text))
            Refuse(key, "\";\", CR and LF are not allowed");
        // A leading "-" would read as an option to chat or pppd.
        if (!text->empty() && text->front() == '-')
            Refuse(key, "a leading \"-\" is not allowed");
    }
    if (!m_pinCode.empty() && (m_pinCode.size() < 4 || m_pinCode.size() > 8 || !AllDigits(m_pinCode)))
        Refuse("pinCode", "4 to 8 digits expected");
    // The name goes between quotes in an AT command and as it is in the dial script: "_", which
    // operators' names hold ("internet_m2m"), means nothing to either.
    if (m_apn.size() > 100 || !std::all_of(m_apn.begin(), m_apn.end(), [](char c) {
            return IsLetterOrDigit(c) || c == '-' || c == '.' || c == '_';
        }))
        Refuse("apn", "up to 100 letters, digits, \"-\", \"_\" and \".\" expected");
    // Blanks and "#" are carried as one quoted word of the PPP files; a longer word would be cut.
    if (!IsQuotableText(m_login))
        Refuse("login", "control characters, quotes, \"\\\" and \"^\" are not allowed");
    if (m_login.size() > kMaxPppWord)
        Refuse("login", "up to 255 characters expected");
    if (!IsQuotableText(m_password))
        Refuse("password", "control characters, quotes, \"\\\" and \"^\" are not allowed");
    if (m_password.size() > kMaxPppWord)
        Refuse("password", "up to 255 characters expected");
    if (!m_dns0.empty() && !IsIpv4(m_dns0))
        Refuse("dns0", "an IPv4 address expected");
    if (!m_smsServer.empty() && !IsPhoneNumber(m_smsServer, true))
        Refuse("smsServer", "an optional \"+\" and up to 20 digits expected");
    if (m_whiteList && m_whiteList->m_type != UtilsCpp::JsonVal::TYPE_NULL) {
        if (m_whiteList->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
            Refuse("whiteList", "an array of phone numbers expected");
        for (const auto& item : m_whiteList->m_items) {
            if (!item || item->m_type != UtilsCpp::JsonVal::TYPE_STRING || !IsPhoneNumber(item->m_text, false))
                Refuse("whiteList", "phone numbers in international form (\"+\" and digits) expected");
        }
    }
}

void ModemConfig::checkChoices() const {
    // Empty stands for the default in records older than these checks.
    if (!m_pinMode.empty() && m_pinMode != "off" && m_pinMode != "manual")
        Refuse("pinMode", "\"off\" or \"manual\" expected");
    // The modem compares the authentication without regard to case.
    if (!m_authType.empty() && UtilsCpp::CompareNoCase(m_authType, "None") != 0 &&
        UtilsCpp::CompareNoCase(m_authType, "PAP") != 0 && UtilsCpp::CompareNoCase(m_authType, "CHAP") != 0)
        Refuse("authType", "\"None\", \"PAP\" or \"CHAP\" expected");
}

std::string ModemConfig::refusedKey(const std::exception& refusal) {
    return RefusedFieldKey(refusal, kRecord);
}

std::vector<std::string> ModemConfig::whiteListNumbers() const {
    std::vector<std::string> numbers;
    if (!m_whiteList || m_whiteList->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return numbers;
    for (const auto& item : m_whiteList->m_items) {
        if (item && item->m_type == UtilsCpp::JsonVal::TYPE_STRING)
            numbers.push_back(item->m_text);
    }
    return numbers;
}

void ModemConfig::setWhiteList(const std::vector<std::string>& numbers) {
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    for (const std::string& number : numbers)
        list->addItemString(number);
    m_whiteList = std::move(list);
}

bool ModemConfig::isModemOffRequested() const {
    return m_apn == "off" && m_login == "off" && m_password == "off";
}

bool ModemConfig::usePeerDNS() const {
    return m_dns0.empty();
}

bool ModemConfig::operator==(const ModemConfig& other) const {
    return m_pinMode == other.m_pinMode && m_pinCode == other.m_pinCode && m_apn == other.m_apn &&
           m_login == other.m_login && m_password == other.m_password && m_authType == other.m_authType &&
           m_delay == other.m_delay && m_autoconnectInterval == other.m_autoconnectInterval &&
           m_debugConn == other.m_debugConn && m_debugAt == other.m_debugAt &&
           m_useAsMainConnection == other.m_useAsMainConnection && m_dns0 == other.m_dns0 &&
           m_smsServer == other.m_smsServer && whiteListNumbers() == other.whiteListNumbers();
}

std::string ModemConfig::toString4Log() const {
    return "modem : apn " + OrNone(m_apn) + " / pin mode " + OrNone(m_pinMode) + " / pin code " +
           (m_pinCode.empty() ? "none" : "****");
}

void ModemConfig::writeV1File(std::ostream& out) const {
    out << kV1Header << '\n';
    out.flush();
    out << "MODEM;" << V1LineValue(m_pinCode) << ';' << V1LineValue(m_apn) << ';' << V1LineValue(m_login) << ';'
        << V1LineValue(m_password) << ';' << V1LineValue(m_authType) << ';' << V1LineValue(m_smsServer) << ';'
        << V1LineValue(m_dns0) << '\n';
    out.flush();
}

bool ModemConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection, std::shared_ptr<UtilsCpp::JsonVal> value) {
    // Read into a copy, so that a refused line leaves the record as it was.
    ModemConfig fresh(*this);
    try {
        size_t count = value ? std::min(value->m_items.size(), kV1Columns) : 0;
        std::vector<std::string> texts;
        if (count < kV1Required || !V1LineTexts(value, count, texts))
            throw UtilsCpp::InvalidArgumentException(std::string("Missing value for ") + kSection + " " +
                                                     kV1Keys[std::min(count, kV1Required - 1)]);
        fresh.readV1Values(ftpConnection, texts);
        // A line from a server reaches AT commands and PPP as the web settings do.
        fresh.checkConfig();
    } catch (const UtilsCpp::ExceptionRoot& e) {
        if (ftpConnection && ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log(e.GetMessage(), kNotice);
        return false;
    }
    copyFrom(fresh);
    return true;
}

void ModemConfig::readV1Values(const std::shared_ptr<FtpConnection>& connection, const std::vector<std::string>& v) {
    const ConfigManager& readers = *ConfigManager::getConcreteInstance();
    auto text = [&](size_t column) {
        if (column >= v.size())
            return std::string();
        std::string read =
            readers.getStringFromString(kSection, v[column], kV1Keys[column], "", connection, false, true);
        // The value may be a secret: the message names the column only.
        if (!IsV1LineText(read))
            throw UtilsCpp::InvalidArgumentException(std::string("Invalid value for ") + kSection + "_" +
                                                     kV1Keys[column] + ": \";\", CR and LF are not allowed");
        return read;
    };
    // The secrets: a column left empty keeps the one this record holds, the one in force when the
    // record was made from it (DaqFileConfig::keepSettingsOf), with the PIN's mode.
    auto secret = [&](size_t column, const std::string& inForce) {
        return readers.getSecretFromString(kSection, text(column), kV1Keys[column], inForce, connection, false);
    };
    const std::string pin = text(0);
    if (!pin.empty()) {
        m_pinCode = pin;
        m_pinMode = "manual";
    }
    m_apn = text(1);
    m_login = secret(2, m_login);
    m_password = secret(3, m_password);
    // Stored before it is checked, as the line gave it.
    m_authType = UtilsCpp::Upper(text(4));
    if (m_authType == "NONE")
        m_authType = "None";
    else if (m_authType != "CHAP" && m_authType != "PAP")
        RefuseV1Value(connection, "Invalid value for Authentication " + m_authType);
    m_smsServer = text(5);
    m_dns0 = text(6);
}

void ModemConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal>) {}

} // namespace platform
