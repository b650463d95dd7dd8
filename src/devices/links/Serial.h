// One serial port of the board as a device link: a buffered request sent in one timed write,
// the reply read byte by byte within the read timeout, LED flashes and the trace of its
// interface. Listens to its port's settings. No lock: one protocol thread drives it; apply runs
// on the thread that stores new serial settings.
#pragma once

#include "devices/links/DeviceStreams.h"
#include "foundation/utils/SerialPort.h"
#include "gateway/Led.h"
#include "settings/ConfigListener.h"
#include "settings/SerialParameters.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace Device {

class Serial : public DeviceStreams, public platform::ConfigListener<SerialParameters> {
public:
    Serial(int logId, int portIndex, std::string devicePath, const std::string& txLedName, const std::string& rxLedName,
           const std::string& interfaceName);

    // False on failure (logged "<device path> <reason>"), never throws.
    bool open();
    // A failure is logged, never thrown.
    void close();
    bool isOpened() override;

    void write(uint8_t byte) override;
    void writeByteArray(std::shared_ptr<ByteArray> bytes) override;
    void clear() override;
    // Timeout/IO exceptions of the timed write pass through; the buffer then stays.
    void flush(std::vector<uint8_t>* sent) override;
    void apply(std::shared_ptr<SerialParameters> settings) override;
    void setReadTimeout(int milliseconds) override;
    void purge() override;
    // TimeoutException 30027 when no byte came in time.
    uint8_t read(std::vector<uint8_t>* received) override;
    void readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) override;

    // A copy of the line's settings.
    std::shared_ptr<SerialParameters> getSerialParameters() const;
    // The board's index of the port (0 for the first line).
    int getPortIndex() const { return m_portIndex; }
    // The device as the board names it (the board root is put in front only to open it).
    const std::string& getDevicePath() const { return m_devicePath; }

private:
    int m_portIndex;
    std::string m_devicePath;
    std::stringstream m_output;
    int m_logId;
    int m_readTimeout = 1000;
    // Replaced whole by apply while the line's master reads it on its own thread.
    mutable std::mutex m_parametersMutex;
    std::shared_ptr<SerialParameters> m_parameters;
    Led m_txLed;
    Led m_rxLed;
    UtilsCpp::SerialPort m_serialPort;
    // The port's absence was logged (once per link).
    std::atomic<bool> m_absenceReported{false};
};

} // namespace Device
