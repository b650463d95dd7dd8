// The TIC frame parser and its input ring.
//
// A meter sends frames without end: STX, information groups, ETX; EOT breaks a frame off. A group
// is LF, label, separator (space or tab), data, separator, one checksum character, CR. The
// checksum character is (sum of the bytes AND 0x3F) + 0x20, the sum taken over label, first
// separator and data, with the separator before the checksum (meters that send tabs) or without
// it (the older meters): both variants are accepted for every meter type.
//
// The reader appends what the port delivered to a CircularBuffer; FrameParser::Process consumes
// it byte by byte, keeping all its state between calls, so a group or frame cut by the end of a
// read carries on with the next one. Accepted values go into the meter's label table: every
// label into the untyped learning meter, only the labels of its table into a typed meter, cut
// to their maximum length.
//
// STX always starts a new frame and LF a new group, wherever they come: a group that holds either
// was cut by the line and is dropped, whatever its checksum.
//
// Line noise is counted, not logged group by group: bad checksums, too short data fields and cut
// groups go to their own counters and to at most one summary line a minute in the trace log.
//
// The ring, the parser and the meter belong to one thread (the TIC thread); no lock here. The
// communication trace that every checked group goes to has its own lock.
#pragma once

#include "gateway/RepeatedLog.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tic {

class TicMeter;

// Control characters of the TIC line.
constexpr uint8_t STX = 0x02; // start of frame
constexpr uint8_t ETX = 0x03; // end of frame
constexpr uint8_t EOT = 0x04; // frame interrupted: everything is reset
constexpr uint8_t LF = 0x0A;  // start of group
constexpr uint8_t CR = 0x0D;  // end of group
constexpr uint8_t SP = 0x20;  // separator
constexpr uint8_t HT = 0x09;  // separator

// The bytes between the reader and the parser. A plain record: the owner allocates and frees
// m_data. Both indices advance modulo the capacity; equal indices mean empty, and the ring holds
// at most capacity - 1 bytes.
struct CircularBuffer {
    uint8_t* m_data = nullptr;
    uint32_t m_readIndex = 0;  // next byte to consume
    uint32_t m_writeIndex = 0; // next free slot
    uint32_t m_capacity = 0;
};

// Bytes the ring holds.
uint32_t BytesHeld(const CircularBuffer& buffer);
// Appends a block: std::runtime_error "input buffer full" when it is longer than the free room
// (nothing is stored then), "buffer is full" should a byte still find no room.
void Append(CircularBuffer& buffer, const uint8_t* data, size_t size);

// A group's data field (everything between the first separator and CR) taken apart: the value,
// then the separator and the checksum character that end it. The value may hold separators
// itself (time-stamped groups).
struct DataField {
    std::string value;
    char separator = 0;
    char checksum = 0;
};
// False when the field has fewer than 2 characters.
bool SplitDataField(const std::string& data, DataField* field);
// The checksum character over a byte sum.
char ChecksumChar(uint8_t sum);
// The byte sum of a text added to `sum`, modulo 256.
uint8_t AddBytes(uint8_t sum, const std::string& text);
// Whether the checksum character is right in either variant, given the sum of label, first
// separator and value.
bool ChecksumMatches(uint8_t sumWithoutLastSeparator, const DataField& field);

class FrameParser {
public:
    enum State : uint32_t { WaitStart = 0, WaitGroup = 1, Label = 2, Data = 3 };
    using Callback = std::function<void(const std::string&)>;
    // Milliseconds of a monotonic clock, for the summary lines; U_GetTickCount64 when empty.
    using TickSource = LoggingMod::RepeatedLog::TickSource;
    // The TIC layer's log module, where the summary lines go.
    static constexpr unsigned kDefaultLogModule = 18;

    // Characters of a label and of a data field that are kept; the rest is received, counted and
    // dropped (the label's bytes still count in the checksum).
    static constexpr int32_t kMaxLabelLength = 19;
    static constexpr int32_t kMaxDataLength = 199;
    // At most one summary line of line noise in this time.
    static constexpr uint64_t kNoiseReportPeriodMs = 60000;

    explicit FrameParser(TickSource tick = {}, unsigned logModule = kDefaultLogModule);
    virtual ~FrameParser() = default;

    // Consumes every byte the ring holds (each slot overwritten with 0). Valid groups go into
    // the meter when one is given; a learning meter also reports each as "label: value" to the
    // callback when it is set. Throws nothing.
    void Process(CircularBuffer& buffer, TicMeter* meter, const Callback& callback);
    // Back to waiting for STX, both frame flags cleared; the counters stay.
    void Reset();

    State m_state = WaitStart;
    uint8_t m_sum = 0;            // byte sum of the current group's label and first separator
    int32_t m_length = 0;         // characters of the current label or data field, kept or not
    bool m_frameStarted = false;  // STX seen since the last reset
    bool m_frameComplete = false; // an ETX closed a frame since the last reset
    std::string m_labelText;
    std::string m_dataText;
    // Never reset: the TIC layer derives the meter's communication status from them.
    uint32_t m_checksumErrorCount = 0; // groups wrong in both checksum variants
    uint32_t m_groupCount = 0;         // groups right in either variant
    uint32_t m_byteCount = 0;          // bytes consumed
    uint32_t m_shortDataCount = 0;     // groups whose data field had fewer than 2 characters
    uint32_t m_cutGroupCount = 0;      // groups cut by STX or LF before their CR

private:
    void Feed(uint8_t byte, TicMeter* meter, const Callback& callback);
    bool CutGroup(uint8_t byte);
    void StartGroup();
    void FeedLabel(uint8_t byte);
    void FeedData(uint8_t byte, TicMeter* meter, const Callback& callback);
    void EndOfGroup(TicMeter* meter, const Callback& callback);
    static void Store(const std::string& label, const std::string& value, TicMeter& meter, const Callback& callback);
    void NoteNoise(uint32_t& pending);
    void ReportNoise(uint32_t count);

    unsigned m_logModule;
    LoggingMod::RepeatedLog m_noise;
    uint32_t m_pendingChecksumErrors = 0;
    uint32_t m_pendingShortData = 0;
    uint32_t m_pendingCutGroups = 0;
};

} // namespace tic
