#include "protocols/tic/MeterFactory.h"

#include "protocols/tic/TicMeters.h"
#include "support/TicFrames.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace meter_factory_test {

namespace {

using tic::TicData;
using tic::TicMeter;

std::map<std::string, TicData> Seen(const std::vector<std::string>& labels) {
    std::map<std::string, TicData> seen;
    for (const std::string& label : labels)
        seen[label] = TicData{"v", 200};
    return seen;
}

std::string ThrownText(const std::map<std::string, TicData>& labels) {
    try {
        tic::MeterFactory(labels);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

TEST(TicMeterFactory, TheLabelsSeenDecideTheType) {
    struct Case {
        std::vector<std::string> labels;
        const char* type; // "" when no type fits
    };
    const Case cases[] = {
        {{"ADCO"}, "CBEMM"},
        {{"ADCO", "PAPP"}, "CBEMM-ICC"},
        {{"ADCO", "PAPP", "IMAX1", "IMAX2", "IMAX3"}, "CBEMT"},
        {{"ADCO", "IMAX1"}, "CBEMM"},
        {{"ADCO", "CONTRAT"}, "CBEMM"}, // ADCO decides before every other label
        {{"ADCO", "JAUNE", "MESURES1", "LG_TRM", "ADSC", "VTIC", "NGTF"}, "CBEMM"},
        {{"JAUNE"}, "CJE"},
        {{"JAUNE", "CONTRAT", "Appli", "INJECTION"}, "CJE"},
        {{"CONTRAT"}, "ICE2Q"},
        {{"CONTRAT", "Appli"}, "ICE2Q"},
        {{"CONTRAT", "INJECTION"}, "ICE2Q"},
        {{"CONTRAT", "Appli", "INJECTION"}, "ICE4Q"},
        {{"CONTRAT", "MESURES1", "ADSC", "VTIC", "NGTF"}, "ICE2Q"},
        {{"MESURES1"}, "PME-PMI"},
        {{"MESURES1", "LG_TRM"}, "PME-PMI"},
        {{"LG_TRM"}, "SAPHIR"},
        {{"LG_TRM", "ADSC", "VTIC", "NGTF"}, "SAPHIR"},
        {{"ADSC", "VTIC", "NGTF"}, "LINKY"},
        {{"ADSC", "VTIC"}, ""},
        {{"VTIC", "NGTF"}, ""},
        {{}, ""},
        {{"adco", "Contrat", "PAPP", "IMAX1", "Appli", "INJECTION"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tic::IdentifyMeterType(Seen(c.labels)), c.type) << ::testing::PrintToString(c.labels);
        if (*c.type == '\0') {
            EXPECT_EQ(ThrownText(Seen(c.labels)), "Meter detection failed");
            continue;
        }
        testing::internal::CaptureStdout();
        const auto meter = tic::MeterFactory(Seen(c.labels));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.type) + "\n");
        EXPECT_EQ(meter->m_typeName, c.type);
    }
}

TEST(TicMeterFactory, TheValuesSeenAreCarriedOverUncutAndTheRestDropped) {
    std::map<std::string, TicData> seen = {
        {"ADCO", {"0317621200109999", 200}}, // longer than its 12
        {"PAPP", {"00750", 200}},
        {"IINST", {"", 200}},
        {"XYZ", {"dropped", 200}},
    };
    testing::internal::CaptureStdout();
    const auto meter = tic::MeterFactory(seen);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(meter->m_typeName, "CBEMM-ICC");
    EXPECT_EQ(meter->m_labels.size(), 23u);
    EXPECT_EQ(meter->m_labels["ADCO"].m_value, "0317621200109999");
    EXPECT_EQ(meter->m_labels["ADCO"].m_maxLength, 12);
    EXPECT_EQ(meter->m_labels["PAPP"].m_value, "00750");
    EXPECT_EQ(meter->m_labels["BASE"].m_value, "");
    EXPECT_EQ(meter->m_labels.count("XYZ"), 0u);
    EXPECT_EQ(meter->GetSerialNumber(), "0317621200109999");

    // The next group of a label is cut to the type's length.
    tolmtest::Feeder f;
    f.feed(tolmtest::Frame(tolmtest::Group("ADCO", ' ', "0317621200109999")), meter.get());
    EXPECT_EQ(meter->GetSerialNumber(), "031762120010");
}

TEST(TicMeterFactory, CreateKnowsTheNineTypesExactly) {
    for (const std::string& type : tolmsim::TicMeterSim::Types()) {
        const auto meter = tic::Create(type);
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->m_typeName, type);
        EXPECT_EQ(meter->m_baudrate, 0);
    }
    EXPECT_NE(dynamic_cast<tic::TicMeterLinkyStandard*>(tic::Create("LINKY").get()), nullptr);
    EXPECT_NE(dynamic_cast<tic::TicMeterCBEMMICC*>(tic::Create("CBEMM-ICC").get()), nullptr);
    for (const char* name : {"cbemm", "CBEMM ", "", "Linky", "TicMeter", "CBEMMICC"}) {
        try {
            tic::Create(name);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown meter type");
        }
    }
}

TEST(TicMeterFactory, TheLargestFrameOfEachTypeIsItsSizeAndParsesWhole) {
    const std::map<std::string, int> sizes = {{"PME-PMI", 1707}, {"SAPHIR", 4995}, {"LINKY", 1752}};
    for (const std::string& type : tolmsim::TicMeterSim::Types()) {
        const auto meter = tic::Create(type);
        const std::string frame = meter->GetMaxFrame();
        EXPECT_EQ(static_cast<int>(frame.size()), meter->MaxFrameSize()) << type;
        if (sizes.count(type) != 0) {
            EXPECT_EQ(meter->MaxFrameSize(), sizes.at(type)) << type;
        }

        tolmtest::Feeder f;
        f.feed(frame, meter.get());
        EXPECT_EQ(f.parser.m_groupCount, meter->m_labels.size()) << type;
        EXPECT_EQ(f.parser.m_checksumErrorCount, 0u) << type;
        EXPECT_TRUE(f.parser.m_frameComplete);
        for (const auto& [label, data] : meter->m_labels)
            EXPECT_EQ(data.m_value, std::string(static_cast<size_t>(data.m_maxLength), 'Z')) << type << " " << label;
    }
    // The tab types take the separator into the checksum, the others do not.
    const auto saphir = tic::Create("SAPHIR");
    const std::string tabGroup = "TD\tZZ\t";
    EXPECT_NE(saphir->GetMaxFrame().find("\n" + tabGroup + tolmsim::TicMeterSim::checksum(tabGroup) + "\r"),
              std::string::npos);
    const auto cje = tic::Create("CJE");
    const std::string spaceGroup = "FCOU ZZZZZZZZZ";
    EXPECT_NE(cje->GetMaxFrame().find("\n" + spaceGroup + " " + tolmsim::TicMeterSim::checksum(spaceGroup) + "\r"),
              std::string::npos);
}

TEST(TicMeterFactory, AOneLabelMeterHasAFrameOf23Bytes) {
    TicMeter meter;
    meter.AddLabels(12, {"ADCO"});
    EXPECT_EQ(meter.MaxFrameSize(), 23);
    EXPECT_EQ(meter.GetMaxFrame(), "\x02\nADCO ZZZZZZZZZZZZ " +
                                       std::string(1, tolmsim::TicMeterSim::checksum("ADCO ZZZZZZZZZZZZ")) + "\r\x03");
    EXPECT_EQ(TicMeter().MaxFrameSize(), 2);
}

TEST(TicMeterFactory, PrintWritesTheTypeTheDescriptionAndEveryLabel) {
    const auto cje = tic::Create("CJE");
    cje->m_labels["JAUNE"].m_value = "15:21 HPH";
    testing::internal::CaptureStdout();
    cje->Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Metertype: CJE\n"
                                                      "Description: Compteur Jaune\n"
                                                      "ENERG: \n"
                                                      "FCOU: \n"
                                                      "JAUNE: 15:21 HPH\n"
                                                      "PERCC: \n"
                                                      "PERCP: \n"
                                                      "PMAXC: \n"
                                                      "PMAXP: \n"
                                                      "PSOUSC: \n"
                                                      "PSOUSP: \n"
                                                      "TDEPA: \n");
}

} // namespace

} // namespace meter_factory_test
