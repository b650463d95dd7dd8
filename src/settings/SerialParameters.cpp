#include "settings/SerialParameters.h"

#include "foundation/base/Log.h"
#include "foundation/base/SerialPort.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "gateway/Logger.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"
#include "settings/SerialBrands.h"
#include "settings/V1Line.h"

namespace Device {

namespace {

using platform::ConfigManager;

constexpr const char* kV1Header =
    "type;baudrate;data_bits;parity;stop_bits;wires;protocol;interframe(ms);forwarded_port";
constexpr size_t kV1Values = 8;
constexpr const char* kModbusRtu = "modbusRTU";
constexpr int64_t kNoForwardedPort = -1;
constexpr unsigned kAppLog = trivial_logger::log_names::LOG_MODULE_APP;

const std::vector<uint64_t> kBaudRates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
const std::vector<uint64_t> kDataBits{7, 8};
const std::vector<ConfigManager::numValuePair> kParities{
    {"o", U_PARITY_ODD}, {"e", U_PARITY_EVEN}, {"n", U_PARITY_NONE}};
const std::vector<ConfigManager::numValuePair> kStopBits{{"1", 0}, {"2", 1}};
const std::vector<uint64_t> kWires{2, 4};
// The protocol words a V1 line may carry, once normalised; any other gives "none".
const std::vector<std::string> kV1Protocols{"none", "modbusRTU", "SMANET",  "DELTA",   "PW1",
                                            "KACO", "INGETEAM",  "FRONIUS", "SOLARMAX"};

const char* ParityLetter(int32_t parity) {
    switch (parity) {
    case U_PARITY_NONE:
        return "N";
    case U_PARITY_ODD:
        return "O";
    case U_PARITY_EVEN:
        return "E";
    default:
        return "";
    }
}

} // namespace

std::string SerialParameters::WebRule(std::string_view member) {
    static const std::pair<std::string_view, const char*> kRules[] = {
        {"mode", "mode must be rs232, rs485_2 or rs485_4"},
        {"baudrate", "baudrate must be a standard line speed, such as 9600 or 19200"},
        {"data_bits", "data_bits must be 5 to 8"},
        {"parity", "parity must be none, odd or even"},
        {"stop_bits", "stop_bits must be 1 or 2"},
        {"forwarded_tcp_port", "forwarded_tcp_port must be empty or a port of 1 to 65535"},
    };
    if (member == "interFrameMs")
        return "interFrameMs must be 0 to " + std::to_string(kMaxInterFrameMs);
    for (const auto& [name, rule] : kRules)
        if (name == member)
            return rule;
    return std::string(member) + " is not a value the line takes";
}

const UtilsCpp::FieldRange* SerialParameters::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"dataBits", {5, 8}},
        {"forwardedTcpPort", {-1, 65535}},
        {"interFrameMs", {0, kMaxInterFrameMs}},
        {"mode", {0, 2}},
        {"parity", {0, 2}},
        {"speed", {1, 4294967295.0}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

SerialParameters::SerialParameters(int portIndex)
    : CopiedRecord("serial" + std::to_string(portIndex + 1)), m_mode(U_SP_MODE_RS485_2W), m_protocol(kModbusRtu),
      m_speed(9600), m_dataBits(8), m_parity(U_PARITY_NONE), m_twoStopBits(false), m_forwardedTcpPort(kNoForwardedPort),
      m_interFrameMs(0), m_portIndex(portIndex) {
    bindFields();
}

void SerialParameters::bindFields() {
    using platform::BindField;
    BindField(m_fields, "mode", UtilsCpp::FIELD_INT, &m_mode);
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
    BindField(m_fields, "brand", UtilsCpp::FIELD_STRING, &m_brand);
    BindField(m_fields, "speed", UtilsCpp::FIELD_INT64, &m_speed);
    BindField(m_fields, "dataBits", UtilsCpp::FIELD_INT64, &m_dataBits);
    BindField(m_fields, "parity", UtilsCpp::FIELD_INT, &m_parity);
    BindField(m_fields, "twoStopBits", UtilsCpp::FIELD_BOOL, &m_twoStopBits);
    BindField(m_fields, "forwardedTcpPort", UtilsCpp::FIELD_INT64, &m_forwardedTcpPort);
    BindField(m_fields, "interFrameMs", UtilsCpp::FIELD_INT64, &m_interFrameMs);
}

void SerialParameters::postLoadFromJson() {
    if (m_protocol == "Modbus")
        m_protocol = kModbusRtu;
}

bool SerialParameters::operator==(const SerialParameters& other) const {
    return m_mode == other.m_mode && m_protocol == other.m_protocol && m_brand == other.m_brand &&
           m_speed == other.m_speed && m_dataBits == other.m_dataBits && m_parity == other.m_parity &&
           m_twoStopBits == other.m_twoStopBits && m_forwardedTcpPort == other.m_forwardedTcpPort &&
           m_portIndex == other.m_portIndex && m_interFrameMs == other.m_interFrameMs;
}

std::shared_ptr<U_SerialPortConf> SerialParameters::getSerialPortConf() const {
    auto conf = std::make_shared<U_SerialPortConf>();
    *conf = U_SerialPortConf{};
    conf->mode = static_cast<uint32_t>(m_mode);
    if (s_serial3isUsb0 && getConfigName() == "serial3") {
        U_LogNotice(kAppLog, ">>> Force serial 3 to RS232\n");
        conf->mode = U_SP_MODE_RS232;
    }
    conf->speed = static_cast<uint32_t>(m_speed);
    conf->dataBits = static_cast<uint8_t>(m_dataBits);
    conf->parity = static_cast<uint32_t>(m_parity);
    conf->twoStopBits = m_twoStopBits ? 1 : 0;
    return conf;
}

void SerialParameters::set(const U_SerialPortConf& conf, uint64_t interFrameMs, const std::string& protocol) {
    m_mode = static_cast<int32_t>(conf.mode);
    m_speed = conf.speed;
    m_dataBits = conf.dataBits;
    m_parity = static_cast<int32_t>(conf.parity);
    m_twoStopBits = conf.twoStopBits != 0;
    m_interFrameMs = static_cast<int64_t>(interFrameMs);
    m_protocol = protocol;
}

void SerialParameters::setProtocolNameNormalizer(ProtocolNameNormalizer normalizer) {
    s_normalizeProtocolName.store(normalizer);
}

bool SerialParameters::loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                                    std::shared_ptr<UtilsCpp::JsonVal> values) {
    std::vector<std::string> texts;
    if (!platform::V1LineTexts(values, kV1Values, texts))
        return false;
    // Read into a copy, so that a refused line leaves the record as it was.
    SerialParameters fresh(*this);
    try {
        fresh.readV1Values(ftpConnection, texts);
    } catch (const UtilsCpp::ExceptionRoot&) {
        return false;
    }
    copyFrom(fresh);
    return true;
}

void SerialParameters::readV1Values(const std::shared_ptr<platform::FtpConnection>& connection,
                                    const std::vector<std::string>& v) {
    const ConfigManager& readers = *ConfigManager::getConcreteInstance();
    const std::string section = getConfigName();
    m_speed =
        readers.getNumberFromStringByList(section, v[0], "BaudRate", kBaudRates, 115200, connection, false, false);
    m_dataBits = readers.getNumberFromStringByList(section, v[1], "DataBit", kDataBits, 8, connection, false, false);
    m_parity = static_cast<int32_t>(readers.getNumberFromStringByList(
        section, UtilsCpp::Lower(std::string(v[2])), "Parity", kParities, "n", connection, false, false));
    m_twoStopBits =
        readers.getNumberFromStringByList(section, v[3], "StopBit", kStopBits, "1", connection, false, false) != 0;
    int64_t wires = readers.getNumberFromStringByList(section, v[4], "Wires", kWires, 2, connection, false, false);
    m_mode = wires == 4 ? U_SP_MODE_RS485_4W : U_SP_MODE_RS485_2W;

    ProtocolNameNormalizer normalize = s_normalizeProtocolName.load();
    if (normalize == nullptr)
        throw UtilsCpp::InvalidArgumentException("Unknown protocol name " + v[5]);
    std::string normalized = normalize(v[5]);
    m_brand = readers.getStringFromStringByList(section, normalized, "Protocol", kV1Protocols, "none", connection,
                                                false, false);
    m_protocol = SerialBrands::getProtocolForBrand(SerialBrands::getBrandFromStringCode(m_brand));
    m_interFrameMs = readers.getNumberInIntervalFromString(section, v[6], "InterFrame", 0, kMaxInterFrameMs, 0,
                                                           connection, false, false);
    U_LogErr(kAppLog, "protocol = %s\n", m_protocol.c_str());
    m_forwardedTcpPort = readers.getNumberInIntervalFromString(section, v[7], "ForwardedPort", kNoForwardedPort, 65535,
                                                               kNoForwardedPort, connection, false, false);
}

void SerialParameters::saveV1Config(std::shared_ptr<platform::FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal>) {}

void SerialParameters::writeV1File(std::ostream& out, int portIndex) const {
    if (portIndex == 0)
        out << kV1Header << '\n';
    std::string protocol = !m_brand.empty() ? m_brand : (m_protocol == kModbusRtu ? "Modbus" : m_protocol);
    out << "SERIAL" << portIndex + 1 << ';' << m_speed << ';' << m_dataBits << ';' << ParityLetter(m_parity) << ';'
        << (m_twoStopBits ? "2" : "1") << ';' << (m_mode == static_cast<int32_t>(U_SP_MODE_RS485_4W) ? "4" : "2") << ';'
        << platform::V1LineValue(protocol) << ';' << m_interFrameMs << ';';
    if (m_forwardedTcpPort != kNoForwardedPort)
        out << m_forwardedTcpPort;
    out << '\n';
    out.flush();
}

} // namespace Device
