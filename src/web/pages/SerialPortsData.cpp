/*
 * Converts a serial line's record to and from the texts of a web page, and answers a request for a
 * brand's usual settings. A stored record reaches the page through `apply`, which rewrites the
 * shown fields under the page mutex. A set goes the other way: `toLineRecord` checks the texts
 * into a new record, and just a fully converted one is handed to the writable device
 * configuration. The brand action fills a separate settings object for the reply and stores
 * nothing.
 */
#include "web/pages/SerialPortsData.h"

#include "devices/config/DeviceConfigFile.h"
#include "discovery/DeviceFamily.h"
#include "foundation/base/Convert.h"
#include "foundation/base/Log.h"
#include "foundation/base/SerialPort.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialBrands.h"
#include "settings/SerialParameters.h"

#include <algorithm>
#include <cinttypes>
#include <exception>
#include <utility>

namespace SerialPortsContext {

namespace {

constexpr const char* kBrandAction = "##getSerialPortConfForDeviceFamily##";

// The page is told what is wrong and what the setting takes; where the code refused it goes to
// the trace only.
[[noreturn]] void Refuse(const char* function, const char* key, int line) {
    U_LogDebug(0, "%s\n", UtilsCpp::GetStdExceptionMsg(function, __FILE__, line, key).c_str());
    throw UtilsCpp::InvalidArgumentException(Device::SerialParameters::WebRule(key));
}

// The decimal number of the text, digits only, within [low, high].
int64_t NumberIn(const std::string& text, uint32_t low, uint32_t high, const char* key, int line) {
    // Checked ahead of the conversion so that signs, blanks and an empty text are refused: "+9600"
    // and " 9600" fail, while "08" passes as 8.
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    int err = 0;
    const uint32_t value = digits ? U_StrToUInt32Radix(text.c_str(), 10, &err) : 0;
    if (!digits || err != 0 || value < low || value > high)
        Refuse("set", key, line);
    // Widened to 64 bits, so a value up to UINT32_MAX stays positive.
    return value;
}

std::string TextOf(const char* text) {
    // Building a std::string from a null pointer is undefined, and the callers pass the lookups'
    // results in unchecked.
    return text != nullptr ? text : "";
}

} // namespace

WebSerialPortsSettings::WebSerialPortsSettings() {
    m_fields["disabled"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, &m_disabled);
    m_fields["mode"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_mode);
    m_fields["baudrate"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_baudrate);
    m_fields["data_bits"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_dataBits);
    m_fields["parity"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_parity);
    m_fields["stop_bits"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_stopBits);
    m_fields["driver_id"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_driverId);
    m_fields["brand"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_brand);
    m_fields["forwarded_tcp_port"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_forwardedTcpPort);
    // The one field read as a number: toLineRecord checks its range alone, while the numbers above
    // arrive as texts and must be parsed.
    m_fields["interFrameMs"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_interFrameMs);
}

void WebSerialPortsSettings::fromLineRecord(const Device::SerialParameters& line) {
    // A mode or parity without a text shows empty: a set must then choose one.
    m_mode = TextOf(U_ModeToStr(static_cast<uint32_t>(line.m_mode)));
    m_baudrate = std::to_string(line.m_speed);
    m_dataBits = std::to_string(line.m_dataBits);
    m_stopBits = line.m_twoStopBits ? "2" : "1";
    // A port of -1 shows as an empty field, which toLineRecord turns back into -1.
    m_forwardedTcpPort = line.m_forwardedTcpPort == -1 ? "" : std::to_string(line.m_forwardedTcpPort);
    m_parity = TextOf(U_ParityToStr(static_cast<uint32_t>(line.m_parity)));
    m_driverId = line.m_protocol;
    m_brand = line.m_brand;
    m_interFrameMs = line.m_interFrameMs;
}

void WebSerialPortsSettings::toLineRecord(Device::SerialParameters& line) const {
    const uint32_t mode = U_ModeFromStr(m_mode.c_str());
    // The accepted modes are 0 to 2. The value is unsigned, so this one comparison also refuses a
    // result such as UINT32_MAX before the cast to a signed number.
    if (mode > 2)
        Refuse("ConvertMode", "mode", __LINE__);
    line.m_mode = static_cast<int32_t>(mode);
    line.m_speed = NumberIn(m_baudrate, 1, UINT32_MAX, "baudrate", __LINE__);
    line.m_dataBits = NumberIn(m_dataBits, 5, 8, "data_bits", __LINE__);
    const uint32_t parity = U_ParityFromStr(m_parity.c_str());
    if (parity > 2)
        Refuse("ConvertParity", "parity", __LINE__);
    line.m_parity = static_cast<int32_t>(parity);
    // "2" gives true; "0", "1" and "3" are accepted too and give false; "256" is refused.
    line.m_twoStopBits = NumberIn(m_stopBits, 0, 255, "stop_bits", __LINE__) == 2;
    line.m_forwardedTcpPort = m_forwardedTcpPort.empty()
                                  ? int64_t{-1}
                                  : NumberIn(m_forwardedTcpPort, 1, 65535, "forwarded_tcp_port", __LINE__);
    if (m_interFrameMs < 0 || m_interFrameMs > Device::SerialParameters::kMaxInterFrameMs)
        Refuse("set", "interFrameMs", __LINE__);
    line.m_interFrameMs = m_interFrameMs;
    // Two lookups: the page's brand code gives the brand, and the brand gives its protocol.
    const std::string protocol =
        Device::SerialBrands::getProtocolForBrand(Device::SerialBrands::getBrandFromStringCode(m_brand));
    // An unknown brand says nothing of the protocol: the line's layer stays as it is.
    if (!protocol.empty())
        line.m_protocol = protocol;
    line.m_brand = m_brand;
}

SerialPortsData::SerialPortsData(int logModule, int portIndex, std::string portName)
    : Pages::GuardedSettingRw<WebSerialPortsSettings>("config.serialPorts." + portName), m_logModule(logModule),
      m_portName(std::move(portName)), m_portIndex(portIndex) {
    // The page shows the stored record from the start, without waiting for a change to be
    // announced.
    apply(platform::DeviceConfigFile::getInstance()->getSerialConfig(portIndex));
}

void SerialPortsData::apply(std::shared_ptr<Device::SerialParameters> line) {
    if (!line)
        return;
    LockScope lock(m_mutex);
    m_settings.fromLineRecord(*line);
    updated(&m_settings);
}

std::string SerialPortsData::set(WebSerialPortsSettings* merged) {
    const unsigned log = static_cast<unsigned>(m_logModule);
    U_LogNotice(log, "---------SERIAL PORTS DATA------------\n");
    U_LogNotice(log, "Disabled    :.... ...%d \n", merged->m_disabled ? 1 : 0);
    U_LogNotice(log, "Mode        :.... ...%s \n", merged->m_mode.c_str());
    U_LogNotice(log, "Baudrate    :.... ...%s \n", merged->m_baudrate.c_str());
    U_LogNotice(log, "Data bits   :.... ...%s \n", merged->m_dataBits.c_str());
    U_LogNotice(log, "Parity      :.... ...%s \n", merged->m_parity.c_str());
    U_LogNotice(log, "Stop bits   :.... ...%s \n", merged->m_stopBits.c_str());
    U_LogNotice(log, "Brand       :.... ...%s \n", merged->m_brand.c_str());
    // A new record, not the stored one: toLineRecord may throw after writing some fields, and the
    // stored settings must not be left half changed.
    auto record = std::make_shared<Device::SerialParameters>(m_portIndex);
    // The protocol an unknown brand keeps is the line's current one.
    record->m_protocol = platform::DeviceConfigFile::getInstance()->getSerialConfig(m_portIndex)->m_protocol;
    // Refused texts alone become an answer to the page; other exceptions pass to the caller. The
    // log gets e.what(), the page the text from GetUserMsg.
    try {
        merged->toLineRecord(*record);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        U_LogErr(log, "Exception setting serial port conf : %s\n", e.what());
        return UtilsCpp::GetUserMsg(e);
    }
    // Borrowed after the conversion, so a request with a refused text never takes the
    // configuration.
    auto store = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(BORROWER, 0);
    store->setSerialConfig(m_portIndex, record, m_logModule);
    return "";
}

std::string SerialPortsData::action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) {
    if (name != kBrandAction)
        return "error:unknown serial port action";
    if (!data || data->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return "error:no brand info found";
    // A string gives its bare text, without the JSON quotes; other data, such as a number, gives
    // its JSON text.
    const std::string code = data->m_type == UtilsCpp::JsonVal::TYPE_STRING ? data->m_text : data->toJson(0);
    Scan::NormalSerialPortConf usual{};
    try {
        usual = Scan::getNormalSerialPortConfForBrand(Scan::getBrandFromStringCode(code));
    } catch (const std::exception& e) {
        return "error: failed to get serial conf with error " + std::string(e.what()) + " for code " + code;
    }
    // The forwarded port and driver_id are not filled below, so they keep their empty initial
    // texts.
    WebSerialPortsSettings settings;
    settings.m_mode = TextOf(U_ModeToStr(usual.serialPortConf.mode));
    settings.m_baudrate = std::to_string(usual.serialPortConf.speed);
    settings.m_dataBits = std::to_string(usual.serialPortConf.dataBits);
    settings.m_parity = TextOf(U_ParityToStr(usual.serialPortConf.parity));
    settings.m_stopBits = usual.serialPortConf.twoStopBits ? "2" : "1";
    settings.m_interFrameMs = usual.interFrameMs;
    settings.m_brand = code;
    // Without a result object the settings are dropped, and the answer is still the empty text of
    // success.
    if (result)
        result->addItem(settings.toJsonVal());
    return "";
}

} // namespace SerialPortsContext
