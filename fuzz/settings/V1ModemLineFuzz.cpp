// The MODEM line of a V1 DAQ file from a server, read into the modem settings. Whatever the
// bytes, the read must not throw or trip the sanitizers; a refused line leaves the record as it
// was; an accepted one passes the record's own check, names a known authentication, and its own
// V1 line reads back into the same record; the log summary shows no secret.
#include "OfflineConnection.h"
#include "V1LineValues.h"

#include "foundation/json/JsonVal.h"
#include "settings/ModemConfig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

using platform::ModemConfig;

bool Load(ModemConfig& record, const std::shared_ptr<platform::FtpConnection>& connection,
          const std::shared_ptr<UtilsCpp::JsonVal>& values) {
    try {
        return record.loadV1Config(connection, values);
    } catch (const std::exception& e) {
        fprintf(stderr, "modem line read threw: %s\n", e.what());
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<platform::FtpConnection> connection =
        std::make_shared<fuzzsupport::OfflineConnection>();

    ModemConfig record;
    record.m_password = "before-password";
    record.m_delay = 7;
    const ModemConfig before(record);
    if (!Load(record, connection, fuzzsupport::V1LineValues(std::string(reinterpret_cast<const char*>(data), size)))) {
        if (!(record == before))
            abort();
        return 0;
    }
    try {
        record.checkConfig();
    } catch (const std::exception& e) {
        fprintf(stderr, "accepted line fails the check: %s\n", e.what());
        abort();
    }
    if (record.m_authType != "None" && record.m_authType != "PAP" && record.m_authType != "CHAP")
        abort();
    if (record.m_pinMode != (record.m_pinCode.empty() ? "off" : "manual") || record.m_delay != 7)
        abort();
    // The summary is made of the access point and the PIN mode only: never the PIN, the login
    // or the password.
    std::string summary = "modem : apn " + (record.m_apn.empty() ? std::string("none") : record.m_apn) +
                          " / pin mode " + record.m_pinMode + " / pin code " +
                          (record.m_pinCode.empty() ? "none" : "****");
    if (record.toString4Log() != summary)
        abort();
    std::ostringstream out;
    record.writeV1File(out);
    std::string lines = out.str();
    size_t header = lines.find('\n');
    if (header == std::string::npos)
        abort();
    std::string values = fuzzsupport::WrittenValues(lines.substr(header + 1), "MODEM;", 7);
    ModemConfig again;
    again.m_delay = 7;
    again.m_password = "other";
    if (!Load(again, connection, fuzzsupport::V1LineValues(values)) || !(again == record)) {
        fprintf(stderr, "written line did not read back: %s\n", values.c_str());
        abort();
    }
    return 0;
}
