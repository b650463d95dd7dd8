// Label tables of the PME-PMI and SAPHIR meters. Labels are case-sensitive and written exactly:
// the PME-PMI table has "EAP_s" with a capital A beside "EaP-1_s" and "EaP_s2" with a small one.
#include "protocols/tic/TicMeters.h"

namespace tic {

// Each constructor groups its labels by the longest data they may carry, so a label's limit is the
// first argument of the call that lists it. Once a detection makes one of these the current meter,
// the groups read from the line are parsed against that table. The serial number is then looked up
// among the values received, and the field separator tells how a group is split. The two tables
// stand alone, with no shared helper as the ICE meters have.
TicMeterPMEPMI::TicMeterPMEPMI() {
    AddLabels(3, {"PTCOUR1", "ETATDYN1", "PTCOUR2", "ETATDYN2"});
    // PREAVIS takes 4 characters here, while its numbered forms below take 5 and SAPHIR's PREAVIS
    // takes 5 too. The same name in another table is no guide to the length.
    AddLabels(4, {"PREAVIS"});
    AddLabels(5, {"PREAVIS1", "CONFIG", "PREAVIS2"});
    AddLabels(7, {"TARIFDYN", "PA1MN"});
    AddLabels(8, {"MODE", "PA1_s", "PA1_i", "PA2_s", "PA2_i", "PA3_s", "PA3_i", "PA4_s", "PA4_i", "PA5_s", "PA5_i",
                  "PA6_s", "PA6_i", "PS", "TGPHI_s", "TGPHI_i"});
    AddLabels(10, {"MESURES1", "PMAX_s", "PMAX_i", "MESURES2"});
    // ADS has to stay in this table under exactly this spelling, because GetSerialNumber looks it
    // up.
    AddLabels(12, {"ADS",     "EA_s",     "ER+_s",    "ER-_s",    "EAPP_s",   "EA_i",   "ER+_i",   "ER-_i",
                   "EAPP_i",  "EAP_s",    "EAP_i",    "ER+P_s",   "ER-P_s",   "ER+P_i", "ER-P_i",  "EaP-1_s",
                   "EaP-1_i", "ER+P-1_s", "ER-P-1_s", "ER+P-1_i", "ER-P-1_i", "EaP_s2", "EaP-1_s2"});
    AddLabels(17, {"DATE", "DATEPA1", "DATEPA2", "DATEPA3", "DATEPA4", "DATEPA5", "DATEPA6", "DebP", "DebP-1", "FinP-1",
                   "DebP_2", "DebP-1_2", "FinP-1_2"});
    AddLabels(21, {"TDYN1CD", "TDYN1CF", "TDYN1FD", "TDYN1FF", "TDYN2CD", "TDYN2CF", "TDYN2FD", "TDYN2FF"});
    // Autodetect prints this name when it reports the meter it found.
    m_typeName = "PME-PMI";
    m_description = "Compteur PME-PMI";
}

std::string TicMeterPMEPMI::GetSerialNumber() {
    return ValueOf("ADS");
}

TicMeterSAPHIR::TicMeterSAPHIR() {
    AddLabels(2, {"TD", "TC"});
    // Two parallel sets of ten labels, one ending in D and one in F: PTCOUR, ETATDYN and LIB_p1 to
    // LIB_p8.
    AddLabels(3, {"PTCOURD", "ETATDYND", "LIB_p1D", "LIB_p2D", "LIB_p3D",  "LIB_p4D", "LIB_p5D",
                  "LIB_p6D", "LIB_p7D",  "LIB_p8D", "PTCOURF", "ETATDYNF", "LIB_p1F", "LIB_p2F",
                  "LIB_p3F", "LIB_p4F",  "LIB_p5F", "LIB_p6F", "LIB_p7F",  "LIB_p8F"});
    AddLabels(5, {"PREAVIS", "PREAVISD", "KDC", "KDCD", "PREAVISF"});
    AddLabels(6, {"U10MN"});
    AddLabels(7, {"I1I", "I2I", "I3I", "PSp1", "PSp2", "PSp3", "PSp4", "PSp5", "PSp6", "PSp7", "PA1MN", "IPA1MN"});
    AddLabels(8, {"GRILLE_D", "MODE", "UMOY1", "UMOY2", "UMOY3", "UMOY4", "UMOY5", "UMOY6", "PA10MN", "PREA1MN",
                  "IPATMN", "TGPHIS", "TGPHII"});
    AddLabels(9, {"P1S", "P1I", "P2S", "P2I", "P3S", "P3I", "P4S", "P4I", "P5S", "P5I", "P6S", "P6I", "IPREA1MN"});
    AddLabels(10, {"LG_TRM", "PREA10MN", "IPREATMN"});
    // EAS plus 24 PR labels: six numbers, each with + and - and with S and I.
    AddLabels(11, {"EAS",   "PR+1S", "PR-1S", "PR+1I", "PR-1I", "PR+2S", "PR-2S", "PR+2I", "PR-2I",
                   "PR+3S", "PR-3S", "PR+3I", "PR-3I", "PR+4S", "PR-4S", "PR+4I", "PR-4I", "PR+5S",
                   "PR-5S", "PR+5I", "PR-5I", "PR+6S", "PR-6S", "PR+6I", "PR-6I"});
    // The numbered labels run from 1 to 8 with the endings SD, ID, SD1, ID1, SF and SF1. There is
    // no IF or IF1 series, so the F side is not a full mirror of the D side.
    AddLabels(12, {"ADS",     "EAI",     "EAp1SD",  "EAp2SD",  "EAp3SD",  "EAp4SD",  "EAp5SD",  "EAp6SD",  "EAp7SD",
                   "EAp8SD",  "EAp1ID",  "EAp2ID",  "EAp3ID",  "EAp4ID",  "EAp5ID",  "EAp6ID",  "EAp7ID",  "EAp8ID",
                   "EAp1SD1", "EAp2SD1", "EAp3SD1", "EAp4SD1", "EAp5SD1", "EAp6SD1", "EAp7SD1", "EAp8SD1", "EAp1ID1",
                   "EAp2ID1", "EAp3ID1", "EAp4ID1", "EAp5ID1", "EAp6ID1", "EAp7ID1", "EAp8ID1", "EAp1SF",  "EAp2SF",
                   "EAp3SF",  "EAp4SF",  "EAp5SF",  "EAp6SF",  "EAp7SF",  "EAp8SF",  "EAp1SF1", "EAp2SF1", "EAp3SF1",
                   "EAp4SF1", "EAp5SF1", "EAp6SF1", "EAp7SF1", "EAp8SF1"});
    AddLabels(13, {"ER+S", "ER-S", "ER+I", "ER-I"});
    // 64 labels: 8 numbers, two signs and the endings SD, ID, SD1 and ID1, with no F series. They
    // need one character more than the unnumbered ER labels above.
    AddLabels(14, {"ER+p1SD",  "ER-p1SD",  "ER+p2SD",  "ER-p2SD",  "ER+p3SD",  "ER-p3SD",  "ER+p4SD",  "ER-p4SD",
                   "ER+p5SD",  "ER-p5SD",  "ER+p6SD",  "ER-p6SD",  "ER+p7SD",  "ER-p7SD",  "ER+p8SD",  "ER-p8SD",
                   "ER+p1ID",  "ER-p1ID",  "ER+p2ID",  "ER-p2ID",  "ER+p3ID",  "ER-p3ID",  "ER+p4ID",  "ER-p4ID",
                   "ER+p5ID",  "ER-p5ID",  "ER+p6ID",  "ER-p6ID",  "ER+p7ID",  "ER-p7ID",  "ER+p8ID",  "ER-p8ID",
                   "ER+p1SD1", "ER-p1SD1", "ER+p2SD1", "ER-p2SD1", "ER+p3SD1", "ER-p3SD1", "ER+p4SD1", "ER-p4SD1",
                   "ER+p5SD1", "ER-p5SD1", "ER+p6SD1", "ER-p6SD1", "ER+p7SD1", "ER-p7SD1", "ER+p8SD1", "ER-p8SD1",
                   "ER+p1ID1", "ER-p1ID1", "ER+p2ID1", "ER-p2ID1", "ER+p3ID1", "ER-p3ID1", "ER+p4ID1", "ER-p4ID1",
                   "ER+p5ID1", "ER-p5ID1", "ER+p6ID1", "ER-p6ID1", "ER+p7ID1", "ER-p7ID1", "ER+p8ID1", "ER-p8ID1"});
    AddLabels(17, {"DATE", "DATEP1", "DATEP2", "DATEP3", "DATEP4", "DATEP5", "DATEP6", "FINP1"});
    AddLabels(21, {"TDYND", "TDYNF"});
    AddLabels(80, {"MESSAGE"});
    m_typeName = "SAPHIR";
    m_description = "Compteur SAPHIR";
}

std::string TicMeterSAPHIR::GetSerialNumber() {
    return ValueOf("ADS");
}

// PME-PMI has no such override and keeps the separator of the base class.
char TicMeterSAPHIR::GetFieldSeparator() const {
    return '\t';
}

} // namespace tic
