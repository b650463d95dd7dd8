#include "protocols/inverter/drivers/ComPort.h"

#include "devices/links/Serial.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace {

struct SerialPortInfo {
    int32_t firstByteMs = 0;
    uint8_t interByteMs = 0;
    std::shared_ptr<Device::Serial> link;
};

std::mutex g_comMutex;
std::map<int, SerialPortInfo>& comInfos() {
    static std::map<int, SerialPortInfo> infos;
    return infos;
}
std::atomic<unsigned> g_timeDivisor{1};

// A copy of the entry: the link stays alive while the caller uses it even if the layer replaces it.
bool lookUp(int comIndex, SerialPortInfo& out) {
    std::lock_guard<std::mutex> lock(g_comMutex);
    auto it = comInfos().find(comIndex);
    if (it == comInfos().end() || !it->second.link)
        return false;
    out = it->second;
    return true;
}

int scaledTimeout(int ms) {
    if (ms <= 0)
        return ms;
    return static_cast<int>(COM_Scaled(static_cast<uint32_t>(ms)));
}

// Bits a byte takes on the wire, with start, parity and stop bits at their widest.
constexpr uint64_t kBitsPerByte = 12;
// Each byte is given twice its time on the wire: a device may pause between its characters.
constexpr uint64_t kWireMargin = 2;
// The speed taken when the line's is unknown: the slowest a device of these lines runs at.
constexpr uint64_t kSlowestSpeed = 1200;

uint64_t wireMs(const SerialPortInfo& info, uint32_t length) {
    uint64_t speed = kSlowestSpeed;
    try {
        const auto parameters = info.link->getSerialParameters();
        if (parameters && parameters->m_speed > 0)
            speed = static_cast<uint64_t>(parameters->m_speed);
    } catch (const std::exception&) {
    }
    return (static_cast<uint64_t>(length) * kBitsPerByte * kWireMargin * 1000 + speed - 1) / speed;
}

uint64_t answerMs(const SerialPortInfo& info, uint32_t length) {
    const int first = scaledTimeout(info.firstByteMs);
    const int inter = scaledTimeout(info.interByteMs);
    return static_cast<uint64_t>(first > 0 ? first : 0) + static_cast<uint64_t>(inter > 0 ? inter : 0) +
           wireMs(info, length);
}

} // namespace

void COM_SetTimeDivisor(unsigned divisor) {
    g_timeDivisor = divisor == 0 ? 1 : divisor;
}

unsigned COM_TimeDivisor() {
    return g_timeDivisor;
}

uint32_t COM_Scaled(uint32_t ms) {
    const unsigned divisor = g_timeDivisor;
    if (divisor <= 1 || ms == 0)
        return ms;
    const uint32_t scaled = ms / divisor;
    return scaled == 0 ? 1 : scaled;
}

uint32_t COM_AnswerMs(int comIndex, uint32_t length) {
    SerialPortInfo info;
    if (!lookUp(comIndex, info))
        return 0;
    const uint64_t ms = answerMs(info, length);
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

bool COM_GetTimeouts(int comIndex, int* firstByteMs, int* interByteMs) {
    std::lock_guard<std::mutex> lock(g_comMutex);
    auto it = comInfos().find(comIndex);
    if (it == comInfos().end())
        return false;
    *firstByteMs = it->second.firstByteMs;
    *interByteMs = it->second.interByteMs;
    return true;
}

void SetSerialPort(std::shared_ptr<Device::Serial> link) {
    if (!link)
        return;
    std::lock_guard<std::mutex> lock(g_comMutex);
    comInfos()[link->getPortIndex()].link = std::move(link);
}

extern "C" {

int COM_SetTimeouts(int comIndex, int firstByteMs, int interByteMs) {
    std::shared_ptr<Device::Serial> link;
    {
        std::lock_guard<std::mutex> lock(g_comMutex);
        auto it = comInfos().find(comIndex);
        if (it == comInfos().end())
            return 1;
        it->second.firstByteMs = firstByteMs;
        it->second.interByteMs = static_cast<uint8_t>(interByteMs < 0 ? 0 : (interByteMs > 255 ? 255 : interByteMs));
        link = it->second.link;
    }
    if (!link)
        return 1;
    try {
        link->setReadTimeout(scaledTimeout(firstByteMs));
    } catch (const std::exception&) {
    }
    return 1;
}

int COM_PutBuffer(int comIndex, const uint8_t* buffer, uint32_t length) {
    SerialPortInfo info;
    if (!lookUp(comIndex, info))
        return 1;
    try {
        for (uint32_t i = 0; i < length; ++i)
            info.link->write(buffer[i]);
        info.link->flush(nullptr);
    } catch (const std::exception&) {
    }
    return 1;
}

int COM_GetBuffer(int comIndex, uint8_t* buffer, uint32_t length, uint16_t* nbRead) {
    uint16_t count = 0;
    if (nbRead)
        *nbRead = 0;
    SerialPortInfo info;
    if (!lookUp(comIndex, info))
        return 0;
    info.link->setReadTimeout(scaledTimeout(info.firstByteMs));
    if (length == 0)
        return 1;
    // nbRead is 16 bits wide: a longer buffer is filled up to what it can count.
    const uint32_t limit = length > UINT16_MAX ? UINT16_MAX : length;
    // A line that keeps bringing bytes within the inter-byte time-out still ends the read: an
    // answer is whole within its time-out and its length on the wire.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMs(info, limit));
    try {
        for (;;) {
            buffer[count] = info.link->read(nullptr);
            ++count;
            if (nbRead)
                *nbRead = count;
            if (count == limit || std::chrono::steady_clock::now() >= deadline)
                return 1;
            if (count == 1)
                info.link->setReadTimeout(scaledTimeout(info.interByteMs));
        }
    } catch (const UtilsCpp::TimeoutException&) {
    }
    return count != 0 ? 1 : 0;
}

int COM_Drain(int comIndex, unsigned maxReads) {
    SerialPortInfo info;
    if (!lookUp(comIndex, info))
        return 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(info.firstByteMs));
    int dropped = 0;
    for (unsigned read = 0; read < maxReads; ++read) {
        if (read != 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        uint8_t chunk[256];
        uint16_t count = 0;
        if (!COM_GetBuffer(comIndex, chunk, sizeof(chunk), &count) || count == 0)
            break;
        dropped += count;
    }
    return dropped;
}

int COM_ResetBuffer(int comIndex) {
    SerialPortInfo info;
    if (!lookUp(comIndex, info))
        return 1;
    try {
        info.link->clear();
    } catch (const std::exception&) {
    }
    return 1;
}

void COM_Sleep(uint32_t ms) {
    if (ms != 0)
        U_Sleep(COM_Scaled(ms));
}

} // extern "C"
