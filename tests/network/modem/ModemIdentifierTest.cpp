// Identification against the simulator and the known-modem file under the sandbox root.
#include "network/modem/ModemIdentifier.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemSimBoard.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace modem_identifier_test {

using namespace ModemManagerMod;

namespace {

const char* const kLabelFile = "/etc/ppp/modem_vs_atilabel.txt";

void WriteLabels(const std::string& text) {
    const std::string path = U_BoardPath(kLabelFile);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(AtiLabelsTest, LinesOfTheKnownModemFile) {
    auto entry = ModemIdentifier::ParseAtiLabelLine("   6: Quectel|EG912Y");
    ASSERT_TRUE(entry);
    EXPECT_EQ("Quectel|EG912Y", entry->first);
    EXPECT_EQ(QUECTEL_EG912Y, entry->second);
    EXPECT_EQ("A:B", ModemIdentifier::ParseAtiLabelLine("5:A:B\r")->first);
    EXPECT_FALSE(ModemIdentifier::ParseAtiLabelLine("  # comment"));
    EXPECT_FALSE(ModemIdentifier::ParseAtiLabelLine(" \r"));
    const std::pair<const char*, const char*> bad[] = {{"0:X", "Type de modem inconnu : 0"},
                                                       {"8:X", "Type de modem inconnu : 8"},
                                                       {"six:X", "Type de modem inconnu : -1"},
                                                       {"6 Quectel", "Ligne invalide : 6 Quectel"},
                                                       {"6:  ", "Ligne invalide : 6:"}};
    for (const auto& [line, message] : bad) {
        try {
            ModemIdentifier::ParseAtiLabelLine(line);
            ADD_FAILURE() << line;
        } catch (const UtilsCpp::InvalidStateException& e) {
            EXPECT_STREQ(message, e.GetMessage());
        }
    }
}

TEST(AtiLabelsTest, BadLinesAreLoggedAndSkipped) {
    WriteLabels("0:X\r\n5:A\r\nno colon\n6:A|B\r\n");
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    ModemIdentifier identifier(kLabelFile, tolmtest::kModemLogModule);
    std::map<std::string, ModemType> labels;
    identifier.LoadAtiLabelsMap(labels);
    EXPECT_EQ((std::map<std::string, ModemType>{{"A", SIERRA_HL8}, {"A|B", QUECTEL_EG912Y}}), labels);
    EXPECT_TRUE(log.contains(std::string("Erreur dans le fichier ") + kLabelFile));
    EXPECT_TRUE(log.contains("Type de modem inconnu : 0"));
    EXPECT_TRUE(log.contains("Ligne invalide : no colon"));
    EXPECT_EQ(QUECTEL_EG912Y, ModemIdentifier::Lookup(labels, "A", "B", "1")->second);
    EXPECT_EQ(SIERRA_HL8, ModemIdentifier::Lookup(labels, "A", "C", "1")->second);
    EXPECT_FALSE(ModemIdentifier::Lookup(labels, "Z", "B", "1"));
}

TEST(AtiLabelsTest, AMissingFileIsReported) {
    std::filesystem::remove(U_BoardPath(kLabelFile));
    ModemIdentifier identifier(kLabelFile, tolmtest::kModemLogModule);
    std::map<std::string, ModemType> labels;
    EXPECT_THROW(identifier.LoadAtiLabelsMap(labels), UtilsCpp::FileNotFoundException);
    EXPECT_THROW(ModemIdentifier("", 5), UtilsCpp::InvalidArgumentException);
}

TEST(ModemIdentifierTest, AKnownModemIsIdentified) {
    WriteLabels("# known modems\n 6: Quectel|EG912Y\n5: Sierra Wireless\n");
    tolmtest::ModemSimBoard board("quectel-eg912y");
    ModemIdentifier identifier(kLabelFile, tolmtest::kModemLogModule);
    EXPECT_EQ(UNDEFINED, identifier.GetModemType());
    ModemSerialPorts ports{"", board.pty.slavePath(), true};
    EXPECT_EQ(QUECTEL_EG912Y, identifier.Identify(ports, false));
    EXPECT_EQ(QUECTEL_EG912Y, identifier.GetModemType());
    EXPECT_EQ("Quectel|EG912Y|EG912YEMAR01A05M1G", identifier.GetIdentificationString());
}

TEST(ModemIdentifierTest, SilenceAndStrangersAreReported) {
    WriteLabels("6: Quectel|EG912Y\n");
    tolmtest::ModemSimBoard board("sierra-hl8");
    ModemIdentifier identifier(kLabelFile, tolmtest::kModemLogModule);
    ModemSerialPorts ports{"", board.pty.slavePath(), true};
    try {
        identifier.Identify(ports, false);
        FAIL();
    } catch (const ModemUnknownException& e) {
        EXPECT_EQ(101006, e.GetCode());
        EXPECT_NE(std::string::npos, std::string(e.GetMessage()).find("Modem not known : Sierra Wireless|HL8548|"));
    }
    for (const char* command : {"AT+CGMI", "AT+CGMM", "AT+CGMR"})
        board.sim.setReply(command, "\r\nERROR\r\n");
    try {
        identifier.Identify(ports, false);
        FAIL();
    } catch (const ModemNotFoundException& e) {
        EXPECT_EQ(101005, e.GetCode());
        EXPECT_EQ("No modem found on " + board.pty.slavePath(), e.GetMessage());
    }
}

// The simulator as the program a sandbox board runs.
TEST(ModemIdentifierTest, TheSimulatorProgramIsIdentifiedOnItsPty) {
    WriteLabels("7: Quectel|EG915U\n");
    tolmtest::TempDir dir;
    tolmtest::PeerProcess sim(TOLM_SIM_PROGRAM, {"at-modem", "--pty", "--vendor", "quectel-eg915u"},
                              dir.file("modem.log"), "tolm-sim", true);
    ModemIdentifier identifier(kLabelFile, tolmtest::kModemLogModule);
    EXPECT_EQ(QUECTEL_EG915U, identifier.Identify(ModemSerialPorts{"", sim.readLine(10000), true}, false));
}

TEST(ModemDeviceFactoryTest, TypesBuildTheirDevices) {
    tolmtest::ModemSimBoard board;
    ModemSerialPorts ports{"", board.pty.slavePath(), true};
    for (int type = 0; type <= 7; ++type) {
        auto device = ModemDeviceFactory::Create(static_cast<ModemType>(type), ports, "apn", "", false, true, 5);
        EXPECT_TRUE(device->GetDebugAtCommands());
        EXPECT_FALSE(device->IsSerialPortOpened());
    }
    try {
        ModemDeviceFactory::Create(UNDEFINED, ports, "", "", false, false, 5);
        FAIL();
    } catch (const ModemUnknownException& e) {
        EXPECT_STREQ("Modem not known : type 8", e.GetMessage());
    }
    tolmtest::AssertCapture asserts;
    ModemDeviceFactory::Create(CINTERION_BGS2, ports, "", "", false, false, 5);
    EXPECT_TRUE(asserts.contains("!serialPorts.usbDevice"));
    EXPECT_THROW(ModemDeviceFactory::Create(QUECTEL_EG912Y, ports, "a\r\nb", "", false, false, 5),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(ModemDeviceFactory::Create(SIERRA_HL8, ports, "", "+33\"6", false, false, 5),
                 UtilsCpp::InvalidArgumentException);
    auto opened = ModemDeviceFactory::Create(DEFAULT, ports, "", "", true, false, 5);
    EXPECT_TRUE(opened->IsSerialPortOpened());
}

} // namespace

} // namespace modem_identifier_test
