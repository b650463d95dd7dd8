#include "protocols/modbus/DefRequest.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/RegisterRules.h"

#include <algorithm>
#include <iterator>

namespace Modbus {

namespace {

// Variables the logger never reads: ignored (0) and 10.
bool isNeverRead(const DefVariable2& var) {
    return var.m_action == 0 || var.m_action == 10;
}

bool isAddress(int64_t address) {
    return address >= 0 && address <= UINT16_MAX;
}

// Several variables may share a register only as its two bytes or as its bit fields.
bool mayShareRegister(Common::VariableType2 type) {
    return type == Common::VAR2_BITFIELD || type == Common::VAR2_UINT8 || type == Common::VAR2_INT8;
}

bool byTableThenAddress(const std::shared_ptr<DefVariable2>& a, const std::shared_ptr<DefVariable2>& b) {
    U_ASSERT(a && b);
    if (!a || !b)
        return !a && b; // empty ones first, so the order stays strict
    if (a->m_registerType != b->m_registerType)
        return a->m_registerType < b->m_registerType;
    return a->m_address < b->m_address;
}

template <class Match>
std::shared_ptr<DefVariable2> firstMatching(const std::map<int64_t, std::shared_ptr<DefVariable2>>& variables,
                                            std::string_view text, Match match) {
    if (text.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    for (const auto& p : variables) {
        U_ASSERT(p.second);
        if (p.second && match(*p.second) == text)
            return p.second;
    }
    return nullptr;
}

} // namespace

bool DefRequest::addVariable(const std::shared_ptr<DefVariable2>& var, bool buildDescription) {
    if (m_defVariables2.empty()) {
        addFirstVariable(var, buildDescription);
        return true;
    }
    return addOtherVariable(var, buildDescription);
}

void DefRequest::addFirstVariable(const std::shared_ptr<DefVariable2>& var, bool buildDescription) {
    U_ASSERT(var);
    U_ASSERT(m_defVariables2.empty());
    if (!var || isNeverRead(*var))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    if (buildDescription)
        m_description = "Request for " + var->m_name;
    m_readFunctionCode = getReadFunctionCodeForRegisterType(var->m_registerType);
    U_ASSERT(var->m_address >= 0 && var->m_address <= UINT16_MAX);
    if (!isAddress(var->m_address))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION); // its low 16 bits would read another register
    m_startRegister = static_cast<uint16_t>(var->m_address & 0xFFFF);
    m_size = SiVariableHeaderModbusRealOne(var).getNbOfRegistersOrBitsToRequest();
    U_ASSERT(m_size <= getMaxNbOfRegistersOrBitsForFunctionCode(m_readFunctionCode));
    U_ASSERT(m_readFunctionCode != MODBUS_UNKNOWN);
    insertVariable(var);
}

bool DefRequest::addOtherVariable(const std::shared_ptr<DefVariable2>& var, bool buildDescription) {
    U_ASSERT(var);
    U_ASSERT(!m_defVariables2.empty());
    if (!var)
        return false;
    if (m_defVariables2.count(var->m_index) != 0)
        throw UtilsCpp::AlreadyDoneException("Index " + std::to_string(var->m_index) + " is already in the list");
    if (getReadFunctionCodeForRegisterType(var->m_registerType) != m_readFunctionCode)
        return false; // another table
    if (!isAddress(var->m_address))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    U_ASSERT(var->m_address >= m_startRegister);
    U_ASSERT(m_size > 0);
    const int64_t last = static_cast<int64_t>(m_startRegister) + m_size - 1;
    if (last > UINT16_MAX)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    if (var->m_address < m_startRegister)
        return false;
    // Measured from the variables read only: the registers of a variable never read may be
    // the very ones the device refuses.
    if (last < UINT16_MAX && var->m_address > last + 1)
        return false;
    if (isNeverRead(*var))
        return true; // inside the range or right after it: the run goes on without it
    if (!mayShareRegister(var->m_variableType) && var->m_address <= last)
        g_assertImpl("***** [ASSERT] Variable '%s' has address %lld but should be after %u in %s (%s, %d)\n",
                     var->m_name.c_str(), static_cast<long long>(var->m_address), static_cast<unsigned>(last), __func__,
                     __FILE__, __LINE__);
    const int64_t varLast = SiVariableHeaderModbusRealOne(var).getLastAddr();
    if (varLast > last) {
        const uint16_t maxSize = getMaxNbOfRegistersOrBitsForFunctionCode(m_readFunctionCode);
        U_ASSERT(m_size > 0 && m_size <= maxSize);
        const int64_t tmp = static_cast<int64_t>(m_size) + (varLast - last);
        if (tmp > maxSize)
            return false;
        U_ASSERT(tmp >= 0);
        m_size = static_cast<uint32_t>(tmp);
    }
    if (buildDescription)
        m_description += " " + var->m_name;
    insertVariable(var);
    return true;
}

std::vector<std::shared_ptr<DefVariable2>> DefRequest::getVariables() const {
    std::vector<std::shared_ptr<DefVariable2>> variables;
    variables.reserve(m_defVariables2.size());
    for (const auto& p : m_defVariables2)
        variables.push_back(p.second);
    return variables;
}

void DefRequest::insertVariable(const std::shared_ptr<DefVariable2>& var) {
    // Each caller has made sure that the index is not held yet.
    const auto [it, inserted] = m_defVariables2.emplace(var->m_index, var);
    U_ASSERT(inserted);
    if (!inserted) {
        it->second = var;
        m_headers[static_cast<size_t>(std::distance(m_defVariables2.begin(), it))] =
            std::make_shared<SiVariableHeaderModbus>(var);
        return;
    }
    const auto at = m_headers.begin() + std::distance(m_defVariables2.begin(), it);
    m_headers.insert(at, std::make_shared<SiVariableHeaderModbus>(var));
}

std::vector<SiVariableHeaderModbus> DefRequest::getVariableHeadersAsObjects() const {
    std::vector<SiVariableHeaderModbus> headers;
    headers.reserve(m_defVariables2.size());
    for (const auto& p : m_defVariables2) {
        const auto& defVar = p.second;
        U_ASSERT(defVar);
        headers.emplace_back(defVar);
    }
    return headers;
}

std::shared_ptr<DefVariable2> DefRequest::getFirstVariableForTag(std::string_view tag) const {
    return firstMatching(m_defVariables2, tag, [](const DefVariable2& v) -> const std::string& { return v.m_tag; });
}

std::shared_ptr<DefVariable2> DefRequest::getFirstVariableForName(std::string_view name) const {
    return firstMatching(m_defVariables2, name, [](const DefVariable2& v) -> const std::string& { return v.m_name; });
}

std::vector<std::shared_ptr<DefRequest>> makeModbusRequestsFromVariables(const DefVariable2::List& variables) {
    if (variables.empty())
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(__func__, __FILE__, __LINE__));
    DefVariable2::List sorted = variables;
    std::sort(sorted.begin(), sorted.end(), byTableThenAddress);

    std::vector<std::shared_ptr<DefRequest>> requests;
    size_t it = 0;
    while (it < sorted.size()) {
        const auto& firstVar = sorted[it];
        U_ASSERT(firstVar);
        if (!firstVar || isNeverRead(*firstVar)) {
            ++it;
            continue;
        }
        auto request = std::make_shared<DefRequest>();
        request->addVariable(firstVar, true);
        size_t next = it + 1;
        for (; next < sorted.size(); ++next) {
            const auto& currentVar = sorted[next];
            U_ASSERT(currentVar);
            if (currentVar && !request->addVariable(currentVar, true))
                break; // starts the next run
        }
        U_ASSERT(request->m_index == SIZE_MAX);
        request->m_index = requests.size();
        requests.push_back(request);
        U_ASSERT(next > it);
        it = next;
    }
    return requests;
}

std::vector<DefRequest> makeModbusRequestsFromVariablesAsObjects(const DefVariable2::List& variables) {
    std::vector<DefRequest> copies;
    for (const auto& req : makeModbusRequestsFromVariables(variables)) {
        U_ASSERT(req);
        if (req)
            copies.push_back(*req);
    }
    return copies;
}

} // namespace Modbus
