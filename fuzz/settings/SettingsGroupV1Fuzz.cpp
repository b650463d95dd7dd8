// A server's "<identifier>_config.ini" read into the system settings group, as a V1 exchange does.
// Whatever the bytes, the group's V1 load must not throw, read past its text or trip the
// sanitizers; a file it accepts must leave records the rest of the system can take (an identifier
// that can name a file: a stored or received one need not meet the installer's narrower rule; a
// plain firmware file name), and the group written back in its V1 form must read back as itself.
#include "../FuzzQuiet.h"
#include "OfflineConnection.h"

#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/VornaConfigGroup.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using fuzzsupport::OfflineConnection;

bool Load(platform::VornaConfigGroup& group, const std::shared_ptr<platform::FtpConnection>& connection,
          const std::shared_ptr<UtilsCpp::JsonVal>& tree) {
    try {
        return group.loadV1Config(connection, tree);
    } catch (const std::exception& e) {
        fprintf(stderr, "settings group V1 load threw: %s\n", e.what());
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A value the V1 readers refuse goes to the status log by its key, never to an assertion.
    tolmfuzz::Quieten(false);
    auto connection = std::make_shared<OfflineConnection>();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<UtilsCpp::JsonVal> tree = platform::ConfigFile::convertV1IniStreamToJsonVal(nullptr, in);
    if (!tree)
        abort();
    platform::VornaConfigGroup group;
    if (!Load(group, connection, tree))
        return 0;
    if (!platform::ConcentratorConfig::namesAFile(group.m_concentratorConfig->m_identifier))
        abort();
    const std::string& firmware = group.m_firmwareUpdateConfig->m_fileName;
    if (!firmware.empty() && !U_FileNameIsPlain(firmware))
        abort();
    // The board's own copy, read back over what it holds as the exchange reads it, changes
    // nothing: a key it refuses (an empty value a type needs, kept empty because the file left
    // it out) keeps the value it came from.
    auto written = std::make_shared<UtilsCpp::JsonVal>();
    group.saveV1Config(connection, written);
    platform::VornaConfigGroup again;
    again.copyInForce(group);
    (void)Load(again, connection, written);
    auto rewritten = std::make_shared<UtilsCpp::JsonVal>();
    again.saveV1Config(connection, rewritten);
    if (rewritten->toJson(0) != written->toJson(0)) {
        fprintf(stderr, "settings written back read as others: %s\nthen: %s\n", written->toJson(0).c_str(),
                rewritten->toJson(0).c_str());
        abort();
    }
    return 0;
}
