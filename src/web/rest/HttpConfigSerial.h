// The serial line endpoint of the web pages, "/model/serialPorts/<n>" for the lines 0 to 2: the
// REST form of a line's stored settings, most of them as texts, and its change.
//
// A change converts the stored record to the REST form, overlays the body, merges the form back
// into a copy of the record (mergeTo, which checks every text) and hands the copy to the
// borrowed device configuration, which saves it and applies it to the line's listeners; the
// reply is converted again from the record as stored. The protocol always follows the brand.
// The copy, overlay and hand-over of one line run under that line's lock, so two changes at
// once both take effect.
//
// Threads: a shared object without state, run on the server's pool threads.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Device {
class SerialParameters;
} // namespace Device

namespace http {

class SerialConfigRestV2 : public UtilsCpp::JsonFields {
public:
    SerialConfigRestV2();
    // The texts of the record: a mode or parity without text shows "", a line without
    // forwarded port an empty "forwarded_tcp_port", a line without brand on "modbusRTU" the
    // brand "modbusRTU".
    explicit SerialConfigRestV2(const std::shared_ptr<Device::SerialParameters>& record);

    // Writes the form into the record. UtilsCpp::RestException (400) naming the member for a
    // mode or parity other than their texts, a speed other than a standard rate, data bits
    // other than 5 to 8, stop bits other than 1 or 2, or a forwarded port other than empty (no
    // forwarding) or 1 to 65535; the record may then be half written and is to be dropped.
    void mergeTo(const std::shared_ptr<Device::SerialParameters>& record) const;

    std::string m_mode;
    std::string m_baudrate;
    std::string m_dataBits;
    std::string m_parity;
    std::string m_stopBits;
    std::string m_protocolName;
    std::string m_brand;
    std::string m_forwardedTcpPort;
    int64_t m_interFrameMs = 0;
};

class iHttpConfigSerial : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/serialPorts/"; }
};

} // namespace http
