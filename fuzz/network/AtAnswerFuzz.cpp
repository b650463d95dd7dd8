// Everything a modem says reaches the answer readers: the final result search as the AT channel
// runs it burst by burst, and the line readers of the drivers. Any bytes: no reader reads past
// its text, and once the collected answer holds "OK\r\n" the burst-by-burst search has seen an
// end (a result split across two bursts is never missed).
//
// The input's first byte chooses the burst length (1 to 16).
#include "../FuzzQuiet.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"
#include "network/modem/ModemDeviceCinterion.h"
#include "network/modem/ModemDeviceGPRS.h"
#include "network/modem/ModemDeviceQuectel.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace ModemManagerMod;

void Collect(const std::string& text, size_t burst) {
    std::string collected;
    bool found = false;
    for (size_t pos = 0; pos < text.size() && !found; pos += burst) {
        const std::string piece = text.substr(pos, burst);
        collected += piece;
        const size_t from = AtAnswer::TailStart(collected.size(), piece.size(), 1);
        found = AtAnswer::FindFinalResult(std::string_view(collected).substr(from), ">").found;
        if (!found && collected.find("OK\r\n") != std::string::npos)
            abort();
    }
}

void ReadLines(const std::string& text) {
    (void)AtAnswer::CleanResponse(text, "AT+CGMI\r");
    (void)AtAnswer::ExtractExpectedResponse(text, "+CSQ: ", true);
    (void)AtAnswer::AnswerForLog("AT+CPIN=\"1234\"\r", text);
    (void)ModemDeviceGPRS::GetDbmFromCsq(text);
    (void)ModemDeviceGPRS::GetRssiFromCsq(text);
    (void)ModemDeviceGPRS::RegistrationFromCreg(text);
    (void)ModemDeviceGPRS::GetOperatorSelectionMode(text);
    (void)ModemDeviceGPRS::FindOperatorName(text, "20801");
    (void)ModemDeviceGPRS::ExtractRings(text);
    if (ModemDeviceCinterionEU3::CidFromCrsm(text).size() > 63)
        abort();
    try {
        (void)ModemDeviceQuectelEG915U::ParseNeighbourCells(text);
    } catch (const UtilsCpp::DataNotFoundException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The modem devices report an answer they refuse through the assertion sink, their error log,
    // and read it as nothing: their reports of a refused answer, no broken precondition. One by
    // one, the readers this target calls that report so:
    tolmfuzz::Quieten(true, {// a signal quality that is no number, or a value outside the standard's
                             {"GetDbmFromCsq", "ModemDeviceGPRS.cpp"},
                             {"GetRssiFromCsq", "ModemDeviceGPRS.cpp"},
                             // a SIM file answer that gives no operator
                             {"CidFromCrsm", "ModemDeviceCinterion.cpp"},
                             // a RING or caller line cut short, or the two out of step
                             {"ExtractRings", "ModemDeviceGPRSSms.cpp"},
                             // a cell list whose fields are no numbers
                             {"ParseNeighbourCells", "ModemDeviceQuectel.cpp"}});
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Collect(text, 1 + data[0] % 16);
    ReadLines(text);
    return 0;
}
