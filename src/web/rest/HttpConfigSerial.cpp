/*
 * Reads and changes the stored settings of the serial lines, with a form of mostly text values
 * between the JSON and the stored record. The form's converting constructor turns a record into
 * texts, and mergeTo checks the texts and turns them back. A PUT uses both under the line's lock:
 * record to form, body over form, form into a copy of the record, copy to the borrowed device
 * configuration. A value that does not pass ends the request before anything is borrowed or
 * stored.
 */
#include "web/rest/HttpConfigSerial.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Convert.h"
#include "foundation/base/SerialPort.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialBrands.h"
#include "settings/SerialParameters.h"
#include "web/http/Request.h"
#include "web/pages/DeviceConfigBorrow.h"
#include "web/rest/RestFields.h"

#include <mutex>

namespace http {

namespace {

constexpr int kSerialLines = 3;
constexpr char kModbusRtu[] = "modbusRTU";

// The client is told what is wrong and what the setting takes; where the code refused it goes to
// the trace only.
[[noreturn]] void refuse(const char* step, const char* member, int line) {
    // The line number is the caller's own, so the trace points at the check that failed and not at
    // this helper.
    U_LogDebug(0, "%s\n", UtilsCpp::GetStdExceptionMsg(step, __FILE__, line, member).c_str());
    throw UtilsCpp::RestException(Device::SerialParameters::WebRule(member), 400, {member});
}

// The decimal number of the text (blanks around it allowed) within [low, high].
uint32_t numberIn(const std::string& text, uint32_t low, uint32_t high, const char* member) {
    int err = 0;
    const uint32_t value = U_StrToUInt32Radix(text.c_str(), 10, &err);
    // An empty text is refused whatever the conversion reports. Both limits belong to the range:
    // for data bits "5" and "8" pass, "9" does not.
    if (err != 0 || text.empty() || value < low || value > high)
        refuse("mergeTo", member, __LINE__);
    return value;
}

std::string textOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

int lineOf(const iRequest& request) {
    const int line = request.getLongId();
    // One unsigned comparison covers both ends: -1 becomes 4294967295 and is refused just as 3 is.
    // The result can therefore index the array in lineLock directly.
    if (static_cast<unsigned>(line) >= static_cast<unsigned>(kSerialLines))
        throw UtilsCpp::RestException("Invalid port number", 404, {});
    return line;
}

std::mutex& lineLock(int line) {
    static std::mutex locks[kSerialLines];
    return locks[line];
}

platform::DeviceConfigFile& deviceFile() {
    return *platform::DeviceConfigFile::getInstance();
}

} // namespace

SerialConfigRestV2::SerialConfigRestV2() {
    bindString(m_fields, "mode", &m_mode);
    bindString(m_fields, "baudrate", &m_baudrate);
    bindString(m_fields, "data_bits", &m_dataBits);
    bindString(m_fields, "parity", &m_parity);
    bindString(m_fields, "stop_bits", &m_stopBits);
    bindString(m_fields, "protocolName", &m_protocolName);
    bindString(m_fields, "brand", &m_brand);
    bindString(m_fields, "forwarded_tcp_port", &m_forwardedTcpPort);
    bindInt64(m_fields, "interFrameMs", &m_interFrameMs);
}

SerialConfigRestV2::SerialConfigRestV2(const std::shared_ptr<Device::SerialParameters>& record) : SerialConfigRestV2() {
    m_mode = textOrEmpty(U_ModeToStr(static_cast<uint32_t>(record->m_mode)));
    m_baudrate = std::to_string(record->m_speed);
    m_dataBits = std::to_string(record->m_dataBits);
    m_parity = textOrEmpty(U_ParityToStr(static_cast<uint32_t>(record->m_parity)));
    m_stopBits = record->m_twoStopBits ? "2" : "1";
    m_protocolName = record->m_protocol;
    m_brand = record->m_brand.empty() && record->m_protocol == kModbusRtu ? kModbusRtu : record->m_brand;
    m_forwardedTcpPort = record->m_forwardedTcpPort < 0 ? "" : std::to_string(record->m_forwardedTcpPort);
    m_interFrameMs = static_cast<int64_t>(record->m_interFrameMs);
}

// Checks the whole form, including members the body left out, which still hold the texts of the
// stored record. The form's protocol name is not read, so a client that sends one changes nothing
// with it.
void SerialConfigRestV2::mergeTo(const std::shared_ptr<Device::SerialParameters>& record) const {
    const uint32_t mode = U_ModeFromStr(m_mode.c_str());
    if (mode > 2)
        refuse("ConvertMode", "mode", __LINE__);
    record->m_mode = static_cast<int32_t>(mode);
    record->m_brand = m_brand;
    record->m_protocol =
        Device::SerialBrands::getProtocolForBrand(Device::SerialBrands::getBrandFromStringCode(m_brand));
    // The range is the full 32 bits, so this step only rejects text that does not read as such a
    // number; the standard rate check then decides among the numbers.
    const uint32_t speed = numberIn(m_baudrate, 0, UINT32_MAX, "baudrate");
    if (!U_SerialPortSpeedIsStandard(speed))
        refuse("mergeTo", "baudrate", __LINE__);
    record->m_speed = speed;
    record->m_dataBits = numberIn(m_dataBits, 5, 8, "data_bits");
    const uint32_t parity = U_ParityFromStr(m_parity.c_str());
    if (parity > 2)
        refuse("ConvertParity", "parity", __LINE__);
    record->m_parity = static_cast<int32_t>(parity);
    // "2" gives true and "1" false; "3" is refused inside numberIn before the comparison.
    record->m_twoStopBits = numberIn(m_stopBits, 1, 2, "stop_bits") == 2;
    // -1 marks a line without forwarding, which the converting constructor shows as an empty text.
    // The cast makes the whole expression signed 64-bit: with a plain uint32_t in the other
    // branch, -1 would turn into 4294967295.
    record->m_forwardedTcpPort =
        m_forwardedTcpPort.empty() ? -1
                                   : static_cast<int64_t>(numberIn(m_forwardedTcpPort, 1, 65535, "forwarded_tcp_port"));
    if (m_interFrameMs < 0 || m_interFrameMs > Device::SerialParameters::kMaxInterFrameMs)
        refuse("mergeTo", "interFrameMs", __LINE__);
    record->m_interFrameMs = m_interFrameMs;
}

void iHttpConfigSerial::doGet(iRequest& request) {
    request.setResult(std::make_shared<SerialConfigRestV2>(deviceFile().getSerialConfig(lineOf(request))));
}

void iHttpConfigSerial::doPut(iRequest& request) {
    const int line = lineOf(request);
    {
        std::lock_guard<std::mutex> lock(lineLock(line));
        // A separate copy is needed because mergeTo writes member by member: when it throws
        // halfway, only this copy is half changed.
        auto record = std::make_shared<Device::SerialParameters>(line);
        record->copyFrom(*deviceFile().getSerialConfig(line));
        auto form = std::make_shared<SerialConfigRestV2>(record);
        // The form's texts are the line's numbers and codes, read by mergeTo: one given as
        // another kind is refused as a text that does not read is.
        request.updateFromBody(form, WrongKind::TEXT_REFUSED);
        form->mergeTo(record);
        // Borrowed only once the form has passed. At the end of the block it is destroyed before
        // the lock, in reverse order of declaration, so the next change of this line starts after
        // the configuration has been given back.
        auto lent = borrowDeviceConfig("SerialPortsData::set()");
        lent->setSerialConfig(line, record, request.getLogModule());
    }
    request.setResult(std::make_shared<SerialConfigRestV2>(deviceFile().getSerialConfig(line)));
}

} // namespace http
