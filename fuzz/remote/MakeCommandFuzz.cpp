// Command names, origins and parameters come from MQTT, command files, SMS and the Modbus slave.
// Input: the origin byte, the name up to a line feed, then the parameters as JSON text. Making a
// command for every origin, under the given name and under every built-in name, must either give
// a callable or throw one of the program's own exceptions, and a name that matches nothing must
// be answered "Unknown command : " with the name as received (up to a NUL byte, where the
// exception's C-string text ends). Nothing is run.
#include "../FuzzQuiet.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/MakeCommand.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char* const kNames[] = {"echo",
                              "eko",
                              "exception",
                              "sleep",
                              "updateFirmware",
                              "setRelay",
                              "writeVariable",
                              "discoverDevices",
                              "detect",
                              "log",
                              "getParameters",
                              "getData",
                              "apn",
                              "ftp",
                              "sftp",
                              "https",
                              "status",
                              "connect",
                              "reboot",
                              "factory",
                              "setKey",
                              "deleteKey",
                              "ping",
                              "startScript",
                              "stopScript"};

void make(int origin, const std::string& name, const std::shared_ptr<UtilsCpp::JsonVal>& params) {
    try {
        platform::Command command = Tolm2CmdSMS::MakeCommand(static_cast<Tolm2CmdSMS::CommandOrigin>(origin), name,
                                                             params, false, Tolm2CmdSMS::kCommandLogModule);
        if (!command)
            abort();
    } catch (const UtilsCpp::NotImplementedException& e) {
        // The exception texts are C strings: a name holding a NUL byte is named up to it.
        if (std::string(UtilsCpp::GetWebMsg(e)) != "Unknown command : " + name.substr(0, name.find('\0')))
            abort();
    } catch (const UtilsCpp::ExceptionRoot&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size == 0)
        return 0;
    int origin = data[0] % 5;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t end = rest.find('\n');
    std::string name = rest.substr(0, end);
    std::shared_ptr<UtilsCpp::JsonVal> params;
    if (end != std::string::npos) {
        params = std::make_shared<UtilsCpp::JsonVal>();
        try {
            params->parse(rest.substr(end + 1));
        } catch (const std::exception&) {
            params.reset();
        }
    }
    make(origin, name, params);
    for (const char* known : kNames)
        for (int o = 0; o < 4; ++o)
            make(o, known, params);
    return 0;
}
