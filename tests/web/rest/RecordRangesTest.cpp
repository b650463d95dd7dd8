// Every number a user can set, in every record that carries settings, has bounds that its reader
// checks: the table below names the records, and each record's own members (its JSON form) say
// which numbers there are, so a number member added later without bounds fails here.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceProtocolFields.h"
#include "devices/config/SchedulerConfig.h"
#include "devices/config/TicConfig.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/IoConfig.h"
#include "devices/model/RestIoConfig.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "protocols/io/PulseConfig.h"
#include "settings/DebugToolsConfig.h"
#include "settings/ModemConfig.h"
#include "settings/NtpConfig.h"
#include "settings/SerialParameters.h"
#include "settings/ServerConfig.h"
#include "web/rest/HttpConfigSchedules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace record_ranges_test {

namespace {

// One row of the table of settings records. The name is also the key by which a row of kUnbounded
// refers to the record.
struct Record {
    const char* name;
    // Makes a new object on each call, so a value read into one record cannot influence the next
    // check.
    std::function<std::shared_ptr<UtilsCpp::JsonFields>()> make;
};

// Numbers that are bounded elsewhere, each with the reason.
struct Unbounded {
    const char* record;
    const char* key;
    const char* reason;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Record>& Records() {
    static const std::vector<Record> records = {
        {"ntp", [] { return std::make_shared<platform::NtpConfig>(); }},
        {"modem", [] { return std::make_shared<platform::ModemConfig>(); }},
        {"debugTools", [] { return std::make_shared<platform::DebugToolsConfig>(); }},
        {"serial", [] { return std::make_shared<Device::SerialParameters>(0); }},
        {"acquisition", [] { return std::make_shared<platform::DaqFileConfig>(); }},
        {"device", [] { return std::make_shared<platform::DeviceConfig>(); }},
        {"modbusRTU", [] { return std::make_shared<platform::DeviceModbusRTUFields>(); }},
        {"modbusTCP", [] { return std::make_shared<platform::DeviceModbusTCPFields>(); }},
        {"inverter", [] { return std::make_shared<platform::DeviceInvFields>(); }},
        {"tic", [] { return std::make_shared<tic::TicConfig>(); }},
        // An entry as a list holds it: a record without a start reads as no entry.
        {"scheduleEntry",
         [] {
             // The type and start are filled in first, so that the default form of the entry can
             // be read back as an entry.
             auto entry = std::make_shared<platform::SchedulerFields>();
             entry->m_type = "everyday";
             entry->m_startTime = "00:00:00";
             return entry;
         }},
        {"scheduleRest", [] { return std::make_shared<http::Scheduler>(); }},
        // A channel as the board makes it: the bare record's zeros name no channel.
        {"ioChannel", [] { return std::make_shared<io::IoConfig>("analog", 1, 3); }},
        {"restIoChannel",
         [] {
             const io::IoConfig channel("input", 2, 1);
             return std::make_shared<Devices::RestIoConfig>(channel);
         }},
        {"pulses", [] { return std::make_shared<platform::PulseConfig>("unused-pulses.json"); }},
        {"definitionVariable", [] { return std::make_shared<Modbus::DefVariable2>(); }},
        {"server.ftp", [] { return std::make_shared<rsi::FtpServerConfig>(); }},
        {"server.mqtt", [] { return std::make_shared<rsi::MqttServerConfig>(); }},
    };
    return records;
}

// Each row excuses one number from having bounds. The test also fails if a listed number does have
// bounds, so a row has to go once its number gains them.
const Unbounded kUnbounded[] = {
    {"debugTools", "deviceCommunicationDebugInterfaceDuration",
     "its bounds depend on the interface: with none, any duration stops the trace; the trace layer's check "
     "refuses the rest at every door"},
    {"modbusRTU", "bus", "a line the board lacks refuses the device whole, never moves it to another line"},
    {"inverter", "bus", "as the Modbus RTU bus"},
    {"scheduleRest", "server", "the route's path names the server: a body's value is not used"},
    {"scheduleRest", "index", "the route's path names the entry: a body's value is not used"},
    {"ioChannel", "scale", "any finite real is a coefficient; its binding refuses null and the infinities"},
    {"ioChannel", "offset", "as the scale: a negative offset too"},
    {"restIoChannel", "scale", "as the channel's scale"},
    {"restIoChannel", "offset", "as the channel's offset"},
    {"definitionVariable", "coeffA", "as a channel's scale"},
    {"definitionVariable", "coeffB", "as a channel's offset"},
    {"definitionVariable", "registerType",
     "a Modbus template refuses a variable in none of the four tables with its file, naming the variable and the "
     "value; a V1 line takes a listed table only"},
    {"definitionVariable", "variableType", "as the register type: a type none of the fifteen"},
};

// Returns the row for this record and member, or null if there is none. The comparison is of text,
// since one side is a std::string, and both names must match.
const Unbounded* UnboundedRow(const std::string& record, const std::string& key) {
    for (const Unbounded& row : kUnbounded)
        if (record == row.record && key == row.key)
            return &row;
    return nullptr;
}

// JSON values carry whole and real numbers as two types, and both count. A number held as a string
// does not.
bool IsNumber(const UtilsCpp::JsonVal& value) {
    return value.m_type == UtilsCpp::JsonVal::TYPE_NUMBER || value.m_type == UtilsCpp::JsonVal::TYPE_DOUBLE;
}

// Takes the keys from the JSON form of the record itself, so a new number member is found without
// touching this test. Only top-level members are looked at, and null ones are skipped.
std::vector<std::string> NumberKeys(UtilsCpp::JsonFields& record) {
    std::vector<std::string> keys;
    const std::shared_ptr<UtilsCpp::JsonVal> form = record.toJsonVal();
    for (const auto& [key, member] : form->m_attribs)
        if (member && IsNumber(*member))
            keys.emplace_back(key);
    return keys;
}

// A whole number is written as the integer it is (the largest a signed 64-bit member holds for a
// bound at its end), any other in full precision.
std::string Body(const std::string& key, double value) {
    char number[64];
    // 31536000 is written as "31536000" and 0.5 goes to the other branch. The largest 64-bit
    // integer has no exact double and becomes 9223372036854775808.0, whose cast would overflow, so
    // LLONG_MAX is written in its place.
    if (value == std::floor(value) && std::fabs(value) <= 9223372036854775808.0)
        std::snprintf(number, sizeof number, "%lld",
                      value >= 9223372036854775807.0 ? LLONG_MAX : static_cast<long long>(value));
    else
        std::snprintf(number, sizeof number, "%.17g", value);
    return "{\"" + key + "\":" + number + "}";
}

// Gives a member as JSON text, so values of different types can be compared in one way. A missing
// member reads "absent" and does not fail.
std::string MemberText(UtilsCpp::JsonFields& record, const std::string& key) {
    const std::shared_ptr<UtilsCpp::JsonVal> member = record.toJsonVal()->getValue(key);
    return member ? member->toJson() : "absent";
}

TEST(RecordRanges, EveryNumberOfEverySettingsRecordHasBoundsItsReaderHolds) {
    for (const Record& entry : Records()) {
        auto probe = entry.make();
        const std::vector<std::string> keys = NumberKeys(*probe);
        // Without this, a record whose form shows no numbers would pass with nothing checked.
        EXPECT_FALSE(keys.empty()) << entry.name;
        for (const std::string& key : keys) {
            SCOPED_TRACE(std::string(entry.name) + "." + key);
            const UtilsCpp::FieldRange* range = probe->rangeOf(key);
            // A number without bounds passes only if it is listed with a reason, and the edge
            // checks below are skipped because there are no edges to try.
            if (range == nullptr) {
                EXPECT_NE(UnboundedRow(entry.name, key), nullptr) << "a number with no bounds and no reason";
                continue;
            }
            EXPECT_EQ(UnboundedRow(entry.name, key), nullptr) << "bounded, yet listed as unbounded";
            // A fresh record reads the whole default form of the probe. An empty string means that
            // it was accepted.
            EXPECT_EQ(entry.make()->fromJsonVal(probe->toJsonVal()), "") << "the defaults lie inside the bounds";
            // Both bounds belong to the range, so each must be accepted by a fresh record.
            for (double edge : {range->min, range->max}) {
                auto record = entry.make();
                EXPECT_EQ(record->fromJson(Body(key, edge)), "") << edge;
            }
            // A bound at the end of what a number holds has no number beyond it.
            std::vector<std::string> outside = {"{\"" + key + "\":\"1\"}"};
            // For a range of 1 to 31536000 the bodies added are 0 and 31536001. Near
            // 9223372036854775808 a double cannot hold a step of 1, the sum rounds back to the
            // bound, and no body is added.
            if (range->min - 1 < range->min)
                outside.push_back(Body(key, range->min - 1));
            if (range->max + 1 > range->max)
                outside.push_back(Body(key, range->max + 1));
            // The first body holds the number as a quoted string, and it must be refused with the
            // same message as a value outside the bounds.
            for (const std::string& body : outside) {
                auto record = entry.make();
                // Read before the attempt, so the check after the refusal can show that the member
                // was left alone.
                const std::string before = MemberText(*record, key);
                EXPECT_EQ(record->fromJson(body), UtilsCpp::OutOfRangeProblem(key, *range)) << body;
                EXPECT_EQ(MemberText(*record, key), before) << "a refused value keeps the member's";
            }
        }
    }
}

// Spells out one refusal literally, because the test above builds its expected text with the same
// library function that it checks against.
TEST(RecordRanges, TheRefusalNamesTheMemberAndItsBounds) {
    platform::NtpConfig record;
    const std::string problem = record.fromJson(R"({"sysTimeSyncInterval":0})");
    EXPECT_EQ(problem, "sysTimeSyncInterval out of range (1 to 31536000)");
    EXPECT_TRUE(UtilsCpp::IsOutOfRangeProblem(problem));
    // The value 0 lies just below the minimum of 1, so the default of 14400 must still be there
    // after the refusal.
    EXPECT_EQ(record.m_sysTimeSyncInterval, 14400);
}

} // namespace

} // namespace record_ranges_test
