// The Ethernet pages: the stored records shown, a change stored through the device configuration
// and its checks (a refusal answered with its REST body, nothing saved), and the ping of the
// gateway, run inside a network namespace of the test's own.
#include "web/pages/EthernetData.h"

#include "PagesBoard.h"
#include "devices/config/DeviceConfigFile.h"
#include "support/NetNamespace.h"
#include "support/RecordingNetworkConfigChecker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ethernet_data_test {

namespace {

using tolmtest::JsonOf;
using tolmtest::ReadWhole;

class EthernetPage : public tolmtest::PagesBoard {
protected:
    EthernetPage() { platform::NetworkConfig::setConfigChecker(checker); }
    ~EthernetPage() override {
        pages[0].reset();
        pages[1].reset();
        platform::NetworkConfig::setConfigChecker(nullptr);
    }
    void makePages() {
        for (int n = 0; n < 2; ++n) {
            pages[n] = std::make_shared<Ethernet::EthernetData>(17, n);
            registerPage(pages[n]);
            platform::DeviceConfigFile::getInstance()->registerNetworkConfigListener(n, pages[n]);
        }
    }
    std::string setEth(int n, const std::string& json) {
        return pages[n]->getOwner()->setRequest(pages[n], JsonOf(json));
    }
    static std::string devicesJson() { return ReadWhole("data/config/devices.json"); }

    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
    std::shared_ptr<Ethernet::EthernetData> pages[2];
};

TEST_F(EthernetPage, ShowsAndStoresTheRecordsThroughTheChecks) {
    makePages();
    EXPECT_EQ(published("config.ethernet.eth0"),
              R"({"dns1":"","dns2":"","gateway":"","ip":"192.168.1.12","netmask":"255.255.255.0"})");
    EXPECT_EQ(member("config.ethernet.eth1", "ip"), "192.168.2.12");
    ASSERT_EQ(setEth(0, R"({"gateway":"192.168.1.1","other":1})"), "");
    EXPECT_EQ(member("config.ethernet.eth0", "gateway"), "192.168.1.1");
    EXPECT_EQ(member("config.ethernet.eth0", "ip"), "192.168.1.12");
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getNetworkConfig(0)->m_gateway, "192.168.1.1");
    ASSERT_FALSE(checker->calls().empty());
    EXPECT_TRUE(checker->calls().back().rest) << "field-naming errors for the web";

    EXPECT_EQ(setEth(0, R"({"ip":5})"), "ip non 'string'");
    EXPECT_EQ(pages[0]->getOwner()->eraseRequest(pages[0]), "error:not implemented");

    // Refusals: a text the V1 line cannot hold, the checker's own, the other interface's address.
    const std::string saved = devicesJson();
    EXPECT_THROW(setEth(0, R"({"gateway":"1.2.3.4; reboot"})"), UtilsCpp::RestException);
    checker->refuseIp("10.0.0.9");
    EXPECT_THROW(setEth(0, R"({"ip":"10.0.0.9"})"), UtilsCpp::RestException);
    EXPECT_THROW(setEth(1, R"({"ip":"192.168.1.12"})"), UtilsCpp::RestException);
    EXPECT_EQ(devicesJson(), saved);
    EXPECT_EQ(member("config.ethernet.eth0", "ip"), "192.168.1.12");

    // Borrowed by another writer: refused at once.
    {
        auto held = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        try {
            setEth(0, R"({"gateway":"192.168.1.2"})");
            ADD_FAILURE() << "not refused";
        } catch (const UtilsCpp::TryAgainException& e) {
            EXPECT_STREQ(UtilsCpp::GetWebMsg(e), platform::kConcurrentOperationWebMsg);
        }
    }
    EXPECT_EQ(member("config.ethernet.eth0", "gateway"), "192.168.1.1");
}

TEST_F(EthernetPage, ARefusalReachesTheBrowserAsItsRestBody) {
    makePages();
    startServer();
    const std::string saved = devicesJson();
    auto reply = run("config.ethernet.eth0", "", R"({"gateway":"1.2.3.4; reboot"})");
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.body.find("\"attributes\""), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("gateway"), std::string::npos) << reply.body;
    EXPECT_EQ(devicesJson(), saved);
    reply = post("/run?contexts.eth0", R"({"method":"foo","param":{}})");
    EXPECT_EQ(reply.body, "Method not found");
    // No gateway: the address does not read, nothing is written into the result.
    reply = post("/run?contexts.eth0", R"({"method":"ping","param":{}})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "No gateway address to ping: set the interface's gateway first");
}

// The board, the server, curl and ping inside a network namespace: 127.0.0.1 answers, a gateway on
// a dummy link never does.
TEST_F(EthernetPage, PingAnswersForTheGatewayInANamespace) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespaces here";
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        const tolmtest::SilentGateway gateway = tolmtest::AddSilentGateway(netns);
        if (gateway == tolmtest::SilentGateway::NoLinkKind)
            GTEST_SKIP() << "neither dummy nor veth links in this kernel";
        ASSERT_EQ(gateway, tolmtest::SilentGateway::Made);
        std::filesystem::create_directories(sandbox.host("/bin"));
        std::filesystem::create_symlink("/usr/bin/ping", sandbox.host("/bin/ping"));
        makePages();
        startServer();
        ASSERT_EQ(setEth(0, R"({"gateway":"127.0.0.1","ip":"127.0.0.2","netmask":"255.0.0.0"})"), "");
        auto reply = post("/run?contexts.eth0", R"({"method":"ping","param":{}})");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"gateway":"127.0.0.1","result":"ok"})");
        ASSERT_EQ(setEth(1, R"({"ip":"10.9.9.1","gateway":"10.9.9.2"})"), "");
        reply = post("/run?contexts.eth1", R"({"method":"ping","param":{}})");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"gateway":"10.9.9.2","result":"Destination Host Unreachable"})");
        web->server->Stop();
        started = false;
    });
}

} // namespace

} // namespace ethernet_data_test
