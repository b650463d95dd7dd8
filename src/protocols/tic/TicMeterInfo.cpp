#include "protocols/tic/TicMeterInfo.h"

#include "foundation/base/Time.h"
#include "protocols/tic/MeterFactory.h"

#include <iostream>
#include <stdexcept>

namespace tic {

namespace {

// The speeds in the order tried: the fastest first.
constexpr int kSpeeds[] = {19200, 9600, 4800, 2400, 1200};
// The working set of one speed.
constexpr uint32_t kSearchBufferSize = 2048;
constexpr unsigned kReadSize = 512;
// Fewer bytes are not enough to judge the speed or worth a parsing pass.
constexpr uint32_t kMinBytes = 50;
constexpr uint32_t kShortWaitMs = 200;
// Between two passes the stream gathers in the driver's input queue.
constexpr uint32_t kPassPauseMs = 1000;

// About two seconds of reads at the speed, in integer arithmetic as the meters' documents count them.
int AttemptsAt(int speed) {
    return (50000 / speed) * 2;
}

uint32_t ForeignBytes(const CircularBuffer& buffer) {
    uint32_t count = 0;
    for (uint32_t i = buffer.m_readIndex; i != buffer.m_writeIndex; i = (i + 1) % buffer.m_capacity)
        count += IsTicCharacter(buffer.m_data[i]) ? 0 : 1;
    return count;
}

// One read appended to the ring; NoMeterDetectedException when the line stayed silent.
void ReadInto(TicSerial& serial, CircularBuffer& buffer) {
    uint8_t bytes[kReadSize];
    unsigned size = kReadSize;
    if (serial.Read(bytes, &size) == 0)
        throw NoMeterDetectedException();
    Append(buffer, bytes, size);
}

struct SearchSet {
    SearchSet() {
        buffer.m_data = storage;
        buffer.m_capacity = kSearchBufferSize;
    }
    void reset() {
        buffer.m_readIndex = buffer.m_writeIndex = 0;
        parser.Reset();
        learning = TicMeter();
    }
    bool frameSeen() const { return parser.m_frameStarted && parser.m_frameComplete; }

    uint8_t storage[kSearchBufferSize] = {};
    CircularBuffer buffer;
    FrameParser parser;
    TicMeter learning;
};

// Whether a whole frame was parsed at the speed; false when it ran out of attempts or failed the
// foreign-byte test.
bool SearchAt(TicSerial& serial, int speed, SearchSet& set, const ProgressCallback& callback) {
    set.reset();
    std::cout << "Check with " << Baudrate(speed) << " baud" << std::endl;
    serial.SetBaudrate(speed);
    if (callback)
        callback("Try with baudrate " + Baudrate(speed));
    bool tested = false;
    const int attempts = AttemptsAt(speed);
    for (int attempt = 0; attempt < attempts;) {
        if (set.frameSeen())
            return true;
        ReadInto(serial, set.buffer);
        const uint32_t held = BytesHeld(set.buffer);
        if (held < kMinBytes) {
            // Only the first attempt of a speed counts when it comes up short.
            if (attempt == 0)
                ++attempt;
            U_Sleep(kShortWaitMs);
            continue;
        }
        if (!tested && ForeignBytes(set.buffer) > held / 10) {
            std::cout << "baudrate invalid" << std::endl;
            return false;
        }
        set.parser.Process(set.buffer, &set.learning, callback);
        U_Sleep(kPassPauseMs);
        tested = true;
        ++attempt;
    }
    return set.frameSeen();
}

} // namespace

std::string Baudrate(int baudrate) {
    for (int speed : kSpeeds)
        if (speed == baudrate)
            return std::to_string(speed);
    return "";
}

bool IsTicCharacter(uint8_t byte) {
    return byte == STX || byte == ETX || byte == EOT || byte == HT || byte == LF || byte == CR ||
           (byte >= 0x20 && byte <= 0x7D);
}

std::shared_ptr<TicMeter> Autodetect(TicSerial& serial, const ProgressCallback& callback) {
    // No port of our own choosing is opened in place of the layer's: the layer picks the port.
    if (!serial.IsOpen())
        throw TicSerialError("Serial port not opened");
    auto set = std::make_unique<SearchSet>();
    for (int speed : kSpeeds) {
        if (!SearchAt(serial, speed, *set, callback))
            continue;
        std::shared_ptr<TicMeter> meter = MeterFactory(set->learning.m_labels);
        meter->m_baudrate = speed;
        std::cout << "Meter detected " << meter->m_typeName << "\n"
                  << "Baudrate: " << Baudrate(speed) << std::endl;
        meter->Print();
        return meter;
    }
    throw std::runtime_error("No meter detected");
}

TicMeterInfo::TicMeterInfo(TicSerial::AttributeSetter setAttributes)
    : m_meter(std::make_shared<TicMeter>()), m_serial(std::move(setAttributes)) {
    m_buffer.m_data = new uint8_t[kBufferSize]();
    m_buffer.m_capacity = kBufferSize;
}

TicMeterInfo::~TicMeterInfo() {
    delete[] m_buffer.m_data;
}

void TicMeterInfo::Read() {
    uint8_t bytes[kReadSize];
    unsigned size = kReadSize;
    m_serial.Read(bytes, &size);
    Append(m_buffer, bytes, size);
    // An untyped meter learns every label it sees: a configured meter is read from its labels
    // without a new detection.
    m_parser.Process(m_buffer, m_meter.get(), {});
}

void TicMeterInfo::Detect(const ProgressCallback& callback) {
    m_meter = Autodetect(m_serial, callback);
}

int TicMeterInfo::ClosePort() {
    const int result = m_serial.Close();
    Clear();
    return result;
}

void TicMeterInfo::Clear() {
    m_buffer.m_readIndex = m_buffer.m_writeIndex = 0;
    m_parser.Reset();
}

void TicMeterInfo::SetBaudrate(int baudrate) {
    m_serial.SetBaudrate(baudrate);
    m_meter->m_baudrate = baudrate;
    Clear();
}

} // namespace tic
