// The serial port pages: the texts shown for a line's record, the conversion of a set (a table of
// accepted and refused texts), the protocol that follows the brand (an unknown one keeps the
// line's), and the brand's usual settings.
#include "web/pages/SerialPortsData.h"

#include "PagesBoard.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/Serial.h"
#include "settings/SerialParameters.h"
#include "support/BoardSerialLine.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace serial_ports_data_test {

namespace {

using tolmtest::JsonOf;
using tolmtest::ReadWhole;

// Fixture for one serial line. The same page object is registered as a web page and as a listener
// of the line's configuration, so a test can send a set through the page, then compare the stored
// record with the text shown.
class SerialPage : public tolmtest::PagesBoard {
protected:
    SerialPage() {
        // Index 1 has to match the index registered below and the one line() reads, and "serial1"
        // has to match the key shown() looks under. Changing one alone would make the tests
        // compare two different lines.
        page = std::make_shared<SerialPortsContext::SerialPortsData>(17, 1, "serial1");
        registerPage(page);
        platform::DeviceConfigFile::getInstance()->registerSerialConfigListener(1, page);
    }
    // Gives the page's answer: an empty string when the set is accepted, otherwise the text of the
    // refusal.
    std::string setLine(const std::string& json) { return page->getOwner()->setRequest(page, JsonOf(json)); }
    static std::shared_ptr<Device::SerialParameters> line() {
        return platform::DeviceConfigFile::getInstance()->getSerialConfig(1);
    }
    // Reads what the page has published, not the record, so it checks the conversion back to text.
    static std::string shown(const std::string& key) { return member("config.serialPorts.serial1", key); }

    std::shared_ptr<SerialPortsContext::SerialPortsData> page;
};

TEST_F(SerialPage, ASetIsConvertedStoredAndShownBack) {
    // These are the values before a set; RefusedTextsStoreNothing also relies on the 9600 start.
    EXPECT_EQ(shown("mode"), "rs485_2");
    EXPECT_EQ(shown("baudrate"), "9600");
    EXPECT_EQ(shown("forwarded_tcp_port"), "");
    ASSERT_EQ(setLine(R"({"baudrate":"19200","parity":"even","stop_bits":"2","forwarded_tcp_port":"502",)"
                      R"("brand":"SMANET","mode":"rs485_4","disabled":true})"),
              "");
    // The texts become typed values: "19200" the number 19200, "even" the code 2, and stop_bits
    // "2" a true flag.
    EXPECT_EQ(line()->m_speed, 19200);
    EXPECT_EQ(line()->m_parity, 2);
    EXPECT_TRUE(line()->m_twoStopBits);
    EXPECT_EQ(line()->m_forwardedTcpPort, 502);
    EXPECT_EQ(line()->m_protocol, "SMANET");
    EXPECT_EQ(shown("driver_id"), "SMANET");
    EXPECT_EQ(shown("parity"), "even");
    // The set sent disabled as true, and the page is still expected to show "false".
    EXPECT_EQ(shown("disabled"), "false");
    // Reading the file proves that the set was saved to disk and not just held in memory.
    EXPECT_NE(ReadWhole("data/config/devices.json").find("19200"), std::string::npos);

    // The protocol need not equal the brand: FRONIUS gives modbusRTU. The text "3" is accepted and
    // stored as not two stop bits, so it is shown as "1".
    ASSERT_EQ(setLine(R"({"brand":"FRONIUS","stop_bits":"3","forwarded_tcp_port":""})"), "");
    EXPECT_EQ(line()->m_protocol, "modbusRTU");
    EXPECT_FALSE(line()->m_twoStopBits);
    // An empty text is stored as -1, which stands for no port and is shown as empty again.
    EXPECT_EQ(line()->m_forwardedTcpPort, -1);
    EXPECT_EQ(shown("stop_bits"), "1");
    // An empty or unknown brand keeps the line's protocol, never unbinding its layer.
    ASSERT_EQ(setLine(R"({"brand":"SMANET"})"), "");
    // The line was just put on SMANET because FRONIUS had left it on modbusRTU; a protocol that is
    // kept can then be told from one that was reset. The brand itself is stored as sent, even when
    // empty or unknown.
    for (const char* brand : {"", "NOBODY"}) {
        ASSERT_EQ(setLine(std::string(R"({"brand":")") + brand + "\"}"), "");
        EXPECT_EQ(line()->m_protocol, "SMANET") << brand;
        EXPECT_EQ(line()->m_brand, brand);
    }
}

TEST_F(SerialPage, RefusedTextsStoreNothing) {
    // Taken before the first refusal and compared whole at the end, so a write by one of the
    // refused sets shows up.
    const std::string saved = ReadWhole("data/config/devices.json");
    // The answer says what the setting takes, never where the code refused it.
    const struct {
        const char* data;
        const char* answer;
    } cases[] = {
        {R"({"stop_bits":"256"})", "stop_bits must be 1 or 2"},
        {R"({"baudrate":"0"})", "baudrate must be a standard line speed, such as 9600 or 19200"},
        {R"({"baudrate":"-5"})", "baudrate must be a standard line speed, such as 9600 or 19200"},
        {R"({"baudrate":"96 00"})", "baudrate must be a standard line speed, such as 9600 or 19200"},
        {R"({"data_bits":"9"})", "data_bits must be 5 to 8"},
        {R"({"data_bits":"4"})", "data_bits must be 5 to 8"},
        {R"({"mode":"RS232"})", "mode must be rs232, rs485_2 or rs485_4"},
        {R"({"parity":"mark"})", "parity must be none, odd or even"},
        {R"({"forwarded_tcp_port":"70000"})", "forwarded_tcp_port must be empty or a port of 1 to 65535"},
        {R"({"forwarded_tcp_port":"0"})", "forwarded_tcp_port must be empty or a port of 1 to 65535"},
        {R"({"interFrameMs":-1})", "interFrameMs must be 0 to 10000"},
        {R"({"interFrameMs":10001})", "interFrameMs must be 0 to 10000"},
        {R"({"interFrameMs":4294967297})", "interFrameMs must be 0 to 10000"},
    };
    // Some rows would pass if the value were narrowed before its range is checked: 4294967297 is
    // 2^32 + 1 and becomes 1 in 32 bits, and 70000 becomes 4464 in 16 bits. Others sit just
    // outside a bound, such as data_bits 4 and 9 around 5 to 8.
    for (const auto& c : cases)
        EXPECT_EQ(setLine(c.data), c.answer) << c.data;
    // A JSON number is refused for its type, even though 9600 as a text is a valid speed.
    EXPECT_EQ(setLine(R"({"baudrate":9600})"), "baudrate non 'string'");
    EXPECT_EQ(ReadWhole("data/config/devices.json"), saved);
    EXPECT_EQ(line()->m_speed, 9600);
}

TEST_F(SerialPage, TheBrandActionGivesItsUsualSettings) {
    // The action puts its settings in this value, while the returned string carries just the
    // error, empty on success.
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    const char* action = "##getSerialPortConfForDeviceFamily##";
    EXPECT_EQ(page->getOwner()->actionRequest(result, action, page, nullptr), "error:no brand info found");
    EXPECT_EQ(page->getOwner()->actionRequest(result, "##other##", page, JsonOf(R"("KOSTAL")")),
              "error:unknown serial port action");
    // A match of rfind at position 0 means the answer starts with this prefix; the rest of the
    // message is left open.
    EXPECT_EQ(page->getOwner()
                  ->actionRequest(result, action, page, JsonOf(R"("modbusRTU")"))
                  .rfind("error: failed to get serial conf with error ", 0),
              0u);
    ASSERT_EQ(page->getOwner()->actionRequest(result, action, page, JsonOf(R"("KOSTAL")")), "");
    // The same result was passed to the refused calls above, so a single item also shows that
    // nothing of theirs remains in it.
    ASSERT_EQ(result->m_items.size(), 1u);
    EXPECT_EQ(result->getItem(0)->getString("baudrate"), "19200");
    EXPECT_EQ(result->getItem(0)->getString("parity"), "even");
    EXPECT_EQ(result->getItem(0)->getString("brand"), "KOSTAL");
}

// What stty reads of the line's terminal.
std::string Stty(const std::string& path) {
    std::string text;
    // Error output is merged into the text so that a failing check prints why stty failed. If the
    // command cannot be started, the text stays empty.
    if (FILE* out = popen(("stty -a -F " + path + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, out) != nullptr)
            text += buffer;
        pclose(out);
    }
    return text;
}

// The page of the third line over the line's own listener, whose port is a pty: what the browser
// sets reaches the terminal. (A pty keeps no parity of its own: the parity is read from the
// line's record.)
TEST_F(SerialPage, ASetReachesTheLinesTerminal) {
    tolmtest::PtyPair pty;
    tolmtest::BoardSerialLine board(pty.slavePath(), 3);
    // The link is opened first, so the set has to change a terminal that is already open.
    ASSERT_TRUE(board.link()->open());
    // The third line has index 2 here and the key "serial2". Both the link and the page listen on
    // that index: the link carries the set to the terminal, the page shows it.
    platform::DeviceConfigFile::getInstance()->registerSerialConfigListener(2, board.link());
    auto third = std::make_shared<SerialPortsContext::SerialPortsData>(17, 2, "serial2");
    platform::DeviceConfigFile::getInstance()->registerSerialConfigListener(2, third);
    ASSERT_EQ(third->getOwner()->setRequest(
                  third, JsonOf(R"({"mode":"rs232","baudrate":"19200","parity":"even","stop_bits":"2"})")),
              "");
    const std::string terminal = Stty(pty.slavePath());
    EXPECT_NE(terminal.find("speed 19200 baud"), std::string::npos) << terminal;
    // The leading space matters: stty prints "-cstopb" when the flag is off, and that would match
    // without it.
    EXPECT_NE(terminal.find(" cstopb"), std::string::npos) << terminal;
    EXPECT_EQ(board.link()->getSerialParameters()->m_parity, 2);
    EXPECT_EQ(member("config.serialPorts.serial2", "parity"), "even");
}

} // namespace

} // namespace serial_ports_data_test
