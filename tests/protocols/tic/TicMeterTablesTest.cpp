/*
 * Checks the label tables of the typed meters and what a meter keeps of the groups it receives.
 * Types() holds one row of expected answers per meter type, and the first two tests walk through
 * it; the others look closer at single families. Receive() runs groups through a real frame and
 * the parser into a meter, while MaxLengths() and FirstOf() turn a table into something that can
 * be compared in one line. Two rules run through the tests: a value is cut to the length its table
 * gives for the label, and a label the table lacks is dropped, so the size of a typed table stays
 * the same.
 */
#include "protocols/tic/TicMeters.h"

#include "support/TicFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tic_meter_tables_test {

namespace {

using tic::TicMeter;
using tolmtest::Feeder;
using tolmtest::Frame;
using tolmtest::Group;

// One row of expectations for a meter type. make builds a new meter on each call, so values
// received in one test cannot show up in another; labels is the number of entries in the table.
struct TypeCase {
    std::function<std::shared_ptr<TicMeter>()> make;
    const char* type;
    const char* description;
    const char* serialLabel;
    char separator;
    size_t labels;
};

// Wraps the construction of M as a function returning the base pointer, so that meters of
// different classes fit into one vector.
template <typename M> std::function<std::shared_ptr<TicMeter>()> Maker() {
    return [] { return std::make_shared<M>(); };
}

// Built once, on the first call, and shared by reference. The label counts are exact, so adding a
// label to a table means changing its count here and in the tests below that check the size again.
const std::vector<TypeCase>& Types() {
    static const std::vector<TypeCase> types = {
        {Maker<tic::TicMeterCBEMM>(), "CBEMM", "Compteur Bleu monophasé", "ADCO", ' ', 22},
        {Maker<tic::TicMeterCBEMMICC>(), "CBEMM-ICC", "Compteur Bleu monophasé (évolution ICC)", "ADCO", ' ', 23},
        {Maker<tic::TicMeterCBEMT>(), "CBEMT", "Compteur Bleu triphasé", "ADCO", ' ', 28},
        {Maker<tic::TicMeterCJE>(), "CJE", "Compteur Jaune", "JAUNE", ' ', 10},
        {Maker<tic::TicMeterICE2Q>(), "ICE2Q", "Compteur Emeraude 2 quadrants", "CONTRAT", ' ', 89},
        {Maker<tic::TicMeterICE4Q>(), "ICE4Q", "Compteur Emeraude 4 quadrants", "CONTRAT", '\t', 119},
        {Maker<tic::TicMeterPMEPMI>(), "PME-PMI", "Compteur PME-PMI", "ADS", ' ', 74},
        {Maker<tic::TicMeterSAPHIR>(), "SAPHIR", "Compteur SAPHIR", "ADS", '\t', 223},
        {Maker<tic::TicMeterLinkyStandard>(), "LINKY", "Compteur Linky", "ADSC", ' ', 71},
    };
    return types;
}

// The values a typed meter keeps of groups received, as the parser stores them.
std::shared_ptr<TicMeter> Receive(std::shared_ptr<TicMeter> meter, const std::string& groups) {
    // A new Feeder per call means that no parser state is left over from earlier groups. The
    // values are written through the raw pointer into the caller's meter, which is also returned
    // so that calls can be chained.
    Feeder f;
    f.feed(Frame(groups), meter.get());
    return meter;
}

// Gives "label=length " for the labels in the order asked, with "-" for one the table lacks, so
// Linky with SINSTS and ADCO gives "SINSTS=5 ADCO=- ". The expected texts therefore end in a
// space. It looks up with find because the meter is const and operator[] would insert.
std::string MaxLengths(const TicMeter& meter, const std::vector<std::string>& labels) {
    std::string out;
    for (const std::string& label : labels) {
        auto it = meter.m_labels.find(label);
        out += label + "=" + (it == meter.m_labels.end() ? "-" : std::to_string(it->second.m_maxLength)) + " ";
    }
    return out;
}

TEST(TicMeterTables, EachTypeHasItsNameDescriptionSeparatorAndEmptyTable) {
    for (const TypeCase& t : Types()) {
        auto meter = t.make();
        EXPECT_EQ(meter->m_typeName, t.type);
        EXPECT_EQ(meter->m_description, t.description);
        EXPECT_EQ(meter->m_labels.size(), t.labels) << t.type;
        EXPECT_EQ(meter->GetFieldSeparator(), t.separator) << t.type;
        // The speed is not part of the type: a new meter has 0 until someone records one.
        EXPECT_EQ(meter->m_baudrate, 0);
        for (const auto& [label, data] : meter->m_labels) {
            EXPECT_EQ(data.m_value, "") << t.type << " " << label;
            // A length of 0, the default of TicData, would leave no room for a value, so no entry
            // may keep it.
            EXPECT_GT(data.m_maxLength, 0) << t.type << " " << label;
        }
    }
}

TEST(TicMeterTables, TheSerialNumberIsTheDataOfTheTypesSerialLabel) {
    for (const TypeCase& t : Types()) {
        auto meter = t.make();
        EXPECT_EQ(meter->GetSerialNumber(), "") << t.type;
        const int maxLength = meter->m_labels.at(t.serialLabel).m_maxLength;
        // Three characters too many are sent to show the cut: a label with room for 12 gets 15
        // sevens and keeps 12. The group is written with a space for the types whose own separator
        // is a tab as well, and is still stored.
        Receive(meter, Group(t.serialLabel, ' ', std::string(maxLength + 3, '7')));
        EXPECT_EQ(meter->GetSerialNumber(), std::string(maxLength, '7')) << t.type;
        meter->m_labels[t.serialLabel].m_value.clear(); // reported and emptied by the layer
        EXPECT_EQ(meter->GetSerialNumber(), "");
    }
    EXPECT_EQ(tic::TicMeterCJE().m_labels.at("JAUNE").m_maxLength, 48);
    EXPECT_EQ(tic::TicMeterICE2Q().m_labels.at("CONTRAT").m_maxLength, 8);
}

// The three blue meters are asked for the same labels, so the differences show up as "-":
// CBEMM-ICC adds PAPP to CBEMM, and CBEMT has IINST1 and IMAX3 in place of IINST and IMAX, plus
// PMAX and PPOT.
TEST(TicMeterTables, TheBlueMetersDifferByTheirCurrentAndPowerLabels) {
    const std::vector<std::string> labels = {"ADCO", "OPTARIF", "ISOUSC", "BASE",     "BBRHPJR", "PEJP",
                                             "PTEC", "IINST",   "ADPS",   "IMAX",     "IINST1",  "IMAX3",
                                             "PMAX", "PAPP",    "HHPHC",  "MOTDETAT", "PPOT"};
    EXPECT_EQ(MaxLengths(tic::TicMeterCBEMM(), labels),
              "ADCO=12 OPTARIF=4 ISOUSC=2 BASE=9 BBRHPJR=9 PEJP=2 PTEC=4 IINST=3 ADPS=3 IMAX=3 IINST1=- IMAX3=- "
              "PMAX=- PAPP=- HHPHC=1 MOTDETAT=6 PPOT=- ");
    EXPECT_EQ(MaxLengths(tic::TicMeterCBEMMICC(), labels),
              "ADCO=12 OPTARIF=4 ISOUSC=2 BASE=9 BBRHPJR=9 PEJP=2 PTEC=4 IINST=3 ADPS=3 IMAX=3 IINST1=- IMAX3=- "
              "PMAX=- PAPP=5 HHPHC=1 MOTDETAT=6 PPOT=- ");
    EXPECT_EQ(MaxLengths(tic::TicMeterCBEMT(), labels),
              "ADCO=12 OPTARIF=4 ISOUSC=2 BASE=9 BBRHPJR=9 PEJP=2 PTEC=4 IINST=- ADPS=- IMAX=- IINST1=3 IMAX3=3 "
              "PMAX=5 PAPP=5 HHPHC=1 MOTDETAT=6 PPOT=2 ");
    EXPECT_EQ(MaxLengths(tic::TicMeterCJE(), {"JAUNE", "ENERG", "PERCC", "PMAXC", "TDEPA", "PSOUSP", "FCOU", "ADCO"}),
              "JAUNE=48 ENERG=42 PERCC=12 PMAXC=24 TDEPA=24 PSOUSP=24 FCOU=9 ADCO=- ");

    // ADCO arrives with 13 characters and keeps 12, HHPHC has room for one of its two, and PAPP is
    // not in the CBEMM table at all.
    auto cbemm = Receive(std::make_shared<tic::TicMeterCBEMM>(),
                         Group("ADCO", ' ', "0317621200109") + Group("HHPHC", ' ', "AB") + Group("PAPP", ' ', "00750"));
    EXPECT_EQ(cbemm->m_labels["ADCO"].m_value, "031762120010");
    EXPECT_EQ(cbemm->m_labels["HHPHC"].m_value, "A");
    // Asked with count, since operator[] would itself add the label whose absence is checked.
    EXPECT_EQ(cbemm->m_labels.count("PAPP"), 0u);
    auto cbemt = Receive(std::make_shared<tic::TicMeterCBEMT>(),
                         Group("IINST", ' ', "001") + Group("IINST2", ' ', "002") + Group("PAPP", ' ', "0075012"));
    // The three-phase meter has no plain IINST, so that group is dropped while IINST2 is kept.
    EXPECT_EQ(cbemt->m_labels.count("IINST"), 0u);
    EXPECT_EQ(cbemt->m_labels["IINST2"].m_value, "002");
    EXPECT_EQ(cbemt->m_labels["PAPP"].m_value, "00750");
}

// Returns the first n labels in the order of the map, or fewer if the table is smaller.
std::vector<std::string> FirstOf(const TicMeter& meter, size_t n) {
    std::vector<std::string> labels;
    for (const auto& entry : meter.m_labels) {
        if (labels.size() == n)
            break;
        labels.push_back(entry.first);
    }
    return labels;
}

TEST(TicMeterTables, TablesIterateInByteOrder) {
    const auto firstOf = FirstOf;
    EXPECT_EQ(firstOf(tic::TicMeterCBEMM(), 3), (std::vector<std::string>{"ADCO", "ADPS", "BASE"}));
    const tic::TicMeterICE2Q ice;
    // A label sorts directly before the longer ones that begin with it, so the step after DEBUTp
    // is DEBUTp1.
    EXPECT_EQ(std::next(ice.m_labels.find("DEBUTp"))->first, "DEBUTp1");
    // The first differing character decides: D comes before H.
    EXPECT_LT(std::distance(ice.m_labels.begin(), ice.m_labels.find("EApDSM")),
              std::distance(ice.m_labels.begin(), ice.m_labels.find("EApHCD")));
}

TEST(TicMeterTables, TheIceMetersShareTheirLabelsExactlyWritten) {
    const tic::TicMeterICE2Q ice2q;
    const tic::TicMeterICE4Q ice4q;
    EXPECT_EQ(ice2q.m_labels.at("PTCOUR").m_maxLength, 3);
    EXPECT_EQ(ice4q.m_labels.at("PTCOUR").m_maxLength, 1); // inserted twice, the later length wins
    // Each label of the two-quadrant meter has to be in the four-quadrant table under the same
    // spelling and, apart from PTCOUR, with the same length. A length changed in one table has to
    // be changed in the other.
    for (const auto& [label, data] : ice2q.m_labels) {
        ASSERT_EQ(ice4q.m_labels.count(label), 1u) << label;
        if (label != "PTCOUR") {
            EXPECT_EQ(ice4q.m_labels.at(label).m_maxLength, data.m_maxLength) << label;
        }
    }
    // A sample of the labels that only the four-quadrant table has, picked across the different
    // lengths.
    const std::vector<std::string> only4q = {"UMOY",     "PA1Min.", "PATdMin.", "Appli", "P6",
                                             "PREATdMi", "ERN",     "ERNpCour", "DATEP6"};
    EXPECT_EQ(MaxLengths(ice4q, only4q), "UMOY=4 PA1Min.=7 PATdMin.=7 Appli=9 P6=9 PREATdMi=10 ERN=11 ERNpCour=12 "
                                         "DATEP6=17 ");
    EXPECT_EQ(MaxLengths(ice2q, only4q), "UMOY=- PA1Min.=- PATdMin.=- Appli=- P6=- PREATdMi=- ERN=- ERNpCour=- "
                                         "DATEP6=- ");
    // Labels are case-sensitive: FINp1 is in the table and FINP1 is not.
    EXPECT_EQ(MaxLengths(ice2q, {"CAFp1", "TGPHI", "EA", "EApHM", "ERP", "ERNpDSM", "FINp1", "FINP1", "INJECTION"}),
              "CAFp1=5 TGPHI=8 EA=9 EApHM=10 ERP=11 ERNpDSM=12 FINp1=17 FINP1=- INJECTION=- ");
    EXPECT_EQ(ice4q.m_labels.count("INJECTION"), 0u);

    // Of the five groups only FINp1 and PTCOUR are looked up afterwards. The size check comes
    // after these lookups, so it also catches a missing label, which operator[] would have added
    // as a ninetieth entry.
    auto received = Receive(std::make_shared<tic::TicMeterICE2Q>(),
                            Group("FINP1", ' ', "x") + Group("FINp1", ' ', "y") + Group("PTCOUR", ' ', "HPH") +
                                Group("PA1Min", ' ', "1") + Group("Appli", ' ', "z"));
    EXPECT_EQ(received->m_labels["FINp1"].m_value, "y");
    EXPECT_EQ(received->m_labels["PTCOUR"].m_value, "HPH");
    EXPECT_EQ(received->m_labels.size(), 89u); // nothing added
    // The same PTCOUR value "HPH" that the two-quadrant meter keeps whole is cut to "H" here,
    // because this table gives the label one character. PA1Min. fills its seven exactly, and the
    // unknown INJECTION leaves the size at 119.
    auto ice4 = Receive(std::make_shared<tic::TicMeterICE4Q>(), Group("PTCOUR", '\t', "HPH", true) +
                                                                    Group("PA1Min.", '\t', "0000120", true) +
                                                                    Group("INJECTION", '\t', "OUI", true));
    EXPECT_EQ(ice4->m_labels["PTCOUR"].m_value, "H");
    EXPECT_EQ(ice4->m_labels["PA1Min."].m_value, "0000120");
    EXPECT_EQ(ice4->m_labels.size(), 119u);
}

TEST(TicMeterTables, PmeAndSaphirKeepTheirOwnLabelsInByteOrder) {
    const tic::TicMeterPMEPMI pme;
    const tic::TicMeterSAPHIR saphir;
    EXPECT_EQ(FirstOf(pme, 4), (std::vector<std::string>{"ADS", "CONFIG", "DATE", "DATEPA1"}));
    // Capitals sort before small letters and the underscore, so the last label of the table is
    // found by plain byte comparison, without regard to any locale.
    EXPECT_EQ(pme.m_labels.rbegin()->first, "TGPHI_s");
    EXPECT_EQ(FirstOf(saphir, 3), (std::vector<std::string>{"ADS", "DATE", "DATEP1"}));
    EXPECT_EQ(saphir.m_labels.rbegin()->first, "UMOY6");
    // In byte order the plus sign (0x2B) comes before the minus sign (0x2D), so the ER+ labels
    // precede the ER- ones.
    EXPECT_LT(std::distance(pme.m_labels.begin(), pme.m_labels.find("ER+_s")),
              std::distance(pme.m_labels.begin(), pme.m_labels.find("ER-_s")));
    EXPECT_EQ(std::next(saphir.m_labels.find("ER+p1SD"))->first, "ER+p1SD1");
    EXPECT_LT(std::distance(saphir.m_labels.begin(), saphir.m_labels.find("ER+p1SD")),
              std::distance(saphir.m_labels.begin(), saphir.m_labels.find("ER-p1SD")));
    // One letter in the other case makes a different label: EAP_s is known, EAp_s is not.
    EXPECT_EQ(MaxLengths(pme, {"EAP_s", "EaP-1_s", "EaP_s2", "EAp_s", "ads", "TDYN2FF", "PREAVIS", "CONFIG"}),
              "EAP_s=12 EaP-1_s=12 EaP_s2=12 EAp_s=- ads=- TDYN2FF=21 PREAVIS=4 CONFIG=5 ");
    // The same label can differ in length between the types: PREAVIS has 4 characters on the
    // PME-PMI and 5 here.
    EXPECT_EQ(MaxLengths(saphir, {"GRILLE_D", "GRILLE_F", "MESSAGE", "TDYNF", "ER-I", "PR-6I", "LG_TRM", "U10MN",
                                  "PREAVIS", "FINP1", "FINp1", "ads"}),
              "GRILLE_D=8 GRILLE_F=- MESSAGE=80 TDYNF=21 ER-I=13 PR-6I=11 LG_TRM=10 U10MN=6 PREAVIS=5 FINP1=17 "
              "FINp1=- ads=- ");

    // The serial number is cut from 14 characters to 12 and the message from 120 to 80; ADCO
    // belongs to other meters and is dropped.
    auto received =
        Receive(std::make_shared<tic::TicMeterSAPHIR>(), Group("ADS", '\t', "04143602802512", true) +
                                                             Group("MESSAGE", '\t', std::string(120, 'M'), true) +
                                                             Group("ADCO", '\t', "031762120010", true));
    EXPECT_EQ(received->GetSerialNumber(), "041436028025");
    EXPECT_EQ(received->m_labels["MESSAGE"].m_value, std::string(80, 'M'));
    EXPECT_EQ(received->m_labels.size(), 223u);
    received =
        Receive(std::make_shared<tic::TicMeterPMEPMI>(), Group("PTCOUR1", ' ', "HPHxx") + Group("ADCO", ' ', "1"));
    EXPECT_EQ(received->m_labels["PTCOUR1"].m_value, "HPH");
    EXPECT_EQ(received->m_labels.size(), 74u);
}

TEST(TicMeterTables, TheLinkyTableKeepsTimeStampedGroupsWhole) {
    const tic::TicMeterLinkyStandard linky;
    EXPECT_EQ(FirstOf(linky, 4), (std::vector<std::string>{"ADSC", "CCAIN", "CCAIN-1", "CCASN"}));
    EXPECT_EQ(linky.m_labels.rbegin()->first, "VTIC");
    // Walks five entries on from SMAXSN. The minus sign (0x2D) sorts before the digits (from 0x31
    // here), so the "-1" variant of a label comes before its numbered siblings.
    auto it = linky.m_labels.find("SMAXSN");
    std::vector<std::string> run;
    for (int i = 0; i < 5; ++i, ++it)
        run.push_back(it->first);
    EXPECT_EQ(run, (std::vector<std::string>{"SMAXSN", "SMAXSN-1", "SMAXSN1", "SMAXSN1-1", "SMAXSN2"}));
    // PPOINTE needs 98 characters where most labels here need far fewer; ADCO, the serial label of
    // the blue meters, is absent because this type uses ADSC.
    EXPECT_EQ(MaxLengths(linky, {"NJOURF", "NJOURF+1", "PRM", "STGE", "UMOY1", "MSG1", "PPOINTE", "SINSTS", "ADCO"}),
              "NJOURF=2 NJOURF+1=2 PRM=14 STGE=8 UMOY1=18 MSG1=32 PPOINTE=98 SINSTS=5 ADCO=- ");

    const std::string stamp = "H081225223518\t"; // time stamp and separator: 14 of the 20 characters
    auto received = Receive(
        std::make_shared<tic::TicMeterLinkyStandard>(),
        Group("SMAXSN", '\t', stamp + "02400", true) + Group("SMAXSN-1", '\t', stamp + "02400123456", true) +
            Group("MSG1", '\t', std::string(40, 'm'), true) + Group("PJOURF+1", '\t', std::string(98, 'p'), true) +
            Group("ADCO", '\t', "1", true) + Group("ADSC", '\t', "041876097467", true));
    // 14 characters of stamp and 5 of value make 19, which fits into the 20 without a cut.
    EXPECT_EQ(received->m_labels["SMAXSN"].m_value, stamp + "02400");
    // Here 14 and 11 make 25, so 5 characters are lost and only the first 6 of the value,
    // "024001", remain after the stamp.
    EXPECT_EQ(received->m_labels["SMAXSN-1"].m_value, stamp + "024001");
    EXPECT_EQ(received->m_labels["MSG1"].m_value, std::string(32, 'm'));
    EXPECT_EQ(received->m_labels["PJOURF+1"].m_value, std::string(98, 'p'));
    EXPECT_EQ(received->m_labels.size(), 71u);
    EXPECT_EQ(received->GetSerialNumber(), "041876097467");
}

// The apparent power of a Linky in standard mode: a single-phase meter sends SINSTS alone, a
// three-phase one SINSTS and one SINSTSn per phase, a producer SINSTI too. Each is kept, cut to the
// five characters of its siblings, and nothing else of the table moves.
TEST(TicMeterTables, EveryApparentPowerOfALinkyIsKeptSinglePhaseOrThreePhase) {
    // kept names just the labels to check, so it may be shorter than sent.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sent;
        std::vector<std::pair<std::string, std::string>> kept;
    };
    const Case cases[] = {
        {"single-phase",
         {{"ADSC", "041876097467"}, {"IRMS1", "002"}, {"URMS1", "231"}, {"SINSTS", "00460"}},
         {{"SINSTS", "00460"}, {"IRMS1", "002"}}},
        {"single-phase, a longer value", {{"ADSC", "041876097467"}, {"SINSTS", "0046012"}}, {{"SINSTS", "00460"}}},
        {"three-phase",
         {{"ADSC", "041876097467"},
          {"SINSTS", "03210"},
          {"SINSTS1", "01070"},
          {"SINSTS2", "01100"},
          {"SINSTS3", "01040"}},
         {{"SINSTS", "03210"}, {"SINSTS1", "01070"}, {"SINSTS2", "01100"}, {"SINSTS3", "01040"}}},
        {"producer", {{"SINSTS", "00000"}, {"SINSTI", "02950"}}, {{"SINSTS", "00000"}, {"SINSTI", "02950"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string groups;
        for (const auto& [label, value] : c.sent)
            groups += Group(label, '\t', value, true);
        auto linky = Receive(std::make_shared<tic::TicMeterLinkyStandard>(), groups);
        for (const auto& [label, value] : c.kept) {
            // Checked first so that a label missing from the table is reported by name; at() would
            // only throw.
            ASSERT_EQ(linky->m_labels.count(label), 1u) << label;
            EXPECT_EQ(linky->m_labels.at(label).m_value, value) << label;
        }
        // The size is the same whatever was sent: the phase labels are entries of the table from
        // the start, also on a single-phase meter, where they simply stay empty.
        EXPECT_EQ(linky->m_labels.size(), 71u);
    }
    EXPECT_EQ(MaxLengths(tic::TicMeterLinkyStandard(), {"SINSTS", "SINSTS1", "SINSTS2", "SINSTS3", "SINSTI"}),
              "SINSTS=5 SINSTS1=5 SINSTS2=5 SINSTS3=5 SINSTI=5 ");
}

TEST(TicMeterTables, ACopyIntoTheBaseKeepsTheTableButNotTheTypesAnswers) {
    // Typed as the concrete class and kept on the stack, because the copy below has to start from
    // a derived object.
    tic::TicMeterICE4Q typed;
    typed.m_baudrate = 9600;
    // The deleter does nothing: typed lives on the stack, and the usual one would delete it when
    // Receive's pointer goes away.
    Receive(std::shared_ptr<TicMeter>(&typed, [](TicMeter*) {}), Group("CONTRAT", '\t', "C7654321", true));
    ASSERT_EQ(typed.GetSerialNumber(), "C7654321");
    // Copying into the base slices the object: name, description, speed and table are data of the
    // base and come along, while the overrides stay behind.
    TicMeter copy(typed);
    EXPECT_EQ(copy.m_typeName, "ICE4Q");
    EXPECT_EQ(copy.m_description, typed.m_description);
    EXPECT_EQ(copy.m_baudrate, 9600);
    EXPECT_EQ(copy.m_labels.size(), 119u);
    EXPECT_EQ(copy.m_labels["CONTRAT"].m_value, "C7654321");
    // The base has no serial label, so the answer is empty although CONTRAT still holds its value
    // in the copied table. Likewise the separator falls back from the tab of ICE4Q to a space.
    EXPECT_EQ(copy.GetSerialNumber(), "");
    EXPECT_EQ(copy.GetFieldSeparator(), ' ');
}

} // namespace

} // namespace tic_meter_tables_test
