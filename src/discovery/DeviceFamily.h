// The two fixed vocabularies of discovery: the device families a scan looks for, and the makers
// whose normal serial-line settings are known (serial-port brands). Codes and labels, the
// conversions to and from text, the predicates that sort families by the way they are
// identified, the normal serial settings, TCP ports and Modbus unit identifiers per family, and
// the display lists of the web pages.
//
// Everything is a look-up over constant tables: no state, any thread. The texts handed back are
// references to the tables (or to shared constants) and live until the process ends. Only the two
// serial-settings look-ups throw (UtilsCpp::InvalidArgumentException, empty message).
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/DisplayInfoForEnum.h"
#include "foundation/base/SerialPort.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Scan {

// The value ranges carry meaning: 1..4 proprietary inverter protocols, 5..12 SunSpec, 13..31
// Modbus with register patterns, 32..33 SunSpec makers with scanners of their own, 34..40 the
// automatic families (SunSpec first, the maker's Modbus registers after).
enum class DeviceFamily : int {
    TIC = 0,
    DELTA = 1,
    KACO = 2,
    SMANET = 3,
    SOLARMAX = 4,
    GENERIC_SUNSPEC = 5,
    ABB_SUNSPEC = 6,
    GOODWE_SUNSPEC = 7,
    HUAWEI_SUNSPEC = 8,
    KACO_SUNSPEC = 9,
    KOSTAL_SUNSPEC = 10,
    SMA_SUNSPEC = 11,
    SOLIS_SUNSPEC = 12,
    INGENIEURBURO_MODBUS = 13,
    ABB_MODBUS = 14,
    ABB_PVI_MODBUS = 15,
    CEFEM_MODBUS = 16,
    CYBERPOWER_MODBUS = 17,
    GOODWE_MODBUS = 18,
    GROWATT_MODBUS = 19,
    HUAWEI_MODBUS = 20,
    INGETEAM_3PLAY_MODBUS = 21,
    INGETEAM_1PLAY_HF_MODBUS = 22,
    INGETEAM_1PLAY_TLM_MODBUS = 23,
    INGETEAM_POWER_BLOCK_MODBUS = 24,
    INGETEAM_POWER_MAX_MODBUS = 25,
    KACO_MODBUS = 26,
    KOSTAL_MODBUS = 27,
    SAJ_MODBUS = 28,
    SMA_MODBUS = 29,
    SOLIS_MODBUS = 30,
    SUNGROW_MODBUS = 31,
    FRONIUS_SUNSPEC = 32,
    SOLAREDGE_SUNSPEC = 33,
    ABB_AUTO = 34,
    GOODWE_AUTO = 35,
    HUAWEI_AUTO = 36,
    KACO_AUTO = 37,
    KOSTAL_AUTO = 38,
    SMA_AUTO = 39,
    SOLIS_AUTO = 40,
    EOL = 41,
};

// Positions of Device::SerialBrands, the one table of brand codes; 19 means no brand.
enum class BrandForSerialPort : int {
    DELTA = 0,
    KACO = 1,
    SMANET = 2,
    SOLARMAX = 3,
    ABB = 4,
    CEFEM = 5,
    CYBERPOWER = 6,
    FRONIUS = 7,
    GOODWE = 8,
    GROWATT = 9,
    HUAWEI = 10,
    INGETEAM = 11,
    KACO_MODBUS = 12,
    KOSTAL = 13,
    SAJ = 14,
    SOLAREDGE = 15,
    SOLIS = 16,
    SUNGROW = 17,
    MODBUS_RTU = 18,
    EOL = 19,
};

using DeviceFamilyDisplayInfo = UtilsCpp::DisplayInfoForEnum<DeviceFamily>;
using BrandDisplayInfo = UtilsCpp::DisplayInfoForEnum<BrandForSerialPort>;

// The normal settings of a serial line for a maker, and the pause between Modbus frames proposed
// for that line.
struct NormalSerialPortConf {
    U_SerialPortConf serialPortConf;
    uint16_t interFrameMs;
};

// ---- conversions ------------------------------------------------------------------------------
// An empty text outside 0..40.
const std::string& toStringCode(DeviceFamily family);
const std::string& toStringLabel(DeviceFamily family);
// Exact, case-sensitive; EOL when none.
DeviceFamily getDeviceFamilyFromStringCode(std::string_view code);
// By the remote command's name of a family; EOL for an empty text or none.
DeviceFamily getDeviceFamilyFromCommandParameter(std::string_view parameter);
// An empty text outside 0..18.
const std::string& toStringCode(BrandForSerialPort brand);
const std::string& toStringLabel(BrandForSerialPort brand);
// Exact; EOL (19) when none.
BrandForSerialPort getBrandFromStringCode(std::string_view code);
// The brand's own code for 0..3, "modbusRTU" for 4..18, an empty text otherwise.
const std::string& getProtocolForBrand(BrandForSerialPort brand);
// The family's own protocol when it has one (TIC and the proprietary inverters), else "modbusTCP"
// over TCP and "modbusRTU" on a serial line (also for values outside 0..40).
const std::string& getProtocolForDeviceFamily(DeviceFamily family, bool tcp);

// ---- predicates -------------------------------------------------------------------------------
bool isIdentifiedByProprietaryProtocol(DeviceFamily family);
bool isIdentifiedByStandardSunspec(DeviceFamily family);
bool isIdentifiedByModbusAndPatterns(DeviceFamily family);
// Every family 0..40: the web scan page creates devices through the unified operations.
bool isIdentifiedByUnifiedApiForWeb1(DeviceFamily family);
bool isIdentifiedByUnifiedApiForWeb2(DeviceFamily family);

// ---- per-family settings ----------------------------------------------------------------------
// 0 for the proprietary families, 1502 for the three Kostal Modbus families, else 502.
uint16_t getDefaultTcpPortForDeviceFamily(DeviceFamily family);
// The unit identifier a family answers at over Ethernet (71 Kostal Modbus, 3 SMA Modbus, 126
// SMA SunSpec); -1 for every other family and every other interface.
int getDefaultProtocolAddrForDeviceFamily(Common::InterfaceType interface, DeviceFamily family);
// UtilsCpp::InvalidArgumentException when the brand (family) has no normal settings.
NormalSerialPortConf getNormalSerialPortConfForBrand(BrandForSerialPort brand);
NormalSerialPortConf getNormalSerialPortConfForDeviceFamily(DeviceFamily family);

// ---- display lists (built once, copies handed out) ---------------------------------------------
std::vector<BrandDisplayInfo> getBrandForSerialPortDisplayInfos();
// The 26 families a user may scan for, in the scan page's order.
std::vector<DeviceFamilyDisplayInfo> getAllDeviceFamilyDisplayInfosForScan();
// The families a scan may look for on a line of that protocol: the one family of a proprietary
// protocol or "tic", the 21 others for "modbusRTU"; an assertion and an empty list for anything
// else.
std::vector<DeviceFamilyDisplayInfo> getCompatibleDeviceFamilyDisplayInfosForScan(std::string_view protocol);
// The proprietary family (1..4) whose protocol is the text; EOL otherwise.
DeviceFamily getDeviceFamilyFromProprietaryProtocol(std::string_view protocol);

} // namespace Scan
