// The built-in Modbus slave: the logger seen by a Modbus TCP client as one device with slave
// address 1 (or the unit identifier 255, which a client sends to a server that is no gateway). Function 3 reads the
// current values of device variables and the information registers; functions 6 and 16 write a device variable or hand
// a text to the command listener. Every other function is refused.
//
// The register map comes from the slave configuration (each user entry maps a range of registers
// below 32768 to one variable of one device, by name or by tag) and the built-in registers above
// it. A slave is built complete and never changes: every request operation is const and runs on
// the caller's thread with no lock, so requests may be served on several threads at once. A
// variable write and the command listener block the calling thread until they are done.
//
// Request failures never throw: each becomes a Modbus exception code left on the request frame.
#pragma once

#include "hal/DataStoreServices.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "protocols/modbus/ModbusFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ModbusSlaveConfig;
}

namespace Modbus {

namespace Internal {

// One entry of the register map.
struct ModbusSlaveRegister {
    enum Type : int32_t {
        VARIABLE = 0, // a device variable named by its variable name
        TAG = 1,      // a device variable named by its tag
        COMMAND = 2,  // a text command register
        FUNCTION = 3, // a value computed by a built-in function
    };
    using Function = std::function<std::vector<uint8_t>(uint16_t nbOfRegs)>;

    Type type = VARIABLE;
    uint16_t addr = 0;
    uint16_t nbOfRegs = 0;
    // Empty for commands and functions.
    std::string device;
    // The variable name, the tag, or the function's name (log lines only); empty for commands.
    std::string variableNameOrTag;
    Function func;
    // Reads and writes are refused.
    bool ignored = false;
    // Writes to a variable entry are allowed.
    bool writable = false;

    // Every field but `func`.
    bool operator==(const ModbusSlaveRegister& other) const;
};

} // namespace Internal

class ModbusSlave {
public:
    using CommandListener = std::function<void(const std::string&)>;
    using Mapping = std::map<uint16_t, Internal::ModbusSlaveRegister>;

    // Builds the map from the configuration and adds the built-in registers. Throws
    // UtilsCpp::InvalidArgumentException "Invalid Modbus Slave configuration : ..." for the first
    // faulty entry; no slave is made then. An empty listener, data store or firmware source is
    // asserted (the requests that need it then answer 0xFF).
    ModbusSlave(const platform::ModbusSlaveConfig& config, CommandListener commandListener, int logModule,
                std::shared_ptr<DataStoreServices> dataStore, std::shared_ptr<FirmwareInfoServices> firmware);

    // Returns when the configuration would build a slave, else throws as the constructor.
    static void checkConfig(const platform::ModbusSlaveConfig& config);
    // True when the configuration builds the same map as this slave's; false for an invalid one.
    bool isCurrentConfig(const platform::ModbusSlaveConfig& config) const;

    // Answers one request: a reply frame (setReply) or an exception code in m_exceptionCode and
    // the state MODBUSE_EXCEPTION. A null frame is asserted and left alone.
    void handleRequest(const std::shared_ptr<ModbusGenericFrame>& frame) const;

    const Mapping& getMapping() const { return m_mapping; }

private:
    using Bytes = std::vector<uint8_t>;

    Bytes handleReadRequest(ModbusGenericFrame& frame) const;
    Bytes handleWriteRequest(ModbusGenericFrame& frame) const;
    // An exception code (one byte) or the addresses of the entries the range covers, in order.
    bool getTargets(uint16_t startAddr, uint16_t nbOfRegs, std::vector<uint16_t>* targets, uint8_t* code) const;
    Bytes handleOneRead(const Internal::ModbusSlaveRegister& entry) const;
    uint8_t handleOneWrite(const Internal::ModbusSlaveRegister& entry, const uint8_t* data, size_t size) const;
    Bytes handleGetValue(const Internal::ModbusSlaveRegister& entry) const;
    uint8_t handleSetValue(const Internal::ModbusSlaveRegister& entry, const uint8_t* data, size_t size) const;
    Bytes formatValueOfDataVariable(const Internal::ModbusSlaveRegister& entry, const SlaveVariableValue& value) const;

    int m_logModule;
    Mapping m_mapping;
    CommandListener m_commandListener;
    std::shared_ptr<DataStoreServices> m_dataStore;
    std::shared_ptr<FirmwareInfoServices> m_firmware;
};

} // namespace Modbus
