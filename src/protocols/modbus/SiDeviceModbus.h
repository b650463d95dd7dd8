// The device a Modbus master polls: a configured device (platform::DeviceConfig) seen through
// si::SiDevice, with the answers of its protocol (slave number, interface), the decoding of each
// read reply into typed values and the scale factors those values take by variable name.
//
// Scale factors: the last usable value of every numeric or bit-field variable is kept by name for
// the life of the object, so a factor read later in a pass serves from the next pass on. Only a
// valid, non-null value counts; a factor read invalid (or missing from its reply) forgets the
// previous one, and its dependents are then recorded invalid, never scaled with a stale or bogus
// power.
//
// No lock: the protocol layer that owns the device calls the decoding and reads and empties the
// value list from its polling thread, one request at a time. The look-ups only read the
// template, through shared pointers.
//
// The template: the polling asks for it at every request. The device keeps the one it last read
// from its configuration's template file, and reads the file again only when the configuration
// names another file or a template was installed in it since (a small lock of its own guards
// that copy, so any thread may ask).
#pragma once

#include "devices/model/SiDevice.h"
#include "devices/model/TagOrVarName.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
class DeviceConfig;
}
namespace si {
class SiTemplateFile;
}

namespace Modbus {

class SiDeviceModbus : public si::SiDevice {
public:
    explicit SiDeviceModbus(std::shared_ptr<platform::DeviceConfig> config);
    ~SiDeviceModbus() override;
    SiDeviceModbus(const SiDeviceModbus&) = delete;
    SiDeviceModbus& operator=(const SiDeviceModbus&) = delete;

    void updateTemplate() override;
    std::shared_ptr<si::SiTemplate> getTemplate() const override;
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override;
    int getDataIndex() override;
    std::string getName() const override;
    int getAcqPeriod() override;
    // The "slave" of the protocol's object; 0 for a protocol without one.
    int getSlaveNumber() override;
    int getTimeout() const override;
    // "modbusRTU": the bus; "modbusTCP": "<ipAddress>:<port>"; "SMANET": its bus; else "".
    std::string getInterface() override;
    // INTERFACE_TYPE_UNKNOWN, with an error line, for a protocol or bus without one.
    Common::InterfaceType getInterfaceType() const override;

    // The template when it is a Modbus template; empty otherwise.
    std::shared_ptr<ModbusTemplate> getModbusTemplate() const;
    // The same for the polling thread of the master alone, which asks at every request: from a
    // copy of its own, brought up to date the same way, without the lock. The pointer stays until
    // the next call.
    const std::shared_ptr<ModbusTemplate>& getPollingTemplate();
    // The first request (and its definition) holding the name or tag; empty pair when none.
    std::pair<std::shared_ptr<DefRequest>, std::shared_ptr<DefVariable2>>
    getVariableForTagOrName(const si::TagOrVarName& key) const;
    // "serial0" to "serial2" for buses 0 to 2; unknown (logged) otherwise.
    Common::InterfaceType getSerialInterface(unsigned bus, const std::shared_ptr<platform::DeviceConfig>& config) const;

    // Decodes the reply of one of the device's read requests into values. What the values throw
    // (offsets the header cannot compute) leaves here; values already appended stay.
    void handleModbusFrame(const std::shared_ptr<DefRequest>& request,
                           const std::shared_ptr<ModbusGenericFrame>& frame);
    // A value decoded elsewhere: kept by name as a possible scale factor, then appended.
    void handleModbusVariable(std::shared_ptr<SiVariableModbus> value);
    // The headers of the Modbus template's variables; empty without one.
    std::vector<std::shared_ptr<si::SiVariableHeader>> getSiVariableHeaders() const;

    std::shared_ptr<platform::DeviceConfig> m_deviceConfig;
    // Maintained by the master.
    int32_t m_currentRequestIndex = 0;
    // Decoded since the master last handed them on; the master reads and empties it at the end of
    // each pass, in which it reads each request once (the readings of a request are made again
    // in place when it is read next).
    std::vector<std::shared_ptr<si::SiVariable>> m_siVariables;
    // The last usable value of each numeric or bit-field variable, truncated toward zero.
    std::map<std::string, int32_t> m_valuesByName;
    // The TCP master's reading of the device's peer, worked out once for each index of its
    // layer's peers (0: not yet) rather than at every request; the polling thread alone uses it.
    struct TcpPeer {
        uint64_t index = 0;
        int status = 0; // of the address and port: 0, or why they make no peer
        sockaddr_in address{};
        bool keepOpen = true;
    };
    TcpPeer m_tcpPeer;

private:
    std::string protocol() const;
    // The reading of `header` in its slot of the last pass, made as new again, or a new one (null
    // for a kind without readings) that takes the slot.
    const std::shared_ptr<SiVariableModbus>& freshReading(std::shared_ptr<SiVariableModbus>& slot,
                                                          const std::shared_ptr<SiVariableHeaderModbus>& header);
    // Keeps (or forgets) the value under its name.
    void remember(SiVariableModbus& value);

    // Variables whose last read gave no usable value: their dependents are invalid.
    std::set<std::string> m_unusableByName;

    // The template as last read, and the file and install count it was read at.
    struct TemplateCopy {
        std::shared_ptr<si::SiTemplateFile> file;
        uint64_t installs = 0;
        std::shared_ptr<si::SiTemplate> modelTemplate;
        std::shared_ptr<ModbusTemplate> modbusTemplate;
    };
    // The copy brought up to date with the configuration, under m_templateMutex.
    const TemplateCopy& currentTemplate() const;
    // Brings `copy` up to date with the configuration; the caller guards the copy.
    void refreshTemplate(TemplateCopy& copy) const;
    mutable std::mutex m_templateMutex;
    mutable TemplateCopy m_template;
    TemplateCopy m_pollingTemplate;
    // The readings of each request's last reply, one slot per variable header, refilled by the
    // next reply: a pass allocates no reading once the first has made them. The polling thread
    // owns them and lends them (m_siVariables) to the data store's recording of the pass.
    // Forgotten when the polling template changes.
    std::unordered_map<const DefRequest*, std::vector<std::shared_ptr<SiVariableModbus>>> m_readings;
};

} // namespace Modbus
