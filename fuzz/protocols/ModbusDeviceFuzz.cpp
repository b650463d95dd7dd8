// Templates come from the server, the web and the discovery; replies from field devices. Whatever
// the template record and the reply bytes, loading the template, grouping its variables into
// read requests and decoding the reply of every request by the device must not trip the
// sanitizers. A template that loads has requests equal to a fresh grouping of its variables;
// every value the device records that has no data is also marked not valid, and every value
// gives its slave register form and its text.
//
// Input: the JSON text of a template's "model" record, a zero byte, then the reply data that
// every request of the template receives (its first 255 bytes).
#include "../FuzzQuiet.h"
#include "devices/config/DeviceConfig.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/modbus/SiDeviceModbus.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Modbus;

// A configured device over a template held in memory, not in a template file.
class HeldTemplateDevice : public platform::DeviceConfig {
public:
    explicit HeldTemplateDevice(std::shared_ptr<ModbusTemplate> t) : m_template(std::move(t)) {}
    std::shared_ptr<si::SiTemplate> getTemplate() const override { return m_template; }

private:
    std::shared_ptr<ModbusTemplate> m_template;
};

std::shared_ptr<ModbusTemplate> load(const std::string& json) {
    auto t = std::make_shared<ModbusTemplate>("fuzz");
    try {
        if (!t->fromJson(json).empty())
            t->postLoadFromJson(); // as a settings load does after a faulty read
    } catch (const UtilsCpp::JsonParseException&) {
        return nullptr; // not JSON
    } catch (const UtilsCpp::ExceptionRoot&) {
        return nullptr; // variables the grouping refuses
    }
    return t;
}

void checkGrouping(const ModbusTemplate& t) {
    const auto& vars = t.getVariables();
    const size_t fresh = vars.empty() ? 0 : makeModbusRequestsFromVariables(vars).size();
    if (fresh != t.getDefRequestNb())
        abort();
}

void checkValues(SiDeviceModbus& device) {
    for (const auto& v : device.m_siVariables) {
        if (!v)
            abort();
        if (v->isNull() && v->isValidValue())
            abort(); // a value without data taken as a reading
        (void)v->getRawValueAsBinBuffer();
        (void)v->getStringValue();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // The scale-factor notes of module 0 are dropped. The request builder notes two
        // variables of the template on one register through the assertion sink and reads them
        // both: its report of a template it takes as it is. So do the counts of a bit field's
        // registers or coils for a start bit or width its register or coils cannot hold, and the
        // grouping of an address past the table before it refuses the template.
        tolmfuzz::Quieten(true, {{"addOtherVariable", "DefRequest.cpp"},
                                 {"addFirstVariable", "DefRequest.cpp"},
                                 {"bitsOf", "RegisterRules.cpp"},
                                 {"registersOf", "RegisterRules.cpp"}});
        // The device announces its creation and destruction on standard output.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (end == nullptr)
        return 0;
    const std::string json(reinterpret_cast<const char*>(data), static_cast<size_t>(end - data));
    // A read reply counts its data in one byte: the reader never makes a longer one.
    const std::vector<uint8_t> reply(end + 1, end + 1 + std::min<size_t>(data + size - (end + 1), UINT8_MAX));

    auto t = load(json);
    if (!t)
        return 0;
    checkGrouping(*t);
    t->m_protocolName = "modbusTCP";
    auto config = std::make_shared<HeldTemplateDevice>(t);
    SiDeviceModbus device(config);
    // Two passes: the second sees the scale factors the first one read.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& request : t->getDefRequests()) {
            auto frame = std::make_shared<ModbusRawFrame>(1, request->m_readFunctionCode, reply, true, 100);
            try {
                device.handleModbusFrame(request, frame);
            } catch (const UtilsCpp::ExceptionRoot&) {
                // an offset the header cannot compute: refused, not decoded
            }
        }
        checkValues(device);
        device.m_siVariables.clear();
    }
    return 0;
}
