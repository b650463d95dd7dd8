// One serial port of the board as a device link: a buffered request sent in one timed write,
// the reply read byte by byte within the read timeout (or as a block within one time limit),
// LED flashes and the trace of its interface. Listens to its port's settings. No lock: one
// protocol thread drives it; apply runs on the thread that stores new serial settings.
//
// The traffic LEDs flash once per frame: the transmit LED for each frame sent, the receive LED
// for the first byte read after a frame was sent, the input discarded or a read timed out. The
// flashes are fired by a thread of the link's own, so a slow LED file never holds an exchange.
#pragma once

#include "devices/links/DeviceStreams.h"
#include "foundation/utils/SerialPort.h"
#include "gateway/Led.h"
#include "settings/ConfigListener.h"
#include "settings/SerialParameters.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace Device {

class Serial : public DeviceStreams, public platform::ConfigListener<SerialParameters> {
public:
    Serial(int logId, int portIndex, std::string devicePath, const std::string& txLedName, const std::string& rxLedName,
           const std::string& interfaceName);

    // False on failure (logged "<device path> <reason>" when it starts or its reason changes),
    // never throws. The first success after failures is logged with their number.
    bool open();
    // The line's master calls this while the line is closed: a line that could not be opened or
    // set up is tried again once the pause after the last failure has run out. The pause starts
    // at kFirstOpenPauseMs and doubles at each failure up to kLongestOpenPauseMs. True when open.
    bool reopenWhenDue();
    static constexpr uint64_t kFirstOpenPauseMs = 100;
    static constexpr uint64_t kLongestOpenPauseMs = 60000;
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
    // Whether a byte is there to be read, without reading it or waiting (false on a closed line).
    bool inputWaiting();
    // TimeoutException 30027 when no byte came in time.
    uint8_t read(std::vector<uint8_t>* received) override;
    void readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) override;
    // Exactly `needed` bytes; the read timeout bounds the whole block, not each byte:
    // TimeoutException when they are not all there by then (those that came are traced). Bytes
    // that came together are taken by one read of the port.
    unsigned readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received) override;

    // A copy of the line's settings.
    std::shared_ptr<SerialParameters> getSerialParameters() const;
    // Counts the settings applied to the line: a user that derives its timing from them (the
    // RTU engine) compares it before each exchange and derives it again when it changed.
    uint64_t getSettingsVersion() const { return m_settingsVersion.load(std::memory_order_acquire); }
    // The board's index of the port (0 for the first line).
    int getPortIndex() const { return m_portIndex; }
    // The device as the board names it (the board root is put in front only to open it).
    const std::string& getDevicePath() const { return m_devicePath; }

private:
    // A frame's bytes read: the receive LED's flash when they begin a frame, and the trace.
    void received(const uint8_t* bytes, unsigned count);

    int m_portIndex;
    std::string m_devicePath;
    std::stringstream m_output;
    int m_logId;
    int m_readTimeout = 1000;
    // Replaced whole by apply while the line's master reads it on its own thread.
    mutable std::mutex m_parametersMutex;
    std::shared_ptr<SerialParameters> m_parameters;
    std::atomic<uint64_t> m_settingsVersion{0};
    // The transmit LED, then the receive LED.
    LedFlasher m_leds;
    // The next byte read begins a frame received: it flashes the receive LED.
    bool m_rxFlashDue = true;
    // Opening, closing and new settings of the port: apply comes from the settings' thread while
    // the protocol thread may reopen the port after a time-out.
    std::mutex m_portMutex;
    UtilsCpp::SerialPort m_serialPort;
    // The port's absence was logged (once per link).
    std::atomic<bool> m_absenceReported{false};
    // The failed opens since the last success, the reason of the last one, the pause after it
    // and when (U_GetTickCount64) the next one is due; open may run on the settings' thread too.
    std::mutex m_openMutex;
    unsigned m_openFailures = 0;
    std::string m_openFailure;
    uint64_t m_openPauseMs = 0;
    uint64_t m_nextOpenTick = 0;
};

} // namespace Device
