// Variable lines of V1 definition files arrive from file servers and the web import. Whatever
// the bytes, reading a line for any protocol must not trip the sanitizers and may only refuse
// the line or throw UtilsCpp::InvalidArgumentException; a line it accepts for Modbus lies inside
// the register map, and a definition writes back as eleven fields and as JSON that reads again.
#include "../settings/OfflineConnection.h"

#include "devices/model/DefVariable2.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/FtpConnection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using fuzzsupport::OfflineConnection;

void readAs(const std::shared_ptr<UtilsCpp::JsonVal>& fields, const std::shared_ptr<platform::FtpConnection>& c,
            const char* protocol) {
    Modbus::DefVariable2 var;
    bool valid = false;
    try {
        valid = var.fromV1Fields(fields, c, protocol);
    } catch (const UtilsCpp::InvalidArgumentException&) {
        return;
    } catch (const std::exception& e) {
        fprintf(stderr, "line reader threw: %s\n", e.what());
        abort();
    }
    if (valid && std::string(protocol) == "modbusTCP") {
        if (var.m_address < 0 || var.m_address > 65535)
            abort();
        if (var.m_variableType == Common::VAR2_BITFIELD &&
            (var.m_startBit < 0 || var.m_numberOfBits < 0 || var.m_startBit + var.m_numberOfBits > 16))
            abort();
    }
    if (var.toV1Fields(protocol)->m_items.size() != 11)
        abort();
    // What a line that is taken gives must survive the template file: its JSON reads back without
    // a problem (a refused line's fields go nowhere).
    Modbus::DefVariable2 stored;
    if (valid && !stored.fromJson(var.toJson()).empty())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<platform::FtpConnection> connection = std::make_shared<OfflineConnection>();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The definition file's reader refuses a file holding a NUL before any line reaches these.
    if (input.find('\0') != std::string::npos)
        return 0;
    auto fields = std::make_shared<UtilsCpp::JsonVal>();
    for (std::string& field : UtilsCpp::Tokenize(input, ';'))
        fields->addItemString(std::move(field));
    if (fields->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return 0; // an empty input gives no field: no line to read
    for (const char* protocol : {"modbusTCP", "ModbusSlave", "DELTA", "KACO", "SMANET", "FRONIUS"})
        readAs(fields, connection, protocol);
    return 0;
}
