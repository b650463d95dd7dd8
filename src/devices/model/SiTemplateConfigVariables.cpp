// The variable list of a register-described template: its JSON array form, its headers, and the
// template's V1 definition form.
#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Containers.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "foundation/utils/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace platform {

namespace {

using UtilsCpp::JsonVal;

// Field n of the V1 "info" line: the trimmed text of a string item; "" for a missing or
// non-text item ("0" for the flags field), so that a boolean true never reads as "1".
std::string infoField(const std::shared_ptr<JsonVal>& info, size_t n) {
    const std::string missing = n == 4 ? "0" : "";
    if (!info || info->m_type != JsonVal::TYPE_ARRAY || n >= info->m_items.size())
        return missing;
    const std::shared_ptr<JsonVal>& item = info->m_items[n];
    if (!item || item->m_type != JsonVal::TYPE_STRING)
        return missing;
    std::string text = item->m_text;
    UtilsCpp::TrimRight(text);
    UtilsCpp::TrimLeft(text);
    return text;
}

bool hasItems(const std::shared_ptr<JsonVal>& value) {
    return value && value->m_type == JsonVal::TYPE_ARRAY && !value->m_items.empty();
}

// The index of a variable line as its reader takes it (strtoll base 0 over the whole text).
bool ParseIndex(const std::string& text, int64_t& index) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long parsed = strtoll(text.c_str(), &end, 0);
    if (end != text.c_str() + text.size())
        return false;
    index = parsed;
    return true;
}

} // namespace

// ---- list and JSON form ----------------------------------------------------------------------

void SiTemplateConfig::postLoadFromJson() {
    if (!m_variables)
        m_variables = std::make_shared<JsonVal>();
    if (m_variables->m_type == JsonVal::TYPE_ARRAY) {
        for (size_t position = 0; position < m_variables->m_items.size(); ++position) {
            const std::shared_ptr<JsonVal>& item = m_variables->m_items[position];
            if (!item)
                continue;
            auto variable = std::make_shared<Modbus::DefVariable2>();
            // A variable's problems do not refuse the template; they are noted under its place.
            UtilsCpp::ReadProblems::Within within("variables." + std::to_string(position));
            (void)variable->fromJsonVal(item);
            m_defVariables2.push_back(std::move(variable));
        }
    }
    m_valid = true;
}

void SiTemplateConfig::preSaveToJson() {
    refreshVariables();
}

void SiTemplateConfig::refreshVariables() {
    m_variables = std::make_shared<JsonVal>();
    for (const auto& variable : m_defVariables2)
        m_variables->addItem(variable->toJsonVal());
}

void SiTemplateConfig::setVariables(const DefVariables& variables) {
    if (variables.empty())
        throw UtilsCpp::InvalidArgumentException(std::string_view());
    m_defVariables2 = variables;
    refreshVariables();
}

std::vector<std::shared_ptr<si::SiVariableHeader>> SiTemplateConfig::getVariableHeaders() const {
    HeadersModbus modbus = getVariableHeadersModbus();
    return {modbus.begin(), modbus.end()};
}

SiTemplateConfig::HeadersModbus SiTemplateConfig::getVariableHeadersModbus() const {
    HeadersModbus headers;
    if (!m_valid)
        return headers;
    headers.reserve(m_defVariables2.size());
    for (const auto& var : m_defVariables2) {
        U_ASSERT(var);
        if (var)
            headers.push_back(std::make_shared<Modbus::SiVariableHeaderModbus>(var));
    }
    return headers;
}

std::shared_ptr<Modbus::SiVariableHeaderModbus> SiTemplateConfig::getFirstUnorderedVariable() const {
    std::shared_ptr<Modbus::DefVariable2> variable = Modbus::DefVariable2::getFirstUnorderedVariable(m_defVariables2);
    return variable ? std::make_shared<Modbus::SiVariableHeaderModbus>(variable) : nullptr;
}

bool SiTemplateConfig::hasRegCapability() const {
    return Modbus::DefVariable2::hasRegCapability(m_defVariables2);
}

bool SiTemplateConfig::operator==(const SiTemplateConfig& other) const {
    return m_categoryName == other.m_categoryName && m_manufacturerName == other.m_manufacturerName &&
           m_templateName == other.m_templateName && m_protocolName == other.m_protocolName &&
           m_defFileName == other.m_defFileName && m_forceWriteFunctionCode == other.m_forceWriteFunctionCode &&
           UtilsCpp::EqualForSharedPtrs(m_defVariables2, other.m_defVariables2);
}

// ---- V1 definition form ----------------------------------------------------------------------

void SiTemplateConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (!configV1)
        return;
    std::shared_ptr<JsonVal> info = configV1->setAttribObject("info");
    for (const std::string* text : {&m_protocolName, &m_categoryName, &m_manufacturerName, &m_templateName})
        info->addItemString(*text);
    if (m_forceWriteFunctionCode)
        info->addItemBool(true);

    // One line per index, by increasing index; of equal indexes the first in the list wins.
    DefVariables ordered = m_defVariables2;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->m_index < b->m_index; });
    std::shared_ptr<JsonVal> lines = configV1->setAttribObject("variables");
    unsigned nb = 0;
    const Modbus::DefVariable2* previous = nullptr;
    for (const auto& item : ordered) {
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(item->m_index));
        if (previous != nullptr && previous->m_index == item->m_index) {
            ++nb;
            continue;
        }
        lines->addItem(item->toV1Fields(m_protocolName));
        previous = item.get();
    }
    U_ASSERT(nb == 0);
}

bool SiTemplateConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                    std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    std::shared_ptr<JsonVal> info = configV1 ? configV1->getValue("info") : nullptr;
    std::shared_ptr<JsonVal> variables = configV1 ? configV1->getValue("variables") : nullptr;
    if (!hasItems(variables)) {
        reportV1(ftpConnection, "No variables in file " + m_defFileName);
        return false;
    }
    // The variables in force (copyInForce), for a file of the same protocol.
    const std::string protocolInForce = m_protocolName;
    DefVariables inForce;
    inForce.swap(m_defVariables2);
    m_protocolName = normalizeProtocolName(infoField(info, 0)); // an unknown protocol refuses the file
    if (m_protocolName != protocolInForce)
        inForce.clear();
    const bool forModbusSlaveConf = m_protocolName == PROTOCOL_MODBUS_SLAVE;
    m_categoryName = infoField(info, 1);
    m_manufacturerName = infoField(info, 2);
    m_templateName = infoField(info, 3);
    m_forceWriteFunctionCode = infoField(info, 4) == "1";

    U_ASSERT(!m_protocolName.empty());
    U_ASSERT(forModbusSlaveConf || !isVirtual());
    U_ASSERT(forModbusSlaveConf || !m_categoryName.empty());
    U_ASSERT(forModbusSlaveConf || !m_manufacturerName.empty());
    U_ASSERT(forModbusSlaveConf || !m_templateName.empty());
    try {
        loadV1Variables(ftpConnection, *variables, forModbusSlaveConf, inForce);
    } catch (const std::exception& e) {
        reportV1(ftpConnection, "Error loading file " + m_defFileName + " : " + UtilsCpp::GetWebMsg(e));
        return false;
    }
    return true;
}

void SiTemplateConfig::copyInForce(const SiTemplateConfig& inForce) {
    m_protocolName = inForce.m_protocolName;
    m_defVariables2.clear();
    for (const auto& variable : inForce.m_defVariables2)
        if (variable)
            m_defVariables2.push_back(std::make_shared<Modbus::DefVariable2>(*variable));
}

void SiTemplateConfig::loadV1Variables(const std::shared_ptr<FtpConnection>& ftpConnection,
                                       const UtilsCpp::JsonVal& variables, bool forModbusSlaveConf,
                                       const DefVariables& inForce) {
    std::unique_ptr<UtilsCpp::InvalidArgumentException> firstRefusal;
    for (size_t i = 0; i < variables.m_items.size(); ++i) {
        const std::shared_ptr<JsonVal>& item = variables.m_items[i];
        const std::string line = "Variable line " + std::to_string(i + 1) + " of file " + m_defFileName;
        if (!item || item->m_type != JsonVal::TYPE_ARRAY) {
            reportV1(ftpConnection, line + " is not a list of fields");
            continue;
        }
        // The variable in force of the line's index: what the line leaves out or refuses keeps it.
        std::shared_ptr<Modbus::DefVariable2> current;
        int64_t index = 0;
        if (!item->m_items.empty() && item->m_items[0] && ParseIndex(item->m_items[0]->m_text, index))
            for (const auto& variable : inForce)
                if (variable && variable->m_index == index) {
                    current = variable;
                    break;
                }
        auto variable =
            current ? std::make_shared<Modbus::DefVariable2>(*current) : std::make_shared<Modbus::DefVariable2>();
        bool read = false;
        try {
            read = variable->fromV1Fields(item, ftpConnection, m_protocolName);
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            // From a server a refused value costs its line alone; a file imported here is refused
            // whole, with the reason, and so is a server's file of which no line can be read.
            if (!ftpConnection)
                throw;
            if (!firstRefusal)
                firstRefusal = std::make_unique<UtilsCpp::InvalidArgumentException>(e);
            reportV1(ftpConnection, line + ": " + UtilsCpp::GetWebMsg(e) +
                                        (current ? " The variable in force is kept." : " The line is left out."));
        }
        if (read)
            m_defVariables2.push_back(std::move(variable));
        else if (current)
            m_defVariables2.push_back(std::make_shared<Modbus::DefVariable2>(*current));
    }
    if (firstRefusal && m_defVariables2.empty())
        throw *firstRefusal;
    if (forModbusSlaveConf || !Modbus::DefVariable2::hasDuplicatedTag(m_defVariables2))
        return;
    // From a server the file is refused; a definition read locally is kept, with a warning.
    if (ftpConnection)
        throw UtilsCpp::InvalidArgumentException("tag must be unique");
    reportV1(ftpConnection, "Tag not unique in template " + m_templateName + ", file " + m_defFileName);
}

} // namespace platform
