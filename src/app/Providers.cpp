#include "app/Providers.h"

#include "app/EthernetHook.h"
#include "app/FwBase.h"
#include "data/DataManager.h"
#include "data/SunSpecLogSource.h"
#include "devices/config/AcquisitionServices.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/IoFileNameSource.h"
#include "devices/model/SiTemplateConfig.h"
#include "foundation/base/Log.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/InvDrivers.h"
#include "protocols/inverter/InvDriverBindings.h"
#include "protocols/inverter/InvHal.h"
#include "protocols/inverter/InvTemplate.h"
#include "protocols/io/IoHal.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/tic/TicHal.h"
#include "remote/ConnectionStrategyImpl.h"
#include "settings/ConfigManager.h"
#include "settings/SerialParameters.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tolm2Fw {

namespace {

platform::DeviceConfigFileWritable* DeviceFile() {
    return static_cast<platform::DeviceConfigFileWritable*>(platform::DeviceConfigFile::getInstance());
}

// The device acquisition file hands its devices to the process's data manager.
class DataManagerDeviceStore : public platform::DeviceDataStore {
public:
    void updateDevices(std::shared_ptr<platform::DaqFileConfig> config) override {
        sidata::DataManager::getConcreteInstance()->updateDevices(config);
    }
};

class DeviceFileDaqSource : public platform::InstalledDaqConfigSource {
public:
    std::shared_ptr<platform::DaqFileConfig> getDaqConfig() override { return DeviceFile()->getDaqConfig(); }
};

class DeviceFileIoNames : public platform::IoFileNameSource {
public:
    std::string getIoFileName() override { return DeviceFile()->getIoFileName(); }
    std::string getPendingIoFileName(const platform::FtpConnection& connection) override {
        return DeviceFile()->getPendingIoFileName(connection);
    }
    std::string getModbusSlaveFileName() override { return DeviceFile()->getModbusSlaveFileName(); }
    void updateTemplates() override { DeviceFile()->updateTemplates(); }
    void logNetworkConfigs(std::function<void(const std::string&)> sink) override {
        DeviceFile()->logNetworkConfigs(std::move(sink));
    }
};

// The board's own inputs and relay over the shared sysfs lines. A board whose inputs cannot be
// built (a converter file missing) runs without its I/O layer rather than not at all.
std::shared_ptr<platform::IoLayer> MakeIoLayer(const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcs,
                                               const std::vector<UtilsCpp::CountingGeneralInputConf>& inputs,
                                               const UtilsCpp::LatchingRelayConf& relay, bool simPeriodicChangeForPulse,
                                               int logModule) {
    try {
        return std::make_shared<io::IoHal>(adcs, inputs, relay, simPeriodicChangeForPulse, logModule);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(logModule), "IO layer not built : %s\n", e.what());
        return nullptr;
    }
}

// The central module reports to the servers' web services; it outlives the configuration
// manager, which its stop releases.
std::shared_ptr<platform::WebServices> CentralModuleWebServices() {
    return std::shared_ptr<platform::WebServices>(std::shared_ptr<void>(), platform::Vorna::getConcreteInstance());
}

// The SunSpec service's scan log, which the data manager's log export sends to the servers. The
// service lives as long as the process: the pointer does not own it.
std::shared_ptr<UtilsCpp::LogFileTee> SunSpecServiceLog() {
    return std::shared_ptr<UtilsCpp::LogFileTee>(std::shared_ptr<void>(),
                                                 &Modbus::ModbusSunSpec::getConcreteInstance()->m_logFile);
}

// Every inverter family's serial driver, by the protocol name its line's layer is made for. A
// family whose driver does not exist yet gets only its port time-outs from its initialisation.
const std::pair<const char*, inv::DriverBinding> kInverterDrivers[] = {
    {"DANFOSS", {DanfossInitInterface, nullptr}},     {"DELTA", {DeltaInitInterface, nullptr}},
    {"DIEHLAKO", {DiehlakoInitInterface, nullptr}},   {"FRONIUS", {FroInitInterface, nullptr}},
    {"INGETEAM", {IngInitInterface, nullptr}},        {"KACO", {KacInitInterface, nullptr}},
    {"PW1", {Pw1InitInterface, nullptr}},             {"SCHNEIDER", {SchInitInterface, nullptr}},
    {"SIEMENS", {SiemensInitInterface, nullptr}},     {"SMANET", {SmaInitInterface, SmaDeinitInterface}},
    {"SOLARMAX", {SolarmaxInitInterface, SolarmaxUninitInterface}}, {"VAISALA", {VaisalaInitInterface, nullptr}},
};

struct Previous {
    platform::VornaProviders vornaProviders;
    std::shared_ptr<platform::DeviceDataStore> dataStore;
    std::shared_ptr<platform::InstalledDaqConfigSource> daqSource;
    std::shared_ptr<platform::IoFileNameSource> ioNames;
    std::shared_ptr<Modbus::FirmwareInfoServices> runFirmwareInfo;
    std::vector<std::pair<std::string, inv::DriverBinding>> inverterDrivers;
    inv::SerialPortRegistrar serialPortRegistrar;
    sidata::SunSpecLogSource sunSpecLog;

    ~Previous() {
        sidata::installSunSpecLogSource(sunSpecLog);
        inv::installSerialPortRegistrar(serialPortRegistrar);
        for (const auto& [protocol, binding] : inverterDrivers)
            inv::installDriverBinding(protocol, binding);
        Tolm2_RSI2Mod::InstallRunFirmwareInfo(runFirmwareInfo);
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Inverter, nullptr);
        platform::IoFileNameSource::install(ioNames);
        platform::InstalledDaqConfigSource::install(daqSource);
        platform::DeviceDataStore::install(dataStore);
        platform::installVornaProviders(vornaProviders);
    }
};

} // namespace

std::shared_ptr<void> InstallProviders(const std::vector<std::string>& claimedUsbPorts) {
    auto previous = std::make_shared<Previous>();
    // The layers of later folders (scanner, MQTT services) stay as they are.
    platform::VornaProviders providers = platform::vornaProviders();
    providers.makeIoLayer = MakeIoLayer;
    providers.makeTicLayer = [claimedUsbPorts](int logModule) {
        tic::TicHalSeams seams;
        seams.claimedPorts = [claimedUsbPorts] { return claimedUsbPorts; };
        return std::shared_ptr<platform::TicLayer>(std::make_shared<tic::TicHal>(logModule, std::move(seams)));
    };
    providers.makeInverterLayer = [](const std::string& protocol, std::shared_ptr<Device::Serial> serial) {
        return std::shared_ptr<hal::Hal>(inv::InvHalCreate(protocol, std::move(serial)));
    };
    providers.firmwareInfo = UtilsZXB::MakeFirmwareInfoServices();
    // The same record heads every connection's web log.
    previous->runFirmwareInfo = Tolm2_RSI2Mod::InstallRunFirmwareInfo(providers.firmwareInfo);
    previous->vornaProviders = platform::installVornaProviders(std::move(providers));
    previous->dataStore = platform::DeviceDataStore::install(std::make_shared<DataManagerDeviceStore>());
    previous->daqSource = platform::InstalledDaqConfigSource::install(std::make_shared<DeviceFileDaqSource>());
    previous->ioNames = platform::IoFileNameSource::install(std::make_shared<DeviceFileIoNames>());
    Modbus::ModbusTemplate::installTemplateMaker();
    Modbus::InvTemplate::installTemplateMaker();
    for (const auto& [protocol, binding] : kInverterDrivers)
        previous->inverterDrivers.emplace_back(protocol, inv::installDriverBinding(protocol, binding));
    previous->serialPortRegistrar = inv::installSerialPortRegistrar(SetSerialPort);
    previous->sunSpecLog = sidata::installSunSpecLogSource(SunSpecServiceLog);
    Device::SerialParameters::setProtocolNameNormalizer(platform::SiTemplateConfig::normalizeProtocolName);
    platform::ConfigManager::getConcreteInstance()->setWebServices(CentralModuleWebServices());
    InstallEthernetProviders();
    return previous;
}

} // namespace Tolm2Fw
