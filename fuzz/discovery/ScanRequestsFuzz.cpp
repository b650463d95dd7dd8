// What the device scanner reads from outside: the web's creation requests (lists of
// {"index", "defFileName"}) and the devices an inverter layer reports as {"invDevices": [...]},
// read the way the blocking runs read every report. Any input must be read or refused with a
// problem text, without tripping the sanitizers; what was read converts into scan results that
// describe themselves and survive their own JSON.
//
// Input: the first byte picks the reader (even: a creation request list, odd: an inverter
// report); the rest is the JSON text.
#include "../FuzzQuiet.h"
#include "discovery/ScanReports.h"
#include "foundation/json/JsonVal.h"
#include "hal/InvDevices.h"
#include "hal/ScannedDevices.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void creationRequests(const std::string& text) {
    UtilsCpp::JsonVector<Scan::InfoToCreateDevice> infos;
    try {
        (void)infos.fromJson(text);
    } catch (const std::exception&) {
        return; // a syntax error is the parser's refusal
    }
    for (const auto& info : infos)
        if (!info)
            std::abort();
    UtilsCpp::JsonVector<Scan::InfoToCreateDevice> back;
    if (!back.fromJsonVal(infos.toJsonVal()).empty() || back.size() != infos.size())
        std::abort();
}

void inverterReport(const std::string& text) {
    auto json = std::make_shared<UtilsCpp::JsonVal>();
    try {
        json->parse(text);
    } catch (const std::exception&) {
        return;
    }
    const std::string protocol = "SMANET";
    Scan::ScannedDevices devices;
    (void)Scan::readReportedDevices(json, &protocol, devices);
    for (const auto& device : Scan::devicesInKeyOrder(devices)) {
        if (device->m_protocol != protocol)
            std::abort();
        (void)device->getDescription();
    }
    Scan::ScannedDevices back;
    if (!back.fromJsonVal(devices.toJsonVal()).empty() ||
        back.m_sunSpecDevices.size() != devices.m_sunSpecDevices.size())
        std::abort();
    (void)Scan::readReportedDevices(json, nullptr, devices);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A nested record the JSON reader refuses is reported through the assertion sink, the outer
    // read going on: the reader's report of a refused value.
    tolmfuzz::Quieten(true, {{"setValueFromJsonVal", "JsonFields.cpp"}});
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        creationRequests(text);
    else
        inverterReport(text);
    return 0;
}
