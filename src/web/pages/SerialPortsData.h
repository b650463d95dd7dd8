// The web value "config.serialPorts.serial<k>" of serial line k (0 to 2; the device configuration
// names it "serial<k+1>"), in the text form of the web pages, and the action
// "##getSerialPortConfForDeviceFamily##", which appends a brand's usual serial settings to the
// request's result.
//
// A set request is converted back (WebSerialPortsSettings::toLineRecord: every text checked, the
// first refusal answered as its text with nothing stored) and stored through the writable device
// configuration, borrowed without waiting, which applies it to the line (the central module
// rebinds the line's protocol layer to the protocol of the brand) and back to this page. A brand
// that is empty or unknown keeps the line's protocol.
//
// Threads: requests on the web server's pool threads; `apply` on whichever thread stores the
// line's record. The page mutex guards the shown record.
#pragma once

#include "foundation/json/JsonFields.h"
#include "settings/ConfigListener.h"
#include "web/pages/GuardedSetting.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Device {
class SerialParameters;
}

namespace SerialPortsContext {

class WebSerialPortsSettings : public UtilsCpp::JsonFields {
public:
    WebSerialPortsSettings();

    // The texts of the line's record.
    void fromLineRecord(const Device::SerialParameters& line);
    // Writes the converted values into `line`: mode and parity by their exact texts, the numbers
    // in decimal digits only: baud rate above 0, data bits 5 to 8, stop bits 0 to 255 (2 means two), an empty
    // forwarded port -1 or else 1 to 65535, inter-frame delay not negative; "brand" as it came,
    // with the protocol of a known brand (another brand keeps `line`'s protocol). The first
    // refusal throws UtilsCpp::InvalidArgumentException naming the key, `line` then partly
    // written.
    void toLineRecord(Device::SerialParameters& line) const;

    bool m_disabled = false;
    std::string m_mode;
    std::string m_baudrate;
    std::string m_dataBits;
    std::string m_parity;
    std::string m_stopBits;
    std::string m_driverId;
    std::string m_brand;
    std::string m_forwardedTcpPort;
    int64_t m_interFrameMs = 0;
};

class SerialPortsData : public Pages::GuardedSettingRw<WebSerialPortsSettings>,
                        public platform::ConfigListener<Device::SerialParameters> {
public:
    static constexpr const char* BORROWER = "SerialPortsData::set()";

    // Line 0 to 2, named "serial0" to "serial2": shows the line's stored record.
    SerialPortsData(int logModule, int portIndex, std::string portName);

    void apply(std::shared_ptr<Device::SerialParameters> line) override;
    // "" when stored; a conversion's refusal as its text; the store's refusals pass as exceptions.
    std::string set(WebSerialPortsSettings* merged) override;
    // "##getSerialPortConfForDeviceFamily##" with the brand code as data.
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

private:
    int m_logModule;
    std::string m_portName;
    int m_portIndex;
};

} // namespace SerialPortsContext
