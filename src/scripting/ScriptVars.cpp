// A script's own variables: zx.declareScriptVars makes the virtual device named after the script
// (its variables sorted by name, typed from the values and the optional type prefix of the keys)
// and the template "<id>_Script_<name>.csv" that describes it; zx.updateScriptVars writes new
// values into that device.
//
// Keys of the tables are read on copies: lua_next needs the key unchanged, and turning a number
// key into text in place would break the traversal.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/VirtualDeviceTemplate.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/SiVariableModbus.h"
#include "protocols/modbus/SiVariableModbusFactory.h"
#include "scripting/ZxLibrary.h"
#include "scripting/ZxLuaObject.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace ZxLua {

namespace {

constexpr const char* BAD_DECLARATION =
    "Arguments must be a table of virtual variables and (optionally) an acquisition period";
constexpr const char* BAD_UPDATE = "Arguments must be a table of script variables";
constexpr const char* SCRIPT_CATEGORY = "Script";
constexpr uint32_t DEFAULT_PERIOD_S = 600;

// One entry of the declared table: its definition and its value.
struct Declared {
    std::shared_ptr<Modbus::DefVariable2> definition;
    bool isNumber = false;
    double number = 0;
    std::string text;
};

// The period on the top (removed), or the default with a single value. The data store schedules
// a device at a period of a second at least, so 0 (also what a non-integral number gives) is
// refused with the others that do not fit 32 bits.
uint32_t takePeriod(lua_State* L) {
    const int given = lua_gettop(L);
    if (given != 1 && given != 2)
        throw UtilsCpp::InvalidArgumentException(BAD_DECLARATION);
    if (given == 1)
        return DEFAULT_PERIOD_S;
    if (lua_type(L, -1) == LUA_TBOOLEAN || !lua_isnumber(L, -1))
        throw UtilsCpp::InvalidArgumentException(BAD_DECLARATION);
    int integral = 0;
    const lua_Integer period = lua_tointegerx(L, -1, &integral);
    if (!integral || period <= 0 || period > std::numeric_limits<uint32_t>::max())
        throw UtilsCpp::InvalidArgumentException(BAD_DECLARATION);
    lua_pop(L, 1);
    return static_cast<uint32_t>(period);
}

// The entry lua_next left on the stack: a key and a value that are strings or numbers.
void checkEntry(lua_State* L, const char* refusal) {
    const int keyType = lua_type(L, -2), valueType = lua_type(L, -1);
    if ((keyType != LUA_TSTRING && keyType != LUA_TNUMBER) || (valueType != LUA_TSTRING && valueType != LUA_TNUMBER))
        throw UtilsCpp::InvalidArgumentException(refusal);
}

Declared readEntry(lua_State* L) {
    checkEntry(L, BAD_DECLARATION);
    Declared entry;
    entry.isNumber = lua_isnumber(L, -1) != 0; // a numeric string counts as a number
    entry.number = entry.isNumber ? lua_tonumber(L, -1) : 0;
    entry.text = textFromTop(L, 1);
    entry.definition = std::make_shared<Modbus::DefVariable2>(
        Modbus::DefVariable2::makeDefVariableForVirtualDevice(textFromTop(L, 2), entry.isNumber));
    // A key such as "u16_" would give a variable that no script could name.
    if (entry.definition->m_tag.empty())
        throw UtilsCpp::InvalidArgumentException(BAD_DECLARATION);
    return entry;
}

sidata::DataVariable makeDataVariable(const Declared& entry) {
    auto header = std::make_shared<Modbus::SiVariableHeaderModbus>(entry.definition);
    auto value = Modbus::SiVariableModbusFactory::createVariable(header);
    if (!value)
        throw UtilsCpp::InvalidArgumentException(BAD_DECLARATION);
    if (Common::isNumericOrBitsType(value->getType()))
        value->setRawValue(entry.number);
    else
        value->setRawValue(entry.text);
    return sidata::DataVariable::makeFromValueAsObject(value);
}

} // namespace

// Steps 1 to 5: everything is built before anything is installed, so a refused declaration
// leaves the previous device and template as they were.
void LuaContext::makeVirtualDeviceAndTemplate(std::shared_ptr<platform::VirtualDeviceTemplate>& model,
                                              std::unique_ptr<sidata::DataDevice>& device) {
    lua_State* L = m_state;
    const uint32_t period = takePeriod(L);
    if (!lua_istable(L, -1))
        throw UtilsCpp::InvalidArgumentException(BAD_DECLARATION);
    std::vector<Declared> entries;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        entries.push_back(readEntry(L));
        lua_pop(L, 1);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Declared& a, const Declared& b) { return a.definition->m_name < b.definition->m_name; });
    platform::SiTemplateConfig::DefVariables definitions;
    std::vector<sidata::DataVariable> variables;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (const char* reason = chargeLibrarySteps(1))
            throw LuaRaise(reason);
        entries[i].definition->m_index = static_cast<int64_t>(i + 1);
        definitions.push_back(entries[i].definition);
        variables.push_back(makeDataVariable(entries[i]));
    }
    const std::string& name = m_scriptName;
    const std::string defFileName = platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice(name);
    model = std::make_shared<platform::VirtualDeviceTemplate>(defFileName, SCRIPT_CATEGORY, SCRIPT_CATEGORY, name,
                                                              sidata::DataDevice::PROTOCOL_NONE, true);
    model->setVariables(definitions); // refuses an empty table
    device = sidata::DataDevice::makeVirtualDataDevice(name, variables, SCRIPT_CATEGORY, defFileName, period);
}

// Step 6: the template file is written only when the definitions changed.
bool LuaContext::updateTemplateManager(const std::shared_ptr<platform::VirtualDeviceTemplate>& model) {
    auto* manager = platform::TemplateManager::getConcreteInstance();
    const std::string defFileName = model->getDefinitionFileName();
    auto installed = manager->checkVirtualDeviceTemplateFromDefFile(defFileName);
    auto installedModel = installed ? installed->getTemplateConfig() : nullptr;
    if (installedModel && *installedModel == *model) {
        log("No change on template " + defFileName);
        return true;
    }
    if (installedModel && installedModel->m_templateName != model->m_templateName) {
        log("Template " + defFileName + " belongs to script " + installedModel->m_templateName + ", left as it is");
        return false;
    }
    auto file = std::make_shared<si::SiTemplateFile>(defFileName);
    file->setLocalConfig(model);
    manager->updateTemplate(file);
    log("Creation or update of template " + defFileName);
    if (!manager->checkVirtualDeviceTemplateFromDefFile(defFileName) || !manager->getDefFile(defFileName))
        U_ASSERT_MSG("template %s not registered", defFileName.c_str());
    return true;
}

void LuaContext::declareScriptVars() {
    std::shared_ptr<platform::VirtualDeviceTemplate> model;
    std::unique_ptr<sidata::DataDevice> device;
    try {
        makeVirtualDeviceAndTemplate(model, device);
    } catch (const UtilsCpp::InvalidArgumentException&) {
        log(BAD_DECLARATION);
        return;
    }
    if (!updateTemplateManager(model))
        return;
    // A board of an earlier release may hold this script's lines under its name beside a device's.
    device->takeStoredDatasets();
    sidata::DataManager::getConcreteInstance()->updateVirtualDevice(std::move(device));
}

// Entries before a bad one stay written.
void LuaContext::updateScriptVars() {
    lua_State* L = m_state;
    if (lua_gettop(L) != 1 || !lua_istable(L, 1))
        throw UtilsCpp::InvalidArgumentException(BAD_UPDATE);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        // Each entry is a write (and a log line when refused): a stop reaches a long table.
        if (const char* reason = chargeLibrarySteps(1))
            throw LuaRaise(reason);
        checkEntry(L, BAD_UPDATE);
        const std::string key = textFromTop(L, 2);
        getTolm2Variable(m_scriptName, key)->setSyncOrAsync(this, false);
        lua_settop(L, 2); // the key, for the next turn
    }
}

int ZxLua_declareScriptVars(lua_State*, LuaContext* context) {
    return invokeGuarded(context, "declareScriptVars", [&] {
        context->declareScriptVars();
        return 0;
    });
}

int ZxLua_updateScriptVars(lua_State*, LuaContext* context) {
    return invokeGuarded(context, "updateScriptVars", [&] {
        context->updateScriptVars();
        return 0;
    });
}

} // namespace ZxLua
