#include "protocols/modbus/ModbusSunSpec.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusHal.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

namespace Modbus {

namespace {

// Models whose points are ordinary variables; the points of the others are parameters.
const std::set<uint32_t> g_dataTables = {101, 102, 103, 111, 112, 113, 123, 160, 401};

const std::map<std::string, std::string> g_taggedVariables = {
    {"123_WMaxLimPct", "cmdPwrPercent"},
    {"123_WMaxLimPct_RmpTms", "WMaxLimPct_RmpTms"},
    {"123_WMaxLim_Ena", "WMaxLim_Ena"},
    {"123_VArPct_Mod", "VArPct_Mod"},
    {"1_Md", "DisplayModel"},
    {"1_SN", "DisplaySerialNumber"},
};

const uint16_t g_baseAddresses[] = {40000, 0, 50000};

std::shared_ptr<ModbusQueryFrame> MakeReadRequest(Common::InterfaceType iface, const std::string& ipAddress,
                                                  uint16_t port, uint8_t slave, uint16_t address, uint32_t count,
                                                  uint32_t timeoutMs) {
    if (!ipAddress.empty())
        return std::make_shared<ModbusQueryFrame>(iface, ipAddress, port, slave, MODBUS_READ_HOLDING, address,
                                                  static_cast<int>(count), static_cast<int>(timeoutMs));
    return std::make_shared<ModbusQueryFrame>(iface, slave, MODBUS_READ_HOLDING, address, static_cast<int>(count),
                                              static_cast<int>(timeoutMs));
}

// A fresh frame per attempt: a frame that failed keeps its state and its reply slot.
std::vector<uint8_t> ReadWithRetries(ModbusHal& hal, const std::string& ipAddress, uint16_t port, uint8_t slave,
                                     uint16_t address, uint32_t count, uint32_t timeoutMs, bool& ok) {
    for (int attempt = 0; attempt < ModbusSunSpec::READ_ATTEMPTS; ++attempt) {
        auto frame = MakeReadRequest(hal.getInterfaceType(), ipAddress, port, slave, address, count, timeoutMs);
        auto reply = hal.sendFrame(frame);
        if (reply && frame->m_error == MODBUSE_OK) {
            ok = true;
            return reply->getUtilPayloadAsVector();
        }
    }
    ok = false;
    return {};
}

std::shared_ptr<DefVariable2> MakeVariableFromSunspecInfos(uint32_t modelId, const std::string& pointId, bool repeating,
                                                           uint8_t repeatIndex, uint32_t blockOffset,
                                                           uint32_t repeatLength, uint32_t fixedLength, uint64_t index,
                                                           const char* units, const char* sf, uint16_t modelAddress) {
    auto variable = std::make_shared<DefVariable2>();
    variable->m_name =
        std::to_string(modelId) + "_" + (repeating ? std::to_string(repeatIndex) + "_" : std::string()) + pointId;
    auto tag = g_taggedVariables.find(variable->m_name);
    if (tag != g_taggedVariables.end())
        variable->m_tag = tag->second;
    variable->m_index = static_cast<int64_t>(index);
    variable->m_registerType = REGISTER_TYPE_HOLDING;
    int64_t address = int64_t(modelAddress) + blockOffset;
    if (repeatLength != 0)
        address += int64_t(fixedLength) + int64_t(repeatIndex) * repeatLength;
    variable->m_address = address;
    variable->m_action = g_dataTables.count(modelId) ? 4 : 1;
    if (units)
        variable->m_unit = units;
    if (sf)
        variable->m_scaleFactor = std::to_string(modelId) + "_" + sf;
    return variable;
}

// An attribute as text; absent gives `present` false.
std::string Property(xmlNode* node, const char* name, bool& present) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    present = value != nullptr;
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// A decimal attribute; absent or not a number gives 0.
unsigned long Number(xmlNode* node, const char* name, bool& present) {
    std::string text = Property(node, name, present);
    if (!present)
        return 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : value;
}

bool IsElement(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

xmlNode* FirstChild(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (IsElement(child, name))
            return child;
    return nullptr;
}

std::string Field(const std::vector<uint8_t>& data, size_t offset, size_t length) {
    std::string text;
    for (size_t i = offset; i < offset + length && i < data.size() && data[i] != 0; ++i)
        text.push_back(static_cast<char>(data[i]));
    return text;
}

} // namespace

ModbusSunSpec::ModbusSunSpec(std::string modelsDir) : m_modelsDir(std::move(modelsDir)) {}

void ModbusSunSpec::RegisterHal(Common::InterfaceType iface, std::shared_ptr<ModbusHal> hal) {
    U_ASSERT(iface < Common::InterfaceType::EOL);
    std::lock_guard<std::mutex> lock(m_halMutex);
    m_hals[iface] = std::move(hal);
}

void ModbusSunSpec::UnRegisterHal(Common::InterfaceType iface) {
    U_ASSERT(iface < Common::InterfaceType::EOL);
    std::lock_guard<std::mutex> lock(m_halMutex);
    m_hals[iface].reset();
}

std::shared_ptr<ModbusHal> ModbusSunSpec::GetHal(Common::InterfaceType iface) const {
    U_ASSERT(iface < Common::InterfaceType::EOL);
    std::lock_guard<std::mutex> lock(m_halMutex);
    auto it = m_hals.find(iface);
    return it == m_hals.end() ? nullptr : it->second;
}

bool ModbusSunSpec::IsHalRegistered(Common::InterfaceType iface) const {
    return GetHal(iface) != nullptr;
}

std::string ModbusSunSpec::modelFilePath(uint16_t modelId) const {
    char name[32];
    std::snprintf(name, sizeof name, "/smdx_%05u.xml", unsigned(modelId));
    return m_modelsDir + name;
}

void ModbusSunSpec::setProgressCallback(std::shared_ptr<SunSpecScanCallback> callback) {
    std::lock_guard<std::recursive_mutex> lock(m_statusMutex);
    m_progressCallback = std::move(callback);
}

ModbusSunSpecScan ModbusSunSpec::scanStatus() const {
    std::lock_guard<std::recursive_mutex> lock(m_statusMutex);
    return m_scan;
}

int ModbusSunSpec::IsSunSpecDevice(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port,
                                   uint8_t slave, uint16_t& modelAddress, uint32_t timeoutMs, LogCallback& log) {
    const std::string addr = Common::getStrAddr(ipAddress, port, slave);
    bool otherData = false;
    int result = SUNSPEC_NOT_FOUND;
    for (uint16_t base : g_baseAddresses) {
        auto frame = MakeReadRequest(hal->getInterfaceType(), ipAddress, port, slave, base, 2, timeoutMs);
        frame->m_keepOpenOnTimeout = true;
        auto reply = hal->sendFrame(frame);
        if (reply && frame->m_error == MODBUSE_OK) {
            std::vector<uint8_t> data = reply->getUtilPayloadAsVector();
            if (data == std::vector<uint8_t>{'S', 'u', 'n', 'S'}) {
                modelAddress = static_cast<uint16_t>(base + 2);
                LogText("SunSpec device found at @" + addr + ".", &log);
                return SUNSPEC_FOUND;
            }
            otherData = true;
            continue;
        }
        ModbusError error = frame->m_error;
        if (!ipAddress.empty() && error == MODBUSE_TCP_CONNECTION_FAILURE) {
            result = SUNSPEC_TCP_CONNECTION_FAILED;
            break;
        }
        if (error == MODBUSE_EXCEPTION)
            continue;
        break;
    }
    if (otherData)
        LogText("Non SunSpec device found at @" + addr, &log);
    return result;
}

bool ModbusSunSpec::ReadTable(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port,
                              uint8_t slave, uint16_t& modelAddress, RequestList& requests,
                              std::shared_ptr<DefRequestLegacy>& request, uint32_t, uint64_t modelNumber,
                              uint16_t& modelId, uint64_t& variableIndex, bool& readError, LogCallback& log) {
    request.reset();
    readError = false;
    bool ok = false;
    std::vector<uint8_t> data = ReadWithRetries(*hal, ipAddress, port, slave, modelAddress, 2, HEADER_TIMEOUT_MS, ok);
    if (!ok || data.size() < 4) {
        readError = true;
        return false;
    }
    modelId = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t length = static_cast<uint16_t>(data[2] << 8 | data[3]);
    if (modelId == 0xFFFF)
        return false;
    const std::string addr = Common::getStrAddr(ipAddress, port, slave);
    U_LogNotice(m_logModule, "ModbusSunSpec::ReadTable: Found table %d:%d at %d@%s\n", modelId, length, modelAddress,
                addr.c_str());
    LogText("Found table " + std::to_string(modelId) + ":" + std::to_string(length) + " at " +
                std::to_string(modelAddress) + "@" + addr,
            &log);

    request = std::make_shared<DefRequestLegacy>();
    request->m_startAddress = modelAddress;
    request->m_registerCount = length;
    request->m_name = "Table_" + std::to_string(modelId);
    request->m_requestId = static_cast<int>(modelNumber);
    for (uint32_t offset = 0; offset < 2; ++offset) {
        auto variable = MakeVariableFromSunspecInfos(modelId, offset == 0 ? "tableId" : "tableSize", false, 0, offset,
                                                     0, 0, variableIndex++, nullptr, nullptr, modelAddress);
        SetVariableTypeFromSunspecInfos(variable.get(), "int16", 1, modelId, log);
        request->m_defVariables[variable->m_index] = variable;
    }

    // The next header lies beyond this model; a chain that would run past the last register has
    // no end marker to find.
    const uint32_t next = uint32_t(modelAddress) + length + 2;
    if (next >= 0xFFFF) {
        LogText("Table " + std::to_string(modelId) + " at " + std::to_string(modelAddress) + "@" + addr +
                    " runs past the last register: no end of the model chain.",
                &log);
        request.reset();
        readError = true;
        return false;
    }
    modelAddress = static_cast<uint16_t>(next);

    const std::string path = modelFilePath(modelId);
    // No network access and no entity substitution: the files are data, never a way out.
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        U_LogErr(m_logModule, "ModbusSunSpec::ReadTable: XML file \"%s\" open error.\n", path.c_str());
        LogText("No XML file found for table " + std::to_string(modelId) +
                    ". This custom table can not be managed. Please check with the manufacturer.",
                &log);
        request.reset();
        return false;
    }
    U_LogNotice(m_logModule, "ModbusSunSpec::ReadTable: XML file \"%s\" open OK.\n", path.c_str());
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* models = nullptr;
    for (xmlNode* node = root; node; node = node->next)
        if (IsElement(node, "sunSpecModels")) {
            models = node;
            break;
        }
    xmlNode* model = FirstChild(models, "model");
    uint32_t fixedLength = 0;
    for (xmlNode* block = model ? model->children : nullptr; block; block = block->next)
        if (IsElement(block, "block"))
            ReadTableBlocks(block, requests, request, variableIndex, modelId, fixedLength, log);
    xmlFreeDoc(doc);
    return true;
}

void ModbusSunSpec::ReadTableBlocks(const void* blockNode, RequestList&, std::shared_ptr<DefRequestLegacy>& request,
                                    uint64_t& variableIndex, uint16_t modelId, uint32_t& fixedLength,
                                    LogCallback& log) {
    xmlNode* block = static_cast<xmlNode*>(const_cast<void*>(blockNode));
    const std::string m = std::to_string(modelId);
    bool present = false;
    const uint16_t len = static_cast<uint16_t>(Number(block, "len", present));
    if (!present) {
        U_LogErr(m_logModule, "ModbusSunSpec::ReadTable: table %d. Block len not found.\n", modelId);
        LogText("Table " + m + ". Block len not found.", &log);
        return;
    }
    if (len == 0) {
        U_LogErr(m_logModule, "ModbusSunSpec::ReadTable: table %d. Block len=0.\n", modelId);
        LogText("Table " + m + ". Block len=0", &log);
        return;
    }
    const std::string type = Property(block, "type", present);
    bool repeating = false;
    uint32_t repeatLength = 0;
    unsigned passes = 1;
    if (!present || type == "fixed") {
        fixedLength = len;
    } else if (type == "repeating") {
        repeating = true;
        repeatLength = len;
        const uint32_t total = static_cast<uint32_t>(request->m_registerCount);
        // A model shorter than its fixed part has no room for repetitions.
        if (total < fixedLength)
            return;
        passes = static_cast<uint8_t>((total - fixedLength) / repeatLength);
        if (passes == 0)
            return;
    } else {
        U_LogErr(m_logModule, "ModbusSunSpec::ReadTable: table %d.  type %s not supported\n", modelId, type.c_str());
        LogText("Table " + m + ". Block type " + type + " not supported.", &log);
    }

    for (unsigned pass = 0; pass < passes; ++pass)
        for (xmlNode* point = block->children; point; point = point->next) {
            if (!IsElement(point, "point"))
                continue;
            bool hasId = false, hasType = false, hasUnits = false, hasSf = false, dummy = false;
            const std::string id = Property(point, "id", hasId);
            const std::string pointType = Property(point, "type", hasType);
            if (!hasId || !hasType)
                continue;
            const uint32_t offset = static_cast<uint32_t>(Number(point, "offset", dummy));
            const uint32_t pointLength = static_cast<uint32_t>(Number(point, "len", dummy));
            const std::string units = Property(point, "units", hasUnits);
            const std::string sf = Property(point, "sf", hasSf);
            const uint64_t index = variableIndex++;
            auto variable = MakeVariableFromSunspecInfos(modelId, id, repeating, static_cast<uint8_t>(pass), offset + 2,
                                                         repeating ? repeatLength : 0, fixedLength, index,
                                                         hasUnits ? units.c_str() : nullptr,
                                                         hasSf ? sf.c_str() : nullptr, request->m_startAddress);
            if (SetVariableTypeFromSunspecInfos(variable.get(), pointType, pointLength, modelId, log) != 0)
                continue;
            U_ASSERT(request->m_defVariables.find(variable->m_index) == request->m_defVariables.end());
            request->m_defVariables[variable->m_index] = variable;
        }
}

int ModbusSunSpec::SetVariableTypeFromSunspecInfos(DefVariable2* variable, const std::string& type, uint32_t length,
                                                   uint16_t modelId, LogCallback& log) {
    U_ASSERT(variable != nullptr);
    U_ASSERT(!type.empty());
    if (!variable)
        return 30003;
    U_ASSERT(variable->m_size == 0);
    U_ASSERT(!variable->m_swapBytes);
    U_ASSERT(!variable->m_swapWords);
    U_ASSERT(variable->m_startBit == 0);
    static const std::map<std::string, Common::VariableType2> types = {
        {"int16", Common::VAR2_INT16},   {"sunssf", Common::VAR2_INT16},      {"int32", Common::VAR2_INT32},
        {"int64", Common::VAR2_INT64},   {"uint16", Common::VAR2_UINT16},     {"acc16", Common::VAR2_UINT16},
        {"enum16", Common::VAR2_UINT16}, {"count", Common::VAR2_UINT16},      {"bitfield16", Common::VAR2_UINT16},
        {"raw16", Common::VAR2_UINT16},  {"uint32", Common::VAR2_UINT32},     {"acc32", Common::VAR2_UINT32},
        {"enum32", Common::VAR2_UINT32}, {"bitfield32", Common::VAR2_UINT32}, {"uint64", Common::VAR2_UINT64},
        {"acc64", Common::VAR2_UINT64},  {"bitfield64", Common::VAR2_UINT64}, {"float32", Common::VAR2_FLOAT32},
        {"string", Common::VAR2_STRING}, {"ipaddr", Common::VAR2_IPV4},       {"ipv6addr", Common::VAR2_IPV6},
        {"eui48", Common::VAR2_EUI48},
    };
    if (type == "pad")
        return 30003;
    auto it = types.find(type);
    if (it == types.end()) {
        U_LogErr(m_logModule, "ModbusSunSpec::ReadTable: table %d. Type %s not supported\n", modelId, type.c_str());
        LogText("Table " + std::to_string(modelId) + ". Type " + type + " not supported.", &log);
        return 30003;
    }
    variable->m_variableType = it->second;
    if (it->second == Common::VAR2_STRING) {
        variable->m_size = 2 * int64_t(length);
        if (length == 0)
            LogText("Error:Table " + std::to_string(modelId) + ". " + variable->m_name + " is string but len=0", &log);
    }
    return 0;
}

std::pair<ModbusSunSpec::ScanResult, std::shared_ptr<ModbusSunSpecTemplate>>
ModbusSunSpec::CreateTemplate(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port,
                              uint8_t slave, uint32_t timeoutMs, LogCallback&& log) {
    const std::string addr = Common::getStrAddr(ipAddress, port, slave);
    U_LogInfo(m_logModule, "ModbusSunSpec::CreateTemplate: Scanning @%s\n", addr.c_str());
    LogStillAlive();
    uint16_t modelAddress = 0;
    int found = IsSunSpecDevice(hal, ipAddress, port, slave, modelAddress, timeoutMs, log);
    if (found != SUNSPEC_FOUND)
        return {static_cast<ScanResult>(found), nullptr};

    uint64_t variableIndex = 1;
    uint64_t modelNumber = 1;
    bool readError = false;
    RequestList requests;
    std::vector<uint8_t> commonData;
    bool haveCommon = false;
    for (uint64_t models = 0;; ++models) {
        if (models >= MAX_MODELS) {
            LogText("More than " + std::to_string(MAX_MODELS) + " tables for device at @" + addr +
                        ": no end of the model chain.",
                    &log);
            readError = true;
            break;
        }
        std::shared_ptr<DefRequestLegacy> request;
        uint16_t modelId = 0;
        if (!ReadTable(hal, ipAddress, port, slave, modelAddress, requests, request, timeoutMs, modelNumber, modelId,
                       variableIndex, readError, log))
            break;
        LogStillAlive();
        if (modelId == 1 && request->m_registerCount > 0) {
            // One read carries at most 125 registers; the points the template takes lie in the
            // first 66. A model of length 0 cannot be read (a device refuses a count of 0).
            const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(request->m_registerCount), 125);
            bool ok = false;
            auto data = ReadWithRetries(*hal, ipAddress, port, slave, request->m_startAddress, count, timeoutMs, ok);
            if (ok) {
                commonData = std::move(data);
                haveCommon = true;
            }
        }
        requests.push_back(request);
        modelNumber = static_cast<uint64_t>(request->m_requestId) + 1;
    }
    const std::string slaveText = std::to_string(unsigned(slave));
    if (readError) {
        LogText("Read error for device at @" + slaveText + ". Device ignored.", &log);
        return {SUNSPEC_NOT_FOUND, nullptr};
    }
    if (requests.empty())
        return {SUNSPEC_NOT_FOUND, nullptr};
    if (!haveCommon) {
        LogText("No table 1 for device at @" + slaveText + ". Device ignored.", &log);
        return {SUNSPEC_NOT_FOUND, nullptr};
    }

    auto result = std::make_shared<ModbusSunSpecTemplate>();
    result->m_manufacturer = Field(commonData, 4, 32);
    result->m_model = Field(commonData, 36, 32);
    result->m_options = Field(commonData, 68, 16);
    result->m_version = Field(commonData, 84, 16);
    result->m_serial = Field(commonData, 100, 32);
    result->m_protocol = hal->getProtocolName();
    result->m_category = "inverter";
    std::set<int64_t> indexes;
    std::set<std::string> names;
    for (const auto& request : requests)
        for (const auto& [index, variable] : request->m_defVariables) {
            if (!indexes.insert(index).second)
                U_ASSERT_MSG("Var id dupplicate %lld", static_cast<long long>(index));
            if (!names.insert(variable->m_name).second)
                U_ASSERT_MSG("Var name dupplicate %s", variable->m_name.c_str());
            result->m_variables.push_back(variable);
        }
    result->m_address = slave;
    result->m_ipAddress = ipAddress;
    result->m_port = port;
    result->m_enable = !DeviceExists(hal, ipAddress, port, slave);
    return {SUNSPEC_FOUND, result};
}

bool ModbusSunSpec::DeviceExists(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port,
                                 uint8_t slave) {
    auto daq = platform::DeviceConfigFile::getInstance()->getDaqConfig();
    if (!daq)
        return false;
    const bool serial = dynamic_cast<ModbusHalSerialRTU*>(hal.get()) != nullptr;
    for (const auto& device : daq->getDevices()) {
        auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
        if (!config)
            continue;
        if (serial) {
            U_ASSERT(ipAddress.empty());
            const int bus = static_cast<int>(Common::getInterfaceTypeSerialIndex(hal->getInterfaceType()));
            if (config->hasPhysicalAddr(bus, slave))
                return true;
        } else if (config->hasPhysicalAddr(ipAddress, port, slave)) {
            return true;
        }
    }
    return false;
}

void ModbusSunSpec::LogText(const std::string& text, LogCallback* log) {
    if (log && *log)
        (*log)(text);
    char stamp[50] = "";
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    int err = U_StrPrintTime(stamp, sizeof stamp, "%F %T", &local);
    U_ASSERT(err == 0);
    m_scan.m_scanLog += std::string(stamp) + ":" + text + "\n";
    m_scan.m_lastLogTick = U_GetTickCount();
    RefreshCallback();
}

void ModbusSunSpec::LogStillAlive() {
    const uint32_t now = U_GetTickCount();
    if (uint32_t(now - m_scan.m_lastLogTick) > 15000) {
        m_scan.m_scanLog += "*";
        m_scan.m_lastLogTick = now;
        RefreshCallback();
    }
}

void ModbusSunSpec::RefreshCallback() {
    std::lock_guard<std::recursive_mutex> lock(m_statusMutex);
    if (!m_progressCallback)
        return;
    ModbusSunSpecScan copy = m_scan;
    const bool inProgress = copy.m_scanStatus == 1;
    const int code = inProgress ? 30024 : (copy.m_scanResult != 0 ? 0 : -1);
    m_progressCallback->invokeScanCallbackForSunSpec(m_logModule, inProgress, copy.m_scanLog, code);
}

} // namespace Modbus
