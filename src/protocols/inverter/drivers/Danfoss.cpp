// Danfoss frames, exchanges, search, identification, collection and definition tables.
#include "protocols/inverter/drivers/Danfoss.h"

#include "foundation/base/Strings.h"
#include "gateway/RepeatedLog.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kFlag = 0x7E;
constexpr int kPingAttempts = 4;
constexpr int kNodeAttempts = 4;
constexpr int kHardwareAttempts = 6;
constexpr int kCommandAttempts = 6;
constexpr int kMaxFailuresInARow = 3;
constexpr uint8_t kFilled = 1;
// Frame offsets.
constexpr uint32_t kLengthOffset = 7;
constexpr uint32_t kTypeOffset = 8;
constexpr uint32_t kDataOffset = 9;
constexpr uint32_t kValueOffset = 15;
// Header, check sequence and closing flag around the data.
constexpr uint32_t kFrameOverhead = kDataOffset + 3;

struct Row {
    const char* module;
    const char* parameter; // index, subindex, type code
    const char* name;
    const char* unit;
    const char* coeffA;
    int action;
};

const Row kFirstTable[] = {
    {"C804D0", "010207", "TotalEnergyProduction", "kWh", "0.001", 4},
    {"C80DD0", "022806", "PV Voltage input 1", "V", "0.1", 2},
    {"C80DD0", "022906", "PV Voltage input 2", "V", "0.1", 2},
    {"C80DD0", "022A06", "PV Voltage input 3", "V", "0.1", 2},
    {"C80DD0", "022D06", "PV Current input 1", "A", "0.001", 2},
    {"C80DD0", "022E06", "PV Current input 2", "A", "0.001", 2},
    {"C80DD0", "022F06", "PV Current input 3", "A", "0.001", 2},
    {"C80DD0", "020107", "Instant Energy Production", "W", "1", 2},
    {"C80DD0", "021406", "Grid Voltage", "V", "1", 2},
    {"C80DD0", "021506", "Grid Current", "A", "0.001", 2},
    {"C80DD0", "021606", "Grid Frequency", "Hz", "0.01", 2},
    {"C804D0", "0A0206", "Operation Mode", "-", "1", 4},
    {"C80DD0", "0A2806", "Latest Event", "-", "1", 8},
    {"C804D0", "1E1405", "Hardware Type Id", "-", "1", 1},
    {"C80DD0", "320107", "Software version", "-", "1", 1},
    {"C80DD0", "3C0107", "Invert Product Number char 8-11", "-", "1", 1},
    {"C80DD0", "3C0207", "Invert Product Number char 4-7", "-", "1", 1},
    {"C80DD0", "3C0307", "Invert Product Number char 1-3", "-", "1", 1},
    {"C804D0", "3C6407", "Invert Name char 13-16", "-", "1", 1},
    {"C804D0", "3C6507", "Invert Name char 9-12", "-", "1", 1},
    {"C804D0", "3C6607", "Invert Name char 5-8", "-", "1", 1},
    {"C804D0", "3C6707", "Invert Name char 1-4", "-", "1", 1},
    {"C80DD0", "460107", "Invert Serial Number char 8-11", "-", "1", 1},
    {"C80DD0", "460207", "Invert Serial Number char 4-7", "-", "1", 1},
    {"C80DD0", "460307", "Invert Serial Number char 1-3", "-", "1", 1},
};
const Row kSecondTable[] = {
    {"C808D0", "010207", "TotalEnergyProduction", "kWh", "0.001", 4},
    {"C808D0", "022806", "PV Voltage input 1", "V", "0.1", 2},
    {"C808D0", "022906", "PV Voltage input 2", "V", "0.1", 2},
    {"C808D0", "022A06", "PV Voltage input 3", "V", "0.1", 2},
    {"C808D0", "022D06", "PV Current input 1", "A", "0.001", 2},
    {"C808D0", "022E06", "PV Current input 2", "A", "0.001", 2},
    {"C808D0", "022F06", "PV Current input 3", "A", "0.001", 2},
    {"C808D0", "023206", "PV Power input 1", "W", "1", 2},
    {"C808D0", "023306", "PV Power input 2", "W", "1", 2},
    {"C808D0", "023406", "PV Power input 3", "W", "1", 2},
    {"C808D0", "023707", "PV Energy input 1", "Wh", "1", 4},
    {"C808D0", "023807", "PV Energy input 2", "Wh", "1", 4},
    {"C808D0", "023907", "PV Energy input 2", "Wh", "1", 4},
    {"C808D0", "023C06", "Grid Voltage L1", "V", "0.1", 2},
    {"C808D0", "023D06", "Grid Voltage L2", "V", "0.1", 2},
    {"C808D0", "023E06", "Grid Voltage L3", "V", "0.1", 2},
    {"C808D0", "025B06", "Grid Voltage 10-min mean L1", "V", "0.1", 4},
    {"C808D0", "025C06", "Grid Voltage 10-min mean L2", "V", "0.1", 4},
    {"C808D0", "025D06", "Grid Voltage 10-min mean L3", "V", "0.1", 4},
    {"C808D0", "025E03", "Grid Voltage L1-L2", "V", "0.1", 4},
    {"C808D0", "025F03", "Grid Voltage L2-L3", "V", "0.1", 4},
    {"C808D0", "026003", "Grid Voltage L3-L1", "V", "0.1", 4},
    {"C808D0", "023F07", "Grid Current L1", "A", "0.001", 2},
    {"C808D0", "024007", "Grid Current L2", "A", "0.001", 2},
    {"C808D0", "024107", "Grid Current L3", "A", "0.001", 2},
    {"C808D0", "024207", "Grid Power L1", "W", "1", 2},
    {"C808D0", "024307", "Grid Power L2", "W", "1", 2},
    {"C808D0", "024407", "Grid Power L3", "W", "1", 2},
    {"C808D0", "024607", "Instant Energy Production", "W", "1", 2},
    {"C808D0", "024707", "Grid Energy Today L1", "Wh", "1", 4},
    {"C808D0", "024807", "Grid Energy Today L2", "Wh", "1", 4},
    {"C808D0", "024907", "Grid Energy Today L3", "Wh", "1", 4},
    {"C808D0", "024A07", "Grid Energy Today Total", "Wh", "1", 4},
    {"C808D0", "024B07", "Grid Energy Today S0", "Wh", "1", 4},
    {"C808D0", "024C04", "Grid Current DC Content L1", "A", "0.001", 4},
    {"C808D0", "024D04", "Grid Current DC Content L2", "A", "0.001", 4},
    {"C808D0", "024E04", "Grid Current DC Content L3", "A", "0.001", 4},
    {"C808D0", "026107", "Grid Frequency L1", "mHz", "1", 4},
    {"C808D0", "026207", "Grid Frequency L2", "mHz", "1", 4},
    {"C808D0", "026307", "Grid Frequency L3", "mHz", "1", 4},
    {"C808D0", "025007", "Grid Frequency mean", "mHz", "1", 2},
    {"C808D0", "020207", "Global irradiance", "W/m2", "1", 4},
    {"C808D0", "020607", "Total global irradiance", "W/m2", "1", 4},
    {"C808D0", "020503", "Irradiance sensor temperature",
     "\xEF\xBF\xBD"
     "C",
     "1", 4},
    {"C808D0", "020303", "Ambient temperature",
     "\xEF\xBF\xBD"
     "C",
     "1", 4},
    {"C808D0", "020403", "PV array temperature",
     "\xEF\xBF\xBD"
     "C",
     "1", 4},
    {"C808D0", "0A0206", "Operation Mode", "-", "1", 4},
    {"C808D0", "0A2806", "Latest Event", "-", "1", 8},
    {"C808D0", "1E1405", "Hardware Type Id", "-", "1", 1},
    {"C808D0", "470107", "Nominal AC power", "W", "1", 1},
    {"C808D0", "320107", "Software version", "-", "1", 1},
    {"C808D0", "322807", "Software package version", "-", "1", 1},
    {"C808D0", "3C0107", "Invert Product Number char 8-11", "-", "1", 1},
    {"C808D0", "3C0207", "Invert Product Number char 4-7", "-", "1", 1},
    {"C808D0", "3C0307", "Invert Product Number char 1-3", "-", "1", 1},
    {"C808D0", "3C6407", "Invert Name char 13-16", "-", "1", 1},
    {"C808D0", "3C6507", "Invert Name char 9-12", "-", "1", 1},
    {"C808D0", "3C6607", "Invert Name char 5-8", "-", "1", 1},
    {"C808D0", "3C6707", "Invert Name char 1-4", "-", "1", 1},
    {"C808D0", "460107", "Invert Serial Number char 8-11", "-", "1", 1},
    {"C808D0", "460207", "Invert Serial Number char 4-7", "-", "1", 1},
    {"C808D0", "460307", "Invert Serial Number char 1-3", "-", "1", 1},
};

bool verbose() {
    return g_ConfigIni >= 2;
}

std::string hex(const uint8_t* bytes, uint32_t length) {
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < length; ++i) {
        snprintf(two, sizeof(two), "%02X", bytes[i]);
        out += two;
    }
    return out;
}

uint32_t hexNumber(const char* text, size_t size) {
    const std::string s(text, strnlen(text, size));
    return static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 16));
}

void sendFrame(ts_InvInterface* iface, const std::vector<uint8_t>& frame) {
    const std::vector<uint8_t> stuffed = DANFOSS_Stuff(frame);
    if (verbose())
        printf("DANFOSS_SendBuffer() %s\n", hex(stuffed.data(), static_cast<uint32_t>(stuffed.size())).c_str());
    COM_ResetBuffer(INV_Port(iface));
    COM_PutBuffer(INV_Port(iface), stuffed.data(), static_cast<uint32_t>(stuffed.size()));
}

// Receives one reply (until the line stays silent) and removes its stuffing; its length, 0 for none.
uint32_t receive(ts_InvInterface* iface, uint8_t* buffer, uint32_t* received) {
    memset(buffer, 0, DANFOSS_BUFFER_SIZE);
    uint16_t count = 0;
    *received = 0;
    if (!COM_GetBuffer(INV_Port(iface), buffer, DANFOSS_BUFFER_SIZE, &count) || count == 0)
        return 0;
    *received = count;
    if (verbose())
        printf("DANFOSS_GetBuffer() %s\n", hex(buffer, count).c_str());
    uint32_t length = 0;
    if (!DANFOSS_CheckACCM(buffer, count, &length))
        return length; // the check sequence refuses what is left
    return length;
}

bool passes(const uint8_t* frame, uint32_t length, const DanfossReplyTest& test) {
    if (length < kFrameOverhead || frame[kLengthOffset] + kFrameOverhead != length)
        return false;
    const uint8_t type = frame[kTypeOffset];
    switch (test.kind) {
    case DanfossReplyTest::Ping:
        return type == 0x95;
    case DanfossReplyTest::NodeInfo:
        return type == 0x93 && length >= kDataOffset + 24 + 3;
    case DanfossReplyTest::HardwareType:
        return (type & 0x0F) == 0x01 && length > kValueOffset + 3;
    case DanfossReplyTest::Parameter:
        return (type & 0x7F) == test.type && length > 13 + 3 &&
               frame[12] == static_cast<uint8_t>(test.parameter >> 16) &&
               frame[13] == static_cast<uint8_t>(test.parameter >> 8);
    }
    return false;
}

// One request and the reply that passes the test, tried `attempts` times; a silence ends the
// exchange at once when `silenceEnds`. Empty when none came.
std::vector<uint8_t> exchange(ts_InvInterface* iface, const std::vector<uint8_t>& frame, const DanfossReplyTest& test,
                              int attempts, bool silenceEnds, const char* name) {
    uint8_t buffer[DANFOSS_BUFFER_SIZE];
    for (int attempt = 0; attempt < attempts; ++attempt) {
        sendFrame(iface, frame);
        uint32_t received = 0;
        const uint32_t length = receive(iface, buffer, &received);
        if (received == 0) {
            if (verbose())
                printf("%s TIMEOUT \n", name);
            if (silenceEnds)
                break;
            continue;
        }
        std::vector<uint8_t> reply = DANFOSS_FindReply(buffer, length, test);
        if (!reply.empty()) {
            if (verbose())
                printf("%s SUCCESS size %d \n", name, static_cast<int>(received));
            return reply;
        }
        // As many as the line brings: traced once a period with the number of times since.
        static InvLineReport refused;
        if (verbose())
            refused.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s RX Frame FCS ERROR size %d", name,
                        static_cast<int>(received));
    }
    return {};
}

// The node's name (serial number, underscore, hardware type id) and product number; false when
// the node gave no information.
bool nodeName(ts_InvInterface* iface, uint16_t address, int* hardwareId, std::string& name, std::string& product) {
    char serial[13] = {0};
    char productText[13] = {0};
    if (!DANFOSS_SendGetNodeInformation(iface, address, productText, serial))
        return false;
    const std::string s = U_StrTrimLeft(U_StrTrimRight(serial, strlen(serial)));
    product = U_StrTrimLeft(U_StrTrimRight(productText, strlen(productText)));
    name.clear();
    if (s.empty())
        return true;
    if (DANFOSS_SendGetHardwareTypeId(iface, address, hardwareId) && verbose())
        printf("hardwareTypeId: %d\n", *hardwareId);
    name = s.substr(0, 11) + "_" + std::to_string(*hardwareId);
    return true;
}

uint16_t networkBroadcast(int n) {
    return static_cast<uint16_t>(n * 4096 + 0xFFF);
}
uint16_t subnetBroadcast(int n, int s) {
    return static_cast<uint16_t>(n * 4096 + s * 256 + 0xFF);
}
uint16_t nodeAddress(int n, int s, int k) {
    return static_cast<uint16_t>(n * 4096 + s * 256 + k);
}

// Walks networks 1 to 14, subnets 0 to 14 and nodes 0 to 254 below the broadcasts that answered,
// handing each node that answers to `visit`; stops when `visit` says so (true) or the abort event
// is set.
enum class Walk { Done, Stopped, Aborted };
template <class Visit> Walk walkBus(ts_InvInterface* iface, U_Event* abortEvent, bool pauses, Visit visit) {
    for (int n = 1; n <= 14; ++n) {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", "DANFOSS_RequestSearch");
            return Walk::Aborted;
        }
        if (!DANFOSS_SendPing(iface, networkBroadcast(n)))
            continue;
        for (int s = 0; s <= 14; ++s) {
            if (!DANFOSS_SendPing(iface, subnetBroadcast(n, s)))
                continue;
            for (int k = 0; k <= 254; ++k) {
                if (pauses)
                    COM_Sleep(iface->pauseMs);
                if (verbose())
                    printf("device PING: (%d,%d,%d) => 0x%04X\n", n, s, k, nodeAddress(n, s, k));
                if (!DANFOSS_SendPing(iface, nodeAddress(n, s, k)))
                    continue;
                if (visit(n, s, k))
                    return Walk::Stopped;
            }
        }
    }
    return Walk::Done;
}

int copyOut(void** buffer, const std::string& product) {
    if (!product.empty() && buffer != nullptr) {
        free(*buffer);
        *buffer = strdup(product.c_str());
    }
    return 1;
}

} // namespace

std::vector<uint8_t> DANFOSS_BuildFrame(uint16_t destination, uint8_t length, uint8_t type,
                                        const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame = {kFlag,
                                  0xFF,
                                  0x03,
                                  static_cast<uint8_t>(DANFOSS_MASTER_ADDRESS >> 8),
                                  static_cast<uint8_t>(DANFOSS_MASTER_ADDRESS),
                                  static_cast<uint8_t>(destination >> 8),
                                  static_cast<uint8_t>(destination),
                                  length,
                                  type};
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t fcs = DANFOSS_CalcFCSRaw(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(fcs));
    frame.push_back(static_cast<uint8_t>(fcs >> 8));
    frame.push_back(kFlag);
    return frame;
}

std::vector<uint8_t> DANFOSS_Stuff(const std::vector<uint8_t>& frame) {
    return INV_HdlcStuff(frame, false);
}

std::vector<uint8_t> DANFOSS_ParameterData(uint8_t length, uint32_t module, uint32_t parameter) {
    std::vector<uint8_t> data;
    if (module != 0) {
        data.push_back(static_cast<uint8_t>(module >> 16));
        data.push_back(static_cast<uint8_t>(module >> 8));
        data.push_back(static_cast<uint8_t>(module));
    }
    if (parameter != 0) {
        data.push_back(static_cast<uint8_t>(parameter >> 16));
        data.push_back(static_cast<uint8_t>(parameter >> 8));
        data.push_back(0x80);
    }
    if (data.size() < length)
        data.resize(length, 0);
    return data;
}

std::vector<uint8_t> DANFOSS_FindReply(const uint8_t* received, uint32_t length, const DanfossReplyTest& test) {
    if (DANFOSS_VerifyFCSRaw(received, length) && passes(received, length, test))
        return std::vector<uint8_t>(received, received + length);
    for (uint32_t i = 0; i < length; ++i) {
        if (received[i] != 0x03)
            continue;
        std::vector<uint8_t> candidate = {kFlag, 0xFF, 0x03};
        candidate.insert(candidate.end(), received + i + 1, received + length);
        const uint32_t size = static_cast<uint32_t>(candidate.size());
        if (DANFOSS_VerifyFCSRaw(candidate.data(), size) && passes(candidate.data(), size, test))
            return candidate;
    }
    return {};
}

std::string DANFOSS_DefinitionLines(int hardwareTypeId) {
    const bool first = hardwareTypeId <= 5;
    const Row* rows = first ? kFirstTable : kSecondTable;
    const size_t count = first ? sizeof(kFirstTable) / sizeof(Row) : sizeof(kSecondTable) / sizeof(Row);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char line[200];
        snprintf(line, sizeof(line), "%zu;2561;%s;%s;%s;%s;%s;0;%d\n", i + 1, rows[i].module, rows[i].parameter,
                 rows[i].name, rows[i].unit, rows[i].coeffA, rows[i].action);
        text += line;
    }
    return text;
}

extern "C" {

uint16_t DANFOSS_CalcFCSRaw(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < 2)
        return 0;
    return static_cast<uint16_t>(~INV_FcsFold(0xFFFF, frame + 1, length - 1));
}

int DANFOSS_VerifyFCSRaw(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < 3)
        return 0;
    return INV_FcsFold(0xFFFF, frame + 1, length - 2) == INV_FCS_GOOD_RESIDUE ? 1 : 0;
}

int DANFOSS_CheckACCM(uint8_t* frame, uint32_t length, uint32_t* newLength) {
    if (frame == nullptr) {
        if (newLength)
            *newLength = 0;
        return 0;
    }
    return INV_HdlcUnstuff(frame, length, newLength) ? 1 : 0;
}

int DANFOSS_SendPing(ts_InvInterface* iface, uint16_t address) {
    const std::vector<uint8_t> frame = DANFOSS_BuildFrame(address, 0, DANFOSS_TYPE_PING, {});
    if ((address & 0xFF) == 0xFF) {
        // A broadcast: every node below may answer at once, so any byte is an answer.
        sendFrame(iface, frame);
        uint8_t buffer[DANFOSS_BUFFER_SIZE];
        uint32_t received = 0;
        receive(iface, buffer, &received);
        if (received == 0 && verbose())
            printf("DANFOSS_SendPing TIMEOUT \n");
        return received != 0 ? 1 : 0;
    }
    return exchange(iface, frame, {DanfossReplyTest::Ping}, kPingAttempts, true, "DANFOSS_SendPing").empty() ? 0 : 1;
}

int DANFOSS_SendGetNodeInformation(ts_InvInterface* iface, uint16_t address, char* product, char* serial) {
    const std::vector<uint8_t> frame =
        DANFOSS_BuildFrame(address, 0x1D, DANFOSS_TYPE_NODE_INFO, std::vector<uint8_t>(0x1D, 0xFF));
    const std::vector<uint8_t> reply =
        exchange(iface, frame, {DanfossReplyTest::NodeInfo}, kNodeAttempts, true, "DANFOSS_SendGetNodeInformation");
    if (reply.empty())
        return 0;
    memcpy(product, reply.data() + kDataOffset, 12);
    memcpy(serial, reply.data() + kDataOffset + 12, 12);
    product[12] = serial[12] = '\0';
    if (product[0] == '\0') {
        if (verbose())
            printf("DANFOSS_SendGetNodeInformation ProductNumber not Found \n");
        snprintf(product, 13, "%s", "GENERIC");
    }
    return 1;
}

int DANFOSS_SendGetHardwareTypeId(ts_InvInterface* iface, uint16_t address, int* id) {
    const std::vector<uint8_t> frame =
        DANFOSS_BuildFrame(address, 0x0A, DANFOSS_TYPE_PARAMETER, {0xC8, 0x08, 0xD0, 0x1E, 0x14, 0x80, 0, 0, 0, 0});
    const std::vector<uint8_t> reply = exchange(iface, frame, {DanfossReplyTest::HardwareType}, kHardwareAttempts,
                                                false, "DANFOSS_SendGetHardwareTypeId");
    if (reply.empty())
        return 0;
    *id = reply[kValueOffset];
    if (verbose())
        printf("DANFOSS_SendGetHardwareTypeId RX Frame SUCCESS size %d TYPE %02X frame[%d]= %X\n",
               static_cast<int>(reply.size()), reply[kTypeOffset], static_cast<int>(kValueOffset), *id);
    return 1;
}

int DANFOSS_SendCommand(ts_InvInterface* iface, uint16_t address, uint8_t length, uint8_t type, uint32_t module,
                        uint32_t parameter, uint8_t* value, uint32_t valueSize, uint32_t* valueLength) {
    *valueLength = 0;
    const std::vector<uint8_t> data = DANFOSS_ParameterData(length, module, parameter);
    const uint32_t header = kDataOffset + (module != 0 ? 3 : 0) + (parameter != 0 ? 3 : 0);
    const std::vector<uint8_t> frame = DANFOSS_BuildFrame(address, length, type, data);
    const std::vector<uint8_t> reply = exchange(iface, frame, {DanfossReplyTest::Parameter, type, parameter},
                                                kCommandAttempts, false, "DANFOSS_SendCommand");
    if (reply.empty())
        return 0;
    // The value runs from after the request's own data to the check sequence.
    const uint32_t end = static_cast<uint32_t>(reply.size()) - 3;
    if (end > header) {
        const uint32_t n = end - header < valueSize ? end - header : valueSize;
        memcpy(value, reply.data() + header, n);
        *valueLength = n;
    }
    return 1;
}

int DANFOSS_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                          void* userData, unsigned) {
    static const char* fn = "DANFOSS_RequestSearch";
    int foundCount = 0;
    int hardwareId = DANFOSS_UNKNOWN_HARDWARE;
    const Walk walk = walkBus(iface, abortEvent, true, [&](int n, int s, int k) {
        const uint16_t address = nodeAddress(n, s, k);
        std::string name;
        std::string product;
        if (nodeName(iface, address, &hardwareId, name, product)) {
            if (found)
                found(static_cast<uint16_t>(foundCount), name.c_str(), product.c_str(), address, userData);
            XML_INV_Decouverte_Insert();
            INV_Search_AddDevice();
            ++foundCount;
        }
        return foundCount >= maxDevices;
    });
    printf("%s; result:%d/%d devices found\n", fn, foundCount, maxDevices);
    return walk == Walk::Stopped ? 1 : 0;
}

int DANFOSS_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    static const char* fn = "DANFOSS_Device_GetInfo";
    auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (device == nullptr || serialNumber == nullptr)
        return 0;
    const std::string wanted = serialNumber;
    int hardwareId = DANFOSS_UNKNOWN_HARDWARE;
    std::string name;
    std::string product;
    if (device->Device_Adresse != 0) {
        const uint16_t address = static_cast<uint16_t>(device->Device_Adresse);
        if (verbose())
            printf("%s; search device %s @0x%04X\n", fn, serialNumber, address);
        if (device->Device_Adresse > 0xFFFF || !DANFOSS_SendPing(iface, address) ||
            !nodeName(iface, address, &hardwareId, name, product))
            return 0;
        if (verbose())
            printf("DANFOSS_Device_GetInfo() device GetNodeInformation (%d,%d,%d) SN [%s] [%s] PN [%s]\n", 1, 0, 0,
                   serialNumber, name.c_str(), product.c_str());
        return !name.empty() && name == wanted ? copyOut(buffer, product) : 0;
    }
    if (verbose())
        printf("%s; search device %s by ping\n", fn, serialNumber);
    uint16_t at = 0;
    const Walk walk = walkBus(iface, nullptr, false, [&](int n, int s, int k) {
        if (!nodeName(iface, nodeAddress(n, s, k), &hardwareId, name, product) || name.empty() || name != wanted)
            return false;
        at = nodeAddress(n, s, k);
        if (verbose())
            printf("%s; device found: (%d,%d,%d)\n", fn, n, s, k);
        return true;
    });
    if (walk != Walk::Stopped)
        return 0;
    device->Device_Adresse = at;
    return copyOut(buffer, product);
}

int DANFOSS_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    static const char* fn = "DANFOSS_Data_Collect2";
    if (iface == nullptr || varList == nullptr || count <= 0 || address > 0xFFFF)
        return 0;
    int collected = 0;
    int failures = 0;
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        if (entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        const uint8_t length = static_cast<uint8_t>(entry.VarDescription.Champ2 >> 8);
        const uint8_t type = static_cast<uint8_t>(entry.VarDescription.Champ2);
        const uint32_t module = hexNumber(entry.text2, sizeof(entry.text2));
        const uint32_t parameter = hexNumber(entry.text1, sizeof(entry.text1));
        if (verbose())
            printf("DANFOSS_Data_Collect2() 0x%02X 0x%02X 0x%08X 0x%08X", length, type, module, parameter);
        uint8_t value[DANFOSS_VALUE_SIZE] = {0};
        uint32_t valueLength = 0;
        COM_Sleep(iface->pauseMs);
        if (!DANFOSS_SendCommand(iface, static_cast<uint16_t>(address), length, type, module, parameter, value,
                                 sizeof(value), &valueLength)) {
            if (verbose())
                printf("DANFOSS_Data_Collect2() ERROR var %d\n", entry.VarDescription.Champ1);
            if (++failures > kMaxFailuresInARow) {
                printf("%s;Too many errors on the bus \n", fn);
                return collected & 0xFFFF;
            }
            continue;
        }
        if (verbose())
            printf("DANFOSS_Data_Collect2() SUCCESS %d\n", entry.VarDescription.Champ1);
        failures = 0;
        const uint8_t code = static_cast<uint8_t>(parameter);
        const uint32_t width = INV_CodeWidth(code, false);
        // A reply too short for its value gives none: its bytes would be another field's.
        if (width != 0 && valueLength >= width) {
            memset(entry.value, 0, 8);
            memcpy(entry.value, value, width);
            entry.reserved2 = kFilled;
        }
        collected += entry.action == 2 ? 3 : 1;
    }
    return collected & 0xFFFF;
}

int DANFOSS_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr)
        return 0;
    const uint8_t code = static_cast<uint8_t>(hexNumber(entry->text1, sizeof(entry->text1)));
    return INV_CodedEntryValue(*entry, code, entry->reserved2 == kFilled, false, value, text);
}

int DANFOSS_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned) {
    FILE* probe = path ? fopen(path, "w") : nullptr;
    if (probe == nullptr)
        return 0;
    fclose(probe);
    int hardwareId = DANFOSS_UNKNOWN_HARDWARE;
    if (iface != nullptr && address <= 0xFFFF)
        DANFOSS_SendGetHardwareTypeId(iface, static_cast<uint16_t>(address), &hardwareId);
    if (!INV_WriteDefinitionFile(path, DANFOSS_DefinitionLines(hardwareId)))
        return 0;
    printf("DANFOSS_GenFileDef() : %s Created \r\n", path);
    return 1;
}

uint8_t DANFOSS_GetType(ts_DefVariable2* definition) {
    const char* info3 = definition ? definition->info3 : nullptr;
    return INV_CodeTolm1Type(info3 ? static_cast<uint8_t>(strtoul(info3, nullptr, 16)) : 0, false);
}

} // extern "C"
