// The translation between the device model and the inverter drivers' C records: the two
// type-code tables, the definition record of a variable, the driver entry of a polled variable
// in the layer's form and in the forms of the families whose drivers read other fields, and the
// reading of one line of a definition file that a driver wrote for a found device, again in the
// layer's form and in the families' own.
//
// Everything here is stateless and may run on any thread; the driver's type function is called
// by the caller's thread, which must hold the line's driver mutex when the driver needs it. Lines
// and texts come from the drivers (that is, from the bus): every field is bounded where it enters
// a fixed C field, and a line that cannot be read adds nothing.
#pragma once

#include "devices/model/DefVariable2.h"
#include "devices/model/VariableType.h"
#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Modbus {
class SiVariableHeaderModbus;
}

namespace inv {

// The driver type code sent for a variable type.
uint8_t getTolm1Type(Common::VariableType2 type);
// The variable type of a driver type code, by the layer's general table.
Common::VariableType2 getModbusType(unsigned char code);
// The variable type of a Delta driver type code (Delta's own table: a signed word, the rest unsigned).
Common::VariableType2 getDeltaModbusType(unsigned char code);

// Fills a definition record from the definition: zeroed, then the numbers (range breaches
// asserted, the low 32 bits kept) and pointers to the definition's texts, valid while it lives.
void CopyDefVariableToStruct(const Modbus::DefVariable2& definition, ts_DefVariable2* record);

// How a family reads a definition line and fills a driver entry.
enum class LineForm { Layer, Delta, Kaco, Solarmax };
enum class EntryForm { Layer, Sma, Delta, Kaco, Solarmax };

// What a line reading needs of its layer: the protocol name of its messages, their log module
// and the driver's type function (asserted when missing: the type code is then 0).
struct LineContext {
    std::string protocolName;
    unsigned logModule = 19;
    uint8_t (*getType)(ts_DefVariable2*) = nullptr;
};

// Reads one definition line in the form and appends the variable it describes; an unreadable
// line (fewer than nine fields) appends nothing and is logged at debug level.
void parseTolm1Line(LineForm form, const LineContext& context, const std::string& line,
                    std::vector<std::shared_ptr<Modbus::DefVariable2>>& list);

// The entry number of a variable: its text as a decimal integer (optional sign, nothing else)
// that fits an int. Throws std::invalid_argument("stoi") for another text and
// std::out_of_range("stoi") for a number out of range.
int32_t entryNumber(const std::string& text);

// Fills one driver entry from the header's definition in the form and answers the type code
// written. Throws what entryNumber throws for the entry number ("info1"; "info2" for Delta and
// KACO); the entry may then be partly written.
uint8_t fillTolm1Var(EntryForm form, ts_VarList2* entry, const std::shared_ptr<Modbus::SiVariableHeaderModbus>& header);

// Fills the entries of one acquisition, one per header, in order, into a fresh zeroed array. A
// header whose entry number is not a decimal integer is skipped with a warning (module, protocol
// name, variable name and text); the answer holds, per entry, the position of its header.
// The same with the layer's own entry filling (a virtual of the line's adapter).
using EntryFiller = std::function<uint8_t(ts_VarList2*, std::shared_ptr<Modbus::SiVariableHeaderModbus>&)>;
std::vector<size_t> fillEntries(const EntryFiller& fill,
                                const std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>& headers,
                                std::vector<ts_VarList2>& entries, const std::string& protocolName, unsigned logModule);
std::vector<size_t> fillEntries(EntryForm form,
                                const std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>& headers,
                                std::vector<ts_VarList2>& entries, const std::string& protocolName, unsigned logModule);

} // namespace inv
