#include "protocols/tic/MeterFactory.h"

#include "protocols/tic/TicMeters.h"

#include <iostream>
#include <stdexcept>

namespace tic {

namespace {

template <typename M> std::shared_ptr<TicMeter> Make() {
    return std::make_shared<M>();
}

struct MeterType {
    const char* name;
    std::shared_ptr<TicMeter> (*make)();
};

const MeterType s_types[] = {
    {"CBEMM", Make<TicMeterCBEMM>},    {"CBEMM-ICC", Make<TicMeterCBEMMICC>}, {"CBEMT", Make<TicMeterCBEMT>},
    {"CJE", Make<TicMeterCJE>},        {"ICE2Q", Make<TicMeterICE2Q>},        {"ICE4Q", Make<TicMeterICE4Q>},
    {"PME-PMI", Make<TicMeterPMEPMI>}, {"SAPHIR", Make<TicMeterSAPHIR>},      {"LINKY", Make<TicMeterLinkyStandard>},
};

} // namespace

std::shared_ptr<TicMeter> Create(const std::string& typeName) {
    for (const MeterType& type : s_types) {
        if (typeName == type.name)
            return type.make();
    }
    throw std::runtime_error("Unknown meter type");
}

// The rules in their order: each holds only when the labels of the rules before it are absent.
std::string IdentifyMeterType(const std::map<std::string, TicData>& labels) {
    const auto seen = [&labels](const char* label) { return labels.count(label) != 0; };
    if (seen("ADCO")) {
        if (!seen("PAPP"))
            return "CBEMM";
        return seen("IMAX1") ? "CBEMT" : "CBEMM-ICC";
    }
    if (seen("JAUNE"))
        return "CJE";
    if (seen("CONTRAT"))
        return seen("Appli") && seen("INJECTION") ? "ICE4Q" : "ICE2Q";
    if (seen("MESURES1"))
        return "PME-PMI";
    if (seen("LG_TRM"))
        return "SAPHIR";
    if (seen("ADSC") && seen("VTIC") && seen("NGTF"))
        return "LINKY";
    return {};
}

std::shared_ptr<TicMeter> MeterFactory(const std::map<std::string, TicData>& labels) {
    const std::string type = IdentifyMeterType(labels);
    if (type.empty())
        throw std::runtime_error("Meter detection failed");
    std::cout << type << std::endl;
    std::shared_ptr<TicMeter> meter = Create(type);
    for (auto& [label, data] : meter->m_labels) {
        auto seen = labels.find(label);
        data.m_value = seen == labels.end() ? std::string() : seen->second.m_value;
    }
    return meter;
}

} // namespace tic
