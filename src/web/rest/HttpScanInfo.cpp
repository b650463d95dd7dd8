#include "web/rest/HttpScanInfo.h"

#include "devices/config/DeviceConfigFile.h"
#include "discovery/DeviceFamily.h"
#include "foundation/base/SerialPort.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "web/http/Request.h"
#include "web/pages/DeviceScannerForWeb.h"
#include "web/rest/HttpConfigSerial.h"
#include "web/rest/HttpScanDeviceActions.h"
#include "web/rest/RestFields.h"

#include <string_view>

namespace http {

namespace {

constexpr char kModbusRtu[] = "modbusRTU";

[[noreturn]] void noInterface() {
    throw UtilsCpp::RestException("No interface", 404, {});
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The index of the name among the names; -1 when none.
int indexOf(const std::string& name, std::initializer_list<const char*> names) {
    int index = 0;
    for (const char* candidate : names) {
        if (name == candidate)
            return index;
        ++index;
    }
    return -1;
}

std::shared_ptr<UtilsCpp::JsonVal> selectBox(const std::vector<Scan::DeviceFamilyDisplayInfo>& families) {
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    for (const auto& family : families) {
        SelectBoxFields entry;
        entry.m_value = std::string(family.code);
        entry.m_label = std::string(family.label);
        list->addItem(entry.toJsonVal());
    }
    return list;
}

const char* parityLetter(int32_t parity) {
    switch (parity) {
    case U_PARITY_ODD:
        return "O";
    case U_PARITY_EVEN:
        return "E";
    default:
        return "N";
    }
}

} // namespace

ScanInfoFields::ScanInfoFields() {
    bindString(m_fields, "interfaceParameters", &m_interfaceParameters);
    bindArray(m_fields, "scannables", &m_scannables);
}

SelectBoxFields::SelectBoxFields() {
    bindString(m_fields, "value", &m_value);
    bindString(m_fields, "label", &m_label);
}

void iHttpViewScanInfo::doGet(iRequest& request) {
    const std::string name = request.getStringId();
    if (startsWith(name, "serial"))
        request.setResult(getScanInfoSerial(name));
    else if (startsWith(name, "ethernet"))
        request.setResult(getScanInfoEthernet(name));
    else if (startsWith(name, "tic"))
        request.setResult(getScanInfoTIC(name));
    else
        noInterface();
}

std::shared_ptr<ScanInfoFields> iHttpViewScanInfo::getScanInfoSerial(const std::string& name) {
    const int line = indexOf(name, {"serial0", "serial1", "serial2"});
    if (line < 0)
        noInterface();
    const std::shared_ptr<Device::SerialParameters> settings =
        platform::DeviceConfigFile::getInstance()->getSerialConfig(line);
    const Scan::BrandForSerialPort brand = settings->m_brand.empty() ? Scan::getBrandFromStringCode(kModbusRtu)
                                                                     : Scan::getBrandFromStringCode(settings->m_brand);
    auto info = std::make_shared<ScanInfoFields>();
    info->m_interfaceParameters = "Serial " + std::to_string(line + 1) + " settings: " + Scan::toStringLabel(brand) +
                                  ", " + std::to_string(settings->m_speed) + ", " +
                                  std::to_string(settings->m_dataBits) + ", " + parityLetter(settings->m_parity) +
                                  ", " + (settings->m_twoStopBits ? "2" : "1");
    info->m_scannables =
        selectBox(Scan::getCompatibleDeviceFamilyDisplayInfosForScan(Scan::getProtocolForBrand(brand)));
    return info;
}

std::shared_ptr<ScanInfoFields> iHttpViewScanInfo::getScanInfoEthernet(const std::string& name) {
    const int port = indexOf(name, {"ethernet1", "ethernet2"});
    if (port < 0)
        noInterface();
    const std::shared_ptr<platform::NetworkConfig> settings =
        platform::DeviceConfigFile::getInstance()->getNetworkConfig(port);
    auto info = std::make_shared<ScanInfoFields>();
    info->m_interfaceParameters = "IP: " + settings->m_ip + ", mask: " + settings->m_netmask;
    info->m_scannables = selectBox(Scan::getCompatibleDeviceFamilyDisplayInfosForScan(kModbusRtu));
    return info;
}

std::shared_ptr<ScanInfoFields> iHttpViewScanInfo::getScanInfoTIC(const std::string&) {
    auto info = std::make_shared<ScanInfoFields>();
    info->m_interfaceParameters = isTicSerialPortAvailable() ? "present" : "absent";
    const Scan::DeviceFamily tic = Scan::DeviceFamily::TIC;
    info->m_scannables =
        selectBox({Scan::DeviceFamilyDisplayInfo{tic, Scan::toStringCode(tic), Scan::toStringLabel(tic)}});
    return info;
}

DeviceBrandFields::DeviceBrandFields() {
    bindString(m_fields, "id", &m_id);
    bindString(m_fields, "name", &m_name);
}

SerialBrandRequest::SerialBrandRequest() {
    bindString(m_fields, "brand", &m_brand);
}

void iHttpDeviceBrandsList::doGet(iRequest& request) {
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    auto add = [&list](std::string id, std::string label) {
        DeviceBrandFields entry;
        entry.m_id = std::move(id);
        entry.m_name = std::move(label);
        list->addItem(entry.toJsonVal());
    };
    for (const auto& brand : Scan::getBrandForSerialPortDisplayInfos())
        if (brand.code != kModbusRtu)
            add(std::string(brand.code), std::string(brand.label));
    // The plain Modbus choice closes the list, under the label of the serial line form.
    add(kModbusRtu, "None (Manual modbus settings)");
    request.setResult(list);
}

void iHttpDeviceBrandsDefaultConfig::doPost(iRequest& request) {
    auto asked = std::make_shared<SerialBrandRequest>();
    request.updateFromBody(asked);
    const Scan::BrandForSerialPort brand = Scan::getBrandFromStringCode(asked->m_brand);
    Scan::NormalSerialPortConf usual{};
    try {
        usual = Scan::getNormalSerialPortConfForBrand(brand);
    } catch (const UtilsCpp::InvalidArgumentException&) {
        throw UtilsCpp::RestException("brand not found", 400, {});
    }
    auto reply = std::make_shared<SerialConfigRestV2>();
    reply->m_baudrate = std::to_string(usual.serialPortConf.speed);
    reply->m_dataBits = std::to_string(usual.serialPortConf.dataBits);
    const char* parity = U_ParityToStr(usual.serialPortConf.parity);
    reply->m_parity = parity != nullptr ? parity : "";
    const char* mode = U_ModeToStr(usual.serialPortConf.mode);
    reply->m_mode = mode != nullptr ? mode : "";
    reply->m_stopBits = usual.serialPortConf.twoStopBits ? "2" : "1";
    reply->m_interFrameMs = usual.interFrameMs;
    reply->m_brand = asked->m_brand;
    reply->m_protocolName = Scan::getProtocolForBrand(brand);
    request.setResult(reply);
}

} // namespace http
