#include "protocols/modbus/ModbusSlave.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Containers.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "protocols/modbus/ModbusException.h"
#include "settings/ConfigManager.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <utility>

namespace Modbus {

namespace Internal {

bool ModbusSlaveRegister::operator==(const ModbusSlaveRegister& other) const {
    return type == other.type && addr == other.addr && nbOfRegs == other.nbOfRegs && device == other.device &&
           variableNameOrTag == other.variableNameOrTag && ignored == other.ignored && writable == other.writable;
}

} // namespace Internal

namespace {

using Internal::ModbusSlaveRegister;
using Bytes = std::vector<uint8_t>;

const char* const CONFIG_ERROR = "Invalid Modbus Slave configuration : ";

// User entries lie below the built-in registers.
constexpr int64_t FIRST_RESERVED_ADDRESS = 32768;
// One past the last register address.
constexpr int64_t ADDRESS_SPACE = 65536;
// Modbus application protocol, read holding registers: quantity of registers 1 to 125 (0x7D).
constexpr unsigned U_MODBUS_MAX_REGS_TO_READ = 125;
// Modbus application protocol, write multiple registers: quantity of registers 1 to 123 (0x7B).
constexpr unsigned U_MODBUS_MAX_REGS_TO_WRITE = 123;

constexpr uint8_t EXC_ILLEGAL_FUNCTION = 0x01;
constexpr uint8_t EXC_ILLEGAL_DATA_ADDRESS = 0x02;
constexpr uint8_t EXC_ILLEGAL_DATA_VALUE = 0x03;
constexpr uint8_t EXC_SLAVE_DEVICE_FAILURE = 0x04;
constexpr uint8_t EXC_GATEWAY_PATH_UNAVAILABLE = 0x0A;
constexpr uint8_t EXC_GATEWAY_TARGET_FAILED = 0x0B;
constexpr uint8_t EXC_INVALID_MAPPING = 0x70;
constexpr uint8_t EXC_NO_SUCH_VARIABLE = 0x71;
constexpr uint8_t EXC_NOT_AUTHORIZED = 0x72;
constexpr uint8_t EXC_FORWARDED = 0x80;
constexpr uint8_t EXC_UNEXPECTED = 0xFF;

constexpr uint8_t SLAVE_ADDRESS = 1;
// Modbus messaging on TCP/IP: a server that is no gateway answers the unit identifier 0xFF as its
// own (most clients send it by default).
constexpr uint8_t UNIT_NOT_USED = 0xFF;
constexpr int REPLY_TIMEOUT_MS = 1000;

// A module outside 0 to 31 (the configuration checks use -1) logs nothing.
unsigned logModuleOf(int module) {
    return static_cast<unsigned>(module);
}

std::string hex(const uint8_t* data, size_t size, const char* separator) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0)
            text += separator;
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

uint16_t readU16(const Bytes& payload, size_t at) {
    return static_cast<uint16_t>((payload[at] << 8) | payload[at + 1]);
}

const char* kindOf(const ModbusSlaveRegister& entry) {
    return entry.type == ModbusSlaveRegister::TAG ? "tag" : "variable";
}

[[noreturn]] void refuse(const std::string& text) {
    throw UtilsCpp::InvalidArgumentException(CONFIG_ERROR + text);
}

ModbusSlaveRegister makeUserEntry(const SiVariableHeaderModbus& header) {
    U_ASSERT(header.getDefVariable());
    if (!header.getDefVariable())
        refuse("variable without definition");
    const DefVariable2& def = *header.getDefVariable();
    // The definition's own numbers: the header's accessors would fold a bad address into 16 bits.
    const int64_t address = def.m_address;
    const int64_t size = def.m_size;
    const std::string at = "@" + std::to_string(address);
    if (address < 0 || address >= FIRST_RESERVED_ADDRESS)
        refuse("map register " + at + " is not allowed");
    // A range of no register would never be walked past.
    if (size <= 0)
        refuse("map register " + at + " with " + std::to_string(size) + " bytes is not allowed");
    const int64_t nbOfRegs = (size + 1) / 2;
    if (address + nbOfRegs > ADDRESS_SPACE)
        refuse("map register " + at + " + " + std::to_string(size) + " bytes is not allowed -> overflow");
    if (def.m_info4.empty())
        refuse("info4 is needed to map register " + at);
    if (!def.m_name.empty() && !def.m_tag.empty())
        refuse("either variable name or tag (not both) is allowed to map register " + at);
    if (def.m_name.empty() && def.m_tag.empty())
        refuse("variable name or tag is needed to map register " + at);
    if (def.m_action != 0 && def.m_action != 1 && def.m_action != 4)
        refuse("action " + std::to_string(def.m_action) + " is not allowed to map register " + at);

    ModbusSlaveRegister entry;
    entry.type = def.m_name.empty() ? ModbusSlaveRegister::TAG : ModbusSlaveRegister::VARIABLE;
    entry.addr = static_cast<uint16_t>(address);
    entry.nbOfRegs = static_cast<uint16_t>(nbOfRegs);
    entry.device = def.m_info4;
    entry.variableNameOrTag = def.m_name.empty() ? def.m_tag : def.m_name;
    entry.ignored = def.m_action == 0;
    entry.writable = def.m_action != 1;
    return entry;
}

std::vector<ModbusSlaveRegister> parseUserConfig(const platform::ModbusSlaveConfig& config, int logModule) {
    std::vector<ModbusSlaveRegister> entries;
    for (const auto& header : config.getVariableHeadersModbus()) {
        U_ASSERT(header);
        if (header)
            entries.push_back(makeUserEntry(*header));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ModbusSlaveRegister& a, const ModbusSlaveRegister& b) { return a.addr < b.addr; });
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].addr == entries[i - 1].addr)
            refuse("mapping of register @" + std::to_string(entries[i].addr) + " is duplicated");
    }
    for (size_t i = 1; i < entries.size(); ++i) {
        const ModbusSlaveRegister& previous = entries[i - 1];
        if (entries[i].addr < previous.addr + previous.nbOfRegs)
            refuse("mapping of register @" + std::to_string(previous.addr) + " is overlapping @" +
                   std::to_string(entries[i].addr));
    }
    for (const ModbusSlaveRegister& entry : entries)
        U_LogNotice(logModuleOf(logModule), "Add user mapping : @%u, %u regs -> %s.%s\n", entry.addr, entry.nbOfRegs,
                    entry.device.c_str(), entry.variableNameOrTag.c_str());
    return entries;
}

ModbusSlave::Mapping parseUserConfigToMap(const platform::ModbusSlaveConfig& config, int logModule) {
    ModbusSlave::Mapping map;
    const unsigned nb = UtilsCpp::InsertSequenceContentInMap(map, parseUserConfig(config, logModule),
                                                             [](const ModbusSlaveRegister& e) { return e.addr; });
    U_ASSERT(nb == 0);
    return map;
}

// The function's text cut or padded with zero bytes to exactly the entry's registers.
Bytes formatReturnOfInternalFunction(const std::string& text, uint16_t nbOfRegs, int logModule) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(2u * nbOfRegs, 0);
    U_LogDebug(logModuleOf(logModule), "Value returned by internal function : %s\n", text.c_str());
    return bytes;
}

ModbusSlaveRegister builtIn(ModbusSlaveRegister::Type type, uint16_t addr, uint16_t nbOfRegs, const char* device,
                            const char* name, bool writable) {
    ModbusSlaveRegister entry;
    entry.type = type;
    entry.addr = addr;
    entry.nbOfRegs = nbOfRegs;
    entry.device = device;
    entry.variableNameOrTag = name;
    entry.writable = writable;
    return entry;
}

// Built once per process; the functions are bound per slave.
const std::vector<ModbusSlaveRegister>& builtInTable() {
    using R = ModbusSlaveRegister;
    static const std::vector<ModbusSlaveRegister> table{
        builtIn(R::FUNCTION, 33000, 15, "", "getFirmwareVersion", false),
        builtIn(R::FUNCTION, 33015, 15, "", "getKernelVersion", false),
        builtIn(R::FUNCTION, 33030, 15, "", "getSerialNumber", false),
        builtIn(R::FUNCTION, 33045, 15, "", "getConcentratorId", false),
        builtIn(R::FUNCTION, 33060, 2, "", "getLastUpdateDate", false),
        builtIn(R::VARIABLE, 33200, 2, "io", "digital1", true),
        builtIn(R::VARIABLE, 33202, 2, "io", "digital2", true),
        builtIn(R::VARIABLE, 33204, 2, "io", "digital3", true),
        builtIn(R::VARIABLE, 33206, 2, "io", "analog1", false),
        builtIn(R::VARIABLE, 33208, 2, "io", "analog2", false),
        builtIn(R::VARIABLE, 33210, 2, "io", "analog3", false),
        builtIn(R::VARIABLE, 33212, 2, "io", "analog4", false),
        builtIn(R::VARIABLE, 33214, 2, "io", "output", true),
        // Up to 240 bytes of command text.
        builtIn(R::COMMAND, 34000, 120, "", "", false),
    };
    return table;
}

FirmwareInfos infosOf(const std::shared_ptr<FirmwareInfoServices>& firmware) {
    if (!firmware)
        throw UtilsCpp::NotInitializedException("no firmware information");
    return firmware->FwBase_GetInfos();
}

ModbusSlaveRegister::Function bindFunction(const std::string& name, int logModule,
                                           std::shared_ptr<FirmwareInfoServices> firmware) {
    if (name == "getLastUpdateDate") {
        return [logModule, firmware](uint16_t nbOfRegs) {
            U_ASSERT(nbOfRegs == 2);
            const int64_t seconds = infosOf(firmware).lastUpdateTime;
            U_LogDebug(logModuleOf(logModule), "Value returned by internal function : %ld\n",
                       static_cast<long>(seconds));
            const uint32_t value = static_cast<uint32_t>(seconds);
            Bytes bytes{static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
            bytes.resize(2u * nbOfRegs, 0);
            return bytes;
        };
    }
    return [name, logModule, firmware](uint16_t nbOfRegs) {
        std::string text;
        if (name == "getConcentratorId")
            text = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
        else if (name == "getFirmwareVersion")
            text = infosOf(firmware).firmwareVersion;
        else if (name == "getKernelVersion")
            text = infosOf(firmware).kernelVersion;
        else
            text = infosOf(firmware).uniqueId;
        return formatReturnOfInternalFunction(text, nbOfRegs, logModule);
    };
}

void addZumlexRegisters(ModbusSlave::Mapping& map, int logModule,
                        const std::shared_ptr<FirmwareInfoServices>& firmware) {
    std::vector<ModbusSlaveRegister> entries = builtInTable();
    for (ModbusSlaveRegister& entry : entries) {
        if (entry.type == ModbusSlaveRegister::FUNCTION)
            entry.func = bindFunction(entry.variableNameOrTag, logModule, firmware);
    }
    const unsigned nb = UtilsCpp::InsertSequenceContentInMap(map, std::move(entries),
                                                             [](const ModbusSlaveRegister& e) { return e.addr; });
    U_ASSERT(nb == 0);
}

// The command text: the data up to its first zero byte, without surrounding white space.
std::string commandText(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    std::string text(reinterpret_cast<const char*>(data), end ? static_cast<size_t>(end - data) : size);
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(static_cast<unsigned char>(text[first])))
        ++first;
    return text.substr(first);
}

bool isNumericOrBits(Common::VariableType2 type) {
    return (type >= Common::VAR2_UINT8 && type <= Common::VAR2_FLOAT64) || type == Common::VAR2_BITFIELD;
}

} // namespace

ModbusSlave::ModbusSlave(const platform::ModbusSlaveConfig& config, CommandListener commandListener, int logModule,
                         std::shared_ptr<DataStoreServices> dataStore, std::shared_ptr<FirmwareInfoServices> firmware)
    : m_logModule(logModule), m_mapping(parseUserConfigToMap(config, logModule)),
      m_commandListener(std::move(commandListener)), m_dataStore(std::move(dataStore)),
      m_firmware(std::move(firmware)) {
    U_ASSERT(m_commandListener);
    U_ASSERT(m_dataStore);
    U_ASSERT(m_firmware);
    addZumlexRegisters(m_mapping, logModule, m_firmware);
}

void ModbusSlave::checkConfig(const platform::ModbusSlaveConfig& config) {
    (void)parseUserConfigToMap(config, -1);
}

bool ModbusSlave::isCurrentConfig(const platform::ModbusSlaveConfig& config) const {
    Mapping map;
    try {
        map = parseUserConfigToMap(config, -1);
    } catch (const std::exception&) {
        return false;
    }
    addZumlexRegisters(map, -1, m_firmware);
    return map == m_mapping;
}

void ModbusSlave::handleRequest(const std::shared_ptr<ModbusGenericFrame>& frame) const {
    U_ASSERT(frame);
    if (!frame)
        return;
    const unsigned module = logModuleOf(m_logModule);
    U_LogNotice(module, "Handle incoming request...\n");
    Bytes result;
    if (frame->m_slaveAddr != SLAVE_ADDRESS && frame->m_slaveAddr != UNIT_NOT_USED) {
        U_LogNotice(module, "Handle incoming request error : invalid slave address %d\n", frame->m_slaveAddr);
        result = {EXC_SLAVE_DEVICE_FAILURE};
    } else if (frame->m_functionCode == MODBUS_WRITE_SINGLE_REGISTER ||
               frame->m_functionCode == MODBUS_WRITE_MULTIPLE_REGISTERS) {
        result = handleWriteRequest(*frame);
    } else if (frame->m_functionCode == MODBUS_READ_HOLDING) {
        result = handleReadRequest(*frame);
    } else {
        U_LogNotice(module, "Handle incoming request error : invalid function %d\n",
                    static_cast<int>(frame->m_functionCode));
        result = {EXC_ILLEGAL_FUNCTION};
    }
    if (result.size() == 1) {
        frame->m_exceptionCode = result[0];
        frame->setError(MODBUSE_EXCEPTION);
        U_LogNotice(module, "Handle incoming request -> return Modbus exception 0x%x\n", result[0]);
        return;
    }
    // The reply carries the unit the client addressed.
    frame->setReply(std::make_shared<ModbusRawFrame>(static_cast<uint8_t>(frame->m_slaveAddr), frame->m_functionCode,
                                                     result, true, REPLY_TIMEOUT_MS));
    U_LogNotice(module, "Handle incoming request -> done\n");
}

bool ModbusSlave::getTargets(uint16_t startAddr, uint16_t nbOfRegs, std::vector<uint16_t>* targets,
                             uint8_t* code) const {
    const unsigned module = logModuleOf(m_logModule);
    if (static_cast<unsigned>(startAddr) + nbOfRegs > ADDRESS_SPACE) {
        U_LogNotice(module, "Handle request error : try to access %u registers @%u -> overflow\n", nbOfRegs, startAddr);
        *code = EXC_ILLEGAL_DATA_ADDRESS;
        return false;
    }
    unsigned address = startAddr;
    unsigned remaining = nbOfRegs;
    while (remaining > 0) {
        auto found = m_mapping.find(static_cast<uint16_t>(address));
        if (address >= ADDRESS_SPACE || found == m_mapping.end()) {
            U_LogNotice(module, "Handle request error : register @%u not mapped\n", address);
            *code = EXC_ILLEGAL_DATA_ADDRESS;
            return false;
        }
        const ModbusSlaveRegister& entry = found->second;
        const bool shortCommand = remaining < entry.nbOfRegs;
        if (shortCommand && !(entry.type == ModbusSlaveRegister::COMMAND && targets->empty())) {
            U_LogNotice(module, "Handle request error : access %u registers instead of %u @%u\n", remaining,
                        entry.nbOfRegs, address);
            *code = EXC_ILLEGAL_DATA_ADDRESS;
            return false;
        }
        targets->push_back(entry.addr);
        // Entries of no register are refused with the configuration, so the walk always advances.
        U_ASSERT(entry.nbOfRegs > 0);
        if (shortCommand || entry.nbOfRegs == 0)
            break;
        address += entry.nbOfRegs;
        remaining -= entry.nbOfRegs;
    }
    return true;
}

ModbusSlave::Bytes ModbusSlave::handleReadRequest(ModbusGenericFrame& frame) const {
    const unsigned module = logModuleOf(m_logModule);
    const Bytes payload = frame.getFullPayloadAsVector();
    if (payload.size() != 4) {
        U_LogNotice(module, "Handle read request error : payload of %zu bytes\n", payload.size());
        return {EXC_ILLEGAL_DATA_VALUE};
    }
    const uint16_t start = readU16(payload, 0);
    const uint16_t count = readU16(payload, 2);
    if (count == 0 || count > U_MODBUS_MAX_REGS_TO_READ) {
        U_LogNotice(module, "Handle read request error : invalid count %u\n", count);
        return {EXC_ILLEGAL_DATA_VALUE};
    }
    std::vector<uint16_t> targets;
    uint8_t code = 0;
    if (!getTargets(start, count, &targets, &code))
        return {code};
    Bytes answer;
    for (uint16_t addr : targets) {
        Bytes bytes = handleOneRead(m_mapping.at(addr));
        if (bytes.size() == 1)
            return bytes;
        answer.insert(answer.end(), bytes.begin(), bytes.end());
    }
    U_LogNotice(module, "Handle read request returns 0x%s\n", hex(answer.data(), answer.size(), " ").c_str());
    U_LogNotice(module, "Handle read request -> done\n");
    return answer;
}

ModbusSlave::Bytes ModbusSlave::handleOneRead(const ModbusSlaveRegister& entry) const {
    const unsigned module = logModuleOf(m_logModule);
    if (entry.ignored) {
        U_LogNotice(module, "Handle read request error : register @%u is ignored\n", entry.addr);
        return {EXC_ILLEGAL_DATA_ADDRESS};
    }
    switch (entry.type) {
    case ModbusSlaveRegister::COMMAND:
        U_LogNotice(module, "Handle read request error : register @%u is mapped to command\n", entry.addr);
        return {EXC_ILLEGAL_DATA_ADDRESS};
    case ModbusSlaveRegister::FUNCTION:
        U_LogNotice(module, "Handle read request : internal function %s\n", entry.variableNameOrTag.c_str());
        try {
            U_ASSERT(entry.func);
            if (!entry.func)
                return {EXC_UNEXPECTED};
            Bytes bytes = entry.func(entry.nbOfRegs);
            // A single byte would read as an exception code; the register count fixes the length.
            U_ASSERT(bytes.size() == 2u * entry.nbOfRegs);
            bytes.resize(2u * entry.nbOfRegs, 0);
            return bytes;
        } catch (const std::exception& e) {
            U_LogWarning(module, "Handle read request error with internal function : %s\n", e.what());
            return {EXC_UNEXPECTED};
        }
    case ModbusSlaveRegister::VARIABLE:
    case ModbusSlaveRegister::TAG:
        return handleGetValue(entry);
    }
    return {EXC_UNEXPECTED};
}

ModbusSlave::Bytes ModbusSlave::handleGetValue(const ModbusSlaveRegister& entry) const {
    const unsigned module = logModuleOf(m_logModule);
    U_LogNotice(module, "Handle read request : %s %s.%s\n", kindOf(entry), entry.device.c_str(),
                entry.variableNameOrTag.c_str());
    try {
        if (!m_dataStore)
            throw UtilsCpp::NotInitializedException("no data store");
        const SlaveVariableValue value =
            entry.type == ModbusSlaveRegister::TAG
                ? m_dataStore->getVariableValueByTagThrowing(entry.device, entry.variableNameOrTag)
                : m_dataStore->getVariableValueByNameThrowing(entry.device, entry.variableNameOrTag);
        return formatValueOfDataVariable(entry, value);
    } catch (const sidata::NotFoundInDataManagerException&) {
        U_LogNotice(module, "Handle read request error : no such a device or %s\n", kindOf(entry));
        return {EXC_NO_SUCH_VARIABLE};
    } catch (const si::UnexpectedDataSizeException& e) {
        U_LogNotice(module, "Handle read request error : invalid mapping with %s\n", e.what());
        return {EXC_INVALID_MAPPING};
    } catch (const std::exception& e) {
        U_LogWarning(module, "Handle read request error UNEXPECTED : %s\n", e.what());
        return {EXC_UNEXPECTED};
    }
}

ModbusSlave::Bytes ModbusSlave::formatValueOfDataVariable(const ModbusSlaveRegister& entry,
                                                          const SlaveVariableValue& value) const {
    const unsigned module = logModuleOf(m_logModule);
    const size_t expected = 2u * entry.nbOfRegs;
    Bytes bytes = value.raw;
    if (value.type == Common::VAR2_STRING) {
        bytes.resize(expected, 0);
    } else if (bytes.size() != expected) {
        throw si::UnexpectedDataSizeException(expected, bytes.size());
    }
    if (isNumericOrBits(value.type))
        U_LogDebug(module, "Value of variable : %lf\n", value.value);
    else if (value.type == Common::VAR2_IPV4 || value.type == Common::VAR2_IPV6 || value.type == Common::VAR2_EUI48)
        U_LogDebug(module, "Value of variable : TODO address\n");
    else
        U_LogDebug(module, "Value of variable : %s\n", value.text.c_str());
    return bytes;
}

ModbusSlave::Bytes ModbusSlave::handleWriteRequest(ModbusGenericFrame& frame) const {
    const unsigned module = logModuleOf(m_logModule);
    const Bytes payload = frame.getFullPayloadAsVector();
    uint16_t count = 1;
    size_t dataAt = 2;
    if (frame.m_functionCode == MODBUS_WRITE_SINGLE_REGISTER) {
        if (payload.size() != 4) {
            U_LogNotice(module, "Handle write request error : payload of %zu bytes\n", payload.size());
            return {EXC_ILLEGAL_DATA_VALUE};
        }
    } else {
        if (payload.size() < 5) {
            U_LogNotice(module, "Handle write request error : payload of %zu bytes\n", payload.size());
            return {EXC_ILLEGAL_DATA_VALUE};
        }
        count = readU16(payload, 2);
        const unsigned byteCount = payload[4];
        if (count == 0 || count > U_MODBUS_MAX_REGS_TO_WRITE || byteCount != 2u * count ||
            payload.size() != 5u + byteCount) {
            U_LogNotice(module, "Handle write request error : %u registers, %u bytes in %zu\n", count, byteCount,
                        payload.size());
            return {EXC_ILLEGAL_DATA_VALUE};
        }
        dataAt = 5;
    }
    const uint16_t start = readU16(payload, 0);
    std::vector<uint16_t> targets;
    uint8_t code = 0;
    if (!getTargets(start, count, &targets, &code))
        return {code};
    if (targets.size() > 1) {
        U_LogNotice(module, "Handle write request error : try to write several mapped registers\n");
        return {EXC_ILLEGAL_DATA_ADDRESS};
    }
    const uint8_t result = handleOneWrite(m_mapping.at(targets[0]), payload.data() + dataAt, payload.size() - dataAt);
    if (result != 0)
        return {result};
    U_LogNotice(module, "Handle write request -> done\n");
    return Bytes(payload.begin(), payload.begin() + 4);
}

uint8_t ModbusSlave::handleOneWrite(const ModbusSlaveRegister& entry, const uint8_t* data, size_t size) const {
    const unsigned module = logModuleOf(m_logModule);
    if (entry.ignored) {
        U_LogNotice(module, "Handle write request error : register @%u is ignored or read-only\n", entry.addr);
        return EXC_ILLEGAL_DATA_ADDRESS;
    }
    if (entry.type == ModbusSlaveRegister::COMMAND) {
        const std::string command = commandText(data, size);
        // Only the command's name: its parameters may carry secrets.
        const std::string name = command.substr(0, command.find_first_of(" \t\r\n"));
        U_LogNotice(module, "Handle write request : command '%s'\n", name.c_str());
        try {
            if (!m_commandListener)
                throw UtilsCpp::NotInitializedException("no command listener");
            m_commandListener(command);
            return 0;
        } catch (const std::exception& e) {
            U_LogWarning(module, "Handle write request error with command : %s\n", e.what());
            return EXC_UNEXPECTED;
        }
    }
    if (!entry.writable) {
        U_LogNotice(module, "Handle write request error : register @%u is ignored or read-only\n", entry.addr);
        return EXC_ILLEGAL_DATA_ADDRESS;
    }
    if (entry.type == ModbusSlaveRegister::FUNCTION) {
        U_LogNotice(module, "Handle write request error : register @%u is mapped to function\n", entry.addr);
        return EXC_ILLEGAL_DATA_ADDRESS;
    }
    return handleSetValue(entry, data, size);
}

uint8_t ModbusSlave::handleSetValue(const ModbusSlaveRegister& entry, const uint8_t* data, size_t size) const {
    const unsigned module = logModuleOf(m_logModule);
    U_LogNotice(module, "Handle write request : %s %s.%s 0x%s\n", kindOf(entry), entry.device.c_str(),
                entry.variableNameOrTag.c_str(), hex(data, size, "").c_str());
    const auto failed = [module](const std::exception& e) {
        U_LogNotice(module, "Handle write request error : %s\n", UtilsCpp::GetWebMsg(e));
    };
    try {
        if (!m_dataStore)
            throw UtilsCpp::NotInitializedException("no data store");
        m_dataStore->setVariableValueSync(entry.device, entry.variableNameOrTag, entry.type == ModbusSlaveRegister::TAG,
                                          data, size);
        return 0;
    } catch (const sidata::NotFoundInDataManagerException&) {
        U_LogNotice(module, "Handle write request error : no such a device or %s\n", kindOf(entry));
        return EXC_NO_SUCH_VARIABLE;
    } catch (const sidata::NoHalForDeviceException&) {
        U_LogNotice(module, "Handle write request error : no such a device\n");
        return EXC_NO_SUCH_VARIABLE;
    } catch (const si::UnexpectedDataSizeException& e) {
        U_LogNotice(module, "Handle write request error : invalid mapping with %s\n", e.what());
        return EXC_INVALID_MAPPING;
    } catch (const UtilsCpp::NotAuthorizedException& e) {
        failed(e);
        return EXC_NOT_AUTHORIZED;
    } catch (const UtilsCpp::TimeoutException& e) {
        failed(e);
        return EXC_GATEWAY_TARGET_FAILED;
    } catch (const UtilsCpp::SocketClosedException& e) {
        failed(e);
        return EXC_GATEWAY_TARGET_FAILED;
    } catch (const TcpConnectionFailureException& e) {
        failed(e);
        return EXC_GATEWAY_PATH_UNAVAILABLE;
    } catch (const ErrorResponseException& e) {
        failed(e);
        const int c = UtilsCpp::GetError(e, 0);
        const uint8_t answer = static_cast<uint8_t>(EXC_FORWARDED + (c & 0x7F));
        U_LogNotice(module, "Forward Modbus exception code 0x%x -> 0x%x\n", static_cast<unsigned>(c), answer);
        return answer;
    } catch (const ModbusException& e) {
        failed(e);
        return EXC_GATEWAY_TARGET_FAILED;
    } catch (const std::exception& e) {
        U_LogWarning(module, "Handle write request error UNEXPECTED : %s\n", e.what());
        return EXC_UNEXPECTED;
    }
}

} // namespace Modbus
