// The SMA data side: packet transfers, the collection of one device, value conversion, type codes
// and the definition file made from the device's channel list.
#include "protocols/inverter/drivers/Sma.h"

#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A transfer that goes on longer than this (in the port layer's time scale) is given up, however
// well its packets look: a device that keeps sending cannot hold the line.
constexpr uint32_t kTransferDeadlineMs = 120000;
// Counts consecutive failures beyond the first: the transfer ends when a fourth exchange in a row
// fails, and any good packet sets the count back to zero.
constexpr int kTransferRetries = 3;

// Bits of a channel's type word, which combine. 0x0901, for example, contains kOnline and kAnalog,
// and one channel may carry both kParameter and kOnline.
constexpr uint16_t kAnalog = 0x0001;
constexpr uint16_t kDigital = 0x0002;
constexpr uint16_t kCounter = 0x0004;
constexpr uint16_t kStatus = 0x0008;
constexpr uint16_t kParameter = 0x0400;
constexpr uint16_t kOnline = 0x0800;
constexpr uint16_t kLeftOut = 0x2000;
constexpr uint16_t kTextKind = 512;
// Marks an entry whose value this pass filled (the byte after the type code is the driver's own).
constexpr uint8_t kFilled = 1;

// State of one channel type during a collection pass. `fetched` limits the type to one transfer,
// `position` is the read cursor into `answer`, and `failed` stops all further reading from the
// group, because the place of the next value is then unknown.
struct Group {
    Group(uint16_t type, const char* lower, const char* upper, bool trace)
        : channelType(type), name(lower), capital(upper), traceFetchError(trace) {}
    uint16_t channelType;
    const char* name;     // in the traces: "analog", "digital" ...
    const char* capital;  // "Analog", "Digital" ...
    bool traceFetchError; // the status group's failed fetch is not traced
    bool fetched = false;
    bool failed = false;
    size_t position = 0;
    std::vector<uint8_t> answer; // each group keeps its own answer for the whole pass
};

// A missing or uninitialised event counts as "not aborted", so U_EventWait is never called on a
// record that was not set up.
bool aborted(U_Event* event, uint32_t ms) {
    return event != nullptr && event->initialized == U_RECORD_INITIALIZED && U_EventWait(event, ms, nullptr);
}

// Null and text without leading hex digits both give 0, which matches no channel type or format
// tested here. "0901" gives 0x0901.
unsigned hexNumber(const char* text) {
    return static_cast<unsigned>(strtoul(text ? text : "", nullptr, 16));
}

// Copied with memcpy because the values lie at arbitrary offsets in the answer, where a direct
// float access could be misaligned. The bytes are taken in the host's order.
float readFloat(const uint8_t* p) {
    float f;
    memcpy(&f, p, sizeof(f));
    return f;
}

// Low byte first whatever the host: the bytes 01 09 give 0x0901. The addresses in the frame header
// go the other way, high byte first.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The steady clock does not move when the system time is set, so a clock correction can neither
// cut a transfer short nor prolong it.
bool pastDeadline(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() > deadline;
}

// The packet transfer of one channel type into `out`: 1 data, 0 none.
int getData(ts_InvInterface* iface, uint32_t address, uint8_t command, uint16_t channelType,
            std::vector<uint8_t>& out) {
    static const char* fn = "SMA_GetData";
    printf("%s\n", fn);
    out.clear();
    if (iface->frameBuffer != nullptr)
        memset(iface->frameBuffer, 0, SMA_FRAME_BUFFER_SIZE);
    // One deadline covers the whole transfer, not one packet. It is tested before each request, so
    // an exchange already under way still runs to its own port time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(COM_Scaled(kTransferDeadlineMs));
    // The first request carries 0; each later one carries the counter of the last good packet.
    // After a failure it is unchanged, so the same request goes out again.
    uint8_t counter = 0;
    int failures = 0;
    bool first = true;
    for (;;) {
        if (pastDeadline(deadline)) {
            printf("%s;Error on SMA transfer: deadline passed\r\n", fn);
            out.clear();
            return 0;
        }
        // The user data is the channel type, low byte first, and a zero byte: 0x0901 is sent as 01
        // 09 00.
        const std::vector<uint8_t> frameOut =
            SMA_BuildFrame(static_cast<uint16_t>(address), 0x00, counter, command,
                           {static_cast<uint8_t>(channelType), static_cast<uint8_t>(channelType >> 8), 0});
        SMA_SendBuffer(iface, frameOut.data(), static_cast<uint32_t>(frameOut.size()));
        uint8_t frame[SMA_FRAME_MAX];
        uint32_t length = 0;
        bool good = false;
        // The order matters: the stuffing must be removed before the check sequence is verified,
        // and `length` shrinks with it. The header bytes are read only once the check and the
        // minimum size have passed.
        if (!SMA_GetFrame(iface, frame, &length, sizeof(frame))) {
            printf("%s;no frame\r\n", fn);
        } else if (!SMA_CheckACCM(frame, length, &length) || !SMA_VerifyFCSRaw(frame, length)) {
            printf("%s;Error on SMA frame check\r\n", fn);
        } else if (length < SMA_FRAME_MIN) {
            printf("%s;Error on SMA frame size %d\r\n", fn, static_cast<int>(length));
            // A frame that passes its check but is too short for a header ends the transfer at
            // once; it is not retried like a damaged one.
            out.clear();
            return 0;
        } else {
            // The source address is sent high byte first: CC 10 is 0xCC10. Only the low 16 bits of
            // `address` are compared.
            const uint16_t source = static_cast<uint16_t>(frame[SMA_OFFSET_SOURCE] << 8 | frame[SMA_OFFSET_SOURCE + 1]);
            if (source != static_cast<uint16_t>(address))
                printf("%s;Error on SMA address wait 0x%04X read 0x%04X \r\n", fn, static_cast<unsigned>(address),
                       source);
            else
                good = true;
        }
        if (!good) {
            // Silence, a bad check and a stranger's frame all count: none of them may go on for ever.
            if (++failures > kTransferRetries) {
                printf("%s;Error on SMA received frame:  nb retries > 3\r\n", fn);
                out.clear();
                return 0;
            }
            continue;
        }
        // Scattered losses in a long transfer therefore do not add up; the deadline alone limits
        // their total.
        failures = 0;
        if (!SMA_TakePacket(frame, length, first, out, SMA_FRAME_BUFFER_SIZE)) {
            printf("%s;Error on SMA packet size %d (total %d)\r\n", fn, static_cast<int>(length),
                   static_cast<int>(out.size()));
            out.clear();
            return 0;
        }
        first = false;
        // The device's counter doubles as the end mark: 0 means that no packet follows, any other
        // value is echoed in the next request.
        counter = frame[SMA_OFFSET_COUNTER];
        if (counter == 0)
            break;
    }
    // A transfer that ended properly but carried no values is reported as no data.
    if (out.empty())
        return 0;
    // The copy relies on frameBuffer holding SMA_FRAME_BUFFER_SIZE bytes, the same limit
    // SMA_TakePacket applied to `out`.
    if (iface->frameBuffer != nullptr)
        memcpy(iface->frameBuffer, out.data(), out.size());
    if (g_ConfigIni > 1)
        printf("%s;Allocation size %d max %d \r\n", fn, static_cast<int>(out.size()),
               static_cast<int>(SMA_FRAME_BUFFER_SIZE));
    return 1;
}

// The callback is optional; without one the message is dropped.
void progress(ts_InvInterface* iface, const char* text) {
    if (iface->progress)
        iface->progress(iface->progressContext, 0, text);
}

void progressRemaining(ts_InvInterface* iface, int remaining) {
    char text[64];
    snprintf(text, sizeof(text), "Got next frame, remaining: %d", remaining);
    progress(iface, text);
}

// The attribute lets the compiler check the arguments against the format string, which it cannot
// do for a plain variadic function.
std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatLine(const char* format, ...) {
    // vsnprintf cuts a longer result at 2047 characters. The status texts, which can be much
    // longer, are therefore appended to the line outside this function.
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return line;
}

// The status texts of a block of L bytes: "0:Off|1:On".
std::string statusTexts(const uint8_t* block, uint16_t length) {
    constexpr size_t kTextMax = 512;
    std::string out;
    std::string current;
    int number = 0;
    // Numbers follow the position in the block, so an empty text still uses one up: "Off", "",
    // "On" becomes "0:Off|1:|2:On". The separator is left out after the text that closes the
    // block.
    auto emit = [&](bool last) {
        out +=
            std::to_string(number++) + ":" + SMA_CleanText(reinterpret_cast<const uint8_t*>(current.data()), kTextMax);
        if (!last)
            out += "|";
        current.clear();
    };
    for (uint16_t i = 0; i < length; ++i) {
        if (block[i] == 0) {
            emit(i + 1 == length);
            continue;
        }
        current.push_back(static_cast<char>(block[i]));
        // A text that reaches 512 bytes without a NUL is put out at that point, and what follows
        // is numbered as a new text.
        if (current.size() == kTextMax)
            emit(i + 1 == length);
    }
    return out;
}

} // namespace

std::string SMA_CleanText(const uint8_t* text, size_t maxLength) {
    return INV_FieldText(text, maxLength);
}

// The 3 bytes taken off the end are the two check bytes and the end flag. A first packet of 40
// bytes yields 40 - 25 - 3 = 12 bytes of values; a later one of 15 bytes yields none. The length
// is tested before the subtraction, which is unsigned and would wrap. `out` is unchanged when the
// packet is refused.
bool SMA_TakePacket(const uint8_t* frame, uint32_t length, bool first, std::vector<uint8_t>& out, size_t limit) {
    const uint32_t header = first ? SMA_FIRST_PACKET_HEADER : SMA_OFFSET_DATA;
    if (length < header + 3)
        return false;
    const size_t size = length - header - 3;
    if (out.size() + size > limit)
        return false;
    out.insert(out.end(), frame + header, frame + header + size);
    return true;
}

// Walks descriptions of varying length laid end to end, finding each next one from the size of the
// current one. Lines are appended to `lines` as the walk goes on. An empty list returns 1 without
// adding a line.
int SMA_ChannelListLines(const uint8_t* data, uint32_t length, std::string& lines) {
    uint32_t position = 0;
    int lineNumber = 1;
    for (;;) {
        if (position == length)
            return 1;
        const uint32_t left = length - position;
        // 23 bytes are common to every description: index (1), type (2), format (2), two bytes not
        // read here, and the name (16).
        if (left < 23)
            return 0;
        const uint8_t* d = data + position;
        const unsigned index = d[0];
        const uint16_t type = le16(d + 1);
        const uint16_t format = le16(d + 3);
        const std::string name = SMA_CleanText(d + 7, 16);
        uint32_t size = 23;
        uint16_t kind = 0;
        // The first matching bit in this order wins, so a type with both the analog and the
        // counter bit is treated as analog. With none of the four, `kind` stays 0 and the
        // description is the bare 23 bytes.
        for (uint16_t bit : {kAnalog, kDigital, kCounter, kStatus})
            if (kind == 0 && (type & bit))
                kind = bit;
        // Sizes are the common 23 bytes plus the kind's own fields: analog adds an 8-byte text and
        // two floats (39), digital two 16-byte texts (55), counter an 8-byte text and one float
        // (35).
        if (kind == kAnalog)
            size = 39;
        else if (kind == kDigital)
            size = 55;
        else if (kind == kCounter)
            size = 35;
        else if (kind == kStatus) {
            // The length of the status texts is at bytes 23 and 24, so both must be present before
            // it is read.
            if (left < 25)
                return 0;
            size = 25u + le16(d + 23);
            if (size > left)
                return 1; // texts past the data: the walk ends, the lines so far stand
        }
        if (size > left)
            return 0;
        // A channel with this bit gets no line, but its size is still added below, otherwise the
        // walk would lose its place.
        if (!(type & kLeftOut)) {
            // A channel with both bits gives two lines that differ in number and action; one with
            // neither gives none. `lineNumber` therefore counts lines, not channels.
            for (uint16_t part : {kParameter, kOnline}) {
                if (!(type & part))
                    continue;
                // The action is 1 for a parameter line. For an online line it is 2 for analog, 8
                // for status and 4 for the rest; SMA_Data_Collect2 tests for the 2.
                int action = 1;
                if (part == kOnline)
                    action = kind == kAnalog ? 2 : (kind == kStatus ? 8 : 4);
                // Each form below writes nine fields separated by ";", leaving unused ones empty,
                // so the action is always the ninth. A status channel's texts appear only in its
                // online line.
                if (kind == kAnalog)
                    lines += formatLine("%d;%u;%04X;%04X;%s;%s;%f;%f;%d\r\n", lineNumber++, index, type, format,
                                        name.c_str(), SMA_CleanText(d + 23, 8).c_str(), readFloat(d + 31),
                                        readFloat(d + 35), action);
                else if (kind == kDigital)
                    lines +=
                        formatLine("%d;%u;%04X;%04X;%s;%s;%s;;%d\r\n", lineNumber++, index, type, format, name.c_str(),
                                   SMA_CleanText(d + 39, 16).c_str(), SMA_CleanText(d + 23, 16).c_str(), action);
                else if (kind == kCounter)
                    lines += formatLine("%d;%u;%04X;%04X;%s;%s;%f;;%d\r\n", lineNumber++, index, type, format,
                                        name.c_str(), SMA_CleanText(d + 23, 8).c_str(), readFloat(d + 31), action);
                else if (kind == kStatus && part == kOnline)
                    lines += formatLine("%d;%u;%04X;%04X;%s;", lineNumber++, index, type, format, name.c_str()) +
                             statusTexts(d + 25, le16(d + 23)) + formatLine(";;;%d\r\n", action);
                else
                    lines += formatLine("%d;%u;%04X;%04X;%s;;;;%d\r\n", lineNumber++, index, type, format, name.c_str(),
                                        action);
            }
        }
        // `size` is at least 23 and was checked against `left`, so the walk always advances and
        // never passes `length`.
        position += size;
    }
}

extern "C" {

// The numeric formats keep their own code as kind. All others count as text with the size in the
// high byte: 0x1000 is a text of 16 bytes. Either output pointer may be null.
int SMA_GetSizeVarByFormat(uint16_t format, uint16_t* kind, uint16_t* size) {
    uint16_t k = format;
    uint16_t s = 0;
    switch (format) {
    case 0x100:
        s = 1;
        break;
    case 0x101:
        s = 2;
        break;
    case 0x102:
    case 0x104:
        s = 4;
        break;
    case 0x105:
        s = 8;
        break;
    case 0x200:
        k = kTextKind;
        s = 2;
        break;
    default:
        k = kTextKind;
        s = static_cast<uint16_t>(format >> 8);
        break;
    }
    if (kind)
        *kind = k;
    if (size)
        *size = s;
    return 1;
}

// The answers are read without any channel index: each entry takes the next bytes of its group.
// The entries of one type must therefore stand in the order in which the device sends the values,
// while types may be mixed. Formats 0x104 then 0x101 read bytes 0 to 3, then 4 and 5.
int SMA_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    static const char* fn = "SMA_Data_Collect2";
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    // The type of an entry must equal one of these words exactly; an entry with any other bit set
    // finds no group and is skipped.
    Group groups[4] = {{0x0901, "analog", "Analog", true},
                       {0x0902, "digital", "Digital", true},
                       {0x0904, "counter", "Counter", true},
                       {0x0908, "status", "Status", false}};
    // Done for all entries before the first request, so that a pass cut short by an abort does not
    // leave later entries marked as filled from the pass before.
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        if (aborted(&iface->abortEvent, 10)) {
            printf("%s; Abort requested\n", fn);
            return collected;
        }
        printf("%s; collect %d/%d\n", fn, i + 1, count);
        COM_Sleep(iface->pauseMs);
        const unsigned channelType = hexNumber(entry.text2);
        const uint16_t format = static_cast<uint16_t>(hexNumber(entry.text1));
        Group* group = nullptr;
        for (Group& g : groups)
            if (g.channelType == channelType)
                group = &g;
        if (group == nullptr || group->failed)
            continue;
        if (!group->fetched) {
            // Set before the transfer, so each channel type is requested at most once a pass,
            // whether or not the request succeeds.
            group->fetched = true;
            if (!getData(iface, address, SMA_CMD_GET_DATA, group->channelType, group->answer)) {
                group->failed = true;
                if (g_ConfigIni > 1 && group->traceFetchError)
                    printf("%s; Error on get %s variable frame \n", fn, group->name);
                continue;
            }
        }
        uint16_t kind = 0;
        uint16_t size = 0;
        SMA_GetSizeVarByFormat(format, &kind, &size);
        // Cannot wrap: `position` only advances by sizes already checked against `left`.
        const size_t left = group->answer.size() - group->position;
        if (kind == kTextKind) {
            if (g_ConfigIni > 1)
                printf("%s; %s variable string format: %s size %d\r\n", fn, group->capital, entry.text1, size);
            if (size > left) {
                group->failed = true;
                continue;
            }
            // A text is counted as collected and stepped over, but not stored or marked, so
            // SMA_Data_GetValue returns 0 for it. Without the step the next entry would read the
            // text's bytes.
            group->position += size;
            ++collected;
            continue;
        }
        if (size == 0 || size > left || size > 8) {
            group->failed = true;
            if (g_ConfigIni > 1)
                printf("%s; Error on  %s variable format \n", fn, group->name);
            continue;
        }
        // All 8 bytes are cleared first, so a 1-byte value leaves nothing of a longer earlier one
        // behind it.
        memset(entry.value, 0, 8);
        memcpy(entry.value, group->answer.data() + group->position, size);
        group->position += size;
        entry.reserved2 = kFilled;
        // An analog entry with action 2 counts as three, so the result is not the number of
        // entries: one such entry and one counter give 4.
        collected += (group->channelType == 0x0901 && entry.action == 2) ? 3 : 1;
    }
    return collected;
}

// Depends on the mark set by SMA_Data_Collect2; `*value` is left untouched when 0 is returned. The
// format is read from text1 again, so it must not change between the two calls.
int SMA_Data_GetValue(ts_VarList2* entry, double* value, char**) {
    if (entry == nullptr || value == nullptr || entry->reserved2 != kFilled)
        return 0;
    const uint8_t* v = entry->value;
    switch (hexNumber(entry->text1)) {
    case 0x100:
        *value = v[0];
        return 1;
    case 0x101:
        *value = le16(v);
        return 1;
    case 0x102: {
        uint32_t u;
        memcpy(&u, v, sizeof(u));
        *value = u;
        return 1;
    }
    case 0x104:
        *value = readFloat(v);
        return 1;
    case 0x105: {
        double d;
        memcpy(&d, v, sizeof(d));
        *value = d;
        return 1;
    }
    default:
        return 0;
    }
}

// Format 0x101 has no case of its own and gets 5 from the default, as does a null text, which
// hexNumber reads as 0.
uint8_t SMA_GetTypeInternal(const char* info3) {
    switch (hexNumber(info3)) {
    case 0x100:
        return 3;
    case 0x102:
        return 9;
    case 0x104:
        return 10;
    case 0x105:
        return 12;
    case 0x200:
        return 11;
    default:
        return 5;
    }
}

uint8_t SMA_GetType(ts_DefVariable2* definition) {
    return SMA_GetTypeInternal(definition ? definition->info3 : nullptr);
}

// Downloads the whole channel list first and only then writes the file. `iface` must not be null:
// its port index is read before any check.
int SMA_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned) {
    static const char* fn = "SMA_DefFile_Create";
    const int port = static_cast<int>(iface->portIndex);
    printf("%s,adr %lX, path %s\n", fn, address, path ? path : "");
    if (path == nullptr || iface->frameBuffer == nullptr)
        return 0;
    // Changed only after the argument checks, because the other time-outs are set again in one
    // place, at the end of the function; every later path has to reach it.
    COM_SetTimeouts(port, 10000, 200);
    memset(iface->frameBuffer, 0, SMA_FRAME_BUFFER_SIZE);
    // Kept across the rounds. Every packet is taken from byte 12, the first included, since the
    // channel list is read without the 13 describing bytes that getData skips.
    std::vector<uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(COM_Scaled(kTransferDeadlineMs));
    bool complete = false;
    bool failed = false;
    // Only rounds 1 and 2 send requests; the third is traced and left. A second round starts only
    // while nothing has been received, so restarting with counter 0 cannot add the same data
    // twice.
    for (int round = 1; round <= 3 && !complete && !failed; ++round) {
        printf("%s; try %d/3\n", fn, round);
        if (round == 3)
            break;
        uint8_t counter = 0;
        int errors = 0;
        for (;;) {
            if (pastDeadline(deadline)) {
                printf("%s;deadline passed\n", fn);
                failed = true;
                break;
            }
            const std::vector<uint8_t> request =
                SMA_BuildFrame(static_cast<uint16_t>(address), 0x00, counter, SMA_CMD_GET_CINFO, {});
            SMA_SendBuffer(iface, request.data(), static_cast<uint32_t>(request.size()));
            uint8_t frame[SMA_FRAME_MAX];
            uint32_t length = 0;
            bool good = false;
            uint32_t util = 0;
            if (!SMA_GetFrame(iface, frame, &length, sizeof(frame))) {
                printf("%s;timeout or no coherent frame(%d)\n", fn, static_cast<int>(length));
                progress(iface, "timeout or no coherent frame");
            } else if (!SMA_CheckACCM(frame, length, &length) || !SMA_VerifyFCSRaw(frame, length)) {
                printf("%s;crc error\n", fn);
                progress(iface, "crc error");
            } else if (length < SMA_FRAME_MIN) {
                printf("%s;err size %d(<15)\n", fn, static_cast<int>(length));
                progress(iface, "size error");
                failed = true; // a packet shorter than its header ends the download
                break;
            } else {
                const uint16_t source =
                    static_cast<uint16_t>(frame[SMA_OFFSET_SOURCE] << 8 | frame[SMA_OFFSET_SOURCE + 1]);
                if (source != static_cast<uint16_t>(address)) {
                    printf("%s;adr error (expect:%lX get:%X)\n", fn, address, source);
                    progress(iface, "adresse error");
                } else if (!SMA_TakePacket(frame, length, false, received, SMA_FRAME_BUFFER_SIZE)) {
                    printf("%s;transfer over %d bytes\n", fn, static_cast<int>(SMA_FRAME_BUFFER_SIZE));
                    failed = true;
                    break;
                } else {
                    good = true;
                    // The same amount SMA_TakePacket appended, 12 header bytes and 3 closing bytes
                    // less than the frame; used for the trace only.
                    util = length - SMA_FRAME_MIN;
                    counter = frame[SMA_OFFSET_COUNTER];
                    errors = 0;
                    progressRemaining(iface, counter);
                }
            }
            printf("%s;Rxsize(util)=%d(%d),pktCount %d,Total %d/%d\n", fn, static_cast<int>(length),
                   static_cast<int>(util), counter, static_cast<int>(received.size()),
                   static_cast<int>(SMA_FRAME_BUFFER_SIZE));
            if (!good) {
                progressRemaining(iface, counter);
                ++errors;
                if (received.empty())
                    break; // nothing at all came this round
                // Once data has come, an error repeats the request within this round. The sixth in
                // a row ends the download, but what was received is still turned into lines.
                if (errors >= 6) {
                    printf("%s;too many err %d\n", fn, errors);
                    complete = true; // written from what came
                    break;
                }
            } else if (counter == 0) {
                complete = true;
                break;
            }
            if (aborted(&iface->abortEvent, 10)) {
                printf("%s; Abort requested\n", fn);
                // An abort discards the data received so far: with `failed` set, no file is
                // opened.
                failed = true;
                break;
            }
        }
    }
    int result = 0;
    if (complete && !failed && !received.empty()) {
        memcpy(iface->frameBuffer, received.data(), received.size());
        // Opening with "wb" empties an existing file, so it waits until there is data to write; a
        // failed or aborted download leaves an earlier definition file as it was.
        FILE* file = fopen(path, "wb");
        if (file != nullptr) {
            std::string lines;
            // The lines are written even when the walk returns 0 for a list cut within a
            // description. The caller then gets 0 although the file holds the channels before the
            // cut.
            result = received.size() < 23 ? 0 : SMA_ChannelListLines(received.data(), received.size(), lines);
            if (!lines.empty() && fwrite(lines.data(), 1, lines.size(), file) != lines.size())
                result = 0;
            // Buffered data may reach the disk only on closing, so a write error can first show
            // here and must also turn the result to 0.
            if (fclose(file) != 0)
                result = 0;
        }
    }
    COM_SetTimeouts(port, 3000, 200);
    return result;
}

} // extern "C"
