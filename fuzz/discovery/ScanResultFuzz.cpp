// Scan results come back from the web and REST clients as JSON (the devices found, the requests
// to create some of them), and the texts of a found device are whatever the device answered. Any
// input must be read or refused with a problem text, without tripping the sanitizers, and a
// device whose texts are arbitrary bytes must describe itself and survive its own JSON.
//
// Input: the first byte picks the reader; the rest is the JSON text, or the device texts (model,
// serial number and version, separated by NUL bytes: the readers of device registers cut a text
// at its first NUL, so no text holds one).
#include "../FuzzQuiet.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "hal/ScannedDevices.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string_view nextField(std::string_view& rest) {
    const size_t end = rest.find('\0');
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A nested record the JSON reader refuses is reported through the assertion sink, the outer
    // read going on: the reader's report of a refused value.
    tolmfuzz::Quieten(true, {{"setValueFromJsonVal", "JsonFields.cpp"}});
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        Scan::ScannedDevices devices;
        (void)devices.fromJson(text);
        for (const auto& [key, device] : devices.m_sunSpecDevices)
            if (device)
                (void)device->getDescription(key);
        (void)devices.toJson();
        break;
    }
    case 1: {
        Scan::ScannedDevice device;
        (void)device.fromJson(text);
        (void)device.getDescription();
        (void)device.toJson();
        break;
    }
    case 2: {
        UtilsCpp::JsonVector<Scan::InfoToCreateDevice> infos;
        (void)infos.fromJson(text);
        (void)infos.toJson();
        break;
    }
    default: {
        std::string_view rest = text;
        Scan::ScannedDevice device;
        device.m_model = std::string(nextField(rest));
        device.m_serial = std::string(nextField(rest));
        device.m_version = std::string(nextField(rest));
        (void)device.getDescription();
        Scan::ScannedDevice back;
        if (!back.fromJson(device.toJson()).empty() || back.m_model != device.m_model ||
            back.m_serial != device.m_serial || back.m_version != device.m_version)
            std::abort();
        break;
    }
    }
    return 0;
}
