#include "protocols/inverter/drivers/ComPort.h"

#include "devices/links/Serial.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <atomic>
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
    try {
        for (;;) {
            buffer[count] = info.link->read(nullptr);
            ++count;
            if (nbRead)
                *nbRead = count;
            if (count == limit)
                return 1;
            if (count == 1)
                info.link->setReadTimeout(scaledTimeout(info.interByteMs));
        }
    } catch (const UtilsCpp::TimeoutException&) {
    }
    return count != 0 ? 1 : 0;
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
