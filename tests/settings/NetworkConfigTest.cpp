/*
 * Checks the record that holds one Ethernet interface's settings: defaults, copies, JSON, the
 * semicolon-separated V1 line, delegated checks and the log summary. Several tests start from a
 * marked record whose texts differ from the defaults, so a kept, reset or overwritten field can be
 * told apart. The checker is set through a static method and so shared by the records; its fixture
 * clears it after each test, and another test relies on none being set. The summary test reads
 * live link state inside a network namespace.
 */
#include "settings/NetworkConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/OfflineConnection.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/RecordingStatusLog.h"
#include "support/Thrown.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace network_config_test {

namespace {

using platform::NetworkConfig;
using tolmtest::Fields;

const std::string kHeader = "type;ip;mask;gateway;dns1;dns2\n";

// The stream starts empty on each call, so a header in the result depends on the record and index,
// not on earlier writes.
std::string V1Line(const NetworkConfig& record, int index) {
    std::ostringstream out;
    record.writeV1File(out, index);
    return out.str();
}

// The expression must match the assertion's wording character for character; the text after
// "failed in" is left out of the match. Rewording a condition in the record therefore breaks the
// tests that name it.
bool Captured(const tolmtest::AssertCapture& capture, const std::string& expression) {
    for (const std::string& message : capture.messages()) {
        if (message.find("***** [ASSERT] " + expression + " failed in ") != std::string::npos)
            return true;
    }
    return false;
}

// Each text differs from the constructor's defaults and from the other four, so swapped columns
// and leftover values both show up.
NetworkConfig Marked(int networkInterface) {
    NetworkConfig record(networkInterface);
    record.m_ip = "10.1.1.1";
    record.m_netmask = "255.255.0.0";
    record.m_gateway = "10.1.0.254";
    record.m_dns1 = "10.1.0.53";
    record.m_dns2 = "10.1.0.54";
    return record;
}

struct Fields5 {
    std::string ip, netmask, gateway, dns1, dns2;
};

Fields5 Of(const NetworkConfig& r) {
    return {r.m_ip, r.m_netmask, r.m_gateway, r.m_dns1, r.m_dns2};
}

// Leaves the interface number out, so callers check it themselves. EXPECT rather than ASSERT lets
// one run report every column that differs.
void ExpectFields(const Fields5& expected, const NetworkConfig& r) {
    EXPECT_EQ(expected.ip, r.m_ip);
    EXPECT_EQ(expected.netmask, r.m_netmask);
    EXPECT_EQ(expected.gateway, r.m_gateway);
    EXPECT_EQ(expected.dns1, r.m_dns1);
    EXPECT_EQ(expected.dns2, r.m_dns2);
}

TEST(NetworkConfig, NamesAndDefaultsPerInterface) {
    // The name carries the interface number plus one, so -1 gives network0 and -2 gives network-1.
    // Only interface 0 starts at 192.168.1.12. The constructor accepts -1 as a placeholder, while
    // 2 and -2 trip the assertion yet still yield a filled record.
    struct Case {
        int networkInterface;
        const char *name, *ip;
        bool asserted;
    } cases[] = {
        {0, "network1", "192.168.1.12", false},  {1, "network2", "192.168.2.12", false},
        {-1, "network0", "192.168.2.12", false}, {2, "network3", "192.168.2.12", true},
        {-2, "network-1", "192.168.2.12", true},
    };
    for (const Case& c : cases) {
        tolmtest::AssertCapture capture;
        NetworkConfig record(c.networkInterface);
        EXPECT_EQ(c.asserted, Captured(capture, "networkInterface >= -1 && networkInterface < NB_ETHERNET"))
            << c.networkInterface;
        EXPECT_EQ(c.name, record.getConfigName());
        EXPECT_EQ(c.networkInterface, record.m_networkInterface);
        ExpectFields({c.ip, "255.255.255.0", "", "", ""}, record);
    }
    EXPECT_EQ(R"({"dns1":"","dns2":"","gateway":"","ip":"192.168.1.12","netmask":"255.255.255.0"})",
              NetworkConfig(0).toJson());
    // Starts at interface 1 and is fed 0 under two spellings: unknown keys raise no error, as the
    // empty return text shows, and cannot move the record.
    NetworkConfig read(1);
    EXPECT_EQ("", read.fromJson(R"({"ip":"10.0.0.2","m_networkInterface":0,"networkInterface":0})"));
    EXPECT_EQ("10.0.0.2", read.m_ip);
    EXPECT_EQ(1, read.m_networkInterface) << "the interface number is not a JSON field";
}

TEST(NetworkConfig, CopiesTakeTheOthersInterface) {
    // The assigned record is built for interface 0 and must end as 1, because assignment carries
    // the interface number along with the texts.
    const NetworkConfig eth1 = Marked(1);
    {
        tolmtest::AssertCapture capture;
        NetworkConfig copy(eth1);
        NetworkConfig assigned(0);
        assigned = eth1;
        EXPECT_EQ(0u, capture.count());
        for (const NetworkConfig* r : {&copy, &assigned}) {
            EXPECT_EQ(1, r->m_networkInterface);
            ExpectFields(Of(eth1), *r);
        }
    }
    // The constructor takes -1, but copyFrom asserts on it. The assertion only reports: the copy
    // still completes, interface number included.
    NetworkConfig placeholder(-1);
    placeholder.m_ip = "10.9.9.9";
    NetworkConfig target = Marked(0);
    tolmtest::AssertCapture capture;
    target.copyFrom(placeholder);
    EXPECT_TRUE(Captured(capture, "m_networkInterface >= 0 && m_networkInterface < NB_ETHERNET"));
    EXPECT_EQ(-1, target.m_networkInterface);
    ExpectFields(Of(placeholder), target);
}

TEST(NetworkConfig, WritesTheHeaderBeforeTheFirstLineOnly) {
    NetworkConfig eth0(0);
    // An empty text keeps its separator, so three empty fields end the line in ;;; and the column
    // count stays at six.
    EXPECT_EQ(kHeader + "LAN1;192.168.1.12;255.255.255.0;;;\n", V1Line(eth0, 0));
    EXPECT_EQ("LAN2;10.1.1.1;255.255.0.0;10.1.0.254;10.1.0.53;10.1.0.54\n", V1Line(Marked(1), 1));
    NetworkConfig unchecked(1);
    unchecked.m_gateway = "1.1.1.1;\r\nLAN1;6.6.6.6";
    EXPECT_EQ("LAN2;192.168.2.12;255.255.255.0;1.1.1.1LAN16.6.6.6;;\n", V1Line(unchecked, 1))
        << "a record that skipped its checks still writes one line of its own columns";
}

TEST(NetworkConfig, ReadsTheV1LineOfItsInterface) {
    struct Case {
        int networkInterface;
        const char* values;
        Fields5 expected;
    } cases[] = {
        {0, "10.0.0.5;255.0.0.0;10.0.0.1;8.8.8.8;8.8.4.4", {"10.0.0.5", "255.0.0.0", "10.0.0.1", "8.8.8.8", "8.8.4.4"}},
        {1, ";;;;", {"192.168.1.12", "255.255.255.0", "", "", ""}},
        {0, ";;;;", {"192.168.1.12", "255.255.255.0", "", "", ""}},
        {1, "172.16.0.9;;;1.1.1.1;;extra;;", {"172.16.0.9", "255.255.255.0", "", "1.1.1.1", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        NetworkConfig record = Marked(c.networkInterface);
        auto status = std::make_shared<tolmtest::RecordingStatusLog>();
        EXPECT_TRUE(record.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(status), Fields(c.values)));
        ExpectFields(c.expected, record);
        EXPECT_EQ(c.networkInterface, record.m_networkInterface);
        EXPECT_TRUE(status->lines().empty());
    }
    NetworkConfig absent = Marked(1);
    EXPECT_TRUE(absent.loadV1Config(nullptr, nullptr)) << "no LAN line: nothing to read";
    ExpectFields(Of(Marked(1)), absent);
}

TEST(NetworkConfig, RefusedLineLeavesTheRecordSilently) {
    // Each row has a malformed value or fewer than five values. Empty values count, so ;;;; is a
    // complete line, while four well-formed addresses are not.
    const char* refused[] = {
        "256.1.1.1;255.255.255.0;10.0.0.1;8.8.8.8;8.8.4.4",
        "10.0.0.5;255.255.255.0;10.0.0.1;dns.example.com;",
        "10.0.0.5;255.255.255.0;10.0.0.1;;8.8.8",
        "10.0.0.5;255.255.255.0;gw;;",
        "10.0.0.5;mask;;;",
        "10.0.0.5;255.255.255.0;10.0.0.1; 8.8.8.8;",
        "10.0.0.5\r;255.255.255.0;;;",
        "10.0.0.5;255.255.255.0;10.0.0.1;8.8.8.8", // four values
        "10.0.0.5;255.255.255.0;10.0.0.1",
        "",
    };
    for (const char* values : refused) {
        SCOPED_TRACE(values);
        for (int networkInterface : {0, 1}) {
            // Many rows open with the valid ip 10.0.0.5. Storing values one by one would leave it
            // behind when a later one is refused, so all must be checked before any is stored.
            NetworkConfig record = Marked(networkInterface);
            auto status = std::make_shared<tolmtest::RecordingStatusLog>();
            tolmtest::AssertCapture capture;
            EXPECT_FALSE(record.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(status), Fields(values)));
            ExpectFields(Of(Marked(networkInterface)), record);
            EXPECT_TRUE(status->lines().empty());
            EXPECT_EQ(0u, capture.count());
        }
    }
    NetworkConfig record = Marked(0);
    // A node without values is refused, whereas the null pointer in the reading test means there
    // is no line and succeeds.
    EXPECT_FALSE(record.loadV1Config(nullptr, std::make_shared<UtilsCpp::JsonVal>()));
    ExpectFields(Of(Marked(0)), record);
}

// GoogleTest builds a new fixture for each test, so each one gets its own recorder with an empty
// call list.
class NetworkChecks : public ::testing::Test {
protected:
    void SetUp() override { NetworkConfig::setConfigChecker(m_checker); }
    void TearDown() override { NetworkConfig::setConfigChecker(nullptr); }

    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> m_checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
};

// Five calls reach the recorder: valid plain, valid REST, compatibility REST, compatibility plain,
// valid REST. The last two are refused and still counted, which shows that the checker was asked.
TEST_F(NetworkChecks, HandedToTheEthernetModuleWhoseRefusalPassesUnchanged) {
    NetworkConfig eth0 = Marked(0);
    NetworkConfig eth1 = Marked(1);
    eth1.m_ip = "10.1.1.2";
    EXPECT_NO_THROW(eth0.checkConfigValid(false));
    EXPECT_NO_THROW(eth0.checkConfigValid(true));
    EXPECT_NO_THROW(eth0.checkConfigCompatibility(eth1, true));
    eth1.m_ip = eth0.m_ip;
    // The flag picks the form of a refusal: false gives an InvalidArgumentException with a
    // message, true a RestException with status 400 and the attribute's name.
    auto clash =
        tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { eth1.checkConfigCompatibility(eth0, false); });
    EXPECT_STREQ("IP is already used for the other interface : 10.1.1.1", clash.GetMessage());
    m_checker->refuseIp("10.1.1.1");
    auto rest = tolmtest::Thrown<UtilsCpp::RestException>([&] { eth0.checkConfigValid(true); });
    EXPECT_EQ(400, rest.GetHttpStatus());
    EXPECT_EQ(std::vector<std::string>{"ip"}, rest.GetAttributes());

    auto calls = m_checker->calls();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("valid", calls[0].what);
    EXPECT_FALSE(calls[0].rest);
    EXPECT_TRUE(calls[1].rest);
    EXPECT_EQ("compatibility", calls[2].what);
    EXPECT_EQ("10.1.1.1", calls[2].ip);
    EXPECT_EQ("10.1.1.2", calls[2].otherIp);
    EXPECT_TRUE(calls[2].rest);
}

TEST_F(NetworkChecks, SeparatorsAndLineEndsAreRefusedBeforeTheModuleSeesThem) {
    // The two arrays run in parallel: entry i of both must mean the same field, since the loop
    // writes through one and expects the other in the refusal.
    std::string NetworkConfig::*texts[] = {&NetworkConfig::m_ip, &NetworkConfig::m_netmask, &NetworkConfig::m_gateway,
                                           &NetworkConfig::m_dns1, &NetworkConfig::m_dns2};
    const char* keys[] = {"ip", "netmask", "gateway", "dns1", "dns2"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        for (const char* bad : {"10.0.0.1;", "10.0.0.1\r", "10.0.0.1\nLAN2;1.1.1.1"}) {
            NetworkConfig record(0);
            record.*texts[i] = bad;
            auto plain = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { record.checkConfigValid(false); });
            EXPECT_EQ(std::string("Invalid value for ") + keys[i] + ": \";\", CR and LF are not allowed",
                      plain.GetMessage());
            auto rest = tolmtest::Thrown<UtilsCpp::RestException>([&] { record.checkConfigValid(true); });
            EXPECT_EQ(400, rest.GetHttpStatus());
            EXPECT_EQ(std::vector<std::string>{keys[i]}, rest.GetAttributes());
        }
    }
    // Five fields, three bad values and two forms make thirty refusals, so the record must test
    // its texts before it calls the checker.
    EXPECT_TRUE(m_checker->calls().empty());
}

// Plain TEST, so no checker is installed. Its absence must throw rather than pass for a valid
// record, and the REST flag does not change the exception type.
TEST(NetworkConfig, UncheckableWithoutTheEthernetModule) {
    NetworkConfig record(0);
    EXPECT_THROW(record.checkConfigValid(false), UtilsCpp::InvalidStateException);
    EXPECT_THROW(record.checkConfigCompatibility(NetworkConfig(1), true), UtilsCpp::InvalidStateException);
}

TEST(NetworkConfig, SummaryCarriesTheInterfaceState) {
    const std::string values =
        "ip 10.1.1.1 / netmask 255.255.0.0 / gateway 10.1.0.254 / dns1 10.1.0.53 / dns2 10.1.0.54";
    NetworkConfig placeholder(-1);
    EXPECT_EQ("Unknown interface : ip 192.168.2.12 / netmask 255.255.255.0 / gateway none / dns1 none / dns2 none",
              placeholder.toString4Log());
    NetworkConfig emptied(1);
    emptied.m_ip = emptied.m_netmask = "";
    // Missing rights fail the test, while a kernel without either link type only skips it; that
    // skip returns from the lambda.
    ASSERT_TRUE(tolmtest::NetNamespaceAllowed()) << "network namespaces are needed (run as root)";
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // A dummy link where the kernel has them, else one end of a veth pair, which runs only
        // once its peer is up too.
        bool veth = false;
        if (tolmtest::RunIp(netns, {"link add eth0 type dummy"}) != 0) {
            if (tolmtest::RunIp(netns, {"link add eth0 type veth peer name peer0"}) != 0)
                GTEST_SKIP() << "neither dummy nor veth links in this kernel";
            veth = true;
        }
        NetworkConfig eth0 = Marked(0);
        EXPECT_EQ("eth0 : " + values, eth0.toString4Log()) << "down and not running";
        ASSERT_EQ(0, tolmtest::RunIp(netns, {"link set eth0 up"}));
        if (veth) {
            EXPECT_EQ("eth0 : " + values + " / UP", eth0.toString4Log()) << "up, no carrier";
            ASSERT_EQ(0, tolmtest::RunIp(netns, {"link set peer0 up"}));
        }
        // The kernel raises RUNNING once it sees the carrier, which for a veth end comes a moment
        // after its peer is up: wait for it rather than read it once.
        std::string summary;
        // 200 tries 10 ms apart allow about two seconds. The comparison after the loop makes a
        // timeout print the last summary seen.
        for (int attempt = 0; attempt < 200; ++attempt) {
            summary = eth0.toString4Log();
            if (summary == "eth0 : " + values + " / UP RUNNING")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ("eth0 : " + values + " / UP RUNNING", summary);

        tolmtest::AssertCapture capture;
        EXPECT_EQ("eth1 : ip none / netmask none / gateway none / dns1 none / dns2 none", emptied.toString4Log());
        EXPECT_EQ(capture.count(), 0u) << "eth1 does not exist here, which is no fault";
    });
}

} // namespace

} // namespace network_config_test
