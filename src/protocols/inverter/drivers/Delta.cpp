// Delta frames, exchanges, search, identification, collection, power limitation and definition file.
#include "protocols/inverter/drivers/Delta.h"

#include "foundation/base/Time.h"
#include "gateway/RepeatedLog.h"
#include "protocols/inverter/InvPowerWrite.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kFirstAddress = 1;
// Zero and 255 lie outside the range. Addresses arrive in wider types, so they are checked against
// this limit before being narrowed to a byte; 257 would otherwise become address 1.
constexpr uint8_t kLastAddress = 254;
constexpr int kSearchSerialAttempts = 5;
constexpr int kPowerAttempts = 3;
constexpr int kDefFileAttempts = 3;
// Mark kept in an entry's reserved2 once storeValue has filled it. DELTA_Data_GetValue refuses an
// entry without it.
constexpr uint8_t kFilled = 1;
// These three values go into lastErrorType: silence, a failure with no code of its own, and a CRC
// mismatch. The collection uses the second only when the exchange left the field at 0.
constexpr int kErrorTimeout = 1;
constexpr int kErrorRequest = 2;
constexpr int kErrorCrc = 3;
// The time-outs of the line, and those of a search.
constexpr int kFirstByteMs = 3000;
// A search waits longer for the first byte than normal traffic does. The search sets this value on
// the port and must put kFirstByteMs back before it returns.
constexpr int kSearchFirstByteMs = 5000;
constexpr int kInterByteMs = 100;

bool traces() {
    return g_ConfigIni != 0;
}

// For these codes the number is also the width in bytes, so 18 means a text of up to 18
// characters.
bool isText(int sizeCode) {
    return sizeCode == 11 || sizeCode == 13 || sizeCode == 18 || sizeCode == 20;
}

// The field may fill its array without a NUL, so strnlen bounds the copy before strtol sees it.
// "-2" gives -2, "18 " gives 18, and a field with no leading number gives 0, which DELTA_SizeBytes
// treats as an unknown code.
long decimalField(const char* text, size_t size) {
    const std::string s(text, strnlen(text, size));
    char* end = nullptr;
    const long value = strtol(s.c_str(), &end, 10);
    return s.empty() || end == s.c_str() ? 0 : value;
}

int sizeCodeOf(const ts_VarList2& entry) {
    return static_cast<int>(decimalField(entry.text2, sizeof(entry.text2)));
}

// A text without its trailing blanks (and what follows its first NUL).
std::string trimmed(const char* text, size_t size) {
    std::string s(text, strnlen(text, size));
    // A text made only of blanks has no last character to keep and becomes empty, so a configured
    // serial number of spaces counts as none.
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// What a device or noise sent in place of the reply goes to the trace log, once a period for each
// reason with the number of times since: a line per exchange would bury everything else.
LoggingMod::RepeatedLog& rejections(DeltaReply check) {
    // One slot for each reason, indexed by the negated code: DELTA_REPLY_BAD_CRC (-6) uses slot 6
    // of 10. A new, lower reply code must become the one that sizes the array, or the modulo would
    // make two reasons share a slot.
    static InvLineReport reports[1 - DELTA_REPLY_TOO_LONG];
    return reports[static_cast<size_t>(-check) % std::size(reports)];
}

// Traces why a reception is not the reply, and keeps the error code of a silence or a bad CRC.
void reportRejected(ts_InvInterface* iface, DeltaReply check, const uint8_t* received, uint16_t count, uint8_t address,
                    uint8_t command, uint8_t subCommand) {
    static const char* fn = "DELTA_SendCommand";
    const uint32_t l = count >= 4 ? received[3] : 0;
    // The error codes are set before the trace test, because callers read lastErrorType whether or
    // not tracing is on.
    if (check == DELTA_REPLY_NOTHING)
        iface->lastErrorType = kErrorTimeout;
    if (check == DELTA_REPLY_BAD_CRC)
        iface->lastErrorType = kErrorCrc;
    if (!traces())
        return;
    switch (check) {
    case DELTA_REPLY_OK:
        return;
    case DELTA_REPLY_NOTHING:
        printf("%s; requete vers adresse %d: TIMEOUT\n", fn, address);
        return;
    case DELTA_REPLY_NO_STX:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; erreur STX (%d)", fn, received[0]);
        return;
    case DELTA_REPLY_NAK:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; erreur commande invalide(NAK)", fn);
        return;
    case DELTA_REPLY_UNKNOWN:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; erreur reponse inconnue (%d)", fn, received[1]);
        return;
    case DELTA_REPLY_OTHER_ADDRESS:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING,
                              "%s; erreur la reponse ne provient pas de l'equipement interrog\xEF\xBF\xBD (%d/%d)", fn,
                              received[2], address);
        return;
    case DELTA_REPLY_OTHER_COMMAND:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING,
                              "%s; erreur la reponse ne correspond pas a la requete (cmd:%d/%d,subcmd:%d/%d)", fn,
                              received[4], command, received[5], subCommand);
        return;
    case DELTA_REPLY_BAD_CRC: {
        // The CRC is worked out again only for the trace. DELTA_CheckReply reports a bad CRC only
        // after proving that l + 7 bytes came, so the reads at l + 4 and l + 5 stay inside the
        // reception.
        const uint16_t crc = DELTA_CRC(received, 1, l + 3);
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; erreur CRC (high:%d/%d ; low:%d/%d)", fn,
                              received[l + 4], crc & 0xFF, received[l + 5], crc >> 8);
        return;
    }
    case DELTA_REPLY_NO_ETX:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; erreur ETX (%d)", fn, received[l + 6]);
        return;
    case DELTA_REPLY_BAD_LENGTH:
    case DELTA_REPLY_TOO_LONG:
        rejections(check).log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; erreur longueur (%d/%u)", fn,
                              static_cast<int>(l), static_cast<unsigned>(count));
        return;
    }
}

// The data block of a checked reply.
const uint8_t* blockOf(const uint8_t* reply) {
    return reply + DELTA_HEADER_SIZE;
}
// The length byte counts command and subcommand, hence the 2 taken off: a length of 20 means 18
// data bytes. Call it only on a checked reply, where the length is at least 2; a smaller one would
// wrap to a huge size.
uint32_t blockSize(const uint8_t* reply) {
    return static_cast<uint32_t>(reply[3]) - 2;
}

// What the identification gives.
struct Identity {
    int type = 0;
    int variant = 0;
    std::string model;
};

// Sends command 0/0 and splits the block: byte 0 is the type, byte 1 the variant, and the rest is
// text up to its first NUL or comma. Identity is written only on success, and a single failed
// exchange returns false, so retries are up to the caller.
bool identify(ts_InvInterface* iface, uint8_t address, Identity* identity) {
    uint8_t reply[DELTA_BUFFER_SIZE];
    uint32_t length = 0;
    if (!DELTA_SendCommand(iface, address, 0, 0, 0, nullptr, reply, &length))
        return false;
    const uint8_t* block = blockOf(reply);
    const uint32_t size = blockSize(reply);
    if (size < 2)
        return false; // no variant: nothing to go by
    identity->type = block[0];
    identity->variant = block[1];
    const char* text = reinterpret_cast<const char*>(block + 2);
    // The text need not end in a NUL inside the block, so its length is bounded by the size minus
    // the two bytes already used. A block of exactly 2 bytes gives an empty model.
    std::string model(text, strnlen(text, size - 2));
    const size_t comma = model.find(',');
    if (comma != std::string::npos)
        model.resize(comma);
    identity->model = model;
    return true;
}

// The model text as it is handed out: at most 20 characters.
std::string displayModel(const char* fn, const std::string& model) {
    if (traces())
        printf("%s;model full=%s", fn, model.c_str());
    if (model.size() <= DELTA_MODEL_MAX)
        return model;
    const std::string cut = model.substr(0, DELTA_MODEL_MAX);
    if (traces())
        printf("%s; model display=%s", fn, cut.c_str());
    return cut;
}

// Reads the serial number of the variant's class into `serial` (DELTA_SERIAL_SIZE bytes).
bool readSerial(ts_InvInterface* iface, uint8_t address, const DeltaSerialPlace& place, char* serial) {
    // Clearing first leaves an empty string when the read fails, and guarantees the final NUL when
    // it succeeds: the longest serial number takes 18 of the 19 bytes.
    memset(serial, 0, DELTA_SERIAL_SIZE);
    uint8_t reply[DELTA_BUFFER_SIZE];
    uint32_t length = 0;
    if (!DELTA_SendCommand(iface, address, place.command, place.subCommand, 0, nullptr, reply, &length))
        return false;
    // A block too short for the serial number has none to give.
    if (place.offset + place.length > blockSize(reply))
        return false;
    // The copy starts from the data block, not the frame: for a place with offset 11, the first
    // character is byte 17 of the reply.
    memcpy(serial, blockOf(reply) + place.offset, place.length);
    return true;
}

// Identification and serial number at one address, as the device information calls take them.
struct DeviceInfo {
    // The three flags are set in this order, each needing the one before. A caller can thus tell a
    // silent address from an unknown variant and from a serial number that could not be read.
    bool answered = false;
    bool known = false;      // a variant with a serial number
    bool serialRead = false; // the serial number came
    char serial[DELTA_SERIAL_SIZE] = {0};
    std::string model;
};

// Runs the identification, looks up where the variant keeps its serial number, then reads it. Each
// stage returns early with what it has, so an unknown variant still yields its model text along
// with an empty serial number.
DeviceInfo deviceInfo(ts_InvInterface* iface, uint8_t address) {
    static const char* fn = "DELTA_Device_GetInfo";
    DeviceInfo info;
    Identity identity;
    if (!identify(iface, address, &identity))
        return info;
    info.answered = true;
    info.model = displayModel(fn, identity.model);
    if (traces())
        printf("%s;address %d =>variant=%d, model=%s", fn, address, identity.variant, info.model.c_str());
    const DeltaSerialPlace place = DELTA_SerialPlace(identity.variant);
    if (place.length == 0) {
        if (traces())
            printf("%s;address %d =>variante(%d) inconnue", fn, address, identity.variant);
        return info;
    }
    info.known = true;
    info.serialRead = readSerial(iface, address, place, info.serial);
    if (traces()) {
        if (info.serialRead)
            printf("%s; SN=%s", fn, info.serial);
        else
            printf("%s; Erreur get SN", fn);
    }
    return info;
}

// Shared by both public searches, which differ in the target and in which callback they pass.
// Returns 1 once maxDevices inverters are found, and 0 when the range ends sooner or the search is
// aborted.
int search(ts_InvInterface* iface, uint16_t maxDevices, long target, U_Event* abortEvent, InvFoundDeviceFn found,
           InvFoundDevice2Fn found2, void* userData) {
    static const char* fn = "DELTA_RequestSearch2";
    long first = kFirstAddress;
    long last = kLastAddress;
    if (target >= 0) {
        // One address, when it is one a frame can carry; none otherwise (0xFFFF: none at all).
        first = target;
        last = target;
        // Makes the range empty so that the loop body does not run: a target of 300 gives first
        // 300 and last 299. The timeouts are still restored and the result still reported.
        if (target < kFirstAddress || target > kLastAddress)
            last = first - 1;
    }
    COM_SetTimeouts(INV_Port(iface), kSearchFirstByteMs, kInterByteMs);
    int foundCount = 0;
    int result = -1;
    // A negative result means the search is still going. The counter is a long, so stepping past
    // 254 cannot wrap as a byte would.
    for (long a = first; a <= last && result < 0; ++a) {
        const uint8_t address = static_cast<uint8_t>(a);
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", fn);
            result = 0;
            // Leaves the loop rather than the function, so the normal timeouts are put back after
            // an abort as well.
            break;
        }
        Identity identity;
        if (!identify(iface, address, &identity)) {
            if (traces())
                printf("%s; pas de reponse de l'address %d", fn, address);
            continue;
        }
        if (traces())
            printf("%s;address %d =>variant=%d, model=%s", fn, address, identity.variant, identity.model.c_str());
        const DeltaSerialPlace place = DELTA_SerialPlace(identity.variant);
        if (place.length == 0) {
            if (traces())
                printf("%s;address %d =>variant(%d) inconnue", fn, address, identity.variant);
            continue;
        }
        char serial[DELTA_SERIAL_SIZE];
        bool read = false;
        // The identification gets one try for each address, but a device that answered it gets up
        // to five for its serial number. If all of them fail it is neither counted nor reported.
        for (int attempt = 0; attempt < kSearchSerialAttempts && !read; ++attempt)
            read = readSerial(iface, address, place, serial);
        if (!read) {
            if (traces())
                printf("%s; Erreur get SN (Equipement trouv\xEF\xBF\xBD non enregistr\xEF\xBF\xBD)", fn);
            continue;
        }
        if (traces()) {
            if (place.command == 96 && place.subCommand == 1 && place.length == 18)
                printf("%s; SN=%s", fn, serial);
            else
                printf("%s; Address:%d, SN=%s", fn, address, serial);
        }
        char variantText[16];
        // Callers receive the variant as text, so variant 212 is handed out as "V212". The variant
        // comes from one byte, which keeps the text well within 16 characters.
        snprintf(variantText, sizeof(variantText), "V%d", identity.variant);
        INV_Search_AddDevice();
        XML_INV_Decouverte_Insert();
        // found2 takes precedence, and with neither callback set the device is still counted. The
        // index is zero-based because the count rises afterwards. Both strings are local to this
        // pass of the loop, so a callback must copy what it wants to keep.
        if (found2)
            found2(static_cast<uint16_t>(foundCount), serial, variantText, "Inverter", address, 1, userData);
        else if (found)
            found(static_cast<uint16_t>(foundCount), serial, variantText, address, userData);
        ++foundCount;
        if (foundCount == maxDevices)
            result = 1;
    }
    // Reached without a result when the range ran out. Any positive maxDevices would already have
    // set 1 in the loop, so the two counts can be equal here only when both are 0.
    if (result < 0)
        result = foundCount == maxDevices ? 1 : 0;
    COM_SetTimeouts(INV_Port(iface), kFirstByteMs, kInterByteMs);
    printf("%s;Discovery mode: %d/%d devices found\n", fn, foundCount, maxDevices);
    return result;
}

// The command pair of an entry: both parts decimal, joined by "-".
bool entryCommand(const ts_VarList2& entry, uint8_t* command, uint8_t* subCommand) {
    // text1 may occupy its whole array without a NUL, so the copy is bounded by the array size.
    const std::string text(entry.text1, strnlen(entry.text1, sizeof(entry.text1)));
    if (text.find('-') == std::string::npos)
        return false;
    // Exceptions from the split become a plain false here: the collection that calls this has C
    // linkage, and one bad row must not stop the rows after it.
    try {
        const inv::DeltaCommand pair = inv::splitDeltaCommand(text);
        *command = static_cast<uint8_t>(pair.command);
        *subCommand = static_cast<uint8_t>(pair.subCommand);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Fills an entry for DELTA_Data_GetValue. The number is kept in native byte order in the first
// eight bytes of value; text codes store 0 there. Codes with a text form also replace valueText.
void storeValue(ts_VarList2& entry, int index, int sizeCode, uint64_t number, const std::string& text) {
    static const char* fn = "DELTA_Data_Collect2";
    memset(entry.value, 0, sizeof(entry.value));
    memcpy(entry.value, &number, sizeof(number));
    if (isText(sizeCode) || sizeCode == 3) {
        // The entry owns valueText, a malloc'ed copy. The earlier one is released here, so a
        // pointer obtained from DELTA_Data_GetValue does not survive the next collection of the
        // same entry.
        free(entry.valueText);
        entry.valueText = strdup(text.c_str());
        if (isText(sizeCode))
            printf("%s; var[%d] %s", fn, index, text.c_str());
    }
    entry.reserved2 = kFilled;
}

} // namespace

// The length byte covers command, subcommand and data, so at most 253 data bytes fit. Address 1,
// command 13, subcommand 136 and one data byte 50 give 02 05 01 03 0D 88 32, then two CRC bytes
// and 03: ten bytes in all.
std::vector<uint8_t> DELTA_BuildRequest(uint8_t address, uint8_t command, uint8_t subCommand,
                                        const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame = {kStx, kEnq, address, static_cast<uint8_t>(data.size() + 2), command, subCommand};
    frame.insert(frame.end(), data.begin(), data.end());
    // The CRC runs from ENQ to the last data byte and leaves STX out. It must be taken before the
    // trailer is appended, and it goes out low byte first, the order DELTA_CheckReply expects.
    const uint16_t crc = DELTA_CRC(frame.data(), 1, static_cast<uint32_t>(frame.size() - 1));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(kEtx);
    return frame;
}

// The order of the tests matters: each one reads only bytes whose presence an earlier test has
// proved. The first failure decides the code, so a reply with both a wrong address and a bad CRC
// is reported as coming from another address.
DeltaReply DELTA_CheckReply(const uint8_t* reply, uint32_t length, uint8_t address, uint8_t command,
                            uint8_t subCommand) {
    if (length == 0)
        return DELTA_REPLY_NOTHING;
    if (length > DELTA_BUFFER_SIZE)
        return DELTA_REPLY_TOO_LONG;
    if (reply[0] != kStx)
        return DELTA_REPLY_NO_STX;
    if (length < 2)
        return DELTA_REPLY_BAD_LENGTH;
    // Tested before the full header is required, since a refusal may be as short as two bytes and
    // would otherwise be reported as a bad length.
    if (reply[1] == kNak)
        return DELTA_REPLY_NAK;
    if (reply[1] != kAck)
        return DELTA_REPLY_UNKNOWN;
    if (length < DELTA_HEADER_SIZE)
        return DELTA_REPLY_BAD_LENGTH;
    if (reply[2] != address)
        return DELTA_REPLY_OTHER_ADDRESS;
    if (reply[4] != command || reply[5] != subCommand)
        return DELTA_REPLY_OTHER_COMMAND;
    // A frame takes l + 7 bytes: four up to the length byte, l counted bytes, two of CRC and the
    // ETX. With l = 20 it needs 27: the CRC covers bytes 1 to 23 and sits at 24 and 25, with the
    // ETX at 26. Bytes after the ETX do not cause a rejection.
    const uint32_t l = reply[3];
    // Command and subcommand count in the length; the frame must hold its CRC and ETX.
    if (l < 2 || l + 7 > length)
        return DELTA_REPLY_BAD_LENGTH;
    const uint16_t crc = DELTA_CRC(reply, 1, l + 3);
    if (reply[l + 4] != static_cast<uint8_t>(crc) || reply[l + 5] != static_cast<uint8_t>(crc >> 8))
        return DELTA_REPLY_BAD_CRC;
    if (reply[l + 6] != kEtx)
        return DELTA_REPLY_NO_ETX;
    return DELTA_REPLY_OK;
}

uint32_t DELTA_SizeBytes(int sizeCode) {
    switch (sizeCode) {
    case 1:
        return 1;
    case 2:
    // The minus sign marks a signed value and does not change the width. The sign is applied
    // later, in DELTA_Data_GetValue.
    case -2:
        return 2;
    case 3:
        return 3;
    case 4:
        return 4;
    case 8:
        return 8;
    case 11:
    case 13:
    case 18:
    case 20:
        return static_cast<uint32_t>(sizeCode);
    default:
        return 0;
    }
}

bool DELTA_ReadValue(const uint8_t* block, uint32_t size, long offset, int sizeCode, uint64_t* number,
                     std::string* text) {
    const uint32_t width = DELTA_SizeBytes(sizeCode);
    // The sum is made in 64 bits so that a large offset cannot wrap and pass the test. With a
    // block of 18 bytes, offset 16 and width 2 is the last pair that fits. On failure neither
    // output is touched.
    if (width == 0 || offset < 0 || static_cast<uint64_t>(offset) + width > size)
        return false;
    const uint8_t* at = block + offset;
    *number = 0;
    text->clear();
    if (isText(sizeCode)) {
        const char* chars = reinterpret_cast<const char*>(at);
        text->assign(chars, strnlen(chars, width));
        return true;
    }
    // Unlike the other numbers, the first byte is the lowest here. Bytes 1, 2, 3 give the number
    // 197121 and the text "1.2.3". The longest text, "255.255.255", fits the 16 characters.
    if (sizeCode == 3) {
        *number = static_cast<uint64_t>(at[0]) | static_cast<uint64_t>(at[1]) << 8 | static_cast<uint64_t>(at[2]) << 16;
        char version[16];
        snprintf(version, sizeof(version), "%d.%d.%d", at[0], at[1], at[2]);
        *text = version;
        return true;
    }
    // Each step moves the earlier bytes up by eight bits, so 01 F4 becomes 500. No sign is
    // extended: a -2 value is returned as its raw 16 bits.
    for (uint32_t i = 0; i < width; ++i)
        *number = *number << 8 | at[i];
    return true;
}

// Maps variants to three layouts. Variants 99 and 100 use command 96/0 from the start of the
// block; the others use 96/1 from offset 11, with 13 characters for 212 to 221 and 18 for the
// rest. Lengths must stay below DELTA_SERIAL_SIZE to leave room for the NUL.
DeltaSerialPlace DELTA_SerialPlace(int v) {
    auto in = [v](int first, int last) { return v >= first && v <= last; };
    if (v == 99 || v == 100)
        return {96, 0, 0, 18};
    if (in(212, 221))
        return {96, 1, 11, 13};
    if (v == 1 || in(3, 4) || in(14, 23) || in(27, 28) || in(31, 39) || in(43, 44) || v == 53 || in(55, 60) ||
        v == 63 || v == 73 || v == 85 || in(88, 91) || v == 93 || v == 95 || in(102, 103) || in(105, 107) ||
        in(109, 111) || in(113, 114) || in(120, 125) || in(200, 211))
        return {96, 1, 11, 18};
    // The default members give length 0, which callers test before sending anything for the serial
    // number.
    return {};
}

extern "C" {

uint16_t DELTA_CRC(const uint8_t* buffer, uint32_t first, uint32_t last) {
    // A null buffer or an inverted range yields 0 instead of letting the unsigned length below
    // wrap.
    if (buffer == nullptr || last < first)
        return 0;
    return INV_Crc16Reflected(buffer + first, last - first + 1, 0);
}

int DELTA_SendCommand(ts_InvInterface* iface, uint8_t address, uint8_t command, uint8_t subCommand, uint8_t n,
                      const uint8_t* data, uint8_t* reply, uint32_t* replyLength) {
    static const char* fn = "DELTA_SendCommand";
    *replyLength = 0;
    std::vector<uint8_t> payload;
    // With n set but no data given, the request carries n zero bytes, so its length byte still
    // matches what the caller asked for.
    if (data != nullptr && n != 0)
        payload.assign(data, data + n);
    else
        payload.assign(n, 0);
    const std::vector<uint8_t> request = DELTA_BuildRequest(address, command, subCommand, payload);
    // Bytes a late or long answer left must not pass for this one's.
    COM_ResetBuffer(INV_Port(iface));
    COM_PutBuffer(INV_Port(iface), request.data(), static_cast<uint32_t>(request.size()));
    printf("%s;Frame sent", fn);
    // One byte more than a reply may hold tells a longer one.
    uint8_t received[DELTA_BUFFER_SIZE + 1] = {0};
    uint16_t count = 0;
    const uint64_t start = U_GetTickCount64();
    // A failed read is treated as silence: the zero count makes the check return
    // DELTA_REPLY_NOTHING, whatever the buffer holds.
    if (!COM_GetBuffer(INV_Port(iface), received, sizeof(received), &count))
        count = 0;
    const unsigned long long elapsed = static_cast<unsigned long long>(U_GetTickCount64() - start);
    const DeltaReply check = DELTA_CheckReply(received, count, address, command, subCommand);
    if (check != DELTA_REPLY_OK) {
        reportRejected(iface, check, received, count, address, command, subCommand);
        if (check == DELTA_REPLY_NOTHING)
            printf("%s: request terminated in %llu ms\n", fn, elapsed);
        return 0;
    }
    const uint32_t l = received[3];
    // Copies everything but the ETX, so the two CRC bytes are included: l = 20 gives 26 bytes.
    // Code that wants the data alone must use blockSize, not *replyLength. The largest l, 255,
    // makes 261 bytes and fits DELTA_BUFFER_SIZE.
    memcpy(reply, received, l + 6);
    *replyLength = l + 6;
    printf("%s: request terminated in %llu ms\n", fn, elapsed);
    return 1;
}

int DELTA_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                        void* userData, unsigned) {
    // The target of -1 selects the whole address range.
    return search(iface, maxDevices, -1, abortEvent, found, nullptr, userData);
}

int DELTA_RequestSearch2(ts_InvInterface* iface, uint16_t maxDevices, long target, U_Event* abortEvent, int,
                         InvFoundDevice2Fn found2, void* userData, unsigned) {
    return search(iface, maxDevices, target, abortEvent, nullptr, found2, userData);
}

int DELTA_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    static const char* fn = "DELTA_Device_GetInfo";
    const auto* device = static_cast<ts_InvDeviceElement*>(element);
    const char* configured = serialNumber ? serialNumber : "";
    if (iface == nullptr || device == nullptr || device->Device_Adresse == 0) {
        if (traces())
            printf("%s; device %s has no address\n", fn, configured);
        return 0;
    }
    if (device->Device_Adresse > kLastAddress)
        return 0;
    if (g_ConfigIni >= 2)
        printf("%s; search device %s @0x%04X\n", fn, configured, device->Device_Adresse);
    // Cleared first so that any code found afterwards comes from this call and not from an earlier
    // exchange.
    iface->lastErrorType = 0;
    const DeviceInfo info = deviceInfo(iface, static_cast<uint8_t>(device->Device_Adresse));
    if (!info.answered)
        return 0;
    // Blanks are dropped on both sides of the comparison. With nothing configured, any inverter
    // that answers is accepted, even if its variant is unknown or its serial number could not be
    // read.
    const std::string wanted = trimmed(configured, strlen(configured));
    // A configured serial number names the inverter: one whose number cannot be read, or differs,
    // is another device at that address.
    if (!wanted.empty() && (!info.serialRead || trimmed(info.serial, sizeof(info.serial)) != wanted)) {
        if (traces() && info.serialRead)
            printf("%s; SN %s is not %s\n", fn, info.serial, wanted.c_str());
        return 0;
    }
    // The previous text is freed, so *buffer must be null or come from malloc. When the model is
    // empty the caller's text stays as it was.
    if (!info.model.empty() && buffer != nullptr) {
        free(*buffer);
        *buffer = strdup(info.model.c_str());
    }
    return 1;
}

int DELTA_GetInverterInfo2(ts_InvInterface* iface, long address, char* serial, size_t serialSize, char* model,
                           size_t modelSize, unsigned) {
    if (iface == nullptr || address <= 0 || address > kLastAddress)
        return -1;
    // Only a missing identification counts as a failure. When the variant is unknown or the serial
    // number cannot be read, the call still returns 0 with an empty serial; both texts are cut to
    // the caller's sizes.
    const DeviceInfo info = deviceInfo(iface, static_cast<uint8_t>(address));
    if (!info.answered)
        return -1;
    if (serial != nullptr && serialSize > 0)
        snprintf(serial, serialSize, "%s", info.serial);
    if (model != nullptr && modelSize > 0)
        snprintf(model, modelSize, "%s", info.model.c_str());
    return 0;
}

int DELTA_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                        unsigned) {
    static const char* fn = "DELTA_Data_Collect2";
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    // The marks are cleared before the address is checked and before any exchange, so a collection
    // that fails cannot leave values from an earlier one looking current.
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    if (address == 0 || address > kLastAddress)
        return 0;
    uint8_t reply[DELTA_BUFFER_SIZE] = {0};
    uint32_t replyLength = 0;
    uint8_t lastCommand = 255;
    uint8_t lastSubCommand = 255;
    // Needed besides the last pair: 255 is a possible byte value, so a first row asking for
    // 255-255 would otherwise match the initial values and read an empty buffer.
    bool haveReply = false;
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        if (entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        uint8_t command = 0;
        uint8_t subCommand = 0;
        if (!entryCommand(entry, &command, &subCommand)) {
            printf("%s: !!!! variable %d - Champ3 invalide: %.*s !!!! \n", fn, i, static_cast<int>(sizeof(entry.text1)),
                   entry.text1);
            continue;
        }
        iface->lastErrorType = 0;
        // Neighbouring rows with the same pair share one exchange, so row order decides how many
        // requests go out. A failed exchange leaves the buffer and last pair alone: after 96-1
        // succeeds and 13-2 fails, a further 96-1 row reuses the block, while another 13-2 row
        // asks again.
        if (!haveReply || command != lastCommand || subCommand != lastSubCommand) {
            printf("%s: DELTA_SendCommand()\n", fn);
            if (!DELTA_SendCommand(iface, static_cast<uint8_t>(address), command, subCommand, 0, nullptr, reply,
                                   &replyLength)) {
                if (traces())
                    printf("%s; sendcmd error: var index %d, %s\n", fn, entry.VarDescription.Champ1, entry.name);
                // Silence and a bad CRC already set their own code in the exchange; other
                // rejections, such as a NAK, get the general one here.
                if (iface->lastErrorType == 0)
                    iface->lastErrorType = kErrorRequest;
                if (device != nullptr)
                    InvHal_AddError(device, iface->lastErrorType, "Error reading %.*s.",
                                    static_cast<int>(sizeof(entry.name)), entry.name);
                continue;
            }
            if (traces())
                printf("%s; sendcmd OK: RxSize %d\n", fn, reply[3]);
            lastCommand = command;
            lastSubCommand = subCommand;
            haveReply = true;
        }
        const int sizeCode = sizeCodeOf(entry);
        uint64_t number = 0;
        std::string text;
        if (DELTA_SizeBytes(sizeCode) == 0) {
            printf("%s; var index %d datatype error %d\n", fn, entry.VarDescription.Champ1, sizeCode);
            continue;
        }
        // Only the bytes of the block that came: a row past them has no value in this reply.
        if (!DELTA_ReadValue(blockOf(reply), blockSize(reply), entry.VarDescription.Champ2, sizeCode, &number, &text)) {
            if (traces())
                printf("%s; var index %d beyond the block (%d)\n", fn, entry.VarDescription.Champ1,
                       static_cast<int>(blockSize(reply)));
            continue;
        }
        storeValue(entry, i, sizeCode, number, text);
        // The result is a weighted sum, not a row count: one row with action 2 and two with action
        // 4 give 5.
        collected += entry.action == 2 ? 3 : 1;
    }
    return collected & 0xFFFF;
}

// Numbers go to *value, texts and versions to *text, and the output not concerned is left alone.
// The text still belongs to the entry, so the caller must not free it.
int DELTA_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr || entry->reserved2 != kFilled)
        return 0;
    const int sizeCode = sizeCodeOf(*entry);
    uint64_t number = 0;
    memcpy(&number, entry->value, sizeof(number));
    if (isText(sizeCode) || sizeCode == 3) {
        // A version is given as its three numbers joined by full stops, like the text it is typed as.
        if (entry->valueText == nullptr)
            return 0;
        if (text != nullptr)
            *text = entry->valueText;
        return 1;
    }
    // The stored number has no sign extension, so -2 passes through int16_t: FF F6 is held as
    // 65526 and comes out as -10. Eight-byte values above 2^53 are rounded by the conversion to
    // double.
    if (DELTA_SizeBytes(sizeCode) == 0 || value == nullptr)
        return 0;
    *value = sizeCode == -2 ? static_cast<double>(static_cast<int16_t>(number)) : static_cast<double>(number);
    return 1;
}

int DELTA_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned) {
    static const char* fn = "DELTA_DefFile_Create";
    // Opening for writing proves the path is usable before the line is used, and also empties an
    // existing file. Every later exit that writes no lines therefore leaves an empty file behind.
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (file == nullptr) {
        printf("%s; Fail opening definition file : %s\n", fn, path ? path : "");
        return 0;
    }
    fclose(file);
    if (iface == nullptr || address == 0 || address > kLastAddress)
        return 0;
    Identity identity;
    bool answered = false;
    for (int attempt = 0; attempt < kDefFileAttempts && !answered; ++attempt)
        answered = identify(iface, static_cast<uint8_t>(address), &identity);
    if (!answered)
        return 0;
    // This combination and a variant without a group both return 1 with the file left empty, so 1
    // does not prove that rows were written. A return of 0 stands for a file, argument or line
    // failure.
    if (identity.variant == 1 && identity.type == 2) {
        printf("%s; Inverter Type:%x incompatible\n", fn, identity.type);
        return 1;
    }
    if (DELTA_Group(identity.variant) == 0) {
        printf("%s; File:%s variante inconnue(%d) \r\n", fn, path, identity.variant);
        return 1;
    }
    return INV_WriteDefinitionFile(path, DELTA_DefinitionLines(identity.variant, identity.type)) ? 1 : 0;
}

int DELTA_Set_Power(ts_InvInterface* iface, uint32_t address, uint8_t command, uint8_t subCommand, uint8_t power) {
    static const char* fn = "DELTA_Set_Power";
    if (iface == nullptr || address == 0 || address > kLastAddress)
        return 0;
    int result = 0;
    // Repeats the same one-byte request until a reply passes every check. A lost or damaged reply
    // counts as a failure, so the inverter may receive the same setting more than once.
    for (int attempt = 0; attempt < kPowerAttempts && result == 0; ++attempt) {
        uint8_t reply[DELTA_BUFFER_SIZE];
        uint32_t length = 0;
        result =
            DELTA_SendCommand(iface, static_cast<uint8_t>(address), command, subCommand, 1, &power, reply, &length);
        if (traces()) {
            if (result)
                printf("%s; power correctly set\n", fn);
            else
                printf("%s; set power fail (retry %d)\n", fn, attempt);
        }
    }
    return result;
}

uint8_t DELTA_GetType(ts_DefVariable2* definition) {
    const char* size = definition ? definition->info2 : nullptr;
    // A missing definition or size text is read as 0 and takes the default, 5, as does the
    // unsigned code 2; -2 gives 4. Versions share type 11 with the texts because both are handed
    // out as strings.
    switch (size ? static_cast<int>(strtol(size, nullptr, 10)) : 0) {
    case 1:
        return 3;
    case 3:
    case 11:
    case 13:
    case 18:
    case 20:
        return 11;
    case 4:
        return 9;
    case 8:
        return 14;
    case -2:
        return 4;
    default:
        return 5;
    }
}

} // extern "C"
