// The brand scanners turn definition lines written in code into templates; the same reader takes
// whatever lines a maintainer writes. Any lines must give a template or be refused with the
// reader's own exception, without tripping the sanitizers, and the template made is a Modbus
// template of the interface's protocol.
//
// Input: the first byte chooses the options (bit 0: hexadecimal addresses, bit 1: forced write
// function code, bit 2: Ethernet); the rest is the lines, separated by line feeds.
#include "../FuzzQuiet.h"
#include "devices/model/SiTemplateFile.h"
#include "discovery/ModbusFamilyUtils.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusTemplate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // The target holds no board, so the template manager has no definition-file repository
        // to look names up in and says so through the assertion sink: the host's, not the input's.
        // The V1 reader reports through the same sink what it takes as it comes (a register
        // address that is no number, a line too short for one, an empty name of the information
        // line), and so do the installing of a template with no read request, the check that the
        // lines come in address order, the request builder's note of two variables on one
        // register and its count of a bit field's registers for a start bit or width the
        // register cannot hold: their reports of the lines, no broken precondition.
        tolmfuzz::Quieten(true, {{"getDefFile", "TemplateManagerDefFiles.cpp"},
                                 {"loadFromV1File", "SiTemplateFile.cpp"},
                                 {"loadV1Config", "SiTemplateConfigVariables.cpp"},
                                 // the V1 reader: a register address that is no number, a line
                                 // too short for its fields
                                 {"convertRegAddrInHexaQuietly", "V1DefinitionFile.cpp"},
                                 {"convertV1CsvFileToJsonVal", "V1DefinitionFile.cpp"},
                                 {"assertVariablesAreOrdered", "ModbusFamilyUtils.cpp"},
                                 {"addOtherVariable", "DefRequest.cpp"},
                                 {"registersOf", "RegisterRules.cpp"},
                                 {"bitsOf", "RegisterRules.cpp"}});
        Modbus::ModbusTemplate::installTemplateMaker();
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    const bool hex = (data[0] & 1) != 0;
    const bool forced = (data[0] & 2) != 0;
    const auto interface = (data[0] & 4) != 0 ? Common::InterfaceType::INTERFACE_TYPE_ETHERNET
                                              : Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty())
            lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines.empty())
        return 0;
    try {
        auto file = Scan::Internal::makeTemplateFile(interface, "Inverter", "Acme", "Fuzz", forced, lines, hex);
        auto made = Scan::Internal::getModbusTemplate(file.get());
        if (made && made->m_protocolName != Common::getModbusProtocolForInterface(interface)) {
            fprintf(stderr, "template of protocol %s\n", made->m_protocolName.c_str());
            abort();
        }
    } catch (const UtilsCpp::ExceptionRoot&) {
        // The reader's refusal of the lines.
    }
    return 0;
}
