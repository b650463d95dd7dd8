#include "discovery/FamilyScannerFactory.h"

#include "discovery/BrandScanners.h"
#include "discovery/BrandTemplates.h"
#include "discovery/ScannerForModbusDeviceWithZumlexDefFile.h"
#include "discovery/SunSpecScanner.h"
#include "foundation/base/Assert.h"

#include <utility>
#include <vector>

namespace Scan {

namespace {

using Info = ScannerForModbusDeviceWithZumlexDefFile::DefFileInfoForScanner;
using C = ConstraintForScannedDevice;

std::vector<C> slaveAndFrequency() {
    return C::makeConstraintTagExpected("SlaveAddress", "GridFrequency");
}
std::vector<C> frequency() {
    return {C::makeConstraintTagExpected("GridFrequency")};
}
std::vector<C> threeFrequencies() {
    return C::makeConstraintTagExpected("GridFrequency1", "GridFrequency2", "GridFrequency3");
}
std::vector<C> with(std::vector<C> list, C last) {
    list.push_back(std::move(last));
    return list;
}

// The maker's model lines of each family searched with definition files, in the order tried.
std::vector<Info> modelLines(DeviceFamily family) {
    switch (family) {
    case DeviceFamily::ABB_MODBUS:
        return {{"ABB_MODBUS_POWERONE (Ultra Inverter Module).csv",
                 "ABB_MODBUS_POWERONE (Ultra Inverter Module)_TCP.csv",
                 with(slaveAndFrequency(), C{"AbbIdentificationFixValue4369", "", {4369}})},
                {"ABB_TRIO_200_276.csv", "ABB_TRIO_200_276_TCP.csv",
                 with(slaveAndFrequency(), C{"AbbIdentificationFixValue4370", "", {4370}})}};
    case DeviceFamily::ABB_PVI_MODBUS:
        return {{"ABB_10.0 et 12.5 PVI_MODBUS.csv", "ABB_10.0 et 12.5 PVI_MODBUS__TCP.csv", slaveAndFrequency()}};
    case DeviceFamily::CYBERPOWER_MODBUS:
        return {{"Cyberpower_Modbus_3Ph.csv", "Cyberpower_Modbus_3Ph_TCP.csv", slaveAndFrequency()},
                {"Cyberpower_Modbus_1Ph.csv", "Cyberpower_Modbus_1Ph_TCP.csv", slaveAndFrequency()},
                {"Cyberpower3Ph_50000ETL.csv", "Cyberpower3Ph_50000ETL_TCP.csv", frequency()}};
    case DeviceFamily::GOODWE_MODBUS:
        return {{"GoodWe_ES-EM-S_BP-BP Series_ModbusRTU.csv",
                 "GoodWe_ES-EM-S_BP-BP Series_ModbusTCP.csv",
                 {C{"ManufacturerStr", "GOODWE", {}}}},
                {"GoodWe_ET-EH-BT-BH-EHB-AES-ABP-BTC_ModbusRTU.csv", "GoodWe_ET-EH-BT-BH-EHB-AES-ABP-BTC_ModbusTCP.csv",
                 C::makeConstraintTagExpected("SlaveAddress", "Baudrate")},
                {"GoodWe_HT-Series_ModbusRTU.csv", "GoodWe_HT-Series_ModbusTCP.csv", frequency()},
                {"GoodWe_MT-Series_ModbusRTU.csv", "GoodWe_MT-Series_ModbusTCP.csv", threeFrequencies()}};
    case DeviceFamily::GROWATT_MODBUS:
        return {{"GROWATT_Modbus.csv", "GROWATT_Modbus_TCP.csv", slaveAndFrequency()}};
    case DeviceFamily::HUAWEI_MODBUS:
        return {{"HUAWEI_ModbusV2.csv",
                 "HUAWEI_ModbusV2_TCP.csv",
                 {C{"DisplayModel", "", getModelIdsForHuaweiV2()}, C::makeConstraintTagExpected("GridFrequency")}}};
    case DeviceFamily::INGETEAM_3PLAY_MODBUS:
        return {{"MODBUS_INGETEAM_3play(ABI 1000 & ABI 1004).csv", "MODBUS_INGETEAM_3play(ABI 1000 & ABI 1004)_TCP.csv",
                 frequency()},
                {"MODBUS_INGETEAM_3play(ABS1004).csv", "MODBUS_INGETEAM_3play(ABS1004)_TCP.csv", frequency()}};
    case DeviceFamily::INGETEAM_1PLAY_HF_MODBUS:
        return {{"MODBUS_INGETEAM_1play(ABF1000).csv", "MODBUS_INGETEAM_1play(ABF1000)_TCP.csv", frequency()}};
    case DeviceFamily::INGETEAM_1PLAY_TLM_MODBUS:
        return {{"MODBUS_INGETEAM_1play(ABE1000).csv", "MODBUS_INGETEAM_1play(ABE1000)_TCP.csv", frequency()}};
    case DeviceFamily::INGETEAM_POWER_BLOCK_MODBUS:
        return {
            {"MODBUS_INGETEAM_PowerBlock(ABK1000).csv", "MODBUS_INGETEAM_PowerBlock(ABK1000)_TCP.csv", frequency()}};
    case DeviceFamily::INGETEAM_POWER_MAX_MODBUS:
        return {{"MODBUS_INGETEAM_PowerMax(centraux).csv", "MODBUS_INGETEAM_PowerMax(centraux)_TCP.csv", {}}};
    case DeviceFamily::KACO_MODBUS:
        return {{"Kaco_NX1-NX3_ModbusRTU.csv", "Kaco_NX1-NX3_ModbusTCP.csv", frequency()}};
    case DeviceFamily::KOSTAL_MODBUS:
        return {{"KOSTAL_Modbus.csv", "KOSTAL_Modbus_TCP.csv", slaveAndFrequency()},
                {"KOSTAL_PIKOCI_Modbus.csv", "KOSTAL_PIKOCI_Modbus_TCP.csv", slaveAndFrequency()}};
    case DeviceFamily::SAJ_MODBUS:
        return {{"SAJ_SunUno-Trio.csv", "SAJ_SunUno-Trio_TCP.csv", threeFrequencies()},
                {"SAJ_R6.csv", "SAJ_R6_TCP.csv", threeFrequencies()}};
    case DeviceFamily::SMA_MODBUS:
        return {{"", "SMA_Modbus.csv", with(frequency(), C{"SmaIdFixedValue461", "", {461}})},
                {"", "SMA_SC2xxx_TCP.csv", frequency()}};
    case DeviceFamily::SOLIS_MODBUS:
        return {{"MODBUS_Solis_RTU.csv", "MODBUS_Solis.csv", slaveAndFrequency()}};
    case DeviceFamily::SUNGROW_MODBUS:
        return {{"SUNGROW_MODBUS.csv", "SUNGROW_MODBUS_TCP.csv", frequency()}};
    default:
        return {};
    }
}

// The maker's SunSpec family and Modbus family of an automatic family.
std::pair<DeviceFamily, DeviceFamily> automaticPair(DeviceFamily family) {
    switch (family) {
    case DeviceFamily::ABB_AUTO:
        return {DeviceFamily::ABB_SUNSPEC, DeviceFamily::ABB_MODBUS};
    case DeviceFamily::GOODWE_AUTO:
        return {DeviceFamily::GOODWE_SUNSPEC, DeviceFamily::GOODWE_MODBUS};
    case DeviceFamily::HUAWEI_AUTO:
        return {DeviceFamily::HUAWEI_SUNSPEC, DeviceFamily::HUAWEI_MODBUS};
    case DeviceFamily::KACO_AUTO:
        return {DeviceFamily::KACO_SUNSPEC, DeviceFamily::KACO_MODBUS};
    case DeviceFamily::KOSTAL_AUTO:
        return {DeviceFamily::KOSTAL_SUNSPEC, DeviceFamily::KOSTAL_MODBUS};
    case DeviceFamily::SMA_AUTO:
        return {DeviceFamily::SMA_SUNSPEC, DeviceFamily::SMA_MODBUS};
    case DeviceFamily::SOLIS_AUTO:
        return {DeviceFamily::SOLIS_SUNSPEC, DeviceFamily::SOLIS_MODBUS};
    default:
        return {DeviceFamily::EOL, DeviceFamily::EOL};
    }
}

} // namespace

std::unique_ptr<FamilyScanner> FamilyScannerFactory::makeFamilyScanner(Common::InterfaceType interface,
                                                                       DeviceFamily family, int logModule) {
    if (isIdentifiedByStandardSunspec(family))
        return std::make_unique<SunSpecScanner>(family, logModule);
    switch (family) {
    case DeviceFamily::INGENIEURBURO_MODBUS:
        return std::make_unique<IngenieurburoModbusScanner>(logModule);
    case DeviceFamily::CEFEM_MODBUS:
        return std::make_unique<CefemScanner>(logModule);
    case DeviceFamily::FRONIUS_SUNSPEC:
        return std::make_unique<FroniusScanner>(logModule);
    case DeviceFamily::SOLAREDGE_SUNSPEC:
        return std::make_unique<SolarEdgeScanner>(logModule);
    case DeviceFamily::HUAWEI_MODBUS: {
        const std::string& label = toStringLabel(family);
        auto v2 = std::make_unique<ScannerForModbusDeviceWithZumlexDefFile>(interface, family, label + " V2",
                                                                            modelLines(family).front(), logModule);
        v2->setChainedScanner(std::make_unique<HuaweiV4Scanner>(logModule, label + " V4"));
        return v2;
    }
    default:
        break;
    }
    if (isIdentifiedByModbusAndPatterns(family))
        return std::make_unique<ScannerForModbusDeviceWithZumlexDefFile>(interface, family, modelLines(family),
                                                                         logModule);
    const auto [sunspec, modbus] = automaticPair(family);
    if (sunspec != DeviceFamily::EOL) {
        std::unique_ptr<FamilyScanner> first = makeFamilyScanner(interface, sunspec, logModule);
        first->setChainedScanner(makeFamilyScanner(interface, modbus, logModule));
        return first;
    }
    U_ASSERT(false);
    return nullptr;
}

} // namespace Scan
