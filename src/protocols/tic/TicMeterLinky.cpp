// Label table of the Linky meter read in standard mode. The maximum length of a time-stamped
// group's data covers the time stamp and the separator after it.
#include "protocols/tic/TicMeters.h"

namespace tic {

TicMeterLinkyStandard::TicMeterLinkyStandard() {
    AddLabels(2, {"VTIC", "PREF", "PCOUP", "NTARF", "NJOURF", "NJOURF+1"});
    AddLabels(3, {"IRMS1", "IRMS2", "IRMS3", "URMS1", "URMS2", "URMS3", "RELAIS"});
    AddLabels(5, {"SINSTS", "SINSTS1", "SINSTS2", "SINSTS3", "SINSTI"});
    AddLabels(8, {"STGE"});
    AddLabels(9, {"EAST",   "EASF01", "EASF02", "EASF03", "EASF04", "EASF05", "EASF06", "EASF07", "EASF08", "EASF09",
                  "EASF10", "EASD01", "EASD02", "EASD03", "EASD04", "EAIT",   "ERQ1",   "ERQ2",   "ERQ3",   "ERQ4"});
    AddLabels(12, {"ADSC"});
    AddLabels(14, {"PRM"});
    AddLabels(16, {"DATE", "NGTF", "LTARF", "MSG2"});
    AddLabels(17, {"DPM1", "FPM1", "DPM2", "FPM2", "DPM3", "FPM3"});
    AddLabels(18, {"UMOY1", "UMOY2", "UMOY3"});
    AddLabels(20, {"SMAXSN", "SMAXSN1", "SMAXSN2", "SMAXSN3", "SMAXSN-1", "SMAXSN1-1", "SMAXSN2-1", "SMAXSN3-1",
                   "SMAXIN", "SMAXIN-1", "CCASN", "CCASN-1", "CCAIN", "CCAIN-1"});
    AddLabels(32, {"MSG1"});
    AddLabels(98, {"PJOURF+1", "PPOINTE"});
    m_typeName = "LINKY";
    m_description = "Compteur Linky";
}

std::string TicMeterLinkyStandard::GetSerialNumber() {
    return ValueOf("ADSC");
}

} // namespace tic
