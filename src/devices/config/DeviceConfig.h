// One configured acquisition device: its DAQ identifier, name, acquisition period, definition-file
// name and the bus settings of every protocol it can serve. The protocol is not stored: it is the
// protocol name of the template that the template manager holds for the definition-file name, and
// it selects which field set answers.
//
// Records are shared by std::shared_ptr and have no lock of their own. A record without a template
// answers empty or zero from every protocol-dependent getter and fails isDeviceValid.
#pragma once

#include "devices/config/DeviceProtocolFields.h"
#include "devices/model/SiDevice.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace si {
class SiTemplateFile;
}
namespace Devices {
class RestDeviceParams;
class WebDeviceParams;
} // namespace Devices

namespace platform {

class DaqFileConfig;
class FtpConnection;

class DeviceConfig : public UtilsCpp::CopiedRecord<DeviceConfig, UtilsCpp::JsonFields>, public si::SiDevice {
public:
    DeviceConfig();
    // An acquisition period of 1 s to the int range the acquisition layers take.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;
    DeviceConfig(const DeviceConfig&) = default;
    DeviceConfig& operator=(const DeviceConfig&) = delete;

    // ---- records built from web and REST requests (DeviceConfigRequests.cpp) ------------------
    // From a web record: its own copy of a named definition file ("defFile"), or the shared
    // template of the file of the "defFileIndex" row; the protocol object of the record is
    // completed with the interface and address and read into the bus settings. A definition file
    // the template manager does not know: UtilsCpp::InvalidArgumentException "Unknown model"; a
    // bus setting refused: the check's UtilsCpp::InvalidArgumentException.
    explicit DeviceConfig(const Devices::WebDeviceParams& params);
    // From a REST record, for the line protocols of the acquisition record's serial lines. The
    // refusals are UtilsCpp::RestException (400) naming the faulty attribute when there is one.
    DeviceConfig(const std::shared_ptr<DaqFileConfig>& daqFile, const Devices::RestDeviceParams& params);
    // Reads a protocol object into the bus settings of the device's protocol, then checks the
    // Modbus sets (UtilsCpp::InvalidArgumentException, also for a member the set reads that its
    // bounds or kind refuse, ReadRefusal); nothing for a protocol without settings.
    void setProtocolParameters(const std::shared_ptr<UtilsCpp::JsonVal>& protocol);

    // As UtilsCpp::JsonFields; under the reading of the board's own file (a ReadProblems with
    // UtilsCpp::StoredTextsAsUsed), once the record is read and its template known, the problems
    // of the bus settings of protocols other than the device's own are not passed on: those sets
    // serve nothing (an earlier release's V1 reader wrote the line's address into each of them),
    // and a value one of them holds outside its bounds costs that value alone, unsaid.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    // Installs the template of the definition-file name.
    void postLoadFromJson() override;

    void updateTemplate() override;
    // Null without a template file or when that file holds no template.
    std::shared_ptr<si::SiTemplate> getTemplate() const override;
    // The protocol's field set as JSON; null for a protocol without one.
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override;
    // -1 for a record still to be created (after an assertion).
    int getDataIndex() override;
    std::string getName() const override { return m_name; }
    int getAcqPeriod() override;
    int getSlaveNumber() override;
    int getTimeout() const override;
    std::string getInterface() override;
    // INTERFACE_TYPE_UNKNOWN, with an error line, for a bad bus or a protocol without a bus.
    Common::InterfaceType getInterfaceType() const override;

    bool hasPhysicalAddr(int bus, uint8_t slave) const;
    bool hasPhysicalAddr(const std::string& ip, uint16_t port, uint8_t slave) const;
    bool hasModbusPhysicalAddr(Common::InterfaceType interface, uint8_t slave, std::string_view ipAddr,
                               uint16_t port) const;

    // False without a valid template file; the reason goes on the connection's status (may be null).
    bool isDeviceValid(const std::shared_ptr<FtpConnection>& connection) const;
    // False, with the reason on the connection's status, when the bus settings of the device's
    // protocol or the template's own check refuse the record. True once the template is known:
    // every bus set of another protocol then keeps only what its bounds hold, a value outside
    // them taking the set's default (the V1 line gives its address to each set it may serve, the
    // protocol being known only with the template), so that the record stored holds no value its
    // bounds refuse.
    bool validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection);

    // Appends the device's V1 line (eleven ";"-separated columns and a newline); nothing for a
    // device without a valid template. Texts lose ";" and control characters to "_", so one device
    // always stays one line.
    void writeV1File(int unused, std::ostream& out);
    // Rebuilds the record from columns 1 to 10 of its V1 line. False, with the reason on the
    // connection's status, for any line it cannot take (never throws); the fields read before the
    // failure keep their new values. `defFileName`, when given, receives the definition-file name.
    bool loadV1Config(const std::shared_ptr<FtpConnection>& connection, unsigned id,
                      const std::shared_ptr<UtilsCpp::JsonVal>& columns, std::string* defFileName = nullptr);
    // The V1 columns: "SERIAL<bus+1>" or "<ip>:<port>"; the time-out; the serial number; the
    // keep-open flag or the scan delay.
    std::string getInterfaceV1() const;
    unsigned long long getV1Timeout() const;
    std::string getV1SerialNumber() const;
    std::string getV1Params() const;

    // The brand field set of a protocol name; null when the name is no brand's.
    DeviceInvFields* findBrand(const std::string& protocol);
    const DeviceInvFields* findBrand(const std::string& protocol) const;

    UtilsCpp::JsonIndex m_daqId;
    std::string m_name;
    long long m_acqPeriod = 600;
    std::string m_defFileName;
    DeviceModbusRTUFields m_modbusRTU;
    DeviceModbusTCPFields m_modbusTCP;
    DeviceInvFields m_abbPowerOne;
    DeviceInvFields m_danfoss;
    DeviceInvFields m_delta;
    DeviceInvFields m_diehlAko;
    DeviceInvFields m_fronius;
    DeviceInvFields m_ingeteam;
    DeviceInvFields m_kaco;
    DeviceInvFields m_schneider;
    DeviceInvFields m_siemens;
    DeviceInvFields m_sma;
    DeviceInvFields m_solarmax;
    DeviceInvFields m_vaisala;
    std::shared_ptr<si::SiTemplateFile> m_siTemplate;

private:
    void bind();
    std::string protocol() const;
    // The key of the bus set of the protocol ("modbusRTU", "modbusTCP", a brand's); "" for none.
    static std::string_view partKey(const std::string& protocol);
    // Applies the set's bounds to every bus set of another protocol (validateProtocolParameters).
    void keepOtherPartsWithinBounds(const std::string& protocol);
};

} // namespace platform
