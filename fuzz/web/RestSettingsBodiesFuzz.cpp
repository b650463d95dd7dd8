// Bodies of the serial line, schedule and server settings endpoints come from any logged-in
// browser. Byte 0 chooses the reader (serial line form and its merge, schedule entry, the three
// certificate pairs); the rest is the body. Whatever comes, the reader stores a value that the
// line, the schedule manager or the remote link can use, or refuses it with a REST error 400
// naming the member.
#include "../FuzzQuiet.h"
#include "devices/config/SchedulerConfig.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/SerialPort.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialParameters.h"
#include "web/rest/HttpConfigSchedules.h"
#include "web/rest/HttpConfigSerial.h"
#include "web/rest/HttpConfigServer.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

void CheckRefusal(const UtilsCpp::RestException& e) {
    if (e.GetHttpStatus() != 400 || e.GetAttributes().size() != 1)
        abort();
}

void Serial(const std::string& body) {
    auto record = std::make_shared<Device::SerialParameters>(0);
    auto form = std::make_shared<http::SerialConfigRestV2>(record);
    (void)form->fromJson(body);
    try {
        form->mergeTo(record);
    } catch (const UtilsCpp::RestException& e) {
        return CheckRefusal(e);
    }
    if (record->m_mode < 0 || record->m_mode > 2 || record->m_parity < 0 || record->m_parity > 2 ||
        record->m_dataBits < 5 || record->m_dataBits > 8 ||
        !U_SerialPortSpeedIsStandard(static_cast<uint32_t>(record->m_speed)) ||
        (record->m_forwardedTcpPort != -1 && (record->m_forwardedTcpPort < 1 || record->m_forwardedTcpPort > 65535)) ||
        record->m_interFrameMs < 0)
        abort();
}

void Schedule(const std::string& body) {
    http::Scheduler record;
    (void)record.fromJson(body);
    std::shared_ptr<platform::SchedulerFields> entry;
    try {
        entry = record.toEntry();
    } catch (const UtilsCpp::RestException& e) {
        return CheckRefusal(e);
    }
    int hour = 0, minute = 0, second = 0;
    if (!platform::SchedulerFields::parseStartTime(entry->m_startTime, hour, minute, second) ||
        !platform::SchedulerFields::isKnownType(entry->m_type) || entry->m_interval < 0 || entry->m_count < 0 ||
        entry->m_count > 1440)
        abort();
}

void Certificates(const std::string& body) {
    auto json = std::make_shared<UtilsCpp::JsonVal>();
    try {
        json->parse(body);
    } catch (const std::exception&) {
        return; // not JSON: the endpoint answers the parser's message
    }
    for (const char* field : {"caCertFile", "keyFile", "certFile"}) {
        try {
            http::iHttpConfigServer::mergeCertificate(json, field, "stored");
        } catch (const UtilsCpp::RestException& e) {
            return CheckRefusal(e);
        }
        const std::string text = json->getString(field);
        const std::string name = text.substr(0, text.find('/'));
        if (!text.empty() && !U_FileNameIsPlain(name))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        Serial(body);
        break;
    case 1:
        Schedule(body);
        break;
    default:
        Certificates(body);
        break;
    }
    return 0;
}
