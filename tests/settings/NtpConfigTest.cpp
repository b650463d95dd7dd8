/*
 * Checks the time settings record: its defaults, the zone table, the V1 form with its NTP_ keys,
 * zone validation and JSON. The V1 form writes a zone as the table's label where there is one, and
 * reading turns the label back into the zone name. A refused zone leaves the one in force, so the
 * tests first set a zone other than the default to see that it was kept. Zones outside the table
 * depend on zone files, which the sandbox root provides only after they are laid out.
 */
#include "settings/NtpConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigHeader.h"
#include "support/SandboxRoot.h"
#include "support/V1Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ntp_config_test {

namespace {

using platform::NtpConfig;
using tolmtest::V1Load;
using tolmtest::V1Tree;

constexpr const char* kParis = "(GMT+01:00) Europe: Brussels, Copenhagen, Madrid, Paris";

TEST(NtpConfig, DefaultsAndEnabled) {
    NtpConfig c;
    EXPECT_EQ("ntp", c.getConfigName());
    EXPECT_FALSE(c.m_ntp1.empty());
    EXPECT_EQ("", c.m_ntp2);
    EXPECT_EQ("UTC", c.m_timezone);
    EXPECT_EQ(3600, c.m_minSynInterval);
    EXPECT_TRUE(c.m_sysTimeSyncEnable);
    EXPECT_EQ(14400, c.m_sysTimeSyncInterval);
    EXPECT_TRUE(c.isEnabled());
    // One server in either position is enough: clearing the first disables the record, and filling
    // only the second enables it again.
    c.m_ntp1.clear();
    EXPECT_FALSE(c.isEnabled());
    c.m_ntp2 = "10.0.0.1";
    EXPECT_TRUE(c.isEnabled());
}

// Counting distinct labels and zones against 52 rows proves that neither repeats. The V1 form
// needs this, because a repeated label could not be turned back into a single zone.
TEST(NtpConfig, ZoneTableIsOneToOne) {
    EXPECT_EQ(52u, platform::m_timezones.size());
    std::set<std::string> labels, zones;
    for (const auto& row : platform::m_timezones) {
        labels.insert(row.name);
        zones.insert(row.value);
        EXPECT_TRUE(NtpConfig::isValidTimeZone(row.value)) << row.value;
    }
    EXPECT_EQ(52u, labels.size());
    EXPECT_EQ(52u, zones.size());
}

// A zone of the board's table comes in by its label or its name; any other value is refused with
// the key named and the zone in force kept: a wrong zone shifts every local time the board writes.
TEST(NtpConfig, V1LabelsGiveZones) {
    const std::string refused = "Invalid value for NTP_TimeZone (";
    // Labels match exactly, case included: "Los angeles" is the table's spelling and "Los Angeles"
    // is refused. An empty zone is refused as well, but a tree without the zone key succeeds and
    // changes nothing.
    struct Case {
        const char* ini;
        const char* zone;
        bool ok;
    } cases[] = {
        {"NTP_TimeZone=(GMT+01:00) Europe: Brussels, Copenhagen, Madrid, Paris\n", "Europe/Paris", true},
        {"NTP_TimeZone=(GMT-08:00) Los angeles\n", "America/Los_Angeles", true},
        {"NTP_TimeZone=(GMT-08:00) Los Angeles\n", "Asia/Tokyo", false},
        {"NTP_TimeZone=(GMT+13:00) Auckland, Wellington\n", "Pacific/Auckland", true},
        {"NTP_TimeZone=(GMT-11:00) Midway Island, Samoa\n", "Pacific/Midway", true},
        {"NTP_TimeZone=Europe/Paris\n", "Europe/Paris", true},
        {"NTP_TimeZone=Asia/Tokyo\n", "Asia/Tokyo", true},
        {"NTP_TimeZone=UTC\n", "UTC", true},
        {"NTP_TimeZone=Mars/Olympus\n", "Asia/Tokyo", false},
        {"NTP_TimeZone=\n", "Asia/Tokyo", false},
        {"NTP_TimeZone=../../etc/passwd\n", "Asia/Tokyo", false},
        {"NTP_TimeZone=Europe/Par\xc3\n", "Asia/Tokyo", false},
        {"NTP_Server1=a\n", "Asia/Tokyo", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        NtpConfig c;
        // Asia/Tokyo is not the default UTC, so a refusal that reset the zone would be told apart
        // from one that kept it.
        c.m_timezone = "Asia/Tokyo";
        V1Load load(c, V1Tree(k.ini));
        EXPECT_EQ(k.ok, load.ok);
        EXPECT_EQ(k.zone, c.m_timezone);
        EXPECT_TRUE(load.asserts.empty());
        if (k.ok) {
            EXPECT_TRUE(load.status->lines().empty());
        } else {
            // A refusal adds exactly one status line and no assertion, since a bad value in an
            // imported file is bad input and not a program error.
            ASSERT_EQ(1u, load.status->lines().size());
            EXPECT_NE(std::string::npos, load.status->texts()[0].find("NTP_TimeZone")) << load.status->texts()[0];
            EXPECT_NE(std::string::npos, load.status->texts()[0].find("the value in force is kept"));
        }
    }
    NtpConfig mars;
    V1Load load(mars, V1Tree("NTP_TimeZone=Mars/Olympus\n"));
    EXPECT_EQ(std::vector<std::string>{refused + "Mars/Olympus): a time zone of the board's table expected; the "
                                                 "value in force is kept"},
              load.status->texts());
}

TEST(NtpConfig, V1ServersAndWhatTheFormLeavesOut) {
    // The values set here differ from the defaults, so a load that reset fields absent from the
    // tree would be noticed. The unknown key NTP_Extra does not make the load fail.
    NtpConfig c;
    c.m_ntp2 = "old2";
    c.m_minSynInterval = 60;
    c.m_sysTimeSyncEnable = false;
    EXPECT_TRUE(V1Load(c, V1Tree("NTP_Server2=time.example\nNTP_Extra=1\n")).ok);
    EXPECT_EQ(NtpConfig().m_ntp1, c.m_ntp1) << "left out: the one in force";
    EXPECT_EQ("time.example", c.m_ntp2);
    EXPECT_EQ(60, c.m_minSynInterval);
    EXPECT_FALSE(c.m_sysTimeSyncEnable);
    // A key that is present but empty clears the server, while a missing key keeps it.
    EXPECT_TRUE(V1Load(c, V1Tree("NTP_Server1=\n")).ok);
    EXPECT_EQ("", c.m_ntp1) << "given empty: no first server";

    NtpConfig untouched;
    untouched.m_timezone = "Asia/Tokyo";
    EXPECT_TRUE(V1Load(untouched, V1Tree("LOG_Level=3\n")).ok);
    EXPECT_EQ("Asia/Tokyo", untouched.m_timezone);
    EXPECT_EQ(NtpConfig().m_ntp1, untouched.m_ntp1);
}

TEST(NtpConfig, V1WriteUsesTheLabel) {
    NtpConfig c;
    c.m_ntp1 = "a.example";
    c.m_ntp2 = "";
    c.m_timezone = "Europe/Paris";
    // The same tree is read into a fresh record, whose zone is UTC, so Europe/Paris can only have
    // come from the label.
    auto tree = tolmtest::V1Save(c);
    EXPECT_EQ(std::string(R"({"NTP":{"Server1":"a.example","Server2":"","TimeZone":")") + kParis + R"("}})",
              tree->toJson());
    NtpConfig back;
    EXPECT_TRUE(V1Load(back, tree).ok);
    EXPECT_EQ("Europe/Paris", back.m_timezone);
    EXPECT_EQ("a.example", back.m_ntp1);

    // A zone the old form cannot name goes out as it is; it comes back to the record that holds
    // it and is refused by any other, which keeps its own.
    c.m_timezone = "Europe/Berlin";
    // The earlier tree is passed in again, so its Europe/Paris label must be overwritten by the
    // new zone.
    tolmtest::V1Save(c, 0, tree);
    EXPECT_EQ("Europe/Berlin", tree->getValue("NTP")->getString("TimeZone"));
    EXPECT_TRUE(V1Load(c, tree).ok);
    EXPECT_EQ("Europe/Berlin", c.m_timezone);
    EXPECT_FALSE(V1Load(back, tree).ok);
    EXPECT_EQ("Europe/Paris", back.m_timezone);
}

TEST(NtpConfig, ZonesOutsideTheTableNeedTheirZoneFile) {
    tolmtest::SandboxRoot root;
    // Each zone is tried before and after the zone files exist. Table zones such as US/Hawaii pass
    // both times, Europe/Berlin only once its file is there. The rest fail both times: America is
    // a folder of zones, and the others have path steps, doubled or trailing slashes, a leading
    // dash or dot, or trailing white space. An empty zone passes here, although the V1 form
    // refuses it.
    struct Case {
        const char* zone;
        bool withoutDatabase, withDatabase;
    } cases[] = {
        {"", true, true},
        {"UTC", true, true},
        {"Europe/Paris", true, true},
        {"US/Hawaii", true, true},
        {"Europe/Berlin", false, true},
        {"Etc/GMT+1", false, true},
        {"America/Argentina/Buenos_Aires", false, true},
        {"Europe/Nowhere", false, false},
        {"America", false, false},
        {"../../etc/passwd", false, false},
        {"Europe/../../../etc/passwd", false, false},
        {"/etc/passwd", false, false},
        {"Europe//Berlin", false, false},
        {"Europe/Berlin/", false, false},
        {"-Europe/Berlin", false, false},
        {"Europe/.Berlin", false, false},
        {"Europe/Berlin\n", false, false},
        {"Europe/Berlin ", false, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.withoutDatabase, NtpConfig::isValidTimeZone(k.zone)) << "[" << k.zone << "]";
    root.layOutZoneInfo();
    for (const Case& k : cases)
        EXPECT_EQ(k.withDatabase, NtpConfig::isValidTimeZone(k.zone)) << "[" << k.zone << "]";
}

TEST(NtpConfig, JsonRefusesAZoneThatIsNoZone) {
    tolmtest::SandboxRoot root;
    root.layOutZoneInfo();
    NtpConfig c;
    EXPECT_EQ("", c.fromJson(R"({"ntp1":"a","timezone":"Europe/Berlin","minSynInterval":10})"));
    EXPECT_EQ("Europe/Berlin", c.m_timezone);
    EXPECT_EQ(10, c.m_minSynInterval);
    // The refusal covers the zone alone: ntp1 from the same text is still stored, so an error
    // return does not mean that the record is unchanged.
    EXPECT_EQ("timezone non valide", c.fromJson(R"({"ntp1":"b","timezone":"../../etc/passwd"})"));
    EXPECT_EQ("Europe/Berlin", c.m_timezone);
    EXPECT_EQ("b", c.m_ntp1);

    // The same through the settings file's header.
    auto header = std::make_shared<platform::ConfigHeader>();
    header->m_configs = std::make_shared<UtilsCpp::JsonVal>();
    header->m_configs->parse(R"({"ntp":{"timezone":"../../../etc/shadow","sysTimeSyncEnable":false}})");
    // loadConfig gives the caller no error text here. The bad zone leaves the default UTC in
    // place, and sysTimeSyncEnable from the same node is still applied.
    NtpConfig loaded;
    loaded.loadConfig(header);
    EXPECT_EQ("UTC", loaded.m_timezone);
    EXPECT_FALSE(loaded.m_sysTimeSyncEnable);

    // Saving replaces the bad zone that the header still held, so the second record must load
    // exactly what the first one has.
    c.saveConfig(header);
    NtpConfig back;
    back.loadConfig(header);
    EXPECT_EQ(c.toJson(), back.toJson());
}

} // namespace

} // namespace ntp_config_test
