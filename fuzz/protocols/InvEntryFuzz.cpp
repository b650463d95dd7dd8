// The driver entry of a variable is filled from a definition whose texts came from a definition
// line or a template file. Whatever the texts, every family's form either throws the standard
// conversion error of the entry number or writes terminated, bounded C fields.
#include "../FuzzQuiet.h"

#include "devices/model/SiVariableHeaderModbus.h"
#include "protocols/inverter/InvDefinitions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

uint8_t fuzzGetType(ts_DefVariable2*) {
    return 5;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A definition line's last field that is no known tag is reported through the assertion sink,
    // the line kept with that tag: the reader's report of a value it does not know.
    tolmfuzz::Quieten(true, {{"parseSolarmaxLine", "InvDefinitions.cpp"}});
    if (size < 2)
        return 0;
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::shared_ptr<Modbus::DefVariable2>> list;
    inv::parseTolm1Line(static_cast<inv::LineForm>(data[0] % 4), inv::LineContext{"FUZZ", 19, fuzzGetType}, line, list);
    if (list.empty())
        return 0;
    auto def = list[0];
    def->m_info4 = def->m_info3;
    def->m_variableType = static_cast<Common::VariableType2>(data[0] % 15);
    auto header = std::make_shared<Modbus::SiVariableHeaderModbus>(def);
    for (inv::EntryForm form : {inv::EntryForm::Layer, inv::EntryForm::Sma, inv::EntryForm::Delta, inv::EntryForm::Kaco,
                                inv::EntryForm::Solarmax}) {
        ts_VarList2 entry{};
        try {
            inv::fillTolm1Var(form, &entry, header);
        } catch (const std::invalid_argument&) {
            continue;
        } catch (const std::out_of_range&) {
            continue;
        }
        if (entry.text1[9] != 0 || entry.text2[9] != 0 || entry.name[30] != 0)
            abort();
        if (strlen(entry.name) > 30)
            abort();
    }
    std::vector<ts_VarList2> entries;
    if (inv::fillEntries(inv::EntryForm::Layer, {header}, entries, "FUZZ", 19).size() != entries.size())
        abort();
    return 0;
}
