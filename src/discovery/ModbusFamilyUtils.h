// The stateless operations the Modbus family scanners share to recognise a device: a loaded
// template viewed as a Modbus template, a template file built in memory from a few definition
// lines written in a scanner's code, the test of a device against a whole template (request by
// request) or variable by variable, the enriching of a main template with the optional variables
// of secondary templates that the device really answers, and the short content hash that names a
// template made during a scan.
//
// Every read is a synchronous on-demand read through the interface's Modbus master, with the
// Modbus TCP socket kept open after a time-out. An unanswered read is no error here: the template
// test stops at it, the variable test falls back to one read per variable. What the master
// throws is not caught. Broken expectations are assertions; the flow goes on as described.
//
// Runs on the device scanner's worker thread; no lock of its own. The master serialises the
// frames with the acquisition traffic.
#pragma once

#include "devices/model/InterfaceType.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace si {
class SiTemplateFile;
}

namespace Modbus {
class ModbusHal;
}

namespace Scan::Internal {

using Variables = std::vector<std::shared_ptr<Modbus::SiVariableModbus>>;
// (variables read, names of the variables whose reads failed).
using VariablesOkNok = std::pair<Variables, std::vector<std::string>>;
using TemplateTestResult = std::pair<Modbus::ModbusError, Variables>;

// The Modbus template loaded in the file (sharing its ownership); empty, with an assertion, for a
// null file, a file without template, or a template of another kind.
std::shared_ptr<Modbus::ModbusTemplate> getModbusTemplate(const si::SiTemplateFile* file);
std::shared_ptr<Modbus::ModbusTemplate> getModbusTemplate(const std::shared_ptr<si::SiTemplateFile>& file);
std::shared_ptr<Modbus::ModbusTemplate> getModbusTemplate(const std::shared_ptr<platform::SiTemplateConfig>& t);

// Throws UtilsCpp::InvalidArgumentException "Invalid definition file name : <name>" when the name
// is not a plain file name (the names made from device texts must be before anything is named
// after them).
void checkDefFileName(const std::string& name);

// A template file of the interface's Modbus protocol, named by the first free default name for
// category, manufacturer and model, loaded from the V1 text of the lines (not saved). Variables
// out of (register type, address) order are reported ("Unordered variable ..."); the file is
// returned in every case. A name that is not plain once cleaned throws as checkDefFileName; a
// load failure throws what the V1 reader throws.
std::unique_ptr<si::SiTemplateFile> makeTemplateFile(Common::InterfaceType interface, std::string_view category,
                                                     std::string_view manufacturer, std::string_view model,
                                                     bool forceWriteFunctionCode,
                                                     const std::vector<std::string_view>& lines, bool hexAddresses);

// The whole request, then, when it brings nothing back, one read per variable.
VariablesOkNok testDeviceAgainstRequest(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                        const std::string& ipAddr, unsigned short port,
                                        const std::shared_ptr<Modbus::DefRequest>& request);
// Every request in order until one brings nothing back: its status, and the variables read so far.
// MODBUSE_PENDING for a template without requests.
TemplateTestResult testDeviceAgainstTemplate(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                             const std::string& ipAddr, unsigned short port,
                                             const Modbus::ModbusTemplate& modbusTemp, int logModule);
// Every request through testDeviceAgainstRequest; both lists together hold one entry per
// variable.
VariablesOkNok testDeviceAgainstVariables(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                          const std::string& ipAddr, unsigned short port,
                                          const Modbus::ModbusTemplate& modbusTemp, int logModule);
// The main template followed by the variables of each secondary template of which the device
// answers at least one, less every variable that failed, renumbered and tested whole; none when
// no secondary template answers.
std::unique_ptr<Modbus::ModbusTemplate>
testDeviceAndGenerateValidTemplate(Modbus::ModbusHal& hal, unsigned timeout, unsigned char slave,
                                   const std::string& ipAddr, unsigned short port,
                                   const Modbus::ModbusTemplate& mainTemp,
                                   const std::vector<const Modbus::ModbusTemplate*>& secondaryTemplates, int logModule);

// 10 characters of Base32 (A-Z, 2-7): the first 6 bytes of the MD5 digest of the text.
std::string getHashForText(std::string_view text);
// The hash of the template's indented JSON as if its definition-file name were empty, so that
// two templates differing only by that name hash alike. The template is not changed.
std::string getHashForTemplate(const Modbus::ModbusTemplate& modbusTemp);

} // namespace Scan::Internal
