// SolarMax frames, answers and commands.
#include "protocols/inverter/drivers/Solarmax.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "protocols/inverter/drivers/ComPort.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kRequestSize = 510;
constexpr uint32_t kMinAnswer = 16;
constexpr int kAttempts = 3;

bool hexField(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    if (!SOLARMAX_ParseHex(text, v))
        return false;
    value = v;
    return true;
}

// Copies text into a buffer of `size` bytes; false when it had to be cut.
bool copyBounded(char* out, size_t size, const std::string& text) {
    if (size == 0)
        return false;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
    return n == text.size();
}

} // namespace

bool SOLARMAX_ParseHex(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        v = v << 4 | digit;
    }
    value = v;
    return true;
}

std::string SOLARMAX_BuildFrame(unsigned address, unsigned port, const std::string& data) {
    char head[kRequestSize];
    int n = snprintf(head, sizeof(head), "{%02X;%02X;%02X|%02X:%s|", SOLARMAX_MASTER_ADDRESS, address,
                     static_cast<unsigned>(data.size() + 19), port, data.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(head) - 5)
        return std::string();
    char tail[8];
    snprintf(tail, sizeof(tail), "%04X}", SOLARMAX_calcChecksum(head, static_cast<uint32_t>(n)));
    return std::string(head) + tail;
}

extern "C" {

uint16_t SOLARMAX_calcChecksum(const char* frame, uint32_t length) {
    if (frame == nullptr || length < 2)
        return 0;
    uint16_t sum = 0;
    for (uint32_t i = 1; i < length; ++i)
        sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(frame[i]));
    return sum;
}

int SOLARMAX_verifyCheckSum(const char* frame, uint32_t length, uint16_t expected) {
    if (frame == nullptr || length < 6)
        return 0;
    return SOLARMAX_calcChecksum(frame, length - 5) == expected ? 1 : 0;
}

int SOLARMAX_SendBuffer(int comIndex, const char* frame, uint32_t length, unsigned logModule) {
    U_LogDebug(logModule, "[%s] sending (size %u) %s\n", "SOLARMAX", length, frame);
    const int result = COM_PutBuffer(comIndex, reinterpret_cast<const uint8_t*>(frame), length);
    if (!result)
        U_LogNotice(logModule, "[%s] PutBuffer Fail\n", "SOLARMAX");
    return result;
}

int SOLARMAX_GetBuffer(int comIndex, char* buffer, uint32_t maxLength, uint32_t* length) {
    uint32_t used = 0;
    *length = 0;
    if (maxLength == 0)
        return 0;
    buffer[0] = '\0';
    bool started = false;
    // Noise before the frame and the frame itself, each at most the buffer's size, within their
    // time on the wire: a line that never brings the closing brace still ends the answer.
    const uint32_t mostBytes = maxLength * 2;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(COM_AnswerMs(comIndex, mostBytes));
    for (uint32_t taken = 0; taken < mostBytes; ++taken) {
        if (taken != 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        uint8_t byte = 0;
        uint16_t count = 0;
        if (!COM_GetBuffer(comIndex, &byte, 1, &count) || count == 0)
            break;
        if (byte == '{') {
            used = 0;
            started = true;
        }
        if (!started)
            continue;
        if (used < maxLength - 1)
            buffer[used++] = static_cast<char>(byte);
        buffer[used] = '\0';
        *length = used;
        if (byte == ')' || byte == '}')
            return used > kMinAnswer ? 1 : 0;
    }
    buffer[used] = '\0';
    *length = used;
    return 0;
}

int _SOLARMAX_SendOneFrame(int comIndex, unsigned address, unsigned port, const char* data, char* answer,
                           unsigned logModule) {
    U_ASSERT(data != nullptr && data[0] != '\0' && "!U_StrIsEmpty(key)");
    U_ASSERT(port <= UINT8_MAX);
    answer[0] = '\0';
    if (data == nullptr || data[0] == '\0' || port > UINT8_MAX || address > UINT8_MAX)
        return EWMALFORMED;
    const std::string frame = SOLARMAX_BuildFrame(address, port, data);
    if (frame.empty())
        return EWBUF2SHORT;
    U_LogDebug(logModule, "[SOLARMAX] Send %s\n", frame.c_str());
    if (!SOLARMAX_SendBuffer(comIndex, frame.c_str(), static_cast<uint32_t>(frame.size()), logModule))
        return EWIO;
    char received[kRequestSize + 1];
    uint32_t length = 0;
    if (!SOLARMAX_GetBuffer(comIndex, received, sizeof(received), &length))
        return EWTIMEDOUT;
    U_LogDebug(logModule, "[SOLARMAX] Received (size %u) %s\n", length, received);
    if (!copyBounded(answer, SOLARMAX_BUFFER_SIZE_MAX + 1, received))
        return EWBUF2SHORT;
    return 0;
}

int _SOLARAMAX_ParseReceivedFrame(const char* answer, uint32_t length, char* data, unsigned address,
                                  unsigned logModule) {
    data[0] = '\0';
    if (length > SOLARMAX_BUFFER_SIZE_MAX)
        return EWBUF2SHORT;
    const std::string text(answer, strnlen(answer, length));
    const size_t open = text.find('{');
    if (open == std::string::npos)
        return EWMALFORMED;
    const size_t s1 = text.find(';', open + 1);
    const size_t s2 = s1 == std::string::npos ? s1 : text.find(';', s1 + 1);
    const size_t b1 = s2 == std::string::npos ? s2 : text.find('|', s2 + 1);
    const size_t colon = b1 == std::string::npos ? b1 : text.find(':', b1 + 1);
    const size_t b2 = colon == std::string::npos ? colon : text.find('|', colon + 1);
    const size_t close = b2 == std::string::npos ? b2 : text.find_first_of(")}", b2 + 1);
    if (close == std::string::npos)
        return EWMALFORMED;
    unsigned long sender = 0;
    unsigned long receiver = 0;
    unsigned long checksum = 0;
    if (!hexField(text.substr(open + 1, s1 - open - 1), sender) ||
        !hexField(text.substr(s1 + 1, s2 - s1 - 1), receiver) ||
        !hexField(text.substr(b2 + 1, close - b2 - 1), checksum))
        return EWMALFORMED;
    if (sender != address) {
        U_LogNotice(logModule, "[SOLARMAX] Response src invalid : %lu vs %u", sender, address);
        return EWNOTAUTHORIZED;
    }
    if (receiver != SOLARMAX_MASTER_ADDRESS) {
        U_LogNotice(logModule, "[SOLARMAX] Response dest invalid : %lu vs %u", receiver, SOLARMAX_MASTER_ADDRESS);
        return EWNOTAUTHORIZED;
    }
    if (!copyBounded(data, SOLARMAX_BUFFER_SIZE_MAX + 1, text.substr(colon + 1, b2 - colon - 1)))
        return EWBUF2SHORT;
    if (checksum > 0xFFFF ||
        SOLARMAX_calcChecksum(text.c_str() + open, static_cast<uint32_t>(b2 - open + 1)) != checksum) {
        data[0] = '\0';
        return EWCHECKSUM;
    }
    return 0;
}

int _SOLARAMAX_ExtractReadResult(const char* data, uint32_t length, char* value, uint32_t valueSize, const char* key,
                                 unsigned logModule) {
    if (valueSize > 0)
        value[0] = '\0';
    const std::string text(data, strnlen(data, length));
    const std::string wanted = std::string(key) + "=";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        if (item.compare(0, wanted.size(), wanted) == 0)
            return copyBounded(value, valueSize, item.substr(wanted.size())) ? 0 : EWBUF2SHORT;
        if (item == key) {
            U_LogNotice(logModule, "[SOLARMAX] Variable %s cannot be read now", key);
            return EWREAD;
        }
        start = end + 1;
    }
    U_LogNotice(logModule, "[SOLARMAX] Variable %s not found in response", key);
    return EWNODATA;
}

int _SOLARMAX_SendCommand(ts_InvInterface* iface, int isWrite, unsigned address, unsigned port, const char* data,
                          char* value, uint32_t valueSize, unsigned logModule) {
    const char* what = isWrite ? "write" : "read";
    int result = EWIO;
    // A failed read leaves an empty value, never what the buffer held before.
    if (value != nullptr && valueSize != 0)
        value[0] = '\0';
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char answer[SOLARMAX_BUFFER_SIZE_MAX + 1];
        char body[SOLARMAX_BUFFER_SIZE_MAX + 1];
        result = _SOLARMAX_SendOneFrame(static_cast<int>(iface->portIndex), address, port, data, answer, logModule);
        if (result == 0)
            result =
                _SOLARAMAX_ParseReceivedFrame(answer, static_cast<uint32_t>(strlen(answer)), body, address, logModule);
        if (result == 0 && isWrite) {
            if (strcmp(body, "Ok") == 0)
                return 0;
            if (strcmp(body, "Ko") == 0) {
                result = EWWRITE;
            } else {
                U_LogNotice(logModule, "[SOLARMAX] Invalid response to write command : '%s'", body);
                result = EWSTATE;
            }
        } else if (result == 0) {
            result = _SOLARAMAX_ExtractReadResult(body, static_cast<uint32_t>(strlen(body)), value, valueSize, data,
                                                  logModule);
            if (result == 0)
                return 0;
        }
        if (result == EWTIMEDOUT)
            U_LogNotice(logModule, "[SOLARMAX] Timeout on %s (retry %d/%d)\n", what, attempt, kAttempts - 1);
        else if (result == EWCHECKSUM)
            U_LogNotice(logModule, "[SOLARMAX] Checksum invalid on %s (retry %d/%d)\n", what, attempt, kAttempts - 1);
        else
            U_LogNotice(logModule, "[SOLARMAX] Error %d on %s (retry %d/%d)\n", result, what, attempt, kAttempts - 1);
    }
    return result;
}

int SOLARMAX_SendCommandRead(ts_InvInterface* iface, unsigned address, unsigned port, const char* key, char* value,
                             uint32_t valueSize, unsigned logModule) {
    return _SOLARMAX_SendCommand(iface, 0, address, port, key, value, valueSize, logModule);
}

int SOLARMAX_SendCommandWrite(ts_InvInterface* iface, unsigned address, unsigned port, const char* key,
                              const char* valueText, unsigned logModule) {
    const std::string data = std::string(key) + "=" + valueText;
    return _SOLARMAX_SendCommand(iface, 1, address, port, data.c_str(), nullptr, 0, logModule);
}

int SOLARMAX_GetInverterInformation(ts_InvInterface* iface, unsigned long address, char* serial, size_t serialSize,
                                    char* product, size_t productSize, unsigned logModule) {
    char value[SOLARMAX_BUFFER_SIZE_MAX + 1];
    if (SOLARMAX_SendCommandRead(iface, static_cast<unsigned>(address), SOLARMAX_PORT_READ, "TYP", value, sizeof(value),
                                 logModule) != 0)
        return 0;
    snprintf(serial, serialSize, "ADDR%lu", address);
    snprintf(product, productSize, "%s", value);
    U_LogDebug(logModule, "[%s] address %lu ; SerialNumber %s ; ProductNumber %s\n", "SOLARMAX", address, serial,
               product);
    return 1;
}

int SOLARMAX_GetInverterInformation2(ts_InvInterface* iface, long address, char* serial, size_t serialSize,
                                     char* product, size_t productSize, unsigned logModule) {
    static const char* fn = "SOLARMAX_GetInverterInformation2";
    if (address < 0 || address > UINT8_MAX)
        return EWMALFORMED;
    char answer[SOLARMAX_BUFFER_SIZE_MAX + 1];
    char body[SOLARMAX_BUFFER_SIZE_MAX + 1];
    char value[SOLARMAX_BUFFER_SIZE_MAX + 1];
    const unsigned to = static_cast<unsigned>(address);
    int result = _SOLARMAX_SendOneFrame(static_cast<int>(iface->portIndex), to, SOLARMAX_PORT_READ,
                                        "ADR;TYP;PIN;DIN;MOD", answer, logModule);
    if (result == 0)
        result = _SOLARAMAX_ParseReceivedFrame(answer, static_cast<uint32_t>(strlen(answer)), body, to, logModule);
    if (result == 0)
        result = _SOLARAMAX_ExtractReadResult(body, static_cast<uint32_t>(strlen(body)), value, sizeof(value), "TYP",
                                              logModule);
    if (result == EWTIMEDOUT) {
        U_LogNotice(logModule, "[%s] Timeout\n", fn);
        return result;
    }
    if (result == EWCHECKSUM) {
        U_LogNotice(logModule, "[%s] Checksum invalid\n", fn);
        return result;
    }
    if (result != 0) {
        U_LogNotice(logModule, "[%s] Error %d\n", fn, result);
        return result;
    }
    snprintf(serial, serialSize, "ADDR%lu", static_cast<unsigned long>(address));
    snprintf(product, productSize, "%s", value);
    U_LogNotice(logModule, "[%s] address %lu ; SerialNumber %s ; ProductNumber %s\n", fn,
                static_cast<unsigned long>(address), serial, product);
    return 0;
}

} // extern "C"
