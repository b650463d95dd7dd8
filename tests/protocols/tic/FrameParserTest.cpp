#include "protocols/tic/FrameParser.h"

#include "protocols/tic/TicMeter.h"
#include "support/CaptureStderr.h"
#include "support/CommTraceBoard.h"
#include "support/LogCapture.h"
#include "support/TicFrames.h"
#include "support/sim/TicMeterSim.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace frame_parser_test {

namespace {

using tic::FrameParser;
using tic::TicMeter;
using tolmtest::Feeder;
using tolmtest::Frame;
using tolmtest::Group;
using tolmtest::GroupWithCheck;
using tolmtest::Ring;

// A typed meter of one label.
struct PappMeter : TicMeter {
    explicit PappMeter(int maxLength) {
        m_typeName = "TEST";
        AddLabels(maxLength, {"PAPP"});
    }
};

// The TIC layer's trace-log lines written while `run` runs, one after the other; nothing reaches
// the standard error stream.
template <class F> std::string NoiseLines(F run) {
    tolmtest::LogCapture log(FrameParser::kDefaultLogModule);
    const std::string err = tolmtest::CaptureStderr(run);
    EXPECT_EQ(err, "");
    std::string lines;
    for (const auto& line : log.lines())
        lines += line.text;
    return lines;
}

TEST(TicChecksum, EitherVariantIsAcceptedAndNothingElse) {
    struct Case {
        const char* label;
        char sep;
        const char* value;
        char check;
        bool valid;
    };
    const Case cases[] = {
        {"ADCO", ' ', "123", '-', true}, // without the last separator
        {"ADCO", ' ', "123", 'M', true}, // with it
        {"ADCO", ' ', "123", 'N', false},  {"ADCO", ' ', "123", ',', false},
        {"ADCO", ' ', "123", ' ', false},  {"ADSC", '\t', "123", '#', true}, // with the last separator
        {"ADSC", '\t', "123", 'Z', true},                                    // without it
        {"ADSC", '\t', "123", '-', false}, {"ADSC", '\t', "", '.', false},
    };
    for (const Case& c : cases) {
        tic::DataField field;
        ASSERT_TRUE(tic::SplitDataField(std::string(c.value) + c.sep + c.check, &field));
        const uint8_t sum = tic::AddBytes(tic::AddBytes(0, c.label), std::string(1, c.sep) + c.value);
        EXPECT_EQ(tic::ChecksumMatches(sum, field), c.valid) << c.label << " " << c.check;

        Feeder f;
        TicMeter meter;
        f.feed(Frame(GroupWithCheck(c.label, c.sep, c.value, c.check)), &meter);
        EXPECT_EQ(f.parser.m_groupCount, c.valid ? 1u : 0u) << c.label << " " << c.check;
        EXPECT_EQ(f.parser.m_checksumErrorCount, c.valid ? 0u : 1u);
        EXPECT_EQ(meter.m_labels.count(c.label), c.valid ? 1u : 0u);
    }
    EXPECT_EQ(tic::ChecksumChar(0), ' ');
    EXPECT_EQ(tic::ChecksumChar(0x3F), '_');
    EXPECT_EQ(tic::ChecksumChar(0xFF), '_');
}

TEST(TicDataField, TheLastTwoCharactersAreSeparatorAndChecksum) {
    tic::DataField field;
    EXPECT_FALSE(tic::SplitDataField("", &field));
    EXPECT_FALSE(tic::SplitDataField("-", &field));
    ASSERT_TRUE(tic::SplitDataField(" -", &field));
    EXPECT_EQ(field.value, "");
    ASSERT_TRUE(tic::SplitDataField("H081225223518\t\t7", &field)); // a time-stamped group
    EXPECT_EQ(field.value, "H081225223518\t");
    EXPECT_EQ(field.separator, '\t');
    EXPECT_EQ(field.checksum, '7');
}

TEST(TicFrameParser, TheLearningMeterTakesEveryValidGroupAndReportsIt) {
    Feeder f;
    TicMeter meter;
    std::vector<std::string> reported;
    f.feed(Frame(Group("PAPP", ' ', "00750") + Group("DATE", '\t', "H081225223518\t", true)), &meter,
           [&](const std::string& text) { reported.push_back(text); });
    EXPECT_EQ(meter.m_labels["PAPP"].m_value, "00750");
    EXPECT_EQ(meter.m_labels["PAPP"].m_maxLength, 200);
    EXPECT_EQ(meter.m_labels["DATE"].m_value, "H081225223518\t");
    EXPECT_EQ(reported, (std::vector<std::string>{"PAPP: 00750", "DATE: H081225223518\t"}));
    EXPECT_TRUE(f.parser.m_frameComplete);
}

TEST(TicFrameParser, ATypedMeterKeepsItsOwnLabelsCutToTheirLength) {
    Feeder f;
    PappMeter meter(3);
    int calls = 0;
    f.feed(Frame(Group("PAPP", ' ', "00750") + Group("ADCO", ' ', "123456789012")), &meter,
           [&](const std::string&) { ++calls; });
    EXPECT_EQ(meter.m_labels.size(), 1u);
    EXPECT_EQ(meter.m_labels["PAPP"].m_value, "007");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(f.parser.m_groupCount, 2u);

    Feeder noMeter; // checked and counted, stored nowhere
    noMeter.feed(Frame(Group("PAPP", ' ', "00750")), nullptr);
    EXPECT_EQ(noMeter.parser.m_groupCount, 1u);
}

TEST(TicFrameParser, AShortDataFieldIsCountedApartAndTheParserWaitsForTheNextFrame) {
    Feeder f;
    TicMeter meter;
    const std::string err = NoiseLines([&] {
        f.feed("\x02\nADCO -\r" + Group("PAPP", ' ', "1"), &meter); // one data character only
    });
    EXPECT_EQ(f.parser.m_shortDataCount, 1u);
    EXPECT_EQ(f.parser.m_checksumErrorCount, 0u);
    EXPECT_EQ(f.parser.m_groupCount, 0u); // the PAPP group came before any new STX
    EXPECT_TRUE(meter.m_labels.empty());
    EXPECT_EQ(f.parser.m_state, FrameParser::WaitStart);
    EXPECT_EQ(err, "TIC line noise: checksum failed on 0 groups, invalid data on 1 groups, 0 groups cut\n");
    f.feed(Frame(Group("PAPP", ' ', "1")), &meter);
    EXPECT_EQ(meter.m_labels["PAPP"].m_value, "1");
}

TEST(TicFrameParser, LineNoiseGivesAtMostOneSummaryLineAMinute) {
    Feeder f;
    TicMeter meter;
    const std::string bad = Frame(GroupWithCheck("ADCO", ' ', "123", 'X'));
    const std::string shortData = "\x02\nADCO -\r";
    std::string err = NoiseLines([&] {
        for (int i = 0; i < 200; ++i)
            f.feed(bad + shortData, &meter);
        f.tick += FrameParser::kNoiseReportPeriodMs - 1;
        f.feed(bad, &meter);
    });
    EXPECT_EQ(err, "TIC line noise: checksum failed on 1 groups, invalid data on 0 groups, 0 groups cut\n");
    EXPECT_EQ(f.parser.m_checksumErrorCount, 201u);
    EXPECT_EQ(f.parser.m_shortDataCount, 200u);

    f.tick += 1; // the minute is over: what was held back goes out with the next chunk, bad or not
    err = NoiseLines([&] { f.feed(Frame(Group("PAPP", ' ', "1")), &meter); });
    EXPECT_EQ(err, "TIC line noise: checksum failed on 200 groups, invalid data on 200 groups, 0 groups cut\n");
    err = NoiseLines([&] { f.feed(Frame(Group("PAPP", ' ', "2")), &meter); });
    EXPECT_EQ(err, "");
}

// Two frames of one meter, the second with other values; a line cut at any byte of a group of
// the first, then the whole second frame.
struct CutFrames {
    const char* meter;
    char separator;
    bool withSeparator;
    std::vector<std::pair<std::string, std::string>> first, second;
};

std::string GroupsOf(const CutFrames& m, const std::vector<std::pair<std::string, std::string>>& groups) {
    std::string out;
    for (const auto& [label, value] : groups)
        out += Group(label, m.separator, value, m.withSeparator);
    return out;
}

TEST(TicFrameParser, ALineCutAtAnyByteOfAGroupRecordsOnlyValuesSentWhole) {
    const CutFrames meters[] = {
        {"historic base",
         ' ',
         false,
         {{"ADCO", "021728123456"},
          {"OPTARIF", "BASE"},
          {"ISOUSC", "30"},
          {"BASE", "002565285"},
          {"PTEC", "TH.."},
          {"IINST", "002"},
          {"IMAX", "030"},
          {"PAPP", "00460"},
          {"MOTDETAT", "000000"}},
         {{"ADCO", "021728123456"},
          {"OPTARIF", "BASE"},
          {"ISOUSC", "45"},
          {"BASE", "002565299"},
          {"PTEC", "TH.."},
          {"IINST", "013"},
          {"IMAX", "031"},
          {"PAPP", "03120"},
          {"MOTDETAT", "000001"}}},
        {"Linky standard",
         '\t',
         true,
         {{"ADSC", "021728123456"},
          {"VTIC", "02"},
          {"EAST", "012345678"},
          {"IRMS1", "002"},
          {"SMAXSN", "E230101120000\t04321"},
          {"SINSTS", "00460"},
          {"NGTF", "      BASE      "}},
         {{"ADSC", "021728123456"},
          {"VTIC", "02"},
          {"EAST", "012345999"},
          {"IRMS1", "014"},
          {"SMAXSN", "E230101123000\t05555"},
          {"SINSTS", "03210"},
          {"NGTF", "      BASE      "}}},
    };
    for (const CutFrames& m : meters) {
        std::map<std::string, std::set<std::string>> sentWhole;
        for (const auto* groups : {&m.first, &m.second})
            for (const auto& [label, value] : *groups)
                sentWhole[label].insert(value);
        const std::string next = Frame(GroupsOf(m, m.second));
        for (size_t cutGroup = 0; cutGroup < m.first.size(); ++cutGroup) {
            const std::string before = "\x02" + GroupsOf(m, {m.first.begin(), m.first.begin() + cutGroup});
            const std::string group = GroupsOf(m, {m.first[cutGroup]});
            for (size_t cut = 1; cut < group.size(); ++cut) { // after the LF up to right before the CR
                SCOPED_TRACE(testing::Message() << m.meter << ", group " << cutGroup << " cut after " << cut);
                Feeder f;
                TicMeter learning;
                NoiseLines([&] { f.feed(before + group.substr(0, cut) + next, &learning); });
                for (const auto& [label, data] : learning.m_labels)
                    EXPECT_EQ(sentWhole[label].count(data.m_value), 1u) << label << " = " << data.m_value;
                for (const auto& [label, value] : m.second) // the next frame arrives whole
                    EXPECT_EQ(learning.m_labels[label].m_value, value) << label;
                EXPECT_EQ(f.parser.m_cutGroupCount, 1u);
                EXPECT_EQ(f.parser.m_groupCount, cutGroup + m.second.size());
                EXPECT_TRUE(f.parser.m_frameStarted && f.parser.m_frameComplete);
            }
        }
    }
}

TEST(TicFrameParser, StxAndLfInsideAGroupStartAFrameAndAGroupAndAreLoggedAsNoise) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t cut;
        FrameParser::State state;
    };
    const Case cases[] = {
        {"STX in a label", "\x02\nPA\x02", 1, FrameParser::WaitGroup},
        {"STX in the data", "\x02\nPAPP 00\x02", 1, FrameParser::WaitGroup},
        {"LF in a label", "\x02\nPA\n", 1, FrameParser::Label},
        {"LF in the data", "\x02\nPAPP 00\n", 1, FrameParser::Label},
        {"STX between groups", "\x02" + Group("PAPP", ' ', "1") + "\x02", 0, FrameParser::WaitGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder f;
        TicMeter learning;
        const std::string lines = NoiseLines([&] { f.feed(c.bytes, &learning); });
        EXPECT_EQ(f.parser.m_cutGroupCount, c.cut);
        EXPECT_EQ(f.parser.m_state, c.state);
        EXPECT_TRUE(f.parser.m_frameStarted);
        EXPECT_EQ(f.parser.m_checksumErrorCount, 0u);
        EXPECT_EQ(lines,
                  c.cut ? "TIC line noise: checksum failed on 0 groups, invalid data on 0 groups, 1 groups cut\n" : "");
    }
}

TEST(TicFrameParser, ALongLabelKeeps19CharactersAndItsWholeChecksum) {
    Feeder f;
    TicMeter meter;
    const std::string label(25, 'L');
    f.feed(Frame(Group(label, ' ', "42")), &meter);
    ASSERT_EQ(meter.m_labels.size(), 1u);
    EXPECT_EQ(meter.m_labels.begin()->first, std::string(19, 'L'));
    EXPECT_EQ(meter.m_labels.begin()->second.m_value, "42");
}

TEST(TicFrameParser, ALongDataFieldKeeps199CharactersTheLastTwoTakenAsSeparatorAndChecksum) {
    Feeder f;
    TicMeter meter;
    // 197 characters of value, then what the parser takes for separator and checksum.
    const std::string value(197, 'V');
    const char check = tolmsim::TicMeterSim::checksum("MSG " + value);
    f.feed(Frame("\nMSG " + value + " " + check + std::string(500, 'x') + "\r"), &meter);
    EXPECT_EQ(f.parser.m_groupCount, 1u);
    EXPECT_EQ(meter.m_labels["MSG"].m_value, value);
}

TEST(TicFrameParser, EotResetsEverywhereAndLeavesTheCounters) {
    for (const std::string& cut : {std::string("\x02\x04"), std::string("\x02\nAD\x04"),
                                   std::string("\x02\nADCO 12\x04"), std::string("\x02\nADCO 123 -\r\x04")}) {
        Feeder f;
        TicMeter meter;
        f.feed(Frame(Group("A", ' ', "1")) + "\x02", &meter);
        const uint32_t groups = f.parser.m_groupCount;
        f.feed(cut.substr(1), &meter);
        EXPECT_EQ(f.parser.m_state, FrameParser::WaitStart);
        EXPECT_FALSE(f.parser.m_frameStarted);
        EXPECT_FALSE(f.parser.m_frameComplete);
        EXPECT_EQ(f.parser.m_checksumErrorCount, 0u);
        EXPECT_EQ(f.parser.m_groupCount, groups + (cut.find('\r') != std::string::npos ? 1 : 0));
        EXPECT_EQ(meter.m_labels.count("ADCO"), cut.find('\r') != std::string::npos ? 1u : 0u);
    }
}

TEST(TicFrameParser, EtxInsideADataFieldDropsTheGroupAndLeavesTheFlags) {
    Feeder f;
    TicMeter meter;
    f.feed("\x02\nADCO 123\x03", &meter);
    EXPECT_FALSE(f.parser.m_frameComplete);
    EXPECT_TRUE(meter.m_labels.empty());
    EXPECT_EQ(f.parser.m_state, FrameParser::WaitStart);

    f.feed(Frame(Group("A", ' ', "1")) + "\x02\nADCO 123\x03", &meter);
    EXPECT_TRUE(f.parser.m_frameComplete); // set by the earlier frame, kept
    EXPECT_EQ(meter.m_labels.count("ADCO"), 0u);
}

TEST(TicFrameParser, TheFrameFlagsLastUntilAByteOtherThanStx) {
    Feeder f;
    f.feed(Frame(Group("A", ' ', "1")) + "\x02", nullptr);
    EXPECT_TRUE(f.parser.m_frameStarted);
    EXPECT_TRUE(f.parser.m_frameComplete);
    Feeder g;
    g.feed(Frame(Group("A", ' ', "1")) + "\r", nullptr);
    EXPECT_FALSE(g.parser.m_frameStarted);
    EXPECT_FALSE(g.parser.m_frameComplete);
}

TEST(TicFrameParser, EveryCheckedGroupIsTracedAlsoWithAWrongChecksum) {
    tolmtest::CommTraceBoard board;
    board.trace("tic");
    Feeder f;
    TicMeter meter;
    f.feed(Frame(GroupWithCheck("ADCO", ' ', "123", 'X') + Group("PAPP", ' ', "00750")), &meter);
    EXPECT_EQ(board.body("DeviceComms_tic.log"), board.line("<- 1: ADCO 123") + board.line("<- 1: PAPP 00750"));
}

TEST(TicFrameParser, CountersAddUpGroupsErrorsAndBytes) {
    Feeder f;
    TicMeter meter;
    const std::string frame = Frame(Group("ADCO", ' ', "031762120010") + Group("BASE", ' ', "002809718") +
                                    GroupWithCheck("PTEC", ' ', "TH..", '!') + Group("ADSC", '\t', "123", true));
    f.feed(frame, &meter);
    EXPECT_EQ(f.parser.m_groupCount, 3u);
    EXPECT_EQ(f.parser.m_checksumErrorCount, 1u);
    EXPECT_EQ(f.parser.m_byteCount, frame.size());
    EXPECT_EQ(f.parser.m_shortDataCount, 0u);
    f.parser.Reset();
    f.feed("\x04", &meter);
    EXPECT_EQ(f.parser.m_groupCount, 3u);
    EXPECT_EQ(f.parser.m_checksumErrorCount, 1u);
    EXPECT_EQ(f.parser.m_byteCount, frame.size() + 1);
}

TEST(TicFrameParser, AFrameFedInPiecesGivesWhatItGivesAtOnce) {
    tolmsim::TicMeterSim sim("LINKY");
    const std::string frame = sim.frame() + sim.frame({tolmsim::TicFault::BadChecksum, 3}) + sim.frame();
    Feeder whole;
    TicMeter reference;
    std::vector<std::string> referenceLines;
    whole.feed(frame, &reference, [&](const std::string& t) { referenceLines.push_back(t); });
    ASSERT_EQ(whole.parser.m_groupCount, 3 * sim.groups().size() - 1);

    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{63}}) {
        Feeder f;
        TicMeter meter;
        std::vector<std::string> lines;
        for (size_t at = 0; at < frame.size(); at += piece)
            f.feed(frame.substr(at, piece), &meter, [&](const std::string& t) { lines.push_back(t); });
        EXPECT_EQ(lines, referenceLines) << piece;
        EXPECT_EQ(f.parser.m_groupCount, whole.parser.m_groupCount);
        EXPECT_EQ(f.parser.m_checksumErrorCount, 1u);
        EXPECT_EQ(f.parser.m_byteCount, frame.size());
        ASSERT_EQ(meter.m_labels.size(), reference.m_labels.size());
        for (const auto& [label, data] : reference.m_labels)
            EXPECT_EQ(meter.m_labels[label].m_value, data.m_value) << label;
    }
}

TEST(TicFrameParser, BadInputOnlyGrowsTheCountersWithinTheLimits) {
    std::mt19937 generator(69);
    std::string random(20000, '\0');
    for (char& c : random)
        c = static_cast<char>(generator());
    const std::string inputs[] = {
        random,
        std::string(10000, '\0'),
        std::string(10000, '\xff'),
        "\x02\n" + std::string(1000, 'L') + " 1 -\r\x03",
        "\x02\nADCO " + std::string(10000, '9') + " -\r\x03",
        "\x02\nADCO 123 -\r\rADCO 123 -\r\r\r\x03",
        std::string(5000, '\x02'),
        "\x02\n" + std::string(30000, 'L'),
    };
    for (const std::string& input : inputs) {
        Feeder f;
        TicMeter meter;
        tolmtest::CaptureStderr([&] { f.feed(input, &meter); });
        EXPECT_EQ(f.parser.m_byteCount, input.size());
        EXPECT_LE(f.parser.m_labelText.size(), 19u);
        EXPECT_LE(f.parser.m_dataText.size(), 199u);
        for (const auto& [label, data] : meter.m_labels) {
            EXPECT_LE(label.size(), 19u);
            EXPECT_LE(data.m_value.size(), 197u);
            EXPECT_TRUE(TicMeter::IsPrintableLabel(label));
        }
    }
}

TEST(TicFrameParser, ValidNoiseCannotGrowTheLearningMeterWithoutEnd) {
    Feeder f;
    TicMeter meter;
    std::string groups;
    for (int i = 0; i < 600; ++i)
        groups += Group("N" + std::to_string(i), ' ', "1");
    groups += Group("A\x01", ' ', "1"); // a control byte in a label
    f.feed(Frame(groups), &meter);
    EXPECT_EQ(f.parser.m_groupCount, 601u);
    EXPECT_EQ(meter.m_labels.size(), TicMeter::kMaxLearnedLabels);
    EXPECT_EQ(meter.m_labels.count("A\x01"), 0u);
}

TEST(TicCircularBuffer, AppendWrapsAroundAndRefusesWhatDoesNotFit) {
    Ring ring(8);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_THROW(tic::Append(ring.buffer, bytes, 8), std::runtime_error); // holds 7 at most
    EXPECT_EQ(tic::BytesHeld(ring.buffer), 0u);
    tic::Append(ring.buffer, bytes, 5);
    FrameParser parser;
    parser.Process(ring.buffer, nullptr, {});
    EXPECT_EQ(ring.storage, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE})); // consumed slots zeroed
    tic::Append(ring.buffer, bytes, 6);
    EXPECT_EQ(ring.buffer.m_writeIndex, 3u);
    EXPECT_EQ(tic::BytesHeld(ring.buffer), 6u);
    try {
        tic::Append(ring.buffer, bytes, 2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "input buffer full");
    }
    EXPECT_EQ(tic::BytesHeld(ring.buffer), 6u);
    tic::Append(ring.buffer, bytes, 1);
    EXPECT_EQ(tic::BytesHeld(ring.buffer), 7u);
    parser.Process(ring.buffer, nullptr, {});
    EXPECT_EQ(tic::BytesHeld(ring.buffer), 0u);
    EXPECT_EQ(parser.m_byteCount, 12u);

    Ring none(0);
    EXPECT_THROW(tic::Append(none.buffer, bytes, 1), std::runtime_error);
    tic::Append(none.buffer, bytes, 0);
    parser.Process(none.buffer, nullptr, {});
}

} // namespace

} // namespace frame_parser_test
