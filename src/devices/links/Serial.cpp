/*
 * Gathers request bytes in a buffer, sends them with one timed write, and takes the reply byte by
 * byte or as a block. Sending, discarding and time-outs arm a flag that the next received bytes
 * consume, so sender and receiver share the notion of where a frame begins. Separate mutexes cover
 * port set-up, the settings and the retry state, and none is taken while another is held. Reads
 * and writes take none of them and rely on the single protocol thread. New settings are stored
 * first, then counted, then put on the port, and last announced to the process-wide binder.
 */
#include "devices/links/Serial.h"

#include "devices/links/ReadIntoArguments.h"
#include "devices/links/SerialHal.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Logger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>

namespace Device {

namespace {
std::mutex g_binderMutex;
std::shared_ptr<SerialHalBinder> g_binder;
constexpr unsigned kWriteTimeoutMs = 1000;
constexpr size_t kTxLed = 0;
constexpr size_t kRxLed = 1;
} // namespace

std::shared_ptr<SerialHalBinder> installSerialHalBinder(std::shared_ptr<SerialHalBinder> binder) {
    std::lock_guard<std::mutex> lock(g_binderMutex);
    // After the swap the parameter holds the previous binder, so the caller receives it and its
    // last reference is not dropped under the mutex.
    g_binder.swap(binder);
    return binder;
}

std::shared_ptr<SerialHalBinder> serialHalBinder() {
    std::lock_guard<std::mutex> lock(g_binderMutex);
    // The copy keeps the binder alive for the caller even if another one is installed meanwhile.
    return g_binder;
}

// The base is built before devicePath is moved from, so an empty interface name can still fall
// back to the path. m_devicePath must stay declared ahead of m_serialPort, whose initializer reads
// it.
Serial::Serial(int logId, int portIndex, std::string devicePath, const std::string& txLedName,
               const std::string& rxLedName, const std::string& interfaceName)
    : DeviceStreams(interfaceName.empty() ? devicePath : interfaceName), m_portIndex(portIndex),
      m_devicePath(std::move(devicePath)), m_logId(logId), m_parameters(std::make_shared<SerialParameters>(portIndex)),
      m_leds({txLedName, rxLedName}, 20, 80),
      // The device is a board path; the port opens the path exactly as given.
      m_serialPort(U_BoardPath(m_devicePath), logId) {}

bool Serial::open() {
    try {
        std::lock_guard<std::mutex> lock(m_portMutex);
        m_serialPort.Open(true);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(m_openMutex);
        // The pauses run 100, 200, 400 ms and so on: the tenth failure in a row gives 51200 ms,
        // and the eleventh would give 102400 but is capped at 60000.
        m_openPauseMs = m_openFailures == 0 ? kFirstOpenPauseMs : std::min(2 * m_openPauseMs, kLongestOpenPauseMs);
        m_nextOpenTick = U_GetTickCount64() + m_openPauseMs;
        ++m_openFailures;
        const std::string reason = e.what();
        // Compared before the stored reason is overwritten and after the count is raised, so a
        // count of 1 means the first failure since a success.
        const bool news = m_openFailures == 1 || reason != m_openFailure;
        m_openFailure = reason;
        // A board without this port is an ordinary board: said once, in the board's own path.
        if (UtilsCpp::GetError(e, 0) != ENOENT) {
            if (news)
                TRI_LOG(m_logId, LOG_LEVEL_ERROR,
                        m_devicePath << " " << reason << " -> tried again after a growing pause, up to "
                                     << kLongestOpenPauseMs / 1000 << " s");
        } else if (!m_absenceReported.exchange(true)) {
            // The flag is not reset by a later success, so the notice appears once in the life of
            // the link.
            TRI_LOG(m_logId, LOG_LEVEL_NOTICE, "Serial port " << m_devicePath << " not present on this board");
        }
        return isOpened();
    }
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (m_openFailures != 0)
        TRI_LOG(m_logId, LOG_LEVEL_NOTICE, m_devicePath << " set up after " << m_openFailures << " failed attempts");
    m_openFailures = 0;
    m_openFailure.clear();
    return isOpened();
}

bool Serial::reopenWhenDue() {
    if (isOpened())
        return true;
    {
        std::lock_guard<std::mutex> lock(m_openMutex);
        // Without a recorded failure there is no pause, so a line that was merely closed is opened
        // at once. The block must end before open is called, because open locks the same
        // non-recursive mutex.
        if (m_openFailures != 0 && U_GetTickCount64() < m_nextOpenTick)
            return false;
    }
    return open();
}

void Serial::close() {
    try {
        U_ASSERT(isOpened());
        // Input still waiting is traced while the port is open; after the close it could no longer
        // be read.
        if (commLogInEnabled() && isOpened())
            purge();
        std::lock_guard<std::mutex> lock(m_portMutex);
        m_serialPort.Close();
    } catch (const std::exception& e) {
        TRI_LOG(m_logId, LOG_LEVEL_ERROR, m_devicePath << " " << e.what());
    }
}

bool Serial::isOpened() {
    return m_serialPort.IsOpened();
}

void Serial::write(uint8_t byte) {
    m_output.put(static_cast<char>(byte));
}

void Serial::writeByteArray(std::shared_ptr<ByteArray> bytes) {
    if (!bytes)
        return;
    for (int i = 0; i < bytes->getSize(); ++i)
        write(bytes->getData()[i]);
}

// Drops the port's waiting input as well as the unsent bytes, which flush does not. Emptying the
// stream's text leaves its state flags alone, hence the second call.
void Serial::clear() {
    m_output.str("");
    m_output.clear();
    m_rxFlashDue = true;
    m_serialPort.PurgeBuffer();
}

void Serial::flush(std::vector<uint8_t>* sent) {
    const std::string data = m_output.str();
    // Filled before the write, so after an exception the caller still has the frame that was
    // attempted. It replaces the old content, whereas the read methods append.
    if (sent != nullptr)
        sent->assign(data.begin(), data.end());
    m_serialPort.WriteTimed(data.data(), static_cast<unsigned>(data.size()), kWriteTimeoutMs);
    commLogOutAddToData(reinterpret_cast<const uint8_t*>(data.data()), static_cast<unsigned>(data.size()), true);
    m_leds.Flash(kTxLed);
    m_rxFlashDue = true;
    // Only the sent bytes go: a reply may already be arriving, and the input was purged before
    // the request was written.
    m_output.str("");
    m_output.clear();
}

void Serial::apply(std::shared_ptr<SerialParameters> settings) {
    // A private copy: later changes to the caller's object do not reach this link.
    auto parameters = std::make_shared<SerialParameters>(*settings);
    {
        std::lock_guard<std::mutex> lock(m_parametersMutex);
        m_parameters = parameters;
    }
    // Raised after the new settings are in place, so a user that sees the new number and then asks
    // for the settings gets these or newer ones.
    m_settingsVersion.fetch_add(1, std::memory_order_acq_rel);
    {
        // The line's master may be closing and opening the port on its own thread meanwhile.
        std::lock_guard<std::mutex> lock(m_portMutex);
        m_serialPort.SetConf(*parameters->getSerialPortConf());
    }
    // Reached only if the port accepted the settings without throwing. The binder is called with
    // no mutex of this file held.
    if (auto binder = serialHalBinder())
        binder->setSerialHal(m_portIndex, parameters->m_protocol);
}

void Serial::setReadTimeout(int milliseconds) {
    m_readTimeout = milliseconds;
}

bool Serial::inputWaiting() {
    return isOpened() && m_serialPort.WaitReadableQuietly(0);
}

void Serial::purge() {
    U_ASSERT(isOpened());
    if (commLogInEnabled()) {
        try {
            if (m_serialPort.WaitReadableQuietly(0)) {
                // Asks for 256 bytes at most, without waiting; a longer backlog is dropped by the
                // discard below without being traced.
                const std::string waiting = m_serialPort.ReadTimed(256, 0);
                commLogInAddToData(reinterpret_cast<const uint8_t*>(waiting.data()),
                                   static_cast<unsigned>(waiting.size()), false);
                commLogInFlush("*** PURGE ***");
            }
        } catch (const std::exception&) {
            // Tracing the discarded input is best effort; the discard below still happens.
        }
    }
    m_rxFlashDue = true;
    m_serialPort.PurgeBuffer();
}

void Serial::received(const uint8_t* bytes, unsigned count) {
    if (m_rxFlashDue) {
        m_leds.Flash(kRxLed);
        m_rxFlashDue = false;
    }
    commLogInAddToData(bytes, count, false);
}

uint8_t Serial::read(std::vector<uint8_t>* received) {
    uint8_t byte = 0;
    try {
        (void)m_serialPort.ReadTimed(&byte, 1, static_cast<unsigned>(m_readTimeout)); // throws when no byte came
    } catch (const UtilsCpp::TimeoutException&) {
        m_rxFlashDue = true; // the silence ends what came before
        throw;
    }
    // The qualifier is needed because the parameter hides the method of the same name.
    this->received(&byte, 1);
    if (received != nullptr)
        received->push_back(byte);
    return byte;
}

// Each byte gets the full read timeout, so 10 bytes at 1000 ms may take nearly 10 s. A time-out
// midway leaves the array partly filled and the caller's vector untouched, though the bytes that
// came are already traced.
void Serial::readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) {
    if (!bytes || bytes->getSize() <= 0)
        return;
    for (int i = 0; i < bytes->getSize(); ++i)
        bytes->getData()[i] = read(nullptr);
    if (received != nullptr)
        received->insert(received->end(), bytes->getData(), bytes->getData() + bytes->getSize());
}

unsigned Serial::readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received) {
    if (!ReadIntoWanted(buffer, needed, room))
        return 0;
    // Only the bytes needed: what follows them belongs to no frame the caller knows yet.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(m_readTimeout, 0));
    unsigned filled = 0;
    try {
        while (filled < needed) {
            // Past the limit, what has come already is still taken (a wait of 0).
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Rounding up matters: with 0.3 ms left the wait is 1 ms, not a run of zero waits
            // until the deadline.
            const unsigned wait = left > 0 ? static_cast<unsigned>(left) : 0u;
            // The wait ends at the first byte (or the limit); then one read takes what came. A
            // wait that ended without input leaves the read to say why (time-out or failure).
            (void)m_serialPort.WaitReadableQuietly(wait);
            // With 8 bytes needed and 3 taken by the first round, the next one asks for 5 at
            // offset 3. A block completed just past the deadline still counts as success.
            filled += m_serialPort.ReadTimed(buffer + filled, needed - filled, 0);
            if (filled < needed && Clock::now() >= deadline)
                throw UtilsCpp::TimeoutException(UTILS_LOCATION);
        }
    } catch (const UtilsCpp::TimeoutException&) {
        if (filled > 0)
            this->received(buffer, filled);
        // Set after the partial bytes are handled, since handling them clears the flag; the next
        // bytes then count as a new frame.
        m_rxFlashDue = true;
        throw;
    }
    this->received(buffer, filled);
    if (received != nullptr)
        received->insert(received->end(), buffer, buffer + filled);
    return filled;
}

std::shared_ptr<SerialParameters> Serial::getSerialParameters() const {
    std::lock_guard<std::mutex> lock(m_parametersMutex);
    // Copied under the lock, so apply can replace the settings while the caller works on its own
    // object.
    return std::make_shared<SerialParameters>(*m_parameters);
}

} // namespace Device
