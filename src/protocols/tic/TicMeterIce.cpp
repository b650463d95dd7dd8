// Label tables of the ICE meters: the two-quadrant ICE2Q and the four-quadrant ICE4Q, which holds
// every ICE2Q label (PTCOUR with 1 character instead of 3) and 30 more. Labels are case-sensitive
// and written exactly, small letters and final dots included.
#include "protocols/tic/TicMeters.h"

namespace tic {

namespace {

void AddIce2qLabels(TicMeter& meter) {
    meter.AddLabels(3, {"PTCOUR", "PREAVIS"});
    meter.AddLabels(4, {"KDC", "KDCD", "U10MN"});
    meter.AddLabels(5, {"CAFp", "CAFp1"});
    meter.AddLabels(7, {"PSP", "PSPM", "PSHPH", "PSHPD", "PSHCH", "PSHCD", "PSHPE", "PSHCE", "PSJA", "PSHH", "PSHD",
                        "PSHM", "PSDSM", "PSSCM", "PA1MN", "PA10MN"});
    meter.AddLabels(8, {"CONTRAT", "MODE", "PA1", "PA2", "PA3", "PA4", "PA5", "PA6", "TGPHI"});
    meter.AddLabels(9, {"EA"});
    meter.AddLabels(10, {"EApP", "EApPM", "EApHCE", "EApHCH", "EApHH", "EApHCD", "EApHD", "EApJA", "EApHPE", "EApHPH",
                         "EApHPD", "EApSCM", "EApHM", "EApDSM", "PREA1MN", "PREA10MN"});
    meter.AddLabels(11, {"ERP"});
    meter.AddLabels(12, {"ERPpP",  "ERPpPM",  "ERPpHCE", "ERPpHCH", "ERPpHH",  "ERPpHCD", "ERPpHD",
                         "ERPpJA", "ERPpHPE", "ERPpHPH", "ERPpHPD", "ERPpSCM", "ERPpHM",  "ERPpDSM",
                         "ERNpP",  "ERNpPM",  "ERNpHCE", "ERNpHCH", "ERNpHH",  "ERNpHCD", "ERNpHD",
                         "ERNpJA", "ERNpHPE", "ERNpHPH", "ERNpHPD", "ERNpSCM", "ERNpHM",  "ERNpDSM"});
    meter.AddLabels(17, {"DATECOUR", "DATEPA1", "DATEPA2", "DATEPA3", "DATEPA4", "DATEPA5", "DATEPA6", "DEBUTp", "FINp",
                         "DEBUTp1", "FINp1"});
}

} // namespace

TicMeterICE2Q::TicMeterICE2Q() {
    AddIce2qLabels(*this);
    m_typeName = "ICE2Q";
    m_description = "Compteur Emeraude 2 quadrants";
}

std::string TicMeterICE2Q::GetSerialNumber() {
    return ValueOf("CONTRAT");
}

TicMeterICE4Q::TicMeterICE4Q() {
    AddIce2qLabels(*this);
    AddLabels(1, {"PTCOUR"}); // the current tariff period is one character here
    AddLabels(4, {"UMOY"});
    AddLabels(7, {"PRapCour", "IPA1MN", "IPATMN", "I1", "I2", "I3", "PA1Min.", "PATdMin."});
    AddLabels(9, {"Appli", "P1", "P2", "P3", "P4", "P5", "P6"});
    AddLabels(10, {"IPREA1MN", "IPREATMN", "PREA1Min", "PREATdMi"});
    AddLabels(11, {"ERN"});
    AddLabels(12, {"EApCour", "ERPpCour", "ERNpCour"});
    AddLabels(17, {"DATEP1", "DATEP2", "DATEP3", "DATEP4", "DATEP5", "DATEP6"});
    m_typeName = "ICE4Q";
    m_description = "Compteur Emeraude 4 quadrants";
}

std::string TicMeterICE4Q::GetSerialNumber() {
    return ValueOf("CONTRAT");
}

char TicMeterICE4Q::GetFieldSeparator() const {
    return '\t';
}

} // namespace tic
