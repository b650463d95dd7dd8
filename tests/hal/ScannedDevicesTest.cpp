#include "hal/ScannedDevices.h"

#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>

namespace scanned_devices_test {

namespace {

using Scan::ScannedDevice;
using Scan::ScannedDevices;
using Scan::ScannedDevicesAndExcludedAddresses;

std::shared_ptr<ScannedDevice> device(long long address, std::string model = "", std::string serial = "") {
    auto d = std::make_shared<ScannedDevice>();
    d->m_address = address;
    d->m_model = std::move(model);
    d->m_serial = std::move(serial);
    return d;
}

in_addr ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

TEST(ScannedDevice, Descriptions) {
    EXPECT_EQ(device(10, "PV-9")->getDescription(), "address 0xa, model PV-9");
    EXPECT_EQ(device(0)->getDescription(), "address 0x0");
    EXPECT_EQ(device(255, "", "S1")->getDescription(), "address 0xff, SN S1");
    const std::string index = "serial1_10";
    EXPECT_EQ(device(10, "PV-9", "S1")->getDescription(index), "index serial1_10, address 0xa, model PV-9, SN S1");
    // A view into the middle of a text is not NUL-terminated: reported, the text still built.
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(device(1)->getDescription(std::string_view(index).substr(0, 7)), "index serial1, address 0x1");
    EXPECT_TRUE(asserts.contains("IsNullTerminated(index)"));
}

TEST(ScannedDevice, JsonRoundTripAndWrongTypes) {
    auto d = device(3, "M\xff\x01\"x", "S");
    d->m_enable = true;
    d->m_ipAddress = "10.0.0.3";
    d->m_port = 502;
    auto file = std::make_shared<DefLibrary::DefFileInfo>();
    file->m_name = "a.csv";
    d->m_compatibleDefFiles.push_back(file);
    ScannedDevice back;
    ASSERT_EQ(back.fromJson(d->toJson()), "");
    EXPECT_EQ(back.toJson(), d->toJson());
    EXPECT_EQ(back.m_model, d->m_model);
    ASSERT_EQ(back.m_compatibleDefFiles.size(), 1u);
    EXPECT_EQ(back.m_compatibleDefFiles[0]->m_name, "a.csv");

    // The first faulty member ends the read with its key in the problem text.
    ScannedDevice bad;
    EXPECT_NE(bad.fromJson(R"({"address":"x"})").find("address"), std::string::npos);
    EXPECT_NE(bad.fromJson(R"({"port":"p"})").find("port"), std::string::npos);
    EXPECT_NE(bad.fromJson(R"({"address":NaN})"), "");
    Scan::InfoToCreateDevice info;
    EXPECT_NE(info.fromJson(R"({"index":[1]})").find("index"), std::string::npos);
    UtilsCpp::JsonVector<Scan::InfoToCreateDevice> infos;
    EXPECT_EQ(infos.fromJson(R"([{"index":"serial1_3","defFileName":""}])"), "");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->m_index, "serial1_3");
    EXPECT_NE(infos.fromJson(R"([{"index":"a"},{"defFileName":false}])"), "");
    EXPECT_NE(infos.fromJson(R"({"index":"a"})"), "");
}

TEST(ScannedDevices, EmptyResultIsAnEmptyObject) {
    ScannedDevices none;
    EXPECT_EQ(none.toJson(), R"({"sunSpecDevices":{}})");
    ScannedDevices back;
    EXPECT_EQ(back.fromJson(none.toJson()), "");
    EXPECT_TRUE(back.m_sunSpecDevices.empty());
    // A map of the wrong type is reported with the text read and leaves no device.
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(back.fromJson(R"({"sunSpecDevices":{"k":{"address":"x"}}})"), "");
    EXPECT_TRUE(back.m_sunSpecDevices.empty());
    EXPECT_TRUE(asserts.contains("address"));
}

TEST(ScannedDevices, AppendMovesAllIntoEmptyAndKeepsTheFirstOfASharedKey) {
    ScannedDevices a, b;
    b.m_sunSpecDevices["serial1_1"] = device(1);
    b.m_sunSpecDevices["serial1_2"] = device(2);
    a.append(std::move(b));
    EXPECT_EQ(a.m_sunSpecDevices.size(), 2u);
    EXPECT_TRUE(b.m_sunSpecDevices.empty());

    ScannedDevices c;
    c.m_sunSpecDevices["serial1_2"] = device(2, "other");
    c.m_sunSpecDevices["serial1_3"] = device(3);
    tolmtest::AssertCapture asserts;
    a.append(std::move(c));
    ASSERT_EQ(a.m_sunSpecDevices.size(), 3u);
    EXPECT_EQ(a.m_sunSpecDevices["serial1_2"]->m_model, "");
    EXPECT_TRUE(asserts.contains("tmp == 0"));
}

TEST(ScannedDevicesAndExcludedAddresses, AppendAndExcludedHostsOfAPort) {
    ScannedDevicesAndExcludedAddresses a, b;
    a.excludedAddrs.push_back({-1, ip("10.0.0.9"), 502});
    b.excludedAddrs.push_back({-1, ip("10.0.0.2"), 502});
    b.excludedAddrs.push_back({-1, ip("10.0.0.9"), 502});
    b.scannedDevices.m_sunSpecDevices["x"] = device(1);
    a.append(std::move(b));
    ASSERT_EQ(a.excludedAddrs.size(), 3u);
    EXPECT_EQ(a.excludedAddrs[0].ipAddr.s_addr, ip("10.0.0.9").s_addr);
    EXPECT_EQ(a.excludedAddrs[1].ipAddr.s_addr, ip("10.0.0.2").s_addr);
    EXPECT_EQ(a.scannedDevices.m_sunSpecDevices.size(), 1u);
    {
        // Duplicates collapse: the size check reports it.
        tolmtest::AssertCapture asserts;
        auto set = a.getExcludedAddrs(502);
        EXPECT_EQ(set.size(), 2u);
        EXPECT_TRUE(asserts.contains("res.size() == excludedAddrs.size()"));
    }
    ScannedDevicesAndExcludedAddresses mixed;
    mixed.excludedAddrs.push_back({-1, ip("10.0.0.2"), 502});
    mixed.excludedAddrs.push_back({-1, ip("10.0.0.3"), 1502});
    mixed.excludedAddrs.push_back({5, ip("10.0.0.4"), 502});
    mixed.excludedAddrs.push_back({-1, ip("0.0.0.0"), 502});
    tolmtest::AssertCapture asserts;
    auto set = mixed.getExcludedAddrs(502);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->s_addr, ip("10.0.0.2").s_addr);
    EXPECT_TRUE(asserts.contains("res.size() == excludedAddrs.size()"));
}

} // namespace

namespace {

TEST(ScannedDevice, DeviceTextsOfAnyBytesSurviveTheJson) {
    // NUL bytes aside: devices pad their texts with NUL, which the readers of device texts cut off
    // before a text gets here.
    const std::string cases[] = {"\xb8", "v\xb8\x31",    "\xc3\xa9",     "\xff",
                                 "x\\y", "\x01\x1f\x7f", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const std::string& text : cases) {
        ScannedDevice d;
        d.m_model = text;
        ScannedDevice back;
        EXPECT_EQ(back.fromJson(d.toJson()), "") << d.toJson();
        EXPECT_EQ(back.m_model, text) << d.toJson();
    }
}

} // namespace

} // namespace scanned_devices_test
