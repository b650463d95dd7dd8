/*
 * Drives a Modbus slave with hand-built requests and compares each reply or exception code, and
 * each resulting store write or command, with a table of expected results. A list of entries
 * becomes a configuration, the fixture builds a slave from it over a fake data store and fake
 * firmware source, and requests go straight into its handler as raw frames. The last test puts the
 * same slave behind a real loopback socket and lets the mbpoll client talk to it. Fakes may be
 * changed after the slave is built, because the tests rely on values being looked up per request.
 */
#include "protocols/modbus/ModbusSlave.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusException.h"
#include "support/ClientProgram.h"
#include "support/FakeSlaveStore.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/ScopedConcentratorId.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modbus_slave_test {

namespace {

using Modbus::ModbusGenericFrame;
using Modbus::ModbusRawFrame;
using Modbus::ModbusSlave;
using tolmtest::FakeFirmwareInfo;
using tolmtest::FakeSlaveDataStore;
using Bytes = std::vector<uint8_t>;

// Shared by the slaves and by the log capture: the capture must use the same id as the slave it
// listens to, or the log checks below would look at the wrong output.
constexpr int SLAVE_LOG = 27;

// One user entry: address, size in bytes, device, name, tag, action.
struct Entry {
    int64_t address;
    // Two bytes make one register, so 4 covers the address and the one after it. Zero is refused
    // by the configuration check.
    int64_t size;
    std::string device;
    std::string name;
    // Exactly one of name and tag must be filled; the check refuses both and neither.
    std::string tag;
    // 4 lets clients read and write, 1 makes the entry read-only, and 0 is accepted in the
    // configuration but leaves the registers answering as unmapped. Value 2 is refused.
    int action;
};

// Builds the configuration without validating it, so that invalid lists can be handed to the check
// or to the slave's constructor. The order of the list is kept in the index.
std::shared_ptr<platform::ModbusSlaveConfig> Config(const std::vector<Entry>& entries) {
    auto config = std::make_shared<platform::ModbusSlaveConfig>("slave");
    // An empty list skips setVariables altogether, so the "no entry" case tests a configuration
    // whose variables were not set.
    if (entries.empty())
        return config;
    platform::SiTemplateConfig::DefVariables defs;
    int64_t index = 0;
    for (const Entry& e : entries) {
        auto def = std::make_shared<Modbus::DefVariable2>();
        def->m_index = index++;
        def->m_registerType = Modbus::REGISTER_TYPE_HOLDING;
        def->m_address = e.address;
        def->m_size = e.size;
        // The same type is given to each entry, whatever the store holds for it. A numeric value
        // such as "power" still comes back as its raw bytes, so the tests depend on the size
        // matching, not on this type.
        def->m_variableType = Common::VAR2_STRING;
        def->m_info4 = e.device;
        def->m_name = e.name;
        def->m_tag = e.tag;
        def->m_action = e.action;
        defs.push_back(def);
    }
    config->setVariables(defs);
    return config;
}

// Turns the check's exception into its message so that a table can compare plain strings; "" means
// the configuration was accepted. Another exception type is not caught and fails the test. The
// error code is checked here once for all refusals.
std::string ConfigError(const std::vector<Entry>& entries) {
    try {
        ModbusSlave::checkConfig(*Config(entries));
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(30003, e.GetCode());
        return e.GetMessage();
    }
    return "";
}

// The outcome of one request: the reply's payload, or the exception code.
struct Outcome {
    bool exception = false;
    uint8_t code = 0;
    Bytes reply;
};

// Runs one request to its end: the frame is inspected as soon as handleRequest returns, so the
// handler has to fill in the error or the reply before returning. Each call makes its own frame,
// which is what lets several threads use this function at once.
Outcome Ask(const ModbusSlave& slave, int unit, int function, const Bytes& payload) {
    auto frame = std::make_shared<ModbusRawFrame>(static_cast<uint8_t>(unit), static_cast<ModbusFunctionCode>(function),
                                                  payload, false, 1000);
    slave.handleRequest(frame);
    Outcome out;
    if (frame->m_error == Modbus::MODBUSE_EXCEPTION) {
        out.exception = true;
        out.code = frame->m_exceptionCode;
        return out;
    }
    EXPECT_EQ(Modbus::MODBUSE_OK, frame->m_error.load());
    // A missing reply leaves out.reply empty, which then fails the caller's comparison instead of
    // crashing here.
    if (frame->m_reply) {
        EXPECT_EQ(unit, frame->m_reply->m_slaveAddr); // the unit the client addressed
        EXPECT_EQ(function, frame->m_reply->m_functionCode);
        out.reply = frame->m_reply->getFullPayloadAsVector();
    }
    return out;
}

// Big-endian start and count, the payload of a read request. Read(100, 3) gives 00 64 00 03. The
// same four bytes open a multiple-register write, so WriteMany reuses it. Nothing is
// range-checked, which lets tests send counts such as 0 or 126.
Bytes Read(uint16_t start, uint16_t count) {
    return {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

// Appends the byte count and the data to start and count. Four data bytes at 100 give 00 64 00 02
// 04 followed by the data. The register count is derived by halving, so data should have an even
// length, and the byte count has to fit in 8 bits: 248 bytes, the largest used here, still does.
Bytes WriteMany(uint16_t start, const Bytes& data) {
    const uint16_t count = static_cast<uint16_t>(data.size() / 2);
    Bytes payload = Read(start, count);
    payload.push_back(static_cast<uint8_t>(data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// Pads with zero bytes up to size, or cuts when the text is longer. Text("echo", 8) is the four
// letters and four zeros, which fills 4 registers.
Bytes Text(const std::string& text, size_t size) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

// A slave over the fakes with the entries most tests use.
struct SlaveFixture {
    std::shared_ptr<FakeSlaveDataStore> store = std::make_shared<FakeSlaveDataStore>();
    std::shared_ptr<FakeFirmwareInfo> firmware = std::make_shared<FakeFirmwareInfo>();
    // Guards commands, since the listener runs on whichever thread handles the request and the
    // threaded test uses several.
    std::mutex mutex;
    std::vector<std::string> commands;
    // Makes the command listener fail when set. It is read by the listener while a request is
    // handled, so set it between requests, not while other threads are sending some.
    std::function<void()> commandFailure;
    // Declared last so that it is destroyed first: its listener refers to the mutex and the
    // command list through the fixture's this pointer. For the same reason the fixture has to stay
    // where it was built.
    std::unique_ptr<ModbusSlave> slave;

    explicit SlaveFixture(const std::vector<Entry>& entries = DefaultEntries()) {
        Modbus::FirmwareInfos infos;
        infos.uniqueId = "00:11:22:33:44:55";
        infos.firmwareVersion = "4.2.1";
        infos.kernelVersion = "5.10.0-board";
        infos.lastUpdateTime = 0x65A1B2C3;
        firmware->set(infos);
        slave = std::make_unique<ModbusSlave>(
            *Config(entries),
            [this](const std::string& text) {
                // The text is stored before the failure is raised, so a refused command still
                // appears in the list. The lock guard releases the mutex when commandFailure
                // throws.
                std::lock_guard<std::mutex> lock(mutex);
                commands.push_back(text);
                if (commandFailure)
                    commandFailure();
            },
            SLAVE_LOG, store, firmware);
        // Values are filled in after the slave exists, so the slave has to fetch them when a
        // request arrives. The bytes are in register order: 00 01 86 A0 is 100000, sent as
        // registers 0x0001 and 0x86A0.
        store->set("inv", "power", false, Common::VAR2_UINT32, {0x00, 0x01, 0x86, 0xA0});
        store->set("inv", "st", true, Common::VAR2_UINT16, {0x00, 0x07});
        store->set("inv", "model", false, Common::VAR2_STRING, {'A', 'B', 'C', 'D', 'E'});
        store->set("inv", "narrow", false, Common::VAR2_UINT32, {1, 2, 3, 4});
        store->set("io", "digital1", false, Common::VAR2_UINT32, {0, 0, 0, 1});
        store->set("io", "analog1", false, Common::VAR2_FLOAT32, {0x41, 0x20, 0, 0});
    }
    // Each entry sets up one situation: "model" has 5 bytes for an 8-byte range, "narrow" has 4
    // bytes for a 2-byte range, "gone" and "nodev" have no value in the store, "skip" is ignored.
    // "big" spans 300 registers, 32760 to 33059, and so runs over the built-in ones starting at
    // 33000.
    static std::vector<Entry> DefaultEntries() {
        return {
            {100, 4, "inv", "power", "", 4},  {102, 2, "inv", "", "st", 4},      {110, 8, "inv", "model", "", 1},
            {120, 2, "inv", "narrow", "", 4}, {130, 2, "inv", "gone", "", 4},    {140, 2, "inv", "skip", "", 0},
            {150, 2, "nodev", "", "x", 4},    {32760, 600, "inv", "big", "", 4},
        };
    }
    // Returns a copy taken under the lock, so the caller can look through it while requests go on.
    std::vector<std::string> seenCommands() {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }
};

// Covers the check on its own, then its use by isCurrentConfig and the constructor. The expected
// messages are compared in full, so a change of wording in the check has to be made here too.
TEST(ModbusSlave, ConfigurationEntriesAreChecked) {
    const std::string p = "Invalid Modbus Slave configuration : ";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string error; // "" when accepted
    } cases[] = {
        {"no entry", {}, ""},
        {"neighbours", {{10, 4, "d", "a", "", 4}, {12, 2, "d", "", "t", 1}, {13, 3, "d", "c", "", 0}}, ""},
        {"first address below the built-ins, range above", {{32760, 600, "d", "a", "", 4}}, ""},
        {"reserved address", {{32768, 2, "d", "a", "", 4}}, p + "map register @32768 is not allowed"},
        {"address beyond 16 bits", {{70000, 2, "d", "a", "", 4}}, p + "map register @70000 is not allowed"},
        {"negative address", {{-1, 2, "d", "a", "", 4}}, p + "map register @-1 is not allowed"},
        {"no register", {{10, 0, "d", "a", "", 4}}, p + "map register @10 with 0 bytes is not allowed"},
        {"past the last register",
         {{32767, 65540, "d", "a", "", 4}},
         p + "map register @32767 + 65540 bytes is not allowed -> overflow"},
        {"no device", {{10, 2, "", "a", "", 4}}, p + "info4 is needed to map register @10"},
        {"name and tag",
         {{10, 2, "d", "a", "t", 4}},
         p + "either variable name or tag (not both) is allowed to map register @10"},
        {"neither name nor tag", {{10, 2, "d", "", "", 4}}, p + "variable name or tag is needed to map register @10"},
        {"action 2", {{10, 2, "d", "a", "", 2}}, p + "action 2 is not allowed to map register @10"},
        {"overlap",
         {{11, 2, "d", "b", "", 4}, {10, 4, "d", "a", "", 4}},
         p + "mapping of register @10 is overlapping @11"},
        // Duplicates are looked for over the whole list before any overlap.
        {"duplicate after an overlap",
         {{10, 4, "d", "a", "", 4}, {11, 2, "d", "b", "", 4}, {20, 2, "d", "c", "", 4}, {20, 2, "d", "e", "", 4}},
         p + "mapping of register @20 is duplicated"},
    };
    // In the overflow case 65540 bytes are 32770 registers, so starting at 32767 the last one
    // would be 65536, one more than 16 bits can address. The overlap case lists address 11 before
    // 10 and still expects "@10 is overlapping @11", so the message must follow address order, not
    // list order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error, ConfigError(c.entries));
    }

    SlaveFixture f;
    EXPECT_TRUE(f.slave->isCurrentConfig(*Config(SlaveFixture::DefaultEntries())));
    auto changed = SlaveFixture::DefaultEntries();
    changed[0].action = 1;
    EXPECT_FALSE(f.slave->isCurrentConfig(*Config(changed)));
    // An invalid configuration has to compare as different without throwing, unlike in the
    // constructor below.
    EXPECT_FALSE(f.slave->isCurrentConfig(*Config({{32768, 2, "d", "a", "", 4}})));
    EXPECT_FALSE(f.slave->isCurrentConfig(*Config({})));
    // The constructor must run the same check: this entry has no device.
    EXPECT_THROW(ModbusSlave(
                     *Config({{10, 2, "", "a", "", 4}}), [](const std::string&) {}, SLAVE_LOG, f.store, f.firmware),
                 UtilsCpp::InvalidArgumentException);
}

// Reads succeed when they start on the first register of an entry and end on the last register of
// one. Addresses 100 to 102 hold a 2-register and a 1-register entry, so a count of 3 is answered,
// while a count of 1 at 100 or a start at 101 gets 0x02.
TEST(ModbusSlave, ReadsAnswerWholeEntriesInOrder) {
    SlaveFixture f;
    tolmtest::ScopedConcentratorId id("TOLM-000123");
    struct Case {
        const char* what;
        int unit, function;
        Bytes payload;
        int code; // -1: a reply
        Bytes data;
    } cases[] = {
        {"two entries", 1, 3, Read(100, 3), -1, {0x00, 0x01, 0x86, 0xA0, 0x00, 0x07}},
        {"one entry", 1, 3, Read(102, 1), -1, {0x00, 0x07}},
        {"text padded", 1, 3, Read(110, 4), -1, {'A', 'B', 'C', 'D', 'E', 0, 0, 0}},
        {"part of an entry", 1, 3, Read(100, 1), 0x02, {}},
        {"not the first register", 1, 3, Read(101, 1), 0x02, {}},
        {"past the end of the map", 1, 3, Read(102, 2), 0x02, {}},
        {"past the last address", 1, 3, Read(65535, 2), 0x02, {}},
        {"unmapped", 1, 3, Read(0, 1), 0x02, {}},
        {"ignored entry", 1, 3, Read(140, 1), 0x02, {}},
        {"value of another size", 1, 3, Read(120, 1), 0x70, {}},
        {"no such variable", 1, 3, Read(130, 1), 0x71, {}},
        {"no such device", 1, 3, Read(150, 1), 0x71, {}},
        {"command register", 1, 3, Read(34000, 120), 0x02, {}},
        {"command register, shorter", 1, 3, Read(34000, 4), 0x02, {}},
        {"firmware version", 1, 3, Read(33000, 15), -1, Text("4.2.1", 30)},
        {"kernel version", 1, 3, Read(33015, 15), -1, Text("5.10.0-board", 30)},
        {"serial number", 1, 3, Read(33030, 15), -1, Text("00:11:22:33:44:55", 30)},
        {"concentrator", 1, 3, Read(33045, 15), -1, Text("TOLM-000123", 30)},
        {"last update", 1, 3, Read(33060, 2), -1, {0x65, 0xA1, 0xB2, 0xC3}},
        {"io variable", 1, 3, Read(33200, 2), -1, {0, 0, 0, 1}},
        {"read-only io variable", 1, 3, Read(33206, 2), -1, {0x41, 0x20, 0, 0}},
        {"io variable then a missing one", 1, 3, Read(33200, 4), 0x71, {}},
        {"slave 2", 2, 3, Read(100, 2), 0x04, {}},
        {"slave 0", 0, 3, Read(100, 2), 0x04, {}},
        {"slave 254", 254, 3, Read(100, 2), 0x04, {}},
        // A Modbus TCP server that is no gateway answers unit 255 as its own.
        {"unit 255", 255, 3, Read(102, 1), -1, {0x00, 0x07}},
        {"input registers", 1, 4, Read(100, 2), 0x01, {}},
        {"coils", 1, 1, Read(100, 2), 0x01, {}},
        {"count 0", 1, 3, Read(100, 0), 0x03, {}},
        {"count 126", 1, 3, Read(100, 126), 0x03, {}},
        {"short payload", 1, 3, Bytes{0x00, 0x64, 0x00}, 0x03, {}},
        {"long payload", 1, 3, Bytes{0x00, 0x64, 0x00, 0x02, 0x00}, 0x03, {}},
    };
    // The codes tell the refusals apart: 0x01 for the function, 0x02 for the address range, 0x03
    // for a malformed payload or a count outside 1 to 125, 0x04 for another unit. 0x70 is a value
    // whose size differs from its entry, 0x71 a variable or device that isn't found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = Ask(*f.slave, c.unit, c.function, c.payload);
        if (c.code >= 0) {
            EXPECT_TRUE(out.exception);
            EXPECT_EQ(c.code, out.code);
            continue;
        }
        ASSERT_FALSE(out.exception) << static_cast<int>(out.code);
        // The braces make a vector of one element, the byte count that precedes the register data
        // in a read reply. Parentheses would create that many zero bytes instead.
        Bytes expected{static_cast<uint8_t>(c.data.size())};
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(expected, out.reply);
    }
    // No read, refused or answered, may cause a write to the store.
    EXPECT_TRUE(f.store->writes().empty());

    // A text longer than its registers is cut; a failing firmware source is 0xFF.
    Modbus::FirmwareInfos infos;
    infos.firmwareVersion = std::string(40, 'v');
    // Replaces the whole set of values the slave was built with, and the next read has to show the
    // new version: 40 letters cut to the 30 bytes that 15 registers hold.
    f.firmware->set(infos);
    Bytes cut{30};
    cut.insert(cut.end(), 30, 'v');
    EXPECT_EQ(cut, Ask(*f.slave, 1, 3, Read(33000, 15)).reply);
    f.firmware->fail(true);
    EXPECT_EQ(0xFF, Ask(*f.slave, 1, 3, Read(33000, 15)).code);
    EXPECT_EQ(0xFF, Ask(*f.slave, 1, 3, Read(33060, 2)).code);
    // The user entry whose range runs over the built-ins is taken, but a read of at most 125
    // registers covers it only partly.
    EXPECT_EQ(0x02, Ask(*f.slave, 1, 3, Read(32760, 125)).code);
}

// A write must cover exactly one writable entry. Unlike a read it may not span neighbours: 6 bytes
// at 100 would fill "power" and "st" together and get 0x02, with neither written.
TEST(ModbusSlave, WritesReachOneVariableOrTheCommandListener) {
    SlaveFixture f;
    struct Case {
        const char* what;
        int function;
        Bytes payload;
        int code; // -1: answered with the first four payload bytes
        const char* device;
        const char* nameOrTag;
        bool isTag;
        Bytes data;
    } cases[] = {
        {"two registers", 16, WriteMany(100, {1, 2, 3, 4}), -1, "inv", "power", false, {1, 2, 3, 4}},
        {"single register by tag", 6, Bytes{0x00, 0x66, 0xAB, 0xCD}, -1, "inv", "st", true, {0xAB, 0xCD}},
        {"io output", 16, WriteMany(33214, {0, 0, 0, 1}), -1, "io", "output", false, {0, 0, 0, 1}},
        {"two entries", 16, WriteMany(100, {1, 2, 3, 4, 5, 6}), 0x02, "", "", false, {}},
        {"read-only entry", 16, WriteMany(110, {1, 2, 3, 4, 5, 6, 7, 8}), 0x02, "", "", false, {}},
        {"ignored entry", 6, Bytes{0x00, 0x8C, 0, 1}, 0x02, "", "", false, {}},
        {"read-only io", 16, WriteMany(33206, {0, 0, 0, 1}), 0x02, "", "", false, {}},
        {"part of read-only io", 6, Bytes{0x81, 0x36, 0, 1}, 0x02, "", "", false, {}},
        {"function entry", 16, WriteMany(33060, {0, 0, 0, 1}), 0x02, "", "", false, {}},
        {"part of an entry", 6, Bytes{0x00, 0x64, 0, 1}, 0x02, "", "", false, {}},
        {"unmapped", 6, Bytes{0x00, 0x00, 0, 1}, 0x02, "", "", false, {}},
        {"count 0", 16, Bytes{0x00, 0x64, 0x00, 0x00, 0x00}, 0x03, "", "", false, {}},
        {"count 124", 16, WriteMany(100, Bytes(248, 0)), 0x03, "", "", false, {}},
        {"byte count not twice the count", 16, Bytes{0x00, 0x64, 0x00, 0x02, 0x03, 1, 2, 3}, 0x03, "", "", false, {}},
        {"data shorter than its byte count", 16, Bytes{0x00, 0x64, 0x00, 0x02, 0x04, 1, 2, 3}, 0x03, "", "", false, {}},
        {"single write of 3 bytes", 6, Bytes{0x00, 0x66, 0xAB}, 0x03, "", "", false, {}},
    };
    // Function 6 carries an address and one value, so its payload has to be exactly 4 bytes.
    // Function 16 is checked for a count of at most 123, hence the 248-byte case with 124, and for
    // a byte count that agrees both with the count and with the data that follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes pile up in the store over the whole table, so each case is judged by the
        // difference: none after a refusal, one more after a success.
        const size_t before = f.store->writes().size();
        Outcome out = Ask(*f.slave, 1, c.function, c.payload);
        if (c.code >= 0) {
            EXPECT_TRUE(out.exception);
            EXPECT_EQ(c.code, out.code);
            EXPECT_EQ(before, f.store->writes().size());
            continue;
        }
        ASSERT_FALSE(out.exception) << static_cast<int>(out.code);
        // For function 16 these bytes are the start and count, for function 6 the address and the
        // written value.
        EXPECT_EQ(Bytes(c.payload.begin(), c.payload.begin() + 4), out.reply);
        auto writes = f.store->writes();
        ASSERT_EQ(before + 1, writes.size());
        EXPECT_EQ(c.device, writes.back().device);
        EXPECT_EQ(c.nameOrTag, writes.back().nameOrTag);
        EXPECT_EQ(c.isTag, writes.back().isTag);
        EXPECT_EQ(c.data, writes.back().data);
    }
    // Ordinary register writes, including those to built-in registers, must not end up at the
    // command listener.
    EXPECT_TRUE(f.seenCommands().empty());
}

// The request is the same valid write each time, so the code depends on nothing but the exception
// thrown by the store. A device's own exception code is returned with the high bit set: 2 becomes
// 0x82, which differs from the 0x02 the slave gives for its own map, and 0x83 stays as it is.
TEST(ModbusSlave, WriteFailuresBecomeExceptionCodes) {
    SlaveFixture f;
    struct Case {
        const char* what;
        std::function<void()> failure;
        int code;
    } cases[] = {
        {"not found", [] { throw sidata::NoVariableException("no variable", UTILS_LOCATION); }, 0x71},
        {"no protocol layer", [] { throw sidata::NoHalForDeviceException("Meter", UTILS_LOCATION); }, 0x71},
        {"size", [] { throw si::UnexpectedDataSizeException(2, 4); }, 0x70},
        {"not authorised", [] { throw UtilsCpp::NotAuthorizedException("locked"); }, 0x72},
        {"time-out", [] { throw UtilsCpp::TimeoutException("late"); }, 0x0B},
        {"socket closed", [] { throw UtilsCpp::SocketClosedException("closed"); }, 0x0B},
        {"connection", [] { throw Modbus::TcpConnectionFailureException("10.0.0.9:502", 111); }, 0x0A},
        {"device exception 2", [] { throw Modbus::ErrorResponseException("", 2); }, 0x82},
        {"device exception 0x83", [] { throw Modbus::ErrorResponseException("", 0x83); }, 0x83},
        {"other Modbus failure", [] { throw Modbus::InvalidCrcException(); }, 0x0B},
        {"anything else", [] { throw std::runtime_error("boom"); }, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the failure of the previous case, so the cases don't affect one another.
        f.store->failWrites(c.failure);
        Outcome out = Ask(*f.slave, 1, 16, WriteMany(100, {1, 2, 3, 4}));
        EXPECT_TRUE(out.exception);
        EXPECT_EQ(c.code, out.code);
    }
}

TEST(ModbusSlave, CommandRegisterHandsItsTextOverAndLogsOnlyTheName) {
    SlaveFixture f;
    // Has to exist before the first request, since the log lines checked after the loop are
    // written while the commands are handled.
    tolmtest::LogCapture log(SLAVE_LOG);
    struct Case {
        const char* what;
        Bytes payload;
        std::string command;
    } cases[] = {
        {"echo in 4 registers", WriteMany(34000, Text("echo", 8)), "echo"},
        {"blanks trimmed", WriteMany(34000, Text("  reboot \t", 10)), "reboot"},
        {"no zero byte", WriteMany(34000, Text("abcd", 4)), "abcd"},
        {"single register", Bytes{0x84, 0xD0, 'o', 'k'}, "ok"},
        {"text after a zero byte is dropped", WriteMany(34000, Bytes{'a', 0, 'b', 'c'}), "a"},
        {"parameters", WriteMany(34000, Text("setPassword hunter2", 20)), "setPassword hunter2"},
        {"all 120 registers", WriteMany(34000, Text(std::string(240, 'x'), 240)), std::string(240, 'x')},
    };
    // The command is the text up to the first zero byte, or all the data when there is none, with
    // blanks and tabs removed at both ends. Any length from 1 to 120 registers is taken, in
    // contrast to ordinary entries, which have to be written whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = f.seenCommands().size();
        // A 4-byte payload is the single-register form and goes out as function 6. WriteMany
        // yields at least 5 bytes, so its payloads can't be mistaken for it. Bytes 84 D0 are
        // address 34000.
        Outcome out = Ask(*f.slave, 1, c.payload.size() == 4 ? 6 : 16, c.payload);
        ASSERT_FALSE(out.exception) << static_cast<int>(out.code);
        EXPECT_EQ(Bytes(c.payload.begin(), c.payload.begin() + 4), out.reply);
        auto seen = f.seenCommands();
        ASSERT_EQ(before + 1, seen.size());
        EXPECT_EQ(c.command, seen.back());
    }
    EXPECT_TRUE(log.contains("Handle write request : command 'setPassword'"));
    // The parameter reaches the listener unchanged, as the table has checked, but must not appear
    // in the log: a command's arguments may be confidential.
    EXPECT_FALSE(log.contains("hunter2"));
    // Starting inside the command register is refused like any unmapped register.
    EXPECT_EQ(0x02, Ask(*f.slave, 1, 16, WriteMany(34001, Text("echo", 4))).code);
    // An exception from the listener has to come back as code 0xFF instead of escaping from
    // handleRequest.
    f.commandFailure = [] { throw std::runtime_error("refused"); };
    EXPECT_EQ(0xFF, Ask(*f.slave, 1, 16, WriteMany(34000, Text("echo", 4))).code);
}

// The slave's configuration as a V1 definition file gives it: column 2 the address and the size
// in bytes (2 when absent), column 4 the device, an empty action read-only.
TEST(ModbusSlave, MapFromV1SlaveLines) {
    // Parses each line into a definition and collects them in a configuration. Like Config it
    // doesn't validate, so the zero-size line below can be loaded and then refused by the check.
    auto load = [](const std::vector<std::string>& lines) {
        platform::SiTemplateConfig::DefVariables defs;
        for (const std::string& line : lines) {
            auto def = std::make_shared<Modbus::DefVariable2>();
            EXPECT_TRUE(def->fromV1Fields(tolmtest::Fields(line), nullptr, "ModbusSlave")) << line;
            defs.push_back(def);
        }
        auto config = std::make_shared<platform::ModbusSlaveConfig>("slave");
        config->setVariables(defs);
        return config;
    };
    // The first line gives address 100 with 4 bytes and action 4; the second gives 102 without a
    // size or an action, so 2 bytes and read-only. Device, name and tag match the fixture's store,
    // which is why the usual values come back.
    auto config = load({"0;3;100_4;U32;inv;power;;1;0;W;4", "1;3;102;U16;inv;;st;1;0;;"});
    SlaveFixture f;
    ModbusSlave slave(
        *config, [](const std::string&) {}, SLAVE_LOG, f.store, f.firmware);
    EXPECT_EQ((Bytes{6, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x07}), Ask(slave, 1, 3, Read(100, 3)).reply);
    EXPECT_FALSE(Ask(slave, 1, 16, WriteMany(100, {1, 2, 3, 4})).exception);
    // Register 102 is read-only here because of its empty action, whereas the default entries make
    // it writable.
    EXPECT_EQ(0x02, Ask(slave, 1, 6, Bytes{0x00, 0x66, 0, 1}).code);

    // An explicit size of 0 must be kept and refused, not replaced by the 2 bytes that a missing
    // size stands for.
    auto zero = load({"0;3;100_0;;inv;power;;1;0;;4"});
    EXPECT_THROW(ModbusSlave::checkConfig(*zero), UtilsCpp::InvalidArgumentException);
}

// The slave has no lock: requests from several client threads at once must each get their own
// answer (run under ThreadSanitizer too).
TEST(ModbusSlave, RequestsOnSeveralThreadsAtOnce) {
    SlaveFixture f;
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Mismatches are counted in an atomic and checked once after the join. Writes go to
        // register 102, which the reads also cover, yet the reads expect 00 07 throughout: the
        // fake store records a write without changing the value it serves.
        threads.emplace_back([&f, &wrong, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                const Outcome read = Ask(*f.slave, 1, 3, Read(100, 3));
                if (read.exception || read.reply != Bytes{6, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x07})
                    ++wrong;
                const Bytes value{static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
                const Outcome write = Ask(*f.slave, 1, 6, Bytes{0x00, 0x66, value[0], value[1]});
                if (write.exception)
                    ++wrong;
                if (Ask(*f.slave, 1, 3, Read(101, 1)).code != 0x02)
                    ++wrong;
                if (Ask(*f.slave, 1, 16, WriteMany(34000, Text("cmd" + std::to_string(t), 6))).exception)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
    // 4 threads of 100 rounds make 400 store writes and 400 commands. A lower count would mean a
    // lost request; commands go to the listener and don't add to the store's writes.
    EXPECT_EQ(static_cast<size_t>(THREADS * ROUNDS), f.store->writes().size());
    EXPECT_EQ(static_cast<size_t>(THREADS * ROUNDS), f.seenCommands().size());
}

// Serves the slave on a loopback port, one Modbus TCP connection after the other, as the bridge
// does on the board.
class SlaveTcpHarness {
public:
    explicit SlaveTcpHarness(const ModbusSlave& slave) : m_slave(slave), m_fd(tolmtest::BindLoopback(&m_port, 4)) {
        if (pipe(m_wake) != 0)
            throw std::runtime_error("pipe");
        // Started last, when the listening socket and the pipe are ready, because run polls both
        // at once.
        m_thread = std::thread([this] { run(); });
    }
    // The byte in the pipe ends every wait of the thread, whether for a client or for data. The
    // descriptors are closed after the join, since the thread may still be polling them until
    // then.
    ~SlaveTcpHarness() {
        (void)!write(m_wake[1], "x", 1);
        m_thread.join();
        close(m_fd);
        close(m_wake[0]);
        close(m_wake[1]);
    }
    uint16_t port() const { return m_port; }

private:
    // Waits without a time limit for fd or for the stop signal, and returns false if the stop
    // signal is there, even when fd has data too. The byte is left in the pipe, so each later call
    // also returns false and the nested loops unwind one after the other.
    bool waitReadable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        return poll(p, 2, -1) > 0 && (p[1].revents == 0);
    }
    // TCP may deliver a request in pieces, so this loops until size bytes have arrived. False
    // means the peer closed, an error occurred or the harness is stopping; the caller then gives
    // up the connection.
    bool readAll(int fd, uint8_t* buffer, size_t size) {
        size_t got = 0;
        while (got < size) {
            if (!waitReadable(fd))
                return false;
            const ssize_t n = read(fd, buffer + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // Handles requests on one connection until it ends. The 7 header bytes are the transaction id,
    // the protocol id, the length and the unit, with 2 bytes each for the first three.
    void serve(int client) {
        uint8_t header[7];
        while (readAll(client, header, 7)) {
            // The length counts the unit byte, already read as part of the header, plus the
            // function code and its data. Hence one byte less is read next, and a length below 2
            // would leave no function code. A length out of range ends the connection, as the
            // start of the next request can't be found.
            const size_t length = (header[4] << 8) | header[5];
            if (length < 2 || length > 254)
                return;
            Bytes pdu(length - 1);
            if (!readAll(client, pdu.data(), pdu.size()))
                return;
            Bytes payload(pdu.begin() + 1, pdu.end());
            auto frame = std::make_shared<ModbusRawFrame>(header[6], static_cast<ModbusFunctionCode>(pdu[0]), payload,
                                                          false, 1000);
            m_slave.handleRequest(frame);
            Bytes answer;
            if (frame->m_error == Modbus::MODBUSE_EXCEPTION) {
                // An exception reply is the function code with its high bit set, then the code: a
                // refused read with function 3 is answered 83 02.
                answer = {static_cast<uint8_t>(pdu[0] | 0x80), frame->m_exceptionCode};
            } else {
                answer = {pdu[0]};
                Bytes data = frame->m_reply->getFullPayloadAsVector();
                answer.insert(answer.end(), data.begin(), data.end());
            }
            // Returns the client's transaction and protocol ids unchanged, so it can match the
            // reply to its request. The length is computed anew, with 1 added for the unit byte.
            Bytes out(header, header + 4);
            out.push_back(static_cast<uint8_t>((answer.size() + 1) >> 8));
            out.push_back(static_cast<uint8_t>(answer.size() + 1));
            out.push_back(header[6]);
            out.insert(out.end(), answer.begin(), answer.end());
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE could end the whole test program.
            if (send(client, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
                return;
        }
    }
    void run() {
        while (waitReadable(m_fd)) {
            // Close-on-exec keeps the connection out of the client programs that the test starts;
            // a child that inherited it would hold it open after close.
            const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serve(client);
            close(client);
        }
    }

    const ModbusSlave& m_slave;
    // Must stay declared before m_fd: its initializer sets it to 0 and then BindLoopback, called
    // while m_fd is initialized, stores the port here. In the opposite order the 0 would overwrite
    // the port.
    uint16_t m_port = 0;
    int m_fd;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

// Runs mbpoll once and returns its output, which the tests search and also print on failure. "-0"
// makes references start at 0, so "-r 100" means address 100 on the wire, and "-1" polls a single
// time instead of repeating. The caller's options end with the host, followed by any values to
// write.
std::string Mbpoll(uint16_t port, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-m", "tcp", "-p", std::to_string(port), "-0", "-1", "-o", "2"};
    args.insert(args.end(), options.begin(), options.end());
    tolmtest::ClientRun run = tolmtest::RunClientProgram("/usr/bin/mbpoll", args, "mbpoll", 15000);
    return run.output;
}

TEST(ModbusSlave, MbpollReadsAndWritesOverModbusTcp) {
    SlaveFixture f;
    Modbus::FirmwareInfos infos;
    infos.firmwareVersion = "V1.23";
    f.firmware->set(infos);
    // Declared after the fixture, so its thread is stopped and joined before the slave is
    // destroyed.
    SlaveTcpHarness harness(*f.slave);
    const std::string firmware =
        Mbpoll(harness.port(), {"-a", "1", "-r", "33000", "-c", "15", "-t", "4:hex", "127.0.0.1"});
    EXPECT_NE(std::string::npos, firmware.find("[33000]: \t0x5631")) << firmware; // "V1"
    EXPECT_NE(std::string::npos, firmware.find("[33001]: \t0x2E32")) << firmware; // ".2"
    EXPECT_NE(std::string::npos, firmware.find("[33002]: \t0x3300")) << firmware; // "3", padding
    // The last of the 15 registers: the padding has to reach the end of the range.
    EXPECT_NE(std::string::npos, firmware.find("[33014]: \t0x0000")) << firmware;

    const std::string three = Mbpoll(harness.port(), {"-a", "1", "-r", "100", "-c", "3", "-t", "4:hex", "127.0.0.1"});
    EXPECT_NE(std::string::npos, three.find("[100]: \t0x0001")) << three;
    EXPECT_NE(std::string::npos, three.find("[101]: \t0x86A0")) << three;
    EXPECT_NE(std::string::npos, three.find("[102]: \t0x0007")) << three;

    // The exceptions seen by a real client: 0x02 for a start inside an entry, 0x04 for another
    // unit, and 0x01 for input registers, which "-t 3" selects.
    const std::string inside = Mbpoll(harness.port(), {"-a", "1", "-r", "101", "-c", "1", "127.0.0.1"});
    EXPECT_NE(std::string::npos, inside.find("Illegal data address")) << inside;
    const std::string slave2 = Mbpoll(harness.port(), {"-a", "2", "-r", "100", "-c", "2", "127.0.0.1"});
    EXPECT_NE(std::string::npos, slave2.find("Slave device or server failure")) << slave2;
    const std::string input = Mbpoll(harness.port(), {"-a", "1", "-r", "100", "-c", "2", "-t", "3", "127.0.0.1"});
    EXPECT_NE(std::string::npos, input.find("Illegal function")) << input;

    // Values after the host make mbpoll write instead of read. 0x6563 is "ec" and 0x686F is "ho",
    // the high byte being the first letter, so the two registers spell the command.
    const std::string echo =
        Mbpoll(harness.port(), {"-a", "1", "-r", "34000", "-t", "4:hex", "127.0.0.1", "0x6563", "0x686F"});
    EXPECT_NE(std::string::npos, echo.find("Written 2 references")) << echo;
    // Asserted, not merely expected, because the next line takes the first element.
    ASSERT_EQ(1u, f.seenCommands().size()) << echo;
    EXPECT_EQ("echo", f.seenCommands()[0]);
}

} // namespace

} // namespace modbus_slave_test
