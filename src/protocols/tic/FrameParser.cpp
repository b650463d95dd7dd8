#include "protocols/tic/FrameParser.h"

#include "devices/links/DeviceCommunicationLog.h"
#include "foundation/base/Log.h"
#include "protocols/tic/TicMeter.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace tic {

namespace {

// Where every checked group is traced: the TIC interface, its one device.
constexpr const char* kTraceInterface = "tic";
constexpr const char* kTraceDevice = "1";

void Count(int32_t& length) {
    if (length < INT32_MAX) // a field without end must not overflow the count
        ++length;
}

} // namespace

uint32_t BytesHeld(const CircularBuffer& buffer) {
    if (buffer.m_writeIndex >= buffer.m_readIndex)
        return buffer.m_writeIndex - buffer.m_readIndex;
    return buffer.m_capacity - buffer.m_readIndex + buffer.m_writeIndex;
}

void Append(CircularBuffer& buffer, const uint8_t* data, size_t size) {
    const uint64_t room = buffer.m_capacity == 0 ? 0 : uint64_t{buffer.m_capacity} - 1 - BytesHeld(buffer);
    if (size > room)
        throw std::runtime_error("input buffer full");
    for (size_t i = 0; i < size; ++i) {
        const uint32_t next = (buffer.m_writeIndex + 1) % buffer.m_capacity;
        if (next == buffer.m_readIndex)
            throw std::runtime_error("buffer is full");
        buffer.m_data[buffer.m_writeIndex] = data[i];
        buffer.m_writeIndex = next;
    }
}

bool SplitDataField(const std::string& data, DataField* field) {
    if (data.size() < 2)
        return false;
    field->checksum = data[data.size() - 1];
    field->separator = data[data.size() - 2];
    field->value = data.substr(0, data.size() - 2);
    return true;
}

char ChecksumChar(uint8_t sum) {
    return static_cast<char>((sum & 0x3F) + 0x20);
}

uint8_t AddBytes(uint8_t sum, const std::string& text) {
    for (unsigned char c : text)
        sum = static_cast<uint8_t>(sum + c);
    return sum;
}

bool ChecksumMatches(uint8_t sumWithoutLastSeparator, const DataField& field) {
    const uint8_t withSeparator = static_cast<uint8_t>(sumWithoutLastSeparator + static_cast<uint8_t>(field.separator));
    return field.checksum == ChecksumChar(sumWithoutLastSeparator) || field.checksum == ChecksumChar(withSeparator);
}

FrameParser::FrameParser(TickSource tick, unsigned logModule)
    : m_logModule(logModule), m_noise(kNoiseReportPeriodMs, std::move(tick)) {}

void FrameParser::Process(CircularBuffer& buffer, TicMeter* meter, const Callback& callback) {
    while (buffer.m_capacity != 0 && buffer.m_readIndex != buffer.m_writeIndex) {
        const uint8_t byte = buffer.m_data[buffer.m_readIndex];
        buffer.m_data[buffer.m_readIndex] = 0;
        buffer.m_readIndex = (buffer.m_readIndex + 1) % buffer.m_capacity;
        ++m_byteCount;
        Feed(byte, meter, callback);
    }
    ReportNoise(m_noise.due()); // noise held back within the last minute goes out once the minute is over
}

void FrameParser::Reset() {
    m_state = WaitStart;
    m_frameStarted = false;
    m_frameComplete = false;
    m_sum = 0;
    m_length = 0;
}

void FrameParser::Feed(uint8_t byte, TicMeter* meter, const Callback& callback) {
    switch (m_state) {
    case WaitStart:
        if (byte != STX) {
            Reset();
            return;
        }
        m_frameStarted = true;
        m_state = WaitGroup;
        return;
    case WaitGroup:
        if (byte == ETX) {
            m_frameComplete = true;
            m_state = WaitStart;
        } else if (byte == EOT) {
            Reset();
        } else if (byte == LF) {
            StartGroup();
        } else if (byte == STX) {
            m_frameStarted = true; // a new frame, with nothing of the last one pending
        }
        return;
    case Label:
        FeedLabel(byte);
        return;
    case Data:
        FeedData(byte, meter, callback);
        return;
    }
}

// STX and LF never belong to a group: a line cut inside a group must not merge it with what
// follows. The group so far is dropped whatever its checksum would say, and the byte starts what
// it always starts. False for any other byte.
bool FrameParser::CutGroup(uint8_t byte) {
    if (byte != STX && byte != LF)
        return false;
    ++m_cutGroupCount;
    NoteNoise(m_pendingCutGroups);
    if (byte == STX) {
        m_frameStarted = true;
        m_state = WaitGroup;
    } else {
        StartGroup();
    }
    return true;
}

void FrameParser::StartGroup() {
    m_sum = 0;
    m_length = 0;
    m_labelText.clear();
    m_dataText.clear();
    m_state = Label;
}

void FrameParser::FeedLabel(uint8_t byte) {
    if (CutGroup(byte))
        return;
    m_sum = static_cast<uint8_t>(m_sum + byte);
    if (byte == EOT) {
        Reset();
    } else if (byte == SP || byte == HT) {
        m_length = 0;
        m_state = Data;
    } else {
        Count(m_length);
        if (m_length <= kMaxLabelLength)
            m_labelText.push_back(static_cast<char>(byte));
    }
}

// Data bytes are summed only at the end of the group, once the separator and the checksum
// character that end the field are known.
void FrameParser::FeedData(uint8_t byte, TicMeter* meter, const Callback& callback) {
    if (CutGroup(byte))
        return;
    if (byte == EOT) {
        Reset();
    } else if (byte == ETX) {
        m_state = WaitStart; // the group is dropped; the frame does not count as complete
    } else if (byte == CR) {
        EndOfGroup(meter, callback);
    } else {
        Count(m_length);
        if (m_length <= kMaxDataLength)
            m_dataText.push_back(static_cast<char>(byte));
    }
}

void FrameParser::EndOfGroup(TicMeter* meter, const Callback& callback) {
    DataField field;
    if (!SplitDataField(m_dataText, &field)) {
        ++m_shortDataCount;
        NoteNoise(m_pendingShortData);
        m_state = WaitStart; // the flags stay: the next byte other than STX clears them
        return;
    }
    m_length = 0;
    const uint8_t sum = AddBytes(m_sum, field.value);
    Device::DeviceCommunicationLog::getConcreteInstance()->AddToData(kTraceInterface, kTraceDevice,
                                                                     m_labelText + " " + field.value, true, true);
    if (ChecksumMatches(sum, field)) {
        ++m_groupCount;
        if (meter != nullptr)
            Store(m_labelText, field.value, *meter, callback);
    } else {
        ++m_checksumErrorCount;
        NoteNoise(m_pendingChecksumErrors);
    }
    m_state = WaitGroup;
}

void FrameParser::Store(const std::string& label, const std::string& value, TicMeter& meter, const Callback& callback) {
    if (meter.m_typeName.empty()) {
        if (meter.Learn(label, value) && callback)
            callback(label + ": " + value);
        return;
    }
    auto it = meter.m_labels.find(label);
    if (it == meter.m_labels.end())
        return; // a typed meter keeps its own labels only
    it->second.m_value = value.substr(0, static_cast<size_t>(std::max(it->second.m_maxLength, 0)));
}

void FrameParser::NoteNoise(uint32_t& pending) {
    ++pending;
    ReportNoise(m_noise.note());
}

// One line, when one is due, for every fault held back since the last one; each kind has its count.
void FrameParser::ReportNoise(uint32_t count) {
    if (count == 0)
        return;
    U_LogWarning(m_logModule,
                 "TIC line noise: checksum failed on %u groups, invalid data on %u groups, %u groups cut\n",
                 m_pendingChecksumErrors, m_pendingShortData, m_pendingCutGroups);
    m_pendingChecksumErrors = 0;
    m_pendingShortData = 0;
    m_pendingCutGroups = 0;
}

} // namespace tic
