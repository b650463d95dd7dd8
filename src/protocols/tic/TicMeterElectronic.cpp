// Label tables of the electronic meters: the blue meters CBEMM, CBEMM-ICC (CBEMM with PAPP) and
// CBEMT, and the yellow meter CJE. Each label with the most data characters kept for it.
#include "protocols/tic/TicMeters.h"

namespace tic {

namespace {

// The labels every blue meter sends: the meter's address, its tariff option and subscribed
// current, the index of each tariff, the current tariff period and tomorrow's colour.
void AddBlueMeterLabels(TicMeter& meter) {
    meter.AddLabels(12, {"ADCO"});
    meter.AddLabels(4, {"OPTARIF", "PTEC", "DEMAIN"});
    meter.AddLabels(2, {"ISOUSC", "PEJP"});
    meter.AddLabels(9, {"BASE", "HCHC", "HCHP", "EJPHN", "EJPHPM", "BBRHCJB", "BBRHPJB", "BBRHCJW", "BBRHPJW",
                        "BBRHCJR", "BBRHPJR"});
    meter.AddLabels(1, {"HHPHC"});
    meter.AddLabels(6, {"MOTDETAT"});
}

// The single-phase meter's current, overrun warning and maximum current.
void AddSinglePhaseLabels(TicMeter& meter) {
    meter.AddLabels(3, {"IINST", "ADPS", "IMAX"});
}

} // namespace

TicMeterCBEMM::TicMeterCBEMM() {
    AddBlueMeterLabels(*this);
    AddSinglePhaseLabels(*this);
    m_typeName = "CBEMM";
    m_description = "Compteur Bleu monophasé";
}

std::string TicMeterCBEMM::GetSerialNumber() {
    return ValueOf("ADCO");
}

TicMeterCBEMMICC::TicMeterCBEMMICC() {
    AddBlueMeterLabels(*this);
    AddSinglePhaseLabels(*this);
    AddLabels(5, {"PAPP"});
    m_typeName = "CBEMM-ICC";
    m_description = "Compteur Bleu monophasé (évolution ICC)";
}

std::string TicMeterCBEMMICC::GetSerialNumber() {
    return ValueOf("ADCO");
}

TicMeterCBEMT::TicMeterCBEMT() {
    AddBlueMeterLabels(*this);
    AddLabels(3, {"IINST1", "IINST2", "IINST3", "IMAX1", "IMAX2", "IMAX3"});
    AddLabels(5, {"PMAX", "PAPP"});
    AddLabels(2, {"PPOT"});
    m_typeName = "CBEMT";
    m_description = "Compteur Bleu triphasé";
}

std::string TicMeterCBEMT::GetSerialNumber() {
    return ValueOf("ADCO");
}

TicMeterCJE::TicMeterCJE() {
    AddLabels(48, {"JAUNE"});
    AddLabels(42, {"ENERG"});
    AddLabels(12, {"PERCC", "PERCP"});
    AddLabels(24, {"PMAXC", "TDEPA", "PMAXP", "PSOUSC", "PSOUSP"});
    AddLabels(9, {"FCOU"});
    m_typeName = "CJE";
    m_description = "Compteur Jaune";
}

std::string TicMeterCJE::GetSerialNumber() {
    return ValueOf("JAUNE");
}

} // namespace tic
