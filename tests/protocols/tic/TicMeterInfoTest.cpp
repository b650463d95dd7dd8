// The meter detection on a simulated line: the meter simulator on a pty sends clean bytes only
// while the line is at the meter's speed, so a wrong speed reads as foreign bytes.
#include "protocols/tic/TicMeterInfo.h"

#include "support/PtyAttributeLog.h"
#include "support/PtyPair.h"
#include "support/sim/TicMeterSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <termios.h>
#include <vector>

namespace tic_meter_info_test {

namespace {

// The texts the detection reports, as a scan page would receive them.
struct Progress {
    // The returned callback keeps a pointer to this object, so the Progress has to outlive the
    // detection it is handed to.
    tic::ProgressCallback callback() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
        };
    }
    // Guards the append in the callback. The tests read texts without it, after Detect has
    // returned or thrown.
    std::mutex mutex;
    std::vector<std::string> texts;
};

// The order of the members matters: info is built from a setter of attributes, so the log has to
// exist first. Destruction runs in reverse, so info goes before the log and the pty.
class TicMeterInfoTest : public testing::Test {
protected:
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    tic::TicMeterInfo info{attributes.setter()};
    Progress progress;
};

TEST_F(TicMeterInfoTest, AMeterAt9600IsFoundAfter19200ReadAsForeignBytes) {
    tolmsim::TicMeterSim sim("CBEMM");
    sim.setSpeed(9600);
    sim.start(pty.master());
    info.m_serial.Open(pty.slavePath());
    testing::internal::CaptureStdout();
    info.Detect(progress.callback());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(info.m_meter->m_typeName, "CBEMM");
    EXPECT_EQ(info.m_meter->m_baudrate, 9600);
    // The last attributes handed over are those of the speed the search ended on; a count of 0
    // would wrap the index.
    const struct termios last = attributes.handed(attributes.count() - 1);
    EXPECT_EQ(cfgetispeed(&last), B9600);
    // A text that is missing gives npos, the largest size_t. Because found is asserted to be a
    // real position, a missing earlier text breaks the chain of comparisons below instead of
    // slipping through.
    const size_t at19200 = out.find("Check with 19200 baud\n");
    const size_t invalid = out.find("baudrate invalid\n");
    const size_t at9600 = out.find("Check with 9600 baud\n");
    const size_t found = out.find("Meter detected CBEMM\nBaudrate: 9600\n");
    ASSERT_NE(found, std::string::npos) << out;
    EXPECT_TRUE(at19200 < invalid && invalid < at9600 && at9600 < found) << out;
    // Must be an ASSERT: the lines below index 0 and 1 and start a search at begin() + 2.
    ASSERT_GE(progress.texts.size(), 3u);
    EXPECT_EQ(progress.texts[0], "Try with baudrate 19200");
    EXPECT_EQ(progress.texts[1], "Try with baudrate 9600");
    for (const tolmsim::TicGroup& g : sim.groups()) {
        const auto it = info.m_meter->m_labels.find(g.label);
        ASSERT_NE(it, info.m_meter->m_labels.end()) << g.label;
        EXPECT_EQ(it->second.m_value, g.value) << g.label;
        EXPECT_NE(std::find(progress.texts.begin() + 2, progress.texts.end(), g.label + ": " + g.value),
                  progress.texts.end())
            << g.label;
    }
    // Reads from then on go into the typed meter.
    info.m_meter->m_labels.at(sim.groups().front().label).m_value.clear();
    // One read need not bring the whole group, so up to 20 are tried. The bound lets the test fail
    // on the comparison below instead of looping forever.
    for (int i = 0; i < 20 && info.m_meter->m_labels.at(sim.groups().front().label).m_value.empty(); ++i)
        info.Read();
    EXPECT_EQ(info.m_meter->m_labels.at(sim.groups().front().label).m_value, sim.groups().front().value);
}

TEST_F(TicMeterInfoTest, ASilentLineEndsTheSearchAtTheFirstSpeed) {
    // No simulator is started on the master side, so nothing ever arrives on this line.
    info.m_serial.Open(pty.slavePath());
    testing::internal::CaptureStdout();
    try {
        info.Detect(progress.callback());
        ADD_FAILURE() << "no meter expected";
    } catch (const tic::NoMeterDetectedException& e) {
        EXPECT_EQ(e.GetCode(), 30022);
        EXPECT_STREQ(e.GetMessage(), "no data on serial port");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared: silence prints no "baudrate invalid" and leads to no try at
    // 9600, unlike foreign bytes.
    EXPECT_EQ(out, "Check with 19200 baud\n");
    EXPECT_EQ(progress.texts, std::vector<std::string>{"Try with baudrate 19200"});
    EXPECT_TRUE(info.m_meter->m_typeName.empty()) << "the failed detection left the untyped meter";
}

TEST_F(TicMeterInfoTest, WithoutAnOpenPortNothingIsOpenedInItsPlace) {
    EXPECT_THROW(info.Detect(progress.callback()), tic::TicSerialError);
    EXPECT_FALSE(info.m_serial.IsOpen());
    // The exception comes before the first "Try with baudrate" text is reported.
    EXPECT_TRUE(progress.texts.empty());
}

TEST_F(TicMeterInfoTest, SpeedChangesClearTheRingAndAreRecordedOnTheMeter) {
    info.m_serial.Open(pty.slavePath());
    // A frame start and half a group, without the end of either, leave the parser in the middle of
    // its data.
    pty.send("\x02\nADCO 0123");
    info.Read();
    EXPECT_EQ(info.m_parser.m_state, tic::FrameParser::Data);
    info.SetBaudrate(9600);
    EXPECT_EQ(info.m_meter->m_baudrate, 9600);
    EXPECT_EQ(info.m_parser.m_state, tic::FrameParser::WaitStart);
    EXPECT_EQ(tic::BytesHeld(info.m_buffer), 0u);
    // A refused speed throws before the meter is touched, so the 9600 recorded earlier stays.
    EXPECT_THROW(info.SetBaudrate(300), std::invalid_argument);
    EXPECT_EQ(info.m_meter->m_baudrate, 9600);
    EXPECT_EQ(info.ClosePort(), 0);
    EXPECT_FALSE(info.m_serial.IsOpen());
}

TEST(TicSpeeds, TextsOfTheFiveSpeedsAndTheTicCharacters) {
    const struct {
        int speed;
        const char* text;
    } speeds[] = {{1200, "1200"},   {2400, "2400"}, {4800, "4800"}, {9600, "9600"},
                  {19200, "19200"}, {300, ""},      {0, ""},        {-9600, ""}};
    for (const auto& c : speeds)
        EXPECT_EQ(tic::Baudrate(c.speed), c.text) << c.speed;
    std::string allowed;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b)
        if (tic::IsTicCharacter(static_cast<uint8_t>(b)))
            allowed += static_cast<char>(b);
    // Written in ascending byte order, as the loop above collects its characters; 0x7E and 0x7F
    // are left out.
    std::string expected = "\x02\x03\x04\t\n\r";
    for (int b = 0x20; b <= 0x7D; ++b)
        expected += static_cast<char>(b);
    EXPECT_EQ(allowed, expected);
}

} // namespace

} // namespace tic_meter_info_test
