// The URL, login, password, checksum and interface of a firmware or key download come from
// MQTT, command files and SMS. Input: a flags byte (bits 0-1 the origin, bit 2 blank-separated,
// bit 3 with checksum, bits 4-5 the connection: 3, 4, or another number), then the parameters as
// JSON text. Reading them and building the download record must either give a record whose file
// name is a plain name, whose port is a real port and whose interface is one of the two routes,
// or throw one of the program's own exceptions.
#include "../FuzzQuiet.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/GetRemoteFileConfig.h"
#include "remote/commands/FirmwareCommands.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const auto origin = static_cast<Tolm2CmdSMS::CommandOrigin>(flags & 3);
    const bool blankSeparated = (flags & 4) != 0;
    const bool withChecksum = (flags & 8) != 0;
    const unsigned connections[] = {3, 4, 3, 7};
    const unsigned connection = connections[(flags >> 4) & 3];
    auto params = std::make_shared<UtilsCpp::JsonVal>();
    try {
        params->parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        Tolm2CmdSMS::internal::GetRemoteFileParams remote;
        remote.setFromCommandArgs(origin, params, blankSeparated, withChecksum, Tolm2CmdSMS::kCommandLogModule);
        auto record = remote.makeGetRemoteFileConfig(connection, withChecksum);
        if (!record || record->m_fileName.empty() || record->m_fileName == "." || record->m_fileName == ".." ||
            record->m_fileName.find('/') != std::string::npos || record->m_ftp.m_port < 1 ||
            record->m_ftp.m_port > 65535 || (record->m_interface != "modem" && record->m_interface != "ethernet") ||
            record->m_ftp.m_address.find('@') != std::string::npos || (withChecksum && record->m_checkSum.empty()))
            abort();
    } catch (const UtilsCpp::ExceptionRoot&) {
    }
    return 0;
}
