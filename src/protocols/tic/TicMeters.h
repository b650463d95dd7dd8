// The nine TIC meter types: each fills its label table, type name and description at
// construction, answers the data of its serial-number label and, for the types that send tabs,
// its field separator. They add no data to TicMeter. The tables are in TicMeterElectronic.cpp
// (CBEMM, CBEMM-ICC, CBEMT, CJE), TicMeterIce.cpp (ICE2Q, ICE4Q), TicMeterPmeSaphir.cpp (PME-PMI,
// SAPHIR) and TicMeterLinky.cpp (the Linky meter in standard mode).
#pragma once

#include "protocols/tic/TicMeter.h"

#include <string>

namespace tic {

// The single-phase blue meter; serial number: "ADCO".
class TicMeterCBEMM : public TicMeter {
public:
    TicMeterCBEMM();
    std::string GetSerialNumber() override;
};

// The single-phase blue meter, ICC evolution (with PAPP); serial number: "ADCO".
class TicMeterCBEMMICC : public TicMeter {
public:
    TicMeterCBEMMICC();
    std::string GetSerialNumber() override;
};

// The three-phase blue meter; serial number: "ADCO".
class TicMeterCBEMT : public TicMeter {
public:
    TicMeterCBEMT();
    std::string GetSerialNumber() override;
};

// The yellow meter; serial number: "JAUNE".
class TicMeterCJE : public TicMeter {
public:
    TicMeterCJE();
    std::string GetSerialNumber() override;
};

// The two-quadrant meter; serial number: "CONTRAT".
class TicMeterICE2Q : public TicMeter {
public:
    TicMeterICE2Q();
    std::string GetSerialNumber() override;
};

// The four-quadrant meter; tabs between the fields; serial number: "CONTRAT".
class TicMeterICE4Q : public TicMeter {
public:
    TicMeterICE4Q();
    std::string GetSerialNumber() override;
    char GetFieldSeparator() const override;
};

// The PME-PMI meter; serial number: "ADS".
class TicMeterPMEPMI : public TicMeter {
public:
    TicMeterPMEPMI();
    std::string GetSerialNumber() override;
};

// The SAPHIR meter; tabs between the fields; serial number: "ADS".
class TicMeterSAPHIR : public TicMeter {
public:
    TicMeterSAPHIR();
    std::string GetSerialNumber() override;
    char GetFieldSeparator() const override;
};

// The Linky meter in standard mode; serial number: "ADSC".
class TicMeterLinkyStandard : public TicMeter {
public:
    TicMeterLinkyStandard();
    std::string GetSerialNumber() override;
};

} // namespace tic
