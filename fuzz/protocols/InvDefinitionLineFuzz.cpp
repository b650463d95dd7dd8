// Definition lines are written by the inverter drivers from what devices answer on the bus.
// Whatever the bytes, reading a line in any family's form must not trip the sanitizers, adds at
// most one variable, and a variable it adds has one of the fifteen types.
#include "../FuzzQuiet.h"

#include "protocols/inverter/InvDefinitions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

uint8_t g_code = 0;

uint8_t fuzzGetType(ts_DefVariable2* record) {
    // The drivers read the record's texts: they must be terminated texts.
    volatile size_t n = strlen(record->info1) + strlen(record->info2) + strlen(record->info3);
    (void)n;
    return g_code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A line's last field that is no known tag is reported through the assertion sink, the line
    // kept with that tag: the reader's report of a value it does not know.
    tolmfuzz::Quieten(true, {{"parseSolarmaxLine", "InvDefinitions.cpp"}});
    if (size == 0)
        return 0;
    g_code = data[0];
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    const inv::LineContext context{"FUZZ", 19, fuzzGetType};
    for (inv::LineForm form :
         {inv::LineForm::Layer, inv::LineForm::Delta, inv::LineForm::Kaco, inv::LineForm::Solarmax}) {
        std::vector<std::shared_ptr<Modbus::DefVariable2>> list;
        inv::parseTolm1Line(form, context, line, list);
        if (list.size() > 1)
            abort();
        if (!list.empty() &&
            (list[0]->m_variableType < Common::VAR2_UINT8 || list[0]->m_variableType > Common::VAR2_EUI48))
            abort();
    }
    return 0;
}
