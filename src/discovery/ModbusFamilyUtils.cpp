#include "discovery/ModbusFamilyUtils.h"

#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusHal.h"

#include <set>

namespace Scan::Internal {

namespace {

unsigned elapsedSince(uint32_t start) {
    return U_TickElapsed(start, U_GetTickCount());
}

// A read that brought nothing back has a failure state of the exchange.
void assertUnansweredState(Modbus::ModbusError modbusStatus) {
    U_ASSERT(modbusStatus != Modbus::ModbusError::MODBUSE_OK && modbusStatus != Modbus::ModbusError::MODBUSE_PENDING);
    U_ASSERT(modbusStatus != Modbus::ModbusError::MODBUSE_OTHER_ERROR);
}

std::pair<Variables, Modbus::ModbusError> readRequest(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                                      const std::string& ipAddr, unsigned short port,
                                                      const std::shared_ptr<Modbus::DefRequest>& request) {
    return hal.sendReadFrame(ipAddr, port, slave, timeout, request, true);
}

} // namespace

std::shared_ptr<Modbus::ModbusTemplate> getModbusTemplate(const si::SiTemplateFile* t) {
    U_ASSERT(t != nullptr);
    if (t == nullptr)
        return {};
    auto tmp1 = t->getTemplateConfig();
    U_ASSERT(tmp1);
    if (!tmp1)
        return {};
    auto tmp2 = std::dynamic_pointer_cast<Modbus::ModbusTemplate>(tmp1);
    U_ASSERT(tmp2);
    return tmp2;
}

std::shared_ptr<Modbus::ModbusTemplate> getModbusTemplate(const std::shared_ptr<si::SiTemplateFile>& file) {
    return getModbusTemplate(file.get());
}

std::shared_ptr<Modbus::ModbusTemplate> getModbusTemplate(const std::shared_ptr<platform::SiTemplateConfig>& t) {
    U_ASSERT(t);
    if (!t)
        return {};
    auto tmp = std::dynamic_pointer_cast<Modbus::ModbusTemplate>(t);
    U_ASSERT(tmp);
    return tmp;
}

void checkDefFileName(const std::string& name) {
    if (!U_FileNameIsPlain(name))
        throw UtilsCpp::InvalidArgumentException("Invalid definition file name : " + name);
}

std::unique_ptr<si::SiTemplateFile> makeTemplateFile(Common::InterfaceType interface, std::string_view category,
                                                     std::string_view manufacturer, std::string_view model,
                                                     bool forceWriteFunctionCode,
                                                     const std::vector<std::string_view>& lines, bool hexAddresses) {
    const std::string& protocol = Common::getModbusProtocolForInterface(interface);
    const std::string name = platform::TemplateManager::getNonExistingDefaultDefFileNameForModbus(
        protocol, category, manufacturer, model, "");
    checkDefFileName(name);
    auto file = std::make_unique<si::SiTemplateFile>(name);
    file->loadFromV1Def(protocol, category, manufacturer, model, forceWriteFunctionCode, lines, hexAddresses);
    auto templateConfig = file->getTemplateConfig();
    U_ASSERT(templateConfig);
    if (templateConfig) {
        if (auto unordered = templateConfig->getFirstUnorderedVariable()) {
            const std::string modelText(model);
            g_assertImpl("***** [ASSERT] Unordered variable in %s : %s in %s (%s, %d)\n", modelText.c_str(),
                         unordered->getName().c_str(), "assertVariablesAreOrdered", __FILE__, __LINE__);
            U_debugbreak();
        }
    }
    return file;
}

VariablesOkNok testDeviceAgainstRequest(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                        const std::string& ipAddr, unsigned short port,
                                        const std::shared_ptr<Modbus::DefRequest>& request) {
    VariablesOkNok result;
    U_ASSERT(request);
    if (!request)
        return result;
    auto [variables, modbusStatus] = readRequest(hal, timeout, slave, ipAddr, port, request);
    if (!variables.empty()) {
        U_ASSERT(modbusStatus == Modbus::ModbusError::MODBUSE_OK);
        result.first = std::move(variables);
        return result;
    }
    assertUnansweredState(modbusStatus);
    // One register that the device refuses fails the whole read: find out which, one by one.
    for (const auto& var : request->getVariables()) {
        U_ASSERT(var);
        if (!var)
            continue;
        const auto reqForThisVar = Modbus::makeModbusRequestsFromVariables({var});
        U_ASSERT(reqForThisVar.size() == 1);
        if (reqForThisVar.empty())
            continue;
        U_ASSERT(reqForThisVar[0]);
        if (!reqForThisVar[0])
            continue;
        U_ASSERT(reqForThisVar[0]->getVariableNb() == 1);
        auto response = readRequest(hal, timeout, slave, ipAddr, port, reqForThisVar[0]).first;
        if (response.empty()) {
            result.second.push_back(var->m_name);
            continue;
        }
        U_ASSERT(response.size() == 1);
        result.first.push_back(response.front());
    }
    return result;
}

TemplateTestResult testDeviceAgainstTemplate(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                             const std::string& ipAddr, unsigned short port,
                                             const Modbus::ModbusTemplate& modbusTemp, int logModule) {
    const uint32_t start = U_GetTickCount();
    const unsigned module = static_cast<unsigned>(logModule);
    const char* name = modbusTemp.m_templateName.c_str();
    U_LogNotice(module, "Test device against template %s...\n", name);
    TemplateTestResult result{Modbus::ModbusError::MODBUSE_PENDING, {}};
    for (const auto& request : modbusTemp.getDefRequests()) {
        U_ASSERT(request);
        if (!request)
            continue;
        auto [variables, modbusStatus] = readRequest(hal, timeout, slave, ipAddr, port, request);
        result.first = modbusStatus;
        if (variables.empty()) {
            // A foreign device costs one unanswered request per template.
            assertUnansweredState(modbusStatus);
            break;
        }
        U_ASSERT(modbusStatus == Modbus::ModbusError::MODBUSE_OK);
        result.second.insert(result.second.end(), variables.begin(), variables.end());
    }
    U_LogNotice(module, "Test device against template %s -> %u/%u read variables, %s in %u ms\n", name,
                static_cast<unsigned>(result.second.size()), static_cast<unsigned>(modbusTemp.getNbOfVariables()),
                Modbus::getErrorString(result.first).c_str(), elapsedSince(start));
    return result;
}

VariablesOkNok testDeviceAgainstVariables(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                          const std::string& ipAddr, unsigned short port,
                                          const Modbus::ModbusTemplate& modbusTemp, int logModule) {
    const uint32_t start = U_GetTickCount();
    const unsigned module = static_cast<unsigned>(logModule);
    const char* name = modbusTemp.m_templateName.c_str();
    U_LogNotice(module, "Test device against variables of %s...\n", name);
    VariablesOkNok result;
    auto& [varsOk, varsNok] = result;
    for (const auto& request : modbusTemp.getDefRequests()) {
        auto one = testDeviceAgainstRequest(hal, timeout, slave, ipAddr, port, request);
        varsOk.insert(varsOk.end(), one.first.begin(), one.first.end());
        varsNok.insert(varsNok.end(), one.second.begin(), one.second.end());
    }
    U_ASSERT(varsOk.size() + varsNok.size() == modbusTemp.getNbOfVariables());
    U_LogNotice(module,
                "Test device against variables of %s -> %u/%u valid variables, %u invalid variables, done in %u ms\n",
                name, static_cast<unsigned>(varsOk.size()), static_cast<unsigned>(modbusTemp.getNbOfVariables()),
                static_cast<unsigned>(varsNok.size()), elapsedSince(start));
    return result;
}

std::unique_ptr<Modbus::ModbusTemplate> testDeviceAndGenerateValidTemplate(
    Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave, const std::string& ipAddr, unsigned short port,
    const Modbus::ModbusTemplate& mainTemp, const std::vector<const Modbus::ModbusTemplate*>& secondaryTemplates,
    int logModule) {
    const uint32_t start = U_GetTickCount();
    const unsigned module = static_cast<unsigned>(logModule);
    U_LogNotice(module, "Test device to generate valid template...\n");
    std::vector<const Modbus::ModbusTemplate*> retained;
    std::vector<std::string> varsToDelete;
    for (const Modbus::ModbusTemplate* temp : secondaryTemplates) {
        U_ASSERT(temp != nullptr);
        if (temp == nullptr)
            continue;
        auto [varsOk, varsNok] = testDeviceAgainstVariables(hal, timeout, slave, ipAddr, port, *temp, logModule);
        if (varsOk.empty())
            continue;
        retained.push_back(temp);
        varsToDelete.insert(varsToDelete.end(), varsNok.begin(), varsNok.end());
    }
    if (retained.empty()) {
        U_LogNotice(module, "Test device to generate valid template -> no change in template, done in %u\n",
                    elapsedSince(start));
        return nullptr;
    }
    auto mergedTemp = std::make_unique<Modbus::ModbusTemplate>(mainTemp);
    unsigned nbVarsAdded = 0;
    for (const Modbus::ModbusTemplate* temp : retained) {
        mergedTemp->addVariablesFromOtherTemplate(*temp, false);
        nbVarsAdded += static_cast<unsigned>(temp->getNbOfVariables());
    }
    if (!varsToDelete.empty()) {
        const std::set<std::string> varsToDelete2(varsToDelete.begin(), varsToDelete.end());
        U_ASSERT(varsToDelete2.size() == varsToDelete.size());
        const unsigned nbDeleted = mergedTemp->deleteVariables(varsToDelete2, false);
        U_ASSERT(nbDeleted <= nbVarsAdded);
        nbVarsAdded -= nbDeleted <= nbVarsAdded ? nbDeleted : nbVarsAdded;
    }
    U_ASSERT(nbVarsAdded > 0);
    U_ASSERT(mergedTemp->getNbOfVariables() == mainTemp.getNbOfVariables() + nbVarsAdded);
    mergedTemp->refreshEverythingDependingFromVariables(true);
    const auto tmp = testDeviceAgainstTemplate(hal, timeout, slave, ipAddr, port, *mergedTemp, logModule);
    U_ASSERT(tmp.first == Modbus::ModbusError::MODBUSE_OK);
    U_LogNotice(module, "Test device to generate valid template -> %u secondary variables added, done in %u\n",
                nbVarsAdded, elapsedSince(start));
    return mergedTemp;
}

std::string getHashForText(std::string_view text) {
    char hexa[33] = {};
    int err = U_Md5sumAsHexaStr(text.data(), text.size(), hexa, sizeof hexa);
    U_ASSERT(err == 0);
    uint8_t bufBytes[16] = {};
    size_t nbBytes = 0;
    if (err == 0)
        err = U_HexaStrToBinBuffer(hexa, bufBytes, sizeof bufBytes, &nbBytes);
    U_ASSERT(err == 0);
    U_ASSERT(nbBytes == sizeof(bufBytes) && nbBytes > 6);
    std::string hash = UtilsCpp::Base32Encode(bufBytes, 6);
    while (!hash.empty() && hash.back() == '=')
        hash.pop_back();
    return hash;
}

std::string getHashForTemplate(const Modbus::ModbusTemplate& modbusTemp) {
    // A private copy: other readers of the template never see its name change.
    Modbus::ModbusTemplate copy(modbusTemp);
    copy.m_defFileName.clear();
    return getHashForText(copy.toJson(true));
}

} // namespace Scan::Internal
