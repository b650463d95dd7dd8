#include "discovery/DeviceFamily.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Convert.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialBrands.h"

#include <array>
#include <map>
#include <mutex>

namespace Scan {

namespace {

constexpr int kFamilies = static_cast<int>(DeviceFamily::EOL);
constexpr int kBrands = static_cast<int>(BrandForSerialPort::EOL);
static_assert(kBrands == Device::SerialBrands::NB_BRANDS, "one table of brands");

struct FamilyRow {
    std::string code;
    std::string label;
    std::string protocol;
    std::string commandCode;
};

// One row per family, in value order: code, label, own protocol, remote command's name.
const std::array<FamilyRow, kFamilies> s_deviceFamilyCodeLabelProtocolCode4CommandList = {{
    {"TIC", "TIC", "tic", "TIC"},
    {"DELTA", "DELTA Solivia", "DELTA", "DELTA"},
    {"KACO", "KACO", "KACO", "KACO"},
    {"SMANET", "SMANET", "SMANET", "SMANET"},
    {"SOLARMAX", "SOLARMAX", "SOLARMAX", "SOLARMAX"},
    {"GENERIC_SUNSPEC", "SunSpec", "", "SUNSPEC"},
    {"ABB_SUNSPEC", "ABB SunSpec", "", ""},
    {"GOODWE_SUNSPEC", "Goodwe SunSpec", "", ""},
    {"HUAWEI_SUNSPEC", "Huawei SunSpec", "", ""},
    {"KACO_SUNSPEC", "Kaco SunSpec", "", ""},
    {"KOSTAL_SUNSPEC", "Kostal SunSpec", "", ""},
    {"SMA_SUNSPEC", "SMA SunSpec", "", ""},
    {"SOLIS_SUNSPEC", "Solis SunSpec", "", ""},
    {"INGENIEURBURO_MODBUS", "Ingenieurburo Modbus", "", "INGENIEURBURO"},
    {"ABB_MODBUS", "ABB Modbus", "", ""},
    {"ABB_PVI_MODBUS", "ABB PVI inverters", "", "ABBPVI"},
    {"CEFEM_MODBUS", "Cefem", "", "CEFEM"},
    {"CYBERPOWER_MODBUS", "CyberPower", "", "CYBERPOWER"},
    {"GOODWE_MODBUS", "Goodwe Modbus", "", ""},
    {"GROWATT_MODBUS", "Growatt", "", "GROWATT"},
    {"HUAWEI_MODBUS", "Huawei Modbus", "", ""},
    {"INGETEAM_3PLAY_MODBUS", "Ingeteam 3Play inverters", "", "3PLAY"},
    {"INGETEAM_1PLAY_HF_MODBUS", "Ingeteam 1Play HF inverters", "", "1PLAYHF"},
    {"INGETEAM_1PLAY_TLM_MODBUS", "Ingeteam 1Play TLM inverters", "", "1PLAYTLM"},
    {"INGETEAM_POWER_BLOCK_MODBUS", "Ingeteam Power Block inverters", "", "POWERBLOCK"},
    {"INGETEAM_POWER_MAX_MODBUS", "Ingeteam Power Max inverters", "", "POWERMAX"},
    {"KACO_MODBUS", "Kaco Modbus", "", ""},
    {"KOSTAL_MODBUS", "Kostal Modbus", "", ""},
    {"SAJ_MODBUS", "SAJ", "", "SAJ"},
    {"SMA_MODBUS", "SMA Modbus", "", ""},
    {"SOLIS_MODBUS", "Solis Modbus", "", ""},
    {"SUNGROW_MODBUS", "Sungrow", "", "SUNGROW"},
    {"FRONIUS_SUNSPEC", "Fronius", "", "FRONIUS"},
    {"SOLAREDGE_SUNSPEC", "SolarEdge", "", "SOLAREDGE"},
    {"ABB_AUTO", "ABB other inverters", "", "ABB2"},
    {"GOODWE_AUTO", "Goodwe", "", "GOODWE"},
    {"HUAWEI_AUTO", "Huawei", "", "HUAWEI"},
    {"KACO_AUTO", "Kaco", "", "KACOMODBUS"},
    {"KOSTAL_AUTO", "Kostal", "", "KOSTAL"},
    {"SMA_AUTO", "SMA", "", "SMAMODBUS"},
    {"SOLIS_AUTO", "Solis", "", "SOLIS"},
}};

struct BrandRow {
    std::string code;
    std::string label;
};

// The codes come from the serial-line settings' table; only the labels are discovery's own.
const std::array<BrandRow, kBrands> s_brandCodeLabelList = [] {
    constexpr std::array<const char*, kBrands> labels = {
        "DELTA",   "KACO",      "SMANET",  "SOLARMAX", "ABB",      "Cefem",       "CyberPower",
        "Fronius", "Goodwe",    "Growatt", "Huawei",   "Ingeteam", "Kaco Modbus", "Kostal",
        "SAJ",     "SolarEdge", "Solis",   "Sungrow",  "Modbus",
    };
    std::array<BrandRow, kBrands> rows;
    for (int i = 0; i < kBrands; ++i)
        rows[static_cast<size_t>(i)] = {std::string(Device::SerialBrands::getBrandCode(i)),
                                        labels[static_cast<size_t>(i)]};
    return rows;
}();

const std::string& modbusRtuText() {
    static const std::string text = "modbusRTU";
    return text;
}

const std::string& modbusTcpText() {
    static const std::string text = "modbusTCP";
    return text;
}

int valueOf(DeviceFamily family) {
    return static_cast<int>(family);
}

bool inFamilies(DeviceFamily family) {
    return valueOf(family) >= 0 && valueOf(family) < kFamilies;
}

const FamilyRow* rowOf(DeviceFamily family) {
    return inFamilies(family) ? &s_deviceFamilyCodeLabelProtocolCode4CommandList[static_cast<size_t>(valueOf(family))]
                              : nullptr;
}

const BrandRow* rowOf(BrandForSerialPort brand) {
    const int v = static_cast<int>(brand);
    return v >= 0 && v < kBrands ? &s_brandCodeLabelList[static_cast<size_t>(v)] : nullptr;
}

template <typename Member> DeviceFamily findFamily(std::string_view text, Member member) {
    for (int i = 0; i < kFamilies; ++i) {
        const std::string& candidate = s_deviceFamilyCodeLabelProtocolCode4CommandList[static_cast<size_t>(i)].*member;
        if (!candidate.empty() && candidate == text)
            return static_cast<DeviceFamily>(i);
    }
    return DeviceFamily::EOL;
}

// Four standard settings, all RS-485 on two wires, 8 data bits, one stop bit, no flow control.
NormalSerialPortConf standardConf(uint32_t speed, uint32_t parity = U_PARITY_NONE, uint16_t interFrameMs = 0) {
    return NormalSerialPortConf{U_SerialPortConf{U_SP_MODE_RS485_2W, speed, 8, parity, 0, 0}, interFrameMs};
}

[[noreturn]] void noNormalSettings(const char* function, int line) {
    throw UtilsCpp::InvalidArgumentException(function, __FILE__, line);
}

} // namespace

const std::string& toStringCode(DeviceFamily family) {
    const FamilyRow* row = rowOf(family);
    return row ? row->code : UtilsCpp::EmptyString;
}

const std::string& toStringLabel(DeviceFamily family) {
    const FamilyRow* row = rowOf(family);
    return row ? row->label : UtilsCpp::EmptyString;
}

DeviceFamily getDeviceFamilyFromStringCode(std::string_view code) {
    return findFamily(code, &FamilyRow::code);
}

DeviceFamily getDeviceFamilyFromCommandParameter(std::string_view parameter) {
    if (parameter.empty())
        return DeviceFamily::EOL;
    return findFamily(parameter, &FamilyRow::commandCode);
}

const std::string& toStringCode(BrandForSerialPort brand) {
    const BrandRow* row = rowOf(brand);
    return row ? row->code : UtilsCpp::EmptyString;
}

const std::string& toStringLabel(BrandForSerialPort brand) {
    const BrandRow* row = rowOf(brand);
    return row ? row->label : UtilsCpp::EmptyString;
}

BrandForSerialPort getBrandFromStringCode(std::string_view code) {
    return static_cast<BrandForSerialPort>(Device::SerialBrands::getBrandFromStringCode(code));
}

const std::string& getProtocolForBrand(BrandForSerialPort brand) {
    const BrandRow* row = rowOf(brand);
    if (!row)
        return UtilsCpp::EmptyString;
    // The serial-line settings' rule: a brand with a protocol of its own speaks its code.
    return Device::SerialBrands::getProtocolForBrand(static_cast<int>(brand)) == row->code ? row->code
                                                                                           : modbusRtuText();
}

const std::string& getProtocolForDeviceFamily(DeviceFamily family, bool tcp) {
    const FamilyRow* row = rowOf(family);
    if (row && !row->protocol.empty())
        return row->protocol;
    return tcp ? modbusTcpText() : modbusRtuText();
}

bool isIdentifiedByProprietaryProtocol(DeviceFamily family) {
    return valueOf(family) >= 1 && valueOf(family) <= 4;
}

bool isIdentifiedByStandardSunspec(DeviceFamily family) {
    return valueOf(family) >= 5 && valueOf(family) <= 12;
}

bool isIdentifiedByModbusAndPatterns(DeviceFamily family) {
    return valueOf(family) >= 13 && valueOf(family) <= 31;
}

bool isIdentifiedByUnifiedApiForWeb1(DeviceFamily family) {
    return inFamilies(family);
}

bool isIdentifiedByUnifiedApiForWeb2(DeviceFamily family) {
    return isIdentifiedByUnifiedApiForWeb1(family);
}

uint16_t getDefaultTcpPortForDeviceFamily(DeviceFamily family) {
    if (isIdentifiedByProprietaryProtocol(family))
        return 0;
    switch (family) {
    case DeviceFamily::KOSTAL_SUNSPEC:
    case DeviceFamily::KOSTAL_MODBUS:
    case DeviceFamily::KOSTAL_AUTO:
        return 1502;
    default:
        return 502;
    }
}

int getDefaultProtocolAddrForDeviceFamily(Common::InterfaceType interface, DeviceFamily family) {
    if (interface != Common::InterfaceType::INTERFACE_TYPE_ETHERNET)
        return -1;
    switch (family) {
    case DeviceFamily::KOSTAL_MODBUS:
        return 71;
    case DeviceFamily::SMA_MODBUS:
        return 3;
    case DeviceFamily::SMA_SUNSPEC:
        return 126;
    default:
        return -1;
    }
}

NormalSerialPortConf getNormalSerialPortConfForBrand(BrandForSerialPort brand) {
    using B = BrandForSerialPort;
    switch (brand) {
    case B::DELTA:
    case B::SOLARMAX:
    case B::ABB:
        return standardConf(19200);
    case B::KACO:
    case B::CEFEM:
    case B::CYBERPOWER:
    case B::FRONIUS:
    case B::GOODWE:
    case B::HUAWEI:
    case B::INGETEAM:
    case B::KACO_MODBUS:
    case B::SAJ:
    case B::SUNGROW:
        return standardConf(9600);
    case B::SMANET:
        return standardConf(1200);
    case B::GROWATT:
        return standardConf(9600, U_PARITY_NONE, 850);
    case B::KOSTAL:
        return standardConf(19200, U_PARITY_EVEN);
    case B::SOLAREDGE:
        return standardConf(115200);
    case B::SOLIS:
        return standardConf(9600, U_PARITY_NONE, 300);
    default:
        noNormalSettings(__func__, __LINE__);
    }
}

NormalSerialPortConf getNormalSerialPortConfForDeviceFamily(DeviceFamily family) {
    using F = DeviceFamily;
    using B = BrandForSerialPort;
    switch (family) {
    case F::DELTA:
        return getNormalSerialPortConfForBrand(B::DELTA);
    case F::KACO:
    case F::KACO_SUNSPEC:
    case F::KACO_MODBUS:
    case F::KACO_AUTO:
        return getNormalSerialPortConfForBrand(B::KACO);
    case F::SMANET:
        return getNormalSerialPortConfForBrand(B::SMANET);
    case F::SOLARMAX:
        return getNormalSerialPortConfForBrand(B::SOLARMAX);
    case F::ABB_SUNSPEC:
    case F::ABB_MODBUS:
    case F::ABB_PVI_MODBUS:
    case F::ABB_AUTO:
        return getNormalSerialPortConfForBrand(B::ABB);
    case F::GOODWE_SUNSPEC:
    case F::GOODWE_MODBUS:
    case F::GOODWE_AUTO:
        return getNormalSerialPortConfForBrand(B::GOODWE);
    case F::HUAWEI_SUNSPEC:
    case F::HUAWEI_MODBUS:
    case F::HUAWEI_AUTO:
        return getNormalSerialPortConfForBrand(B::HUAWEI);
    case F::KOSTAL_SUNSPEC:
    case F::KOSTAL_MODBUS:
    case F::KOSTAL_AUTO:
        return getNormalSerialPortConfForBrand(B::KOSTAL);
    case F::SOLIS_SUNSPEC:
    case F::SOLIS_MODBUS:
    case F::SOLIS_AUTO:
        return getNormalSerialPortConfForBrand(B::SOLIS);
    case F::INGENIEURBURO_MODBUS:
        return standardConf(9600);
    case F::CEFEM_MODBUS:
        return getNormalSerialPortConfForBrand(B::CEFEM);
    case F::CYBERPOWER_MODBUS:
        return getNormalSerialPortConfForBrand(B::CYBERPOWER);
    case F::GROWATT_MODBUS:
        return getNormalSerialPortConfForBrand(B::GROWATT);
    case F::INGETEAM_3PLAY_MODBUS:
    case F::INGETEAM_1PLAY_HF_MODBUS:
    case F::INGETEAM_1PLAY_TLM_MODBUS:
    case F::INGETEAM_POWER_BLOCK_MODBUS:
    case F::INGETEAM_POWER_MAX_MODBUS:
        return getNormalSerialPortConfForBrand(B::INGETEAM);
    case F::SAJ_MODBUS:
        return getNormalSerialPortConfForBrand(B::SAJ);
    case F::SUNGROW_MODBUS:
        return getNormalSerialPortConfForBrand(B::SUNGROW);
    case F::FRONIUS_SUNSPEC:
        return getNormalSerialPortConfForBrand(B::FRONIUS);
    case F::SOLAREDGE_SUNSPEC:
        return getNormalSerialPortConfForBrand(B::SOLAREDGE);
    default:
        noNormalSettings(__func__, __LINE__);
    }
}

std::vector<BrandDisplayInfo> getBrandForSerialPortDisplayInfos() {
    static const std::vector<BrandDisplayInfo> list = [] {
        std::vector<BrandDisplayInfo> out;
        for (int i = 0; i < kBrands; ++i) {
            const BrandRow& row = s_brandCodeLabelList[static_cast<size_t>(i)];
            out.push_back({static_cast<BrandForSerialPort>(i), row.code, row.label});
        }
        return out;
    }();
    return list;
}

namespace {

DeviceFamilyDisplayInfo displayInfo(DeviceFamily family) {
    const FamilyRow& row = *rowOf(family);
    return {family, row.code, row.label};
}

const std::vector<DeviceFamilyDisplayInfo>& allForScan() {
    static const std::vector<DeviceFamilyDisplayInfo> list = [] {
        using F = DeviceFamily;
        std::vector<DeviceFamilyDisplayInfo> out;
        for (F f : {F::GENERIC_SUNSPEC,
                    F::TIC,
                    F::ABB_AUTO,
                    F::ABB_PVI_MODBUS,
                    F::CEFEM_MODBUS,
                    F::CYBERPOWER_MODBUS,
                    F::FRONIUS_SUNSPEC,
                    F::GOODWE_AUTO,
                    F::GROWATT_MODBUS,
                    F::HUAWEI_AUTO,
                    F::INGETEAM_3PLAY_MODBUS,
                    F::INGETEAM_1PLAY_HF_MODBUS,
                    F::INGETEAM_1PLAY_TLM_MODBUS,
                    F::INGETEAM_POWER_BLOCK_MODBUS,
                    F::INGETEAM_POWER_MAX_MODBUS,
                    F::KACO_AUTO,
                    F::KOSTAL_AUTO,
                    F::SAJ_MODBUS,
                    F::SMA_AUTO,
                    F::SOLAREDGE_SUNSPEC,
                    F::SOLIS_AUTO,
                    F::SUNGROW_MODBUS,
                    F::DELTA,
                    F::KACO,
                    F::SMANET,
                    F::SOLARMAX})
            out.push_back(displayInfo(f));
        return out;
    }();
    return list;
}

// The families of their own protocol by that protocol, and the scan list without them.
struct CompatibleTables {
    std::map<std::string, DeviceFamily, std::less<>> byProtocol;
    std::vector<DeviceFamilyDisplayInfo> others;
};

const CompatibleTables& compatibleTables() {
    static const CompatibleTables tables = [] {
        CompatibleTables t;
        for (int i = 0; i < kFamilies; ++i) {
            const FamilyRow& row = s_deviceFamilyCodeLabelProtocolCode4CommandList[static_cast<size_t>(i)];
            if (!row.protocol.empty())
                t.byProtocol.emplace(row.protocol, static_cast<DeviceFamily>(i));
        }
        for (const auto& info : allForScan())
            if (toStringCode(info.value) != UtilsCpp::EmptyString && rowOf(info.value)->protocol.empty())
                t.others.push_back(info);
        return t;
    }();
    return tables;
}

} // namespace

std::vector<DeviceFamilyDisplayInfo> getAllDeviceFamilyDisplayInfosForScan() {
    return allForScan();
}

std::vector<DeviceFamilyDisplayInfo> getCompatibleDeviceFamilyDisplayInfosForScan(std::string_view protocol) {
    const CompatibleTables& tables = compatibleTables();
    auto found = tables.byProtocol.find(protocol);
    if (found != tables.byProtocol.end())
        return {displayInfo(found->second)};
    if (protocol == modbusRtuText())
        return tables.others;
    U_ASSERT(false);
    return {};
}

DeviceFamily getDeviceFamilyFromProprietaryProtocol(std::string_view protocol) {
    const auto list = getCompatibleDeviceFamilyDisplayInfosForScan(protocol);
    if (list.size() == 1 && isIdentifiedByProprietaryProtocol(list.front().value))
        return list.front().value;
    return DeviceFamily::EOL;
}

} // namespace Scan
