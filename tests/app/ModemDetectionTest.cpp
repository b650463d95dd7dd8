/*
 * Checks how the modem module is chosen from the kernel's version text and four strap GPIOs, and
 * how the resulting description becomes a power control object. The version comes from a stub
 * uname or from a file under the sandbox root, the strap levels from value files in that root. A
 * 2019 kernel, or a version without a readable year, gives the Sierra module with the straps left
 * alone; with 2020 or 2021 the straps are read as a four-bit code. Export files, captured
 * assertions and log lines show which way was taken.
 */
#include "app/ModemDetection.h"

#include "foundation/utils/Exceptions.h"
#include "gateway/TraceSandbox.h"
#include "network/modem/ModemPowerControl.h"
#include "support/AssertCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace modem_detection_test {

namespace {

using Tolm2Fw::ModemDetectionResult;
using Tolm2Fw::ModemPowerControlDesc;
using tolmtest::AssertCapture;
using tolmtest::TraceSandbox;

constexpr int kLogId = 5;
// The order matters: it is the order in which the detection exports the lines, and the first has
// the highest weight (8, 4, 2, 1).
const char* const kStrapGpios[] = {"109", "110", "107", "108"};

// A uname that reports a kernel of that version string.
Tolm2Fw::UnameFunction KernelBuilt(const std::string& version) {
    return [version](struct utsname* names) {
        // Zeroing first, then copying at most size - 1 characters, keeps both fields terminated
        // however long the version is.
        std::memset(names, 0, sizeof *names);
        std::strncpy(names->sysname, "Linux", sizeof names->sysname - 1);
        std::strncpy(names->version, version.c_str(), sizeof names->version - 1);
        return 0;
    };
}

// The board's sysfs GPIO files under the sandbox root, as the GPIO class meets them: the class's
// export files keep what is written to them, a line's value file holds the level the test gives.
class ModemBoard : public ::testing::Test {
protected:
    ModemBoard() {
        root().dir().write("sys/class/gpio/export", "");
        root().dir().write("sys/class/gpio/unexport", "");
        // At debug level the detection's own lines reach the trace that Logged searches.
        trivial_logger::tri_logger().set_module_log_level(
            static_cast<trivial_logger::tri_logger_t::LOG_MODULE_ENUM>(kLogId),
            trivial_logger::tri_logger_t::LOG_LEVEL_DEBUG);
    }

    const tolmtest::SandboxRoot& root() const { return m_trace.root(); }

    // The levels of GPIOs 109, 110, 107 and 108, as texts of their value files.
    void SetStraps(const std::vector<std::string>& values) const {
        // Takes at most four values, one for each entry of kStrapGpios.
        for (size_t i = 0; i < values.size(); ++i) {
            root().dir().write(std::string("sys/class/gpio/gpio") + kStrapGpios[i] + "/value", values[i]);
            // Emptied so that an "in" found later was written by the detection.
            root().dir().write(std::string("sys/class/gpio/gpio") + kStrapGpios[i] + "/direction", "");
        }
    }
    // Successive writes join without a separator, so the four straps read back as "109110107108".
    // ClearClassFiles is needed before each run whose exports are compared.
    std::string Exported() const { return tolmtest::TempDir::read(root().host("/sys/class/gpio/export")); }
    std::string Unexported() const { return tolmtest::TempDir::read(root().host("/sys/class/gpio/unexport")); }
    std::string Direction(const char* gpio) const {
        return tolmtest::TempDir::read(root().host(std::string("/sys/class/gpio/gpio") + gpio + "/direction"));
    }
    void ClearClassFiles() const {
        root().dir().write("sys/class/gpio/export", "");
        root().dir().write("sys/class/gpio/unexport", "");
    }
    bool Logged(const std::string& text) const { return m_trace.current().find(text) != std::string::npos; }

    TraceSandbox m_trace;
};

struct Expected {
    int modemType;
    const char* firstPort;
    const char* secondPort;
    ModemPowerControlDesc::Kind kind;
};
const Expected kSierra = {5, "/dev/ttyACM0", "/dev/ttyACM3", ModemPowerControlDesc::Kind::Sierra};
// The two Quectel modules share ports and power control kind; only modemType tells them apart.
const Expected kEG912Y = {6, "/dev/quectel2", "/dev/quectel1", ModemPowerControlDesc::Kind::Quectel};
const Expected kEG915U = {7, "/dev/quectel2", "/dev/quectel1", ModemPowerControlDesc::Kind::Quectel};

void ExpectModem(const Expected& expected, const ModemDetectionResult& result) {
    EXPECT_EQ(expected.modemType, result.modemType);
    EXPECT_EQ(expected.firstPort, result.serialPorts.data);
    EXPECT_EQ(expected.secondPort, result.serialPorts.application);
    EXPECT_TRUE(result.serialPorts.usbDevice);
    EXPECT_EQ(expected.kind, result.powerControl.kind);
    EXPECT_EQ((std::array<std::string, 3>{"115", "114", "85"}), result.powerControl.gpios);
    EXPECT_EQ(kLogId, result.powerControl.logId);
    // Only a Quectel description carries ports, and in the reverse order of its serial ports:
    // quectel1 comes first here, while the data port is quectel2. For Sierra both entries stay
    // empty.
    const std::array<std::string, 2> ports = expected.kind == ModemPowerControlDesc::Kind::Quectel
                                                 ? std::array<std::string, 2>{"/dev/quectel1", "/dev/quectel2"}
                                                 : std::array<std::string, 2>{};
    EXPECT_EQ(ports, result.powerControl.ports);
}

TEST_F(ModemBoard, TheKernelYearAndTheStrapLevelsChooseTheModule) {
    const std::string k2021 = "#1 PREEMPT Thu Apr 8 09:12:44 CEST 2021";
    struct Case {
        std::string version;
        std::vector<std::string> straps; // 109, 110, 107, 108
        bool strapsRead;
        Expected expected;
        const char* assertion; // nullptr: none
        const char* logLine;
    };
    // Straps 0, 1, 1, 1 give 4 + 2 + 1 = 7, the EG912Y; 0, 0, 1, 1 give 3, the EG915U; 15 is the
    // Sierra. Other codes such as 0 and 14 also end at Sierra, but with an assertion. Cases that
    // must not read the straps hold those of code 7, so a read would show up as the wrong module.
    // Blanks after the year are accepted; "2021x" is not.
    const Case cases[] = {
        {"#1 PREEMPT Mon Dec 2 10:00:00 CET 2019",
         {"0\n", "1\n", "1\n", "1\n"},
         false,
         kSierra,
         nullptr,
         "Kernel version #1 PREEMPT Mon Dec 2 10:00:00 CET 2019 => force modem type"},
        {k2021, {"0\n", "1\n", "1\n", "1\n"}, true, kEG912Y, nullptr, "Detect modem from gpio : 7"},
        {k2021, {"0\n", "0\n", "1\n", "1\n"}, true, kEG915U, nullptr, "Detect modem from gpio : 3"},
        {k2021, {"1\n", "1\n", "1\n", "1\n"}, true, kSierra, nullptr, "Detect modem from gpio : 15"},
        {k2021, {"0\n", "0\n", "0\n", "0\n"}, true, kSierra, "detected == 15", "Detect modem from gpio : 0"},
        {k2021, {"1\n", "1\n", "1\n", "0\n"}, true, kSierra, "detected == 15", "Detect modem from gpio : 14"},
        {"#1 SMP Wed Jan 1 00:00:00 UTC 2020",
         {"0\n", "1\n", "1\n", "1\n"},
         true,
         kEG912Y,
         nullptr,
         "Detect modem from gpio : 7"},
        {k2021 + "  ", {"0\n", "0\n", "1\n", "1\n"}, true, kEG915U, nullptr, "Detect modem from gpio : 3"},
        {"#1 SMP PREEMPT",
         {"0\n", "1\n", "1\n", "1\n"},
         false,
         kSierra,
         "err == 0",
         "Kernel version #1 SMP PREEMPT => force modem type"},
        {"#1 SMP 2021x",
         {"0\n", "1\n", "1\n", "1\n"},
         false,
         kSierra,
         "err == 0",
         "Kernel version #1 SMP 2021x => force modem type"},
        {"", {"0\n", "1\n", "1\n", "1\n"}, false, kSierra, "err == 0", "Kernel version  => force modem type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kernel \"" + c.version + "\", straps " + c.straps[0][0] + c.straps[1][0] + c.straps[2][0] +
                     c.straps[3][0]);
        SetStraps(c.straps);
        ClearClassFiles();
        // Created anew for each case, so the count covers this case's detection only.
        AssertCapture asserts;

        ModemDetectionResult result = Tolm2Fw::CreateModemPowerControlFromGpioDetection(kLogId, KernelBuilt(c.version));

        ExpectModem(c.expected, result);
        // Sierra is the answer both for unread straps and for code 15, so the export file is what
        // tells the two apart.
        EXPECT_EQ(c.strapsRead ? "109110107108" : "", Exported());
        EXPECT_EQ(c.strapsRead ? "109110107108" : "", Unexported()); // released again
        if (c.strapsRead) {
            EXPECT_EQ("in", Direction("109"));
        }
        if (c.assertion == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so front() is called
            // only when there is a message.
            EXPECT_EQ(0u, asserts.count()) << asserts.messages().front();
        } else {
            EXPECT_TRUE(asserts.contains(c.assertion));
        }
        EXPECT_TRUE(Logged(std::string("[1][Modem   ] ") + c.logLine)) << m_trace.current();
    }
}

TEST_F(ModemBoard, AKernelThatCannotBeIdentifiedGivesTheSierraModuleWithoutReadingTheStraps) {
    SetStraps({"0\n", "1\n", "1\n", "1\n"});
    AssertCapture asserts;
    // The straps above would give code 7, so a Sierra result shows they had no say. The assertion
    // must carry the errno set here.
    ModemDetectionResult result = Tolm2Fw::CreateModemPowerControlFromGpioDetection(kLogId, [](struct utsname*) {
        errno = EFAULT;
        return -1;
    });
    ExpectModem(kSierra, result);
    EXPECT_EQ("", Exported());
    EXPECT_TRUE(asserts.contains("***** [ASSERT] uname " + std::to_string(EFAULT) + " in ")) << asserts.count();
}

// The board's kernel file gives the version string (on the board, uname's own); without it, uname's.
// Without an argument, the detection reads the identification so.
TEST_F(ModemBoard, TheBoardsKernelVersionFileGivesTheVersionString) {
    // The test machine's own uname is the reference, as its values differ from one machine to
    // another.
    struct utsname host {};
    ASSERT_EQ(0, uname(&host));
    struct utsname names {};
    ASSERT_EQ(0, Tolm2Fw::ReadBoardKernelIdentification(&names));
    EXPECT_STREQ(host.version, names.version) << "no file: uname's";
    EXPECT_STREQ(host.sysname, names.sysname);

    const std::string k2019 = "#1 PREEMPT Mon Dec 2 10:00:00 CET 2019";
    root().dir().write("proc/sys/kernel/version", k2019 + "\n");
    ASSERT_EQ(0, Tolm2Fw::ReadBoardKernelIdentification(&names));
    // The newline that ends the file's line is not part of the version.
    EXPECT_EQ(k2019, std::string(names.version));
    EXPECT_STREQ(host.sysname, names.sysname) << "the rest stays uname's";
    // A longer line than the field holds is cut, still ended.
    root().dir().write("proc/sys/kernel/version", std::string(200, 'x') + " 2021\n");
    ASSERT_EQ(0, Tolm2Fw::ReadBoardKernelIdentification(&names));
    // The 200 x's fill the field up to its terminator, so the year behind them is lost.
    EXPECT_EQ(std::string(sizeof names.version - 1, 'x'), std::string(names.version));

    // A 2021 kernel with the Sierra module's straps: the straps are read, no assertion.
    root().dir().write("proc/sys/kernel/version", "#1 PREEMPT Thu Apr 8 09:12:44 CEST 2021\n");
    SetStraps({"1\n", "1\n", "1\n", "1\n"});
    ClearClassFiles();
    AssertCapture asserts;
    ExpectModem(kSierra, Tolm2Fw::CreateModemPowerControlFromGpioDetection(kLogId));
    // Called without a uname function, the detection still follows the file: the exports and code
    // 15 show that it went by the 2021 kernel and did not merely fall back to Sierra.
    EXPECT_EQ("109110107108", Exported());
    EXPECT_EQ(0u, asserts.count());
    EXPECT_TRUE(Logged("Detect modem from gpio : 15")) << m_trace.current();
}

TEST_F(ModemBoard, TheFirstStrapGivesTheMostSignificantBit) {
    struct Case {
        std::vector<std::string> straps;
        // The bare code, before any module is chosen from it: 1, 0, 1, 0 gives 8 + 2 = 10. Levels
        // are accepted with or without a newline.
        int code;
    } cases[] = {
        {{"1", "0", "0", "0"}, 8}, {{"0", "1", "0", "0"}, 4},          {{"0", "0", "1", "0"}, 2},
        {{"0", "0", "0", "1"}, 1}, {{"1\n", "0\n", "1\n", "0\n"}, 10},
    };
    for (const Case& c : cases) {
        SetStraps(c.straps);
        EXPECT_EQ(c.code, Tolm2Fw::DetectModemFromGpio());
    }
}

TEST_F(ModemBoard, AStrapThatReadsNeitherZeroNorOneStopsTheDetection) {
    // 0, 0, 0, 3 would add up to the EG915U's code 3.
    const std::vector<std::string> cases[] = {
        {"0", "0", "0", "3"},
        {"2", "1", "1", "1"},
        {"0", "-1", "1", "1"},
    };
    for (const auto& straps : cases) {
        SCOPED_TRACE(straps[0] + straps[1] + straps[2] + straps[3]);
        SetStraps(straps);
        EXPECT_THROW(Tolm2Fw::DetectModemFromGpio(), UtilsCpp::MalformedDataException);
        // The exception passes through the whole detection and does not turn into the Sierra
        // fallback. The 2021 kernel is needed here, since with an older one the straps would not
        // be read at all.
        EXPECT_THROW(Tolm2Fw::CreateModemPowerControlFromGpioDetection(
                         kLogId, KernelBuilt("#1 PREEMPT Thu Apr 8 09:12:44 CEST 2021")),
                     UtilsCpp::MalformedDataException);
    }
}

} // namespace

namespace {

TEST(ModemPowerControlFromDescription, TheDescriptionChoosesTheModulesPowerControl) {
    tolmtest::SandboxRoot root;
    tolmtest::ModemPowerBoard board(root, {});
    // `kind` is left at its default for the first object, which must therefore come out as Sierra.
    Tolm2Fw::ModemPowerControlDesc desc;
    desc.gpios = {"115", "114", "85"};
    desc.logId = 5;
    auto sierra = Tolm2Fw::CreateModemPowerControl(desc);
    // The factory returns a base pointer, so the cast is what proves which class was built.
    EXPECT_NE(nullptr, dynamic_cast<ModemMod::Tolm2ModemSierraPowerControl*>(sierra.get()));
    EXPECT_TRUE(sierra->IsOff());
    desc.kind = Tolm2Fw::ModemPowerControlDesc::Kind::Quectel;
    // The Quectel control gets its two device ports from the description; the Sierra one above was
    // built without them.
    desc.ports = {"/dev/quectel1", "/dev/quectel2"};
    auto quectel = Tolm2Fw::CreateModemPowerControl(desc);
    EXPECT_NE(nullptr, dynamic_cast<ModemMod::Tolm2ModemQuectelPowerControl*>(quectel.get()));
    // Each line is an output at 0 under its owner's name.
    for (const char* gpio : {"115", "114", "85"})
        EXPECT_EQ(0, board.level(std::stoi(gpio))) << gpio;
}

} // namespace

} // namespace modem_detection_test
