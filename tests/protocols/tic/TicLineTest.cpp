// The TIC path on a simulated line: the meter simulator on a pty, the port, the ring, the parser
// and the identification, for each of the nine meter types.
#include "protocols/tic/FrameParser.h"
#include "protocols/tic/MeterFactory.h"
#include "protocols/tic/TicSerial.h"

#include "support/CaptureStderr.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/PtyAttributeLog.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"
#include "support/TicFrames.h"
#include "support/sim/TicMeterSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tic_line_test {

namespace {

using Clock = std::chrono::steady_clock;

// The meter reader's side of the line: the port, a ring of 5000 bytes and the parser.
struct Reader {
    explicit Reader(const std::string& path) : port(attributes.setter()) { port.Open(path); }
    // One read of up to 512 bytes parsed into the meter.
    void readOnce(tic::TicMeter* meter) {
        uint8_t bytes[512];
        unsigned size = sizeof bytes;
        port.Read(bytes, &size);
        tic::Append(ring.buffer, bytes, size);
        parser.Process(ring.buffer, meter, {});
    }
    // Reads until `done` holds or the limit passes; whether it holds.
    bool readUntil(tic::TicMeter* meter, const std::function<bool()>& done,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = Clock::now() + limit;
        while (!done() && Clock::now() < deadline)
            readOnce(meter);
        return done();
    }
    tolmtest::PtyAttributeLog attributes;
    tic::TicSerial port;
    tolmtest::Ring ring{5000};
    tic::FrameParser parser;
};

TEST(TicLine, EachMeterTypeIsIdentifiedFromOneWholeFrameAtItsSpeed) {
    for (const std::string& type : tolmsim::TicMeterSim::Types()) {
        SCOPED_TRACE(type);
        tolmtest::PtyPair pty;
        tolmsim::TicMeterSim sim(type);
        sim.setPaced(false);
        sim.start(pty.master());
        Reader reader(pty.slavePath());
        if (sim.speed() != 1200)
            reader.port.SetBaudrate(static_cast<int>(sim.speed()));

        tic::TicMeter learning;
        ASSERT_TRUE(
            reader.readUntil(&learning, [&] { return reader.parser.m_frameStarted && reader.parser.m_frameComplete; }));
        testing::internal::CaptureStdout();
        std::shared_ptr<tic::TicMeter> meter = tic::MeterFactory(learning.m_labels);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(meter->m_typeName, type);

        // Read on with the typed meter: every group of the simulator lands, cut to its length.
        for (auto& entry : meter->m_labels)
            entry.second.m_value.clear();
        const auto groups = sim.groups();
        const std::string lastLabel = groups.back().label;
        ASSERT_TRUE(reader.readUntil(meter.get(), [&] {
            auto it = meter->m_labels.find(lastLabel);
            return it != meter->m_labels.end() && !it->second.m_value.empty();
        }));
        for (const tolmsim::TicGroup& g : groups) {
            auto it = meter->m_labels.find(g.label);
            if (g.label == "INJECTION")
                continue; // tells an ICE4Q meter from an ICE2Q one; neither keeps it
            ASSERT_NE(it, meter->m_labels.end()) << g.label << " is not kept";
            const std::string sent = g.timestamp.empty() ? g.value : g.timestamp + "\t" + g.value;
            EXPECT_EQ(it->second.m_value, sent.substr(0, static_cast<size_t>(it->second.m_maxLength))) << g.label;
        }
        EXPECT_EQ(reader.parser.m_checksumErrorCount, 0u);
        EXPECT_EQ(reader.parser.m_shortDataCount, 0u);
        sim.stop();
    }
}

TEST(TicLine, LineFaultsShowInTheCountersOnly) {
    tolmtest::PtyPair pty;
    tolmsim::TicMeterSim sim("CBEMM");
    sim.setPaced(false);
    Reader reader(pty.slavePath());
    tic::TicMeter learning;
    sim.script({{tolmsim::TicFault::BadChecksum, 0},
                {tolmsim::TicFault::BadChecksum, 2},
                {tolmsim::TicFault::Eot, 1},
                {tolmsim::TicFault::NoEtx, 0},
                {tolmsim::TicFault::Silence, 200}});
    sim.start(pty.master());
    tolmtest::LogCapture noise(tic::FrameParser::kDefaultLogModule);
    std::string err = tolmtest::CaptureStderr(
        [&] { ASSERT_TRUE(reader.readUntil(&learning, [&] { return reader.parser.m_checksumErrorCount >= 2; })); });
    EXPECT_EQ(err, "");
    ASSERT_EQ(noise.lines().size(), 1u); // the rest held back
    EXPECT_EQ(noise.lines()[0].text,
              "TIC line noise: checksum failed on 1 groups, invalid data on 0 groups, 0 groups cut\n");
    ASSERT_TRUE(reader.readUntil(&learning, [&] { return sim.frames() > 6 && reader.parser.m_frameComplete; }));
    EXPECT_EQ(reader.parser.m_checksumErrorCount, 2u);
    EXPECT_EQ(reader.parser.m_shortDataCount, 0u);
    EXPECT_EQ(learning.m_labels.size(), sim.groups().size());
    sim.stop();
}

// The simulator as the program a sandbox board runs.
TEST(TicLine, TheSimulatorProgramServesALinkyMeterOnAPty) {
    tolmtest::TempDir dir;
    tolmtest::PeerProcess sim(TOLM_SIM_PROGRAM, {"tic", "--pty", "--type", "LINKY"}, dir.file("tic.log"), "tolm-sim",
                              true);
    Reader reader(sim.readLine(10000));
    reader.port.SetBaudrate(9600);
    tic::TicMeter learning;
    ASSERT_TRUE(
        reader.readUntil(&learning, [&] { return reader.parser.m_frameStarted && reader.parser.m_frameComplete; }));
    testing::internal::CaptureStdout();
    EXPECT_EQ(tic::MeterFactory(learning.m_labels)->m_typeName, "LINKY");
    testing::internal::GetCapturedStdout();
}

} // namespace

} // namespace tic_line_test
