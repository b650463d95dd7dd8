#include "devices/links/Serial.h"

#include "devices/links/SerialHal.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/SerialPort.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/TraceSandbox.h"
#include "support/AssertCapture.h"
#include "support/CommTraceBoard.h"
#include "support/FileEventLog.h"
#include "support/PtyPair.h"
#include "support/SandboxLed.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace serial_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::TempDir;

const std::vector<uint8_t> kFrame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xc4, 0x0b};

std::string Shot(const std::string& led) {
    return TempDir::read(U_BoardPath("/sys/class/leds/" + led + "/shot"));
}

// A link over "/dev/ttymxc1" of the board root, which points at the slave of a pty; the line
// runs as RS-232 since a pty refuses the RS-485 request. Its LEDs are laid out before the link
// arms them.
class SerialLink : public testing::Test {
protected:
    void SetUp() override {
        const std::string host = U_BoardPath("/dev/ttymxc1");
        fs::create_directories(fs::path(host).parent_path());
        fs::remove(host);
        fs::create_symlink(pty.slavePath(), host);
        auto settings = std::make_shared<Device::SerialParameters>(0);
        settings->m_mode = U_SP_MODE_RS232;
        link.apply(settings);
    }
    void TearDown() override { fs::remove(U_BoardPath("/dev/ttymxc1")); }

    // A flush of the frame that a device simulator would see whole.
    void sendFrame() {
        for (uint8_t byte : kFrame)
            link.write(byte);
        link.flush(nullptr);
        ASSERT_EQ(pty.receive(1000), std::string(kFrame.begin(), kFrame.end()));
    }
    // Input from the device that has reached the port, not yet read.
    void deviceSends(const std::string& bytes) {
        pty.send(bytes);
        ASSERT_TRUE(pty.waitSlaveReadable(1000));
    }

    // Laid out before the link is built: the link arms its LEDs in its constructor.
    struct Leds {
        Leds() {
            for (const char* led : {"tx485-1", "rx485-1"})
                tolmtest::LayOutLed(led);
        }
    } leds;
    tolmtest::PtyPair pty;
    Device::Serial link{-1, 0, "/dev/ttymxc1", "tx485-1", "rx485-1", "serial1"};
};

// The same link while "serial1" is traced.
class TracedSerialLink : public SerialLink {
protected:
    void SetUp() override {
        SerialLink::SetUp();
        tolmtest::CommTraceBoard::log().SetLoggingConfig(tolmtest::TraceSettings("serial1", 10));
        ASSERT_TRUE(link.open());
    }
    static std::string trace() { return tolmtest::CommTraceBoard::body("DeviceComms_serial1.log"); }
    const std::string t = std::to_string(tolmtest::CommTraceBoard::kNow) + ";";

    tolmtest::CommTraceBoard board;
};

TEST_F(SerialLink, FlushSendsExactlyTheFrameAndReplacesTheSentVector) {
    ASSERT_TRUE(link.open());
    EXPECT_EQ(link.getSerialParameters()->m_mode, static_cast<int32_t>(U_SP_MODE_RS232));
    const std::vector<uint8_t> frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xc4, 0x0b};
    for (size_t i = 0; i < 4; ++i)
        link.write(frame[i]);
    link.writeByteArray(std::make_shared<ByteArray>(frame.data() + 4, 4));
    std::vector<uint8_t> sent{9, 9, 9};
    link.flush(&sent);
    EXPECT_EQ(sent, frame);
    EXPECT_EQ(pty.receive(1000), std::string(frame.begin(), frame.end()));

    pty.send("\x05\x06");
    std::vector<uint8_t> received{1};
    auto bytes = std::make_shared<ByteArray>(2);
    link.readByteArray(bytes, &received);
    EXPECT_EQ(received, (std::vector<uint8_t>{1, 5, 6}));
    link.close();
    EXPECT_FALSE(link.isOpened());
}

TEST_F(SerialLink, ASilentDeviceTimesOutAfterTheReadTimeoutAndAnEmptyFlushIsRefused) {
    ASSERT_TRUE(link.open());
    std::vector<uint8_t> received;
    const uint32_t start = U_GetTickCount();
    EXPECT_THROW(link.read(&received), UtilsCpp::TimeoutException);
    const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(received.empty());
    EXPECT_THROW(link.flush(nullptr), UtilsCpp::IOException);
}

// A flush sends and forgets only its own bytes: a reply already arriving stays to be read (the
// caller purges the input before it writes a request). The LEDs flash only for bytes that moved;
// the link's own thread fires them.
TEST_F(SerialLink, AFlushKeepsArrivingInputAndLedsFlashOnlyForBytesThatMoved) {
    ASSERT_TRUE(link.open());
    link.setReadTimeout(100);
    deviceSends("\x09");
    sendFrame();
    EXPECT_TRUE(tolmtest::WaitFor([] { return Shot("tx485-1") == "1"; }));
    EXPECT_EQ(Shot("rx485-1"), "old");
    EXPECT_EQ(link.read(nullptr), 0x09);
    EXPECT_TRUE(tolmtest::WaitFor([] { return Shot("rx485-1") == "1"; }));
    EXPECT_THROW(link.read(nullptr), UtilsCpp::TimeoutException);
}

// Each LED flashes once per frame, not once per byte: the transmit LED for a frame sent, the
// receive LED for the first byte read after it; a read that times out ends what was received,
// so the next byte is a new frame.
TEST_F(SerialLink, EachLedFlashesOncePerFrame) {
    ASSERT_TRUE(link.open());
    link.setReadTimeout(100);
    tolmtest::FileEventLog tx({U_BoardPath("/sys/class/leds/tx485-1")});
    tolmtest::FileEventLog rx({U_BoardPath("/sys/class/leds/rx485-1")});
    auto shots = [](tolmtest::FileEventLog& log, const char* led) {
        const std::string event = std::string("write ") + led + "/shot";
        size_t n = 0;
        for (const std::string& e : log.events())
            n += e == event ? 1 : 0;
        return n;
    };
    size_t txShots = 0, rxShots = 0;
    sendFrame();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return (txShots += shots(tx, "tx485-1")) >= 1; }));
    deviceSends("\x01\x03\x04\x05\x06");
    EXPECT_EQ(link.read(nullptr), 0x01);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return (rxShots += shots(rx, "rx485-1")) >= 1; }));
    // The rest of the frame, byte by byte and as a block: no flash of its own.
    EXPECT_EQ(link.read(nullptr), 0x03);
    uint8_t rest[3] = {};
    EXPECT_EQ(link.readInto(rest, 3, 3, nullptr), 3u);
    EXPECT_THROW(link.read(nullptr), UtilsCpp::TimeoutException); // 100 ms: any flash asked has landed
    rxShots += shots(rx, "rx485-1");
    EXPECT_EQ(rxShots, 1u);
    // The silence ended the frame: the next byte begins another.
    deviceSends("\x07");
    EXPECT_EQ(link.read(nullptr), 0x07);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return (rxShots += shots(rx, "rx485-1")) >= 2; }));
    txShots += shots(tx, "tx485-1");
    EXPECT_EQ(txShots, 1u);
    EXPECT_EQ(rxShots, 2u);
}

// A block read is bounded as a whole by the read timeout: a device that sends a byte now and
// then does not hold the reader longer than that. The bytes that came are traced.
TEST_F(TracedSerialLink, ABlockReadEndsAtTheReadTimeoutHoweverTheBytesTrickle) {
    link.setReadTimeout(500);
    std::thread device([this] {
        for (int i = 0; i < 10; ++i) {
            pty.send(std::string(1, static_cast<char>(0x10 + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the device's own pace
        }
    });
    uint8_t block[10] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(link.readInto(block, 10, 10, nullptr), UtilsCpp::TimeoutException);
    const auto took = std::chrono::steady_clock::now() - start;
    device.join();
    // The trickle takes 3 s; the limit is 500 ms.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_GE(took, std::chrono::milliseconds(450));
    link.commLogInFlush("");
    EXPECT_NE(trace().find(t + "<- 10 "), std::string::npos) << trace();
}

// A block that came whole is read at once, and no more than asked is taken.
TEST_F(SerialLink, ABlockThatCameWholeIsTakenAtOnceAndOnlyWhatWasAsked) {
    ASSERT_TRUE(link.open());
    link.setReadTimeout(1000);
    deviceSends("\x01\x02\x03\x04\x05");
    uint8_t block[4] = {};
    std::vector<uint8_t> received{9};
    EXPECT_EQ(link.readInto(block, 4, 4, &received), 4u);
    EXPECT_EQ(received, (std::vector<uint8_t>{9, 1, 2, 3, 4}));
    EXPECT_EQ(link.read(nullptr), 0x05);
}

// The LEDs' "shot" files are FIFOs nobody reads, which an open for writing would wait on for
// ever: the exchange goes on at its own pace, each LED reports its failure once, and the link
// goes away without waiting on them.
TEST(SerialLinkBlockingLeds, NeitherDelayTheExchangeNorReportMoreThanOnce) {
    for (const char* led : {"tx485-1", "rx485-1"})
        tolmtest::LayOutLed(led);
    tolmtest::PtyPair pty;
    const std::string host = U_BoardPath("/dev/ttymxc1");
    fs::create_directories(fs::path(host).parent_path());
    fs::remove(host);
    fs::create_symlink(pty.slavePath(), host);
    tolmtest::AssertCapture asserts;
    std::future<bool> exchanges;
    tolmtest::BlockingLedShots fifos({"tx485-1", "rx485-1"});
    fifos.hold(exchanges);
    exchanges = std::async(std::launch::async, [&pty, &asserts] {
        Device::Serial link{-1, 0, "/dev/ttymxc1", "tx485-1", "rx485-1", "serial1"};
        auto settings = std::make_shared<Device::SerialParameters>(0);
        settings->m_mode = U_SP_MODE_RS232;
        link.apply(settings);
        if (!link.open())
            return false;
        for (int i = 0; i < 20; ++i) {
            for (uint8_t byte : kFrame)
                link.write(byte);
            link.flush(nullptr);
            if (pty.receive(1000, 5, kFrame.size()) != std::string(kFrame.begin(), kFrame.end()))
                return false;
            pty.send("\x01\x83\x02\xc0\xf1");
            uint8_t reply[5] = {};
            link.setReadTimeout(1000);
            (void)link.read(nullptr);
            (void)link.readInto(reply, 4, 4, nullptr);
            // The first frames' flashes have failed once each before the others are tried.
            if (i == 0 && !tolmtest::WaitFor([&asserts] { return asserts.count() >= 2; }))
                return false;
            // A pause between frames, in which their flashes are tried.
            link.setReadTimeout(50);
            try {
                (void)link.read(nullptr);
                return false;
            } catch (const UtilsCpp::TimeoutException&) {
            }
        }
        return true;
    });
    // Twenty exchanges on a pty take about a second; an LED that held them would hold them for ever.
    ASSERT_EQ(exchanges.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(exchanges.get());
    size_t shotReports = 0;
    for (const std::string& message : asserts.messages())
        shotReports += message.rfind("***** [ASSERT] Open failed 6 in Flash (", 0) == 0 ? 1 : 0;
    EXPECT_EQ(shotReports, 2u) << testing::PrintToString(asserts.messages()); // one per LED, not one per frame
    fs::remove(host);
}

TEST_F(SerialLink, AClosedFarEndFailsReadsAndWritesWithoutWaitingForTheTimeout) {
    ASSERT_TRUE(link.open());
    link.setReadTimeout(5000);
    pty.closeMaster();
    const uint32_t start = U_GetTickCount();
    {
        tolmtest::AssertCapture asserts; // the base library reports the hung-up line's empty read
        EXPECT_THROW(link.read(nullptr), UtilsCpp::IOException);
    }
    EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 4000u);
    link.write(0x01);
    EXPECT_THROW(link.flush(nullptr), UtilsCpp::IOException);
    link.close();
    EXPECT_FALSE(link.isOpened());
}

TEST_F(TracedSerialLink, AFlushedFrameIsOneSentLine) {
    sendFrame();
    EXPECT_EQ(trace(), t + "-> 01 03 00 00 00 02 c4 0b \n");
    // The reply goes on one received line, which the protocol layer writes when its answer is complete.
    deviceSends("\x01\x83");
    auto reply = std::make_shared<ByteArray>(2);
    link.readByteArray(reply, nullptr);
    link.commLogInFlush("");
    EXPECT_EQ(trace(), t + "-> 01 03 00 00 00 02 c4 0b \n" + t + "<- 01 83 \n");
}

TEST_F(TracedSerialLink, AnEmptyFlushIsRefusedAndTracesNothing) {
    deviceSends("\x05");
    auto e = tolmtest::Thrown<UtilsCpp::IOException>([this] { link.flush(nullptr); });
    EXPECT_EQ(e.GetCode(), 30003);
    EXPECT_EQ(trace(), "");
    EXPECT_EQ(Shot("tx485-1"), "old");
    EXPECT_EQ(link.read(nullptr), 0x05); // the pending input stayed
}

TEST_F(TracedSerialLink, ClosingTracesTheWaitingInputAsOnePurgeLine) {
    deviceSends("\x05\x06");
    link.close();
    EXPECT_FALSE(link.isOpened());
    EXPECT_EQ(trace(), t + "<- *** PURGE ***: 05 06 \n");
}

TEST_F(SerialLink, AnUntracedCloseWritesNoTrace) {
    tolmtest::CommTraceBoard board; // traces nothing
    ASSERT_TRUE(link.open());
    deviceSends("\x05\x06");
    link.close();
    EXPECT_FALSE(link.isOpened());
    EXPECT_FALSE(fs::exists("data/log1/DeviceComms_serial1.log"));
}

// Records each rebinding the link asks for; refuses them while `refuse` is set.
class RecordingBinder : public Device::SerialHalBinder {
public:
    void setSerialHal(int portIndex, const std::string& protocol) override {
        calls.emplace_back(portIndex, protocol);
        if (refuse)
            throw std::runtime_error("protocol layer refused");
    }
    std::vector<std::pair<int, std::string>> calls;
    bool refuse = false;
};

// Puts the previous binder back, whatever the test did.
struct ScopedBinder {
    explicit ScopedBinder(std::shared_ptr<Device::SerialHalBinder> binder)
        : previous(Device::installSerialHalBinder(std::move(binder))) {}
    ~ScopedBinder() { Device::installSerialHalBinder(previous); }
    std::shared_ptr<Device::SerialHalBinder> previous;
};

TEST_F(SerialLink, NewSettingsRebindTheProtocolLayerOfTheirPortAndItsRefusalGoesToTheCaller) {
    auto binder = std::make_shared<RecordingBinder>();
    ScopedBinder installed(binder);
    auto settings = std::make_shared<Device::SerialParameters>(0);
    settings->m_mode = U_SP_MODE_RS232;
    settings->m_protocol = "modbusRTU";
    settings->m_speed = 19200;
    link.apply(settings);
    ASSERT_EQ(1u, binder->calls.size());
    EXPECT_EQ(0, binder->calls[0].first);
    EXPECT_EQ("modbusRTU", binder->calls[0].second);
    EXPECT_EQ(19200, link.getSerialParameters()->m_speed);
    EXPECT_NE(settings, link.getSerialParameters()); // the link keeps its own copy

    binder->refuse = true;
    auto next = std::make_shared<Device::SerialParameters>(*settings);
    next->m_protocol = "SMANET";
    EXPECT_THROW(link.apply(next), std::runtime_error);
    EXPECT_EQ(2u, binder->calls.size());
    EXPECT_EQ("SMANET", binder->calls[1].second);
    // The caller restores the previous settings; the link takes them as any others.
    binder->refuse = false;
    link.apply(settings);
    EXPECT_EQ("modbusRTU", link.getSerialParameters()->m_protocol);
    ASSERT_TRUE(link.open());
    sendFrame();
}

TEST(SerialLinkMissing, AMissingDeviceIsLoggedAndOpenReturnsFalse) {
    for (const char* led : {"tx485-2", "rx485-2"})
        tolmtest::LayOutLed(led);
    Device::Serial link{-1, 1, "/dev/ttymxc9", "tx485-2", "rx485-2", ""};
    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(link.open());
    EXPECT_FALSE(link.isOpened());
    link.close(); // logged, not thrown; the broken precondition is reported
    bool reported = false;
    for (const std::string& message : asserts.messages())
        reported = reported || message.find("isOpened()") != std::string::npos;
    EXPECT_TRUE(reported);
}

// A port the board does not have is an ordinary board: one notice line in the board's own path
// (never the sandbox's host path, nor an error with its exception), however often it is opened.
TEST(SerialLinkMissing, AMissingPortIsOneNoticeLineWithTheBoardsOwnPath) {
    tolmtest::TraceSandbox trace;
    for (const char* led : {"tx485-2", "rx485-2"})
        tolmtest::LayOutLed(led);
    Device::Serial link{4, 1, "/dev/ttymxc9", "tx485-2", "rx485-2", ""};
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_FALSE(link.open());
    const std::string text = trace.current();
    EXPECT_EQ(tolmtest::Occurrences(text, "[3][Ethernet] Serial port /dev/ttymxc9 not present on this board\n"), 1u)
        << text;
    EXPECT_EQ(text.find(U_BoardPath("/dev/ttymxc9")), std::string::npos) << text;
    EXPECT_EQ(text.find("Thrown in Open()"), std::string::npos) << text;
}

// A line that opens but takes no line settings (a plain file where the device should be) is tried
// again by its master's calls only once the pause after the last failure has run out, a pause
// that doubles from 100 ms; the failure is one error line, the return one notice with the count.
TEST(SerialLinkSetUp, ALineThatCannotBeSetUpIsTriedLessAndLessOftenAndSaidOnce) {
    tolmtest::TraceSandbox trace;
    for (const char* led : {"tx485-2", "rx485-2"})
        tolmtest::LayOutLed(led);
    const std::string node = U_BoardPath("/dev/ttymxc9");
    std::filesystem::create_directories(std::filesystem::path(node).parent_path());
    std::ofstream(node).flush();
    Device::Serial link{4, 1, "/dev/ttymxc9", "tx485-2", "rx485-2", ""};
    EXPECT_FALSE(link.open());
    // A master's loop asks about every 10 ms while the line is closed: over 1.5 s the pauses of
    // 100, 200, 400 and 800 ms leave room for four more attempts at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_FALSE(link.reopenWhenDue());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tolmtest::PtyPair pty;
    std::filesystem::remove(node);
    std::filesystem::create_symlink(pty.slavePath(), node);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return link.reopenWhenDue(); }, 30000));

    const std::string text = trace.current();
    EXPECT_EQ(tolmtest::Occurrences(text, "tried again after a growing pause"), 1u) << text;
    const std::smatch count = [&] {
        std::smatch m;
        std::regex_search(text, m, std::regex("/dev/ttymxc9 set up after (\\d+) failed attempts"));
        return m;
    }();
    ASSERT_FALSE(count.empty()) << text;
    EXPECT_GE(std::stoi(count[1]), 2) << text;
    EXPECT_LE(std::stoi(count[1]), 6) << text;
    link.close();
}

} // namespace

} // namespace serial_test
