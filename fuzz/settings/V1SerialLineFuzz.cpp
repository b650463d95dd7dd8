// A SERIALn line of a V1 DAQ file from a server, read into a serial line's settings. Whatever the
// bytes, the read must not throw or trip the sanitizers; a refused line leaves the record as it
// was; an accepted one holds only what the line format allows, and its own V1 line reads back
// into the same record.
#include "OfflineConnection.h"
#include "V1LineValues.h"

#include "devices/model/SiTemplateConfig.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "settings/SerialBrands.h"
#include "settings/SerialParameters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Device::SerialBrands;
using Device::SerialParameters;

bool Load(SerialParameters& record, const std::shared_ptr<platform::FtpConnection>& connection,
          const std::shared_ptr<UtilsCpp::JsonVal>& values) {
    try {
        return record.loadV1Config(connection, values);
    } catch (const std::exception& e) {
        fprintf(stderr, "serial line read threw: %s\n", e.what());
        abort();
    }
}

bool InList(int64_t value, std::initializer_list<int64_t> list) {
    for (int64_t allowed : list) {
        if (value == allowed)
            return true;
    }
    return false;
}

void CheckAccepted(const SerialParameters& r) {
    if (!InList(r.m_speed, {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800}) ||
        !InList(r.m_dataBits, {7, 8}) || !InList(r.m_parity, {0, 1, 2}) || !InList(r.m_mode, {1, 2}) ||
        r.m_forwardedTcpPort < -1 || r.m_forwardedTcpPort > 65535)
        abort();
    if (r.m_protocol != SerialBrands::getProtocolForBrand(SerialBrands::getBrandFromStringCode(r.m_brand)))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        SerialParameters::setProtocolNameNormalizer(platform::SiTemplateConfig::normalizeProtocolName);
        // Every accepted line logs its protocol; not a finding.
        return U_LogSetMaskUpTo(12, 0) == 0;
    }();
    (void)ready; // a refused mask only makes the run noisy
    static const std::shared_ptr<platform::FtpConnection> connection =
        std::make_shared<fuzzsupport::OfflineConnection>();

    SerialParameters record(static_cast<int>(size % 3));
    record.m_brand = "before";
    const SerialParameters before(record);
    if (!Load(record, connection, fuzzsupport::V1LineValues(std::string(reinterpret_cast<const char*>(data), size)))) {
        if (!(record == before))
            abort();
        return 0;
    }
    CheckAccepted(record);
    std::ostringstream out;
    record.writeV1File(out, record.m_portIndex);
    std::string lines = out.str();
    if (record.m_portIndex == 0)
        lines = lines.substr(lines.find('\n') + 1); // the column header
    std::string values = fuzzsupport::WrittenValues(lines, "SERIAL", 8);
    SerialParameters again(record.m_portIndex);
    if (!Load(again, connection, fuzzsupport::V1LineValues(values)) || !(again == record)) {
        fprintf(stderr, "written line did not read back: %s\n", values.c_str());
        abort();
    }
    return 0;
}
