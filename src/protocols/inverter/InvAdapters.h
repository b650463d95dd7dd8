// The twelve family adapters of the inverter layer: each binds the layer to its family's driver
// under its protocol name and settles the manufacturer text, the default time-out (also the scan
// delay of the devices it creates) and the optional operations of its family: device information
// and display information of found devices (SMA, Delta, KACO, SolarMax), reads on demand
// (SolarMax; Danfoss answers none), the brand forms of definition lines and driver entries (SMA,
// Delta, KACO, SolarMax), writes (SMA and Delta power, SolarMax's generic write) and the value
// objects of polled variables (Siemens has none, Vaisala keeps texts).
//
// Adapters hold no data and no lock of their own: everything is the layer's (InvHal.h).
#pragma once

#include "protocols/inverter/InvHal.h"

#include <memory>
#include <string>

namespace inv {

class DanfossHal : public InvHal {
public:
    DanfossHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "DANFOSS", logModule) {}
    std::string getManufacturer() const override { return "DANFOSS"; }
    int getDefaultTimeoutMs() const override { return 1000; }
    // No read on demand: an empty result, no bus traffic.
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) override {
        return nullptr;
    }
};

class DeltaHal : public InvHal {
public:
    DeltaHal(std::shared_ptr<Device::Serial> serial, int logModule) : InvHal(std::move(serial), "DELTA", logModule) {}
    std::string getManufacturer() const override { return "DELTA"; }
    int getDefaultTimeoutMs() const override { return 1000; }
    platform::DeviceInfo getDeviceInfo(long address) override { return getDeviceInfoDefaultImpl(address); }
    void setDisplayInfoToDiscoveredDevice(v1Device& device) const override {
        setDisplayInfoToDiscoveredDeviceDefaultImpl(device);
    }
    void parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) override;
    uint8_t fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) override;
    // The variable's command pair ("info1") with the power byte through the driver's set-power call.
    std::string setVariableValueSync(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                     const hal::WriteValue& value) override;
};

class DiehlAkoHal : public InvHal {
public:
    DiehlAkoHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "DIEHLAKO", logModule) {}
    std::string getManufacturer() const override { return "DIEHLAKO"; }
    int getDefaultTimeoutMs() const override { return 1000; }
};

class FroniusHal : public InvHal {
public:
    FroniusHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "FRONIUS", logModule) {}
    std::string getManufacturer() const override { return "FRONIUS"; }
    int getDefaultTimeoutMs() const override { return 1000; }
};

class IngeteamHal : public InvHal {
public:
    IngeteamHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "INGETEAM", logModule) {}
    std::string getManufacturer() const override { return "INGETEAM"; }
    int getDefaultTimeoutMs() const override { return 1000; }
};

class KacHal : public InvHal {
public:
    KacHal(std::shared_ptr<Device::Serial> serial, int logModule) : InvHal(std::move(serial), "KACO", logModule) {}
    std::string getManufacturer() const override { return "KAC"; }
    int getDefaultTimeoutMs() const override { return 1000; }
    platform::DeviceInfo getDeviceInfo(long address) override { return getDeviceInfoDefaultImpl(address); }
    void setDisplayInfoToDiscoveredDevice(v1Device& device) const override {
        setDisplayInfoToDiscoveredDeviceDefaultImpl(device);
    }
    void parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) override;
    uint8_t fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) override;
};

class Pw1Hal : public InvHal {
public:
    Pw1Hal(std::shared_ptr<Device::Serial> serial, int logModule) : InvHal(std::move(serial), "PW1", logModule) {}
    std::string getManufacturer() const override { return "PW1"; }
    int getDefaultTimeoutMs() const override { return 1000; }
};

class SchneiderHal : public InvHal {
public:
    SchneiderHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "SCHNEIDER", logModule) {}
    std::string getManufacturer() const override { return "SCHNEIDER"; }
    int getDefaultTimeoutMs() const override { return 1000; }
};

class SiemensHal : public InvHal {
public:
    SiemensHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "SIEMENS", logModule) {}
    std::string getManufacturer() const override { return "SIEMENS"; }
    int getDefaultTimeoutMs() const override { return 1000; }
    // UtilsCpp::NotImplementedException: a polled Siemens variable ends its turn in that error.
    std::shared_ptr<Modbus::SiVariableModbus>
    createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus> h) override;
};

class SmaHal : public InvHal {
public:
    SmaHal(std::shared_ptr<Device::Serial> serial, int logModule) : InvHal(std::move(serial), "SMANET", logModule) {}
    std::string getManufacturer() const override { return "SMA"; }
    int getDefaultTimeoutMs() const override { return 3000; }
    platform::DeviceInfo getDeviceInfo(long address) override { return getDeviceInfoDefaultImpl(address); }
    void setDisplayInfoToDiscoveredDevice(v1Device& device) const override {
        setDisplayInfoToDiscoveredDeviceDefaultImpl(device);
    }
    uint8_t fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) override;
    // The power percentage of "cmdPwrPercent" (0 to 100) through the driver's set-power call.
    std::string setVariableValueSync(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                     const hal::WriteValue& value) override;
};

class SolarmaxHal : public InvHal {
public:
    SolarmaxHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "SOLARMAX", logModule) {}
    std::string getManufacturer() const override { return "SOLARMAX"; }
    int getDefaultTimeoutMs() const override { return 1000; }
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                         const std::string& tag) override {
        return getVariableValueSyncDefaultImpl(std::move(device), tag);
    }
    platform::DeviceInfo getDeviceInfo(long address) override { return getDeviceInfoDefaultImpl(address); }
    void setDisplayInfoToDiscoveredDevice(v1Device& device) const override {
        setDisplayInfoToDiscoveredDeviceDefaultImpl(device);
    }
    void parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) override;
    uint8_t fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) override;
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                const hal::WriteValue& value) override {
        setVariableValueDefaultImplNG(std::move(device), key, value);
    }
};

class VaisalaHal : public InvHal {
public:
    VaisalaHal(std::shared_ptr<Device::Serial> serial, int logModule)
        : InvHal(std::move(serial), "VAISALA", logModule) {}
    std::string getManufacturer() const override { return "VAISALA"; }
    int getDefaultTimeoutMs() const override { return 1000; }
    // Every value of the station is kept as the text it sent.
    std::shared_ptr<Modbus::SiVariableModbus>
    createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus> h) override;
};

} // namespace inv
