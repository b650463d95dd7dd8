// The settings of one of the three serial lines ("serial1" to "serial3"): electrical mode, line
// format, the protocol spoken and the brand of the devices on it, the pause between frames and
// the TCP port whose Modbus TCP clients are bridged to the line. The device configuration holds
// the three records in "./data/config/devices.json" and writes and reads them as lines of the V1
// DAQ file.
//
// No lock: see platform::JsonConfig. The two process-wide settings below (the USB flag and the
// protocol name normaliser) are set by the application shell before the lines are opened and
// may be read from any thread.
#pragma once

#include "settings/JsonConfig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct U_SerialPortConf;

namespace Device {

class SerialParameters : public UtilsCpp::CopiedRecord<SerialParameters, platform::JsonConfig> {
public:
    // The canonical form of a protocol name, compared without regard to case; throws
    // UtilsCpp::InvalidArgumentException ("Unknown protocol name <name>") for a name it does not
    // know. The device model implements it.
    using ProtocolNameNormalizer = std::string (*)(const std::string& name);

    // The line of port index 0 to 2, named "serial" and the index plus one, with the defaults:
    // RS-485 on two wires, 9600 bits/s, 8 data bits, no parity, one stop bit, "modbusRTU", no
    // brand, no forwarded port (-1), no pause.
    explicit SerialParameters(int portIndex);
    // The line's numbers as the serial layer takes them: mode and parity by their codes, 5 to 8
    // data bits, a speed of 32 bits, a forwarded port of 16 bits or -1 for none, the pause up to
    // kMaxInterFrameMs.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // A protocol read as "Modbus" is "modbusRTU".
    void postLoadFromJson() override;
    // Mode, protocol, brand, speed, data bits, parity, stop bits, forwarded port, port index and
    // pause between frames all equal.
    bool operator==(const SerialParameters& other) const;

    // The base library's settings of the line. While s_serial3isUsb0 is set, "serial3" is RS-232
    // whatever its stored mode (the record keeps its mode).
    std::shared_ptr<U_SerialPortConf> getSerialPortConf() const;
    // Mode, speed, data bits, parity and stop bits from `conf`, the pause and the protocol as
    // given; brand and forwarded port stay.
    void set(const U_SerialPortConf& conf, uint64_t interFrameMs, const std::string& protocol);

    // Reads one V1 line: `values` is the array of its texts after the type column (baud rate,
    // data bits, parity, stop bits, wires, protocol, pause, forwarded port). Unlisted or
    // unreadable values give their column's default. True when read; false, with the record
    // unchanged, for a line of fewer than eight values, an empty pointer or a protocol name the
    // normaliser refuses (or when none is installed).
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> values) override;
    // Nothing: the V1 form is written line by line with writeV1File.
    void saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Appends the record's V1 line, preceded by the column header when portIndex is 0, and
    // flushes. Raises nothing of its own.
    void writeV1File(std::ostream& out, int portIndex) const;

    // Installed by the application shell at start-up; without one every V1 protocol is refused.
    static void setProtocolNameNormalizer(ProtocolNameNormalizer normalizer);

    int32_t m_mode;
    std::string m_protocol;
    std::string m_brand;
    int64_t m_speed;
    int64_t m_dataBits;
    int32_t m_parity;
    bool m_twoStopBits;
    int64_t m_forwardedTcpPort;
    int64_t m_interFrameMs;
    int m_portIndex;

    // The longest pause between two frames a line takes, in milliseconds: every writer of the
    // record refuses more, and the masters never wait longer.
    static constexpr int64_t kMaxInterFrameMs = 10000;

    // What a refusal of a line's setting tells the person at the web page or a REST client: the
    // setting by its name in those forms and what it takes ("interFrameMs must be 0 to 10000").
    static std::string WebRule(std::string_view member);

    // Set by the platform core when the third line runs on the USB serial adapter.
    static inline std::atomic<bool> s_serial3isUsb0{false};

private:
    void bindFields();
    // Reads the line's texts into this record; UtilsCpp::ExceptionRoot on a refused protocol.
    void readV1Values(const std::shared_ptr<platform::FtpConnection>& connection, const std::vector<std::string>& v);

    static inline std::atomic<ProtocolNameNormalizer> s_normalizeProtocolName{nullptr};
};

} // namespace Device
