// The texts the network pages take from any logged-in web client. The first byte picks the reader,
// the rest is its input: "S" a serial line's settings as JSON (the page's conversion), "D" a
// manual UTC date, "N" NTP settings as JSON (the server and zone check). Whatever the bytes, an
// accepted serial record stays within what a line can take, an accepted date reads whole with
// the time module's format, and an accepted server never reads as an option.
#include "../FuzzQuiet.h"
#include "foundation/json/JsonVal.h"
#include "settings/NtpConfig.h"
#include "settings/SerialParameters.h"
#include "web/pages/DateTimeNtpData.h"
#include "web/pages/DateTimeZoneData.h"
#include "web/pages/SerialPortsData.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

namespace {

std::shared_ptr<UtilsCpp::JsonVal> Parsed(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    try {
        value->parse(text);
    } catch (const std::exception&) {
        return nullptr;
    }
    return value;
}

void Serial(const std::string& text) {
    auto json = Parsed(text);
    if (!json)
        return;
    SerialPortsContext::WebSerialPortsSettings settings;
    if (!settings.fromJsonVal(json).empty())
        return;
    Device::SerialParameters line(0);
    try {
        settings.toLineRecord(line);
    } catch (const std::exception&) {
        return;
    }
    const bool fits =
        line.m_mode >= 0 && line.m_mode <= 2 && line.m_parity >= 0 && line.m_parity <= 2 && line.m_speed > 0 &&
        line.m_dataBits >= 5 && line.m_dataBits <= 8 &&
        (line.m_forwardedTcpPort == -1 || (line.m_forwardedTcpPort >= 1 && line.m_forwardedTcpPort <= 65535)) &&
        line.m_interFrameMs >= 0 && !line.m_protocol.empty();
    if (!fits)
        abort();
    // Shown and read back, the record is the same.
    SerialPortsContext::WebSerialPortsSettings shown;
    shown.fromLineRecord(line);
    Device::SerialParameters again(0);
    shown.toLineRecord(again);
    if (again.m_speed != line.m_speed || again.m_mode != line.m_mode || again.m_twoStopBits != line.m_twoStopBits ||
        again.m_forwardedTcpPort != line.m_forwardedTcpPort)
        abort();
}

void Date(const std::string& text) {
    if (!DateTime::IsManualUtcDate(text))
        return;
    struct tm tm = {};
    if (text.find('\0') != std::string::npos || strptime(text.c_str(), "%FT%T", &tm) == nullptr)
        abort();
}

void Ntp(const std::string& text) {
    auto json = Parsed(text);
    if (!json)
        return;
    platform::NtpConfig record;
    (void)record.fromJsonVal(json);
    if (!DateTime::CheckNtpRecord(record).empty())
        return;
    for (const std::string* host : {&record.m_ntp1, &record.m_ntp2})
        if (!host->empty() && (host->front() == '-' || host->size() > 253))
            abort();
    if (record.m_timezone.find("..") != std::string::npos)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0]) {
    case 'S':
        Serial(text);
        break;
    case 'D':
        Date(text);
        break;
    case 'N':
        Ntp(text);
        break;
    default:
        break;
    }
    return 0;
}
