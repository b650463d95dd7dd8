// Requests reach the built-in slave from any Modbus TCP client. Whatever the unit, function code
// and payload, the slave must leave exactly one outcome on the frame: a reply with the request's
// function code under the unit addressed, which is the slave's own (1, or 255 that clients send to
// a server that is no gateway), or an exception code other than 0 (04 for any other unit). A read
// reply carries its byte count and an even number of register bytes; a write reply echoes the
// first four request bytes.
//
// Input: the unit byte, the function code byte, then the request payload.
#include "../FuzzQuiet.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "protocols/modbus/ModbusSlave.h"
#include "support/FakeSlaveStore.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Modbus;

std::shared_ptr<DefVariable2> entry(int64_t address, int64_t size, const char* name, const char* tag, int action) {
    auto def = std::make_shared<DefVariable2>();
    def->m_index = address;
    def->m_address = address;
    def->m_size = size;
    def->m_variableType = Common::VAR2_STRING;
    def->m_info4 = "inv";
    def->m_name = name;
    def->m_tag = tag;
    def->m_action = action;
    return def;
}

const ModbusSlave& slave() {
    static const auto store = [] {
        auto s = std::make_shared<tolmtest::FakeSlaveDataStore>();
        s->set("inv", "power", false, Common::VAR2_UINT32, {0, 1, 2, 3});
        s->set("inv", "st", true, Common::VAR2_UINT16, {0, 7});
        s->set("inv", "model", false, Common::VAR2_STRING, {'A', 'B', 'C'});
        s->set("io", "digital1", false, Common::VAR2_UINT32, {0, 0, 0, 1});
        return s;
    }();
    static const auto firmware = [] {
        auto f = std::make_shared<tolmtest::FakeFirmwareInfo>();
        FirmwareInfos infos;
        infos.firmwareVersion = "1.0";
        f->set(infos);
        return f;
    }();
    static const ModbusSlave instance = [] {
        platform::ModbusSlaveConfig config("fuzz");
        config.setVariables({entry(0, 4, "power", "", 4), entry(2, 2, "", "st", 4), entry(3, 6, "model", "", 1),
                             entry(6, 2, "gone", "", 0), entry(100, 250, "big", "", 4)});
        return ModbusSlave(
            config, [](const std::string&) {}, -1, store, firmware);
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(false);
    if (size < 2)
        return 0;
    const std::vector<uint8_t> payload(data + 2, data + size);
    auto frame =
        std::make_shared<ModbusRawFrame>(data[0], static_cast<ModbusFunctionCode>(data[1]), payload, false, 1000);
    slave().handleRequest(frame);
    const bool ownUnit = data[0] == 1 || data[0] == 0xFF;
    if (frame->m_error == MODBUSE_EXCEPTION) {
        if (frame->m_exceptionCode == 0 || frame->m_reply || (!ownUnit && frame->m_exceptionCode != 0x04))
            abort();
        return 0;
    }
    if (!ownUnit || frame->m_error != MODBUSE_OK || !frame->m_reply || frame->m_reply->m_slaveAddr != data[0] ||
        frame->m_reply->m_functionCode != frame->m_functionCode)
        abort();
    const std::vector<uint8_t> reply = frame->m_reply->getFullPayloadAsVector();
    if (data[1] == MODBUS_READ_HOLDING) {
        if (reply.empty() || reply[0] + 1u != reply.size() || reply[0] % 2 != 0)
            abort();
    } else if (reply.size() != 4 || !std::equal(reply.begin(), reply.end(), payload.begin())) {
        abort();
    }
    return 0;
}
