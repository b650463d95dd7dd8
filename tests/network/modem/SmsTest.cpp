// SMS and rings of the generic device against the AT-modem simulator.
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemSimBoard.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sms_test {

using namespace ModemManagerMod;

namespace {

// A received SMS-DELIVER from +31641600986: "How are you?".
const char* const kGoodPdu = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";
const char* const kTruncatedPdu = "07911326040000F0040B9113466100";

int Hex(const std::string& pdu, size_t octet) {
    return std::stoi(pdu.substr(2 * octet, 2), nullptr, 16);
}

// The text of an SMS-SUBMIT in the 7-bit alphabet (letters and digits map to themselves).
std::string SubmitText(const std::string& pdu) {
    size_t i = 1 + Hex(pdu, 0);
    const int firstOctet = Hex(pdu, i++);
    ++i; // message reference
    const int digits = Hex(pdu, i++);
    i += 1 + (digits + 1) / 2 + 2; // type, number, PID and DCS
    if ((firstOctet & 0x18) == 0x10)
        ++i;
    const int septets = Hex(pdu, i++);
    std::string text;
    unsigned bits = 0, acc = 0;
    while (static_cast<int>(text.size()) < septets) {
        if (bits < 7) {
            acc |= static_cast<unsigned>(Hex(pdu, i++)) << bits;
            bits += 8;
        }
        text += static_cast<char>(acc & 0x7F);
        acc >>= 7;
        bits -= 7;
    }
    return text;
}

class SmsTest : public ::testing::Test {
protected:
    tolmtest::ModemSimBoard board;
    std::unique_ptr<ModemDeviceTelitUE910> modem = board.open<ModemDeviceTelitUE910>(tolmtest::kModemLogModule);
};

TEST_F(SmsTest, ALongTextIsCutIntoTwoMessages) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += static_cast<char>('a' + i % 26);
    modem->SendSMS(text, "+33612345678", "UTF-8", CUT_IF_NEEDED);
    ASSERT_EQ(2u, board.sim.sentPdus().size());
    EXPECT_EQ(text.substr(0, 160), SubmitText(board.sim.sentPdus()[0]));
    EXPECT_EQ(text.substr(160), SubmitText(board.sim.sentPdus()[1]));
    const std::vector<std::string> commands = board.sim.commands();
    EXPECT_EQ(2, std::count_if(commands.begin(), commands.end(),
                               [](const std::string& c) { return c.rfind("AT+CMGS=", 0) == 0; }));
}

TEST_F(SmsTest, CuttingRespectsLines) {
    std::string text = std::string(100, 'a') + "\n" + std::string(69, 'b');
    modem->SendSMS(text, "+33612345678", "ISO-8859-1", CUT_RESPECTING_LINES);
    ASSERT_EQ(2u, board.sim.sentPdus().size());
    EXPECT_EQ(101u, SubmitText(board.sim.sentPdus()[0]).size());
    EXPECT_EQ(69u, SubmitText(board.sim.sentPdus()[1]).size());
}

TEST_F(SmsTest, ATextTooLongForOneMessageIsRefused) {
    try {
        modem->SendSMS(std::string(200, 'a'), "+33612345678", "UTF-8", NO_CUT);
        FAIL();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ("SMS message is longer than 160 characters.", e.GetMessage());
    }
    // A character that needs the escape counts twice.
    std::string escaped = std::string(159, 'a') + "[";
    EXPECT_THROW(modem->SendSMS(escaped, "+33612345678", "UTF-8", NO_CUT), UtilsCpp::InvalidArgumentException);
    modem->SendSMS(escaped, "+33612345678", "UTF-8", CUT_IF_NEEDED);
    ASSERT_EQ(2u, board.sim.sentPdus().size());
    EXPECT_EQ(159u, SubmitText(board.sim.sentPdus()[0]).size());
}

TEST_F(SmsTest, BadArgumentsAreRefused) {
    EXPECT_THROW(modem->SendSMS("", "+336", "UTF-8", NO_CUT), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendSMS("x", "+336", "", NO_CUT), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendSMS("x", "+336", "UTF-8", static_cast<SmsSendMode>(3)), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendSMS("x", std::string(22, '1'), "UTF-8", NO_CUT), UtilsCpp::InvalidArgumentException);
    EXPECT_TRUE(board.sim.sentPdus().empty());
}

TEST_F(SmsTest, ARefusedSendThrowsTheModemError) {
    board.sim.setSendReply("\r\n+CMS ERROR: 500\r\n");
    try {
        modem->SendSMS("hello", "+33612345678", "UTF-8", NO_CUT);
        FAIL();
    } catch (const AtCommandException& e) {
        EXPECT_EQ(500, e.GetCode());
        EXPECT_STREQ("Error on command AT+CMGS=", e.GetMessage());
    }
    board.sim.setReply("AT+CMGS=18", "\r\n+CMS ERROR: 304\r\n");
    EXPECT_THROW(modem->SendSMS("hello", "+33612345678", "UTF-8", NO_CUT), AtCommandException);
}

TEST_F(SmsTest, ABadPduIsSkippedAndBothAreDeleted) {
    board.sim.storeSms(kTruncatedPdu);
    board.sim.storeSms(kGoodPdu);
    std::vector<IncomingSms> received = modem->GetIncomingSMS("UTF-8");
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("+31641600986", received[0].number);
    EXPECT_EQ("How are you?", received[0].text);
    EXPECT_TRUE(board.sim.storedIndexes().empty());
    EXPECT_EQ(1u, board.sim.count("AT+CMGD=1"));
    EXPECT_EQ(1u, board.sim.count("AT+CMGD=2"));
}

// A flood of commands: 30 unread messages of 150 characters make a listing of about 10 kB. Every
// one is handed over, in order, and only then deleted.
TEST_F(SmsTest, ThirtyUnreadMessagesAreAllHandedOverThenDeleted) {
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "command %02d ", i);
        texts.push_back(head + std::string(150 - std::strlen(head), 'x'));
        board.sim.storeSms(tolmtest::DeliverPdu(texts.back()));
    }
    std::vector<IncomingSms> received = modem->GetIncomingSMS("UTF-8");
    std::vector<std::string> got;
    for (const IncomingSms& sms : received) {
        EXPECT_EQ("+33612345678", sms.number);
        got.push_back(sms.text);
    }
    ASSERT_EQ(got.size(), texts.size());
    EXPECT_TRUE(got == texts) << "not in the order of the storage";
    EXPECT_TRUE(board.sim.storedIndexes().empty());
    EXPECT_EQ(board.sim.count("AT+CMGD=30"), 1u);
}

// Messages that a listing marked read without their being handed over (a listing longer than
// could be read, a stop before the deletion) are handed over at the next check, before the
// unread ones; nothing is deleted unseen.
TEST_F(SmsTest, MessagesAlreadyReadButNeverHandedOverComeFirst) {
    board.sim.storeSms(tolmtest::DeliverPdu("first"), true);
    board.sim.storeSms(tolmtest::DeliverPdu("second"), true);
    board.sim.storeSms(tolmtest::DeliverPdu("third"));
    std::vector<std::string> got;
    for (const IncomingSms& sms : modem->GetIncomingSMS("UTF-8"))
        got.push_back(sms.text);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(board.sim.storedIndexes().empty());
    // A check with nothing stored hands nothing over and deletes nothing.
    EXPECT_TRUE(modem->GetIncomingSMS("UTF-8").empty());
    EXPECT_EQ(board.sim.count("AT+CMGD=1"), 1u);
}

TEST_F(SmsTest, ListingsAreParsedDefensively) {
    const std::string cases[] = {"", "+CMGL: 1,0,,20", "+CMGL: 1,0,,20\r\n+CMGL: 2,0,,20\r\n" + std::string(kGoodPdu),
                                 std::string(8192, '+'), "+CMGL: \r\nZZ\r\n"};
    EXPECT_EQ(0u, ModemDeviceGPRS::ExtractIncomingSmsPDU(cases[0], "UTF-8").size());
    EXPECT_EQ(0u, ModemDeviceGPRS::ExtractIncomingSmsPDU(cases[1], "UTF-8").size());
    EXPECT_EQ(1u, ModemDeviceGPRS::ExtractIncomingSmsPDU(cases[2], "UTF-8").size());
    EXPECT_EQ(0u, ModemDeviceGPRS::ExtractIncomingSmsPDU(cases[3], "UTF-8").size());
    EXPECT_EQ(0u, ModemDeviceGPRS::ExtractIncomingSmsPDU(cases[4], "UTF-8").size());
}

TEST_F(SmsTest, TheTraceHoldsNoSmsTextAndNoPin) {
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    modem->SetDebugAtCommands(true);
    modem->SendSMS("secretword", "+33612345678", "UTF-8", NO_CUT);
    board.sim.storeSms(kGoodPdu);
    EXPECT_EQ(1u, modem->GetIncomingSMS("UTF-8").size());
    modem->SetCodePin("4711");
    EXPECT_EQ(1u, board.sim.count("AT+CPIN=\"4711\""));
    EXPECT_TRUE(log.contains("AT+CPIN=\"****\""));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.text.find("secretword")) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("4711")) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("How are you")) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("0791")) << line.text;
    }
}

TEST_F(SmsTest, ABadPinIsRefusedBeforeItReachesTheModem) {
    EXPECT_THROW(modem->SetCodePin(""), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SetCodePin("12\"\r\nAT+CFUN=0"), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SetCodePin("-123"), UtilsCpp::InvalidArgumentException);
    for (const std::string& c : board.sim.commands())
        EXPECT_NE(0u, c.rfind("AT+CPIN=", 0)) << c;
}

TEST(RingTest, RingsAreReadFromTheText) {
    struct Case {
        const char* text;
        std::vector<std::string> numbers;
    };
    const Case cases[] = {
        {"\r\n+CRING: VOICE\r\n\r\n+CLIP: \"+33612345678\",145,,,,0\r\n", {"+33612345678"}},
        {"\r\n+CRING: VOICE\r\n\r\n+CLIP: \"0612345678\",129\r\n", {"0612345678"}},
        {"\r\n+CRING: VOICE\r\n", {""}},
        {"\r\n+CRING: VOICE", {}},
        {"\r\n+CRING: VOICE\r\n\r\n+CLIP: \"061", {}},
        {"\r\n+CRING: VOICE\r\n\r\n+CLIP: \"1\",129\r\n+CRING: VOICE\r\n\r\n+CLIP: \"2\",129\r\n", {"1", "2"}},
        {"OK\r\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> numbers;
        for (const Ring& ring : ModemDeviceGPRS::ExtractRings(c.text)) {
            numbers.push_back(ring.number);
            EXPECT_EQ(1, ring.ringCount);
        }
        EXPECT_EQ(c.numbers, numbers) << c.text;
    }
}

TEST_F(SmsTest, RingsArrivingDuringACommandReachTheListeners) {
    std::vector<Ring> rings;
    modem->ExtractAndSignalRings("\r\n+CRING: VOICE\r\n\r\n+CLIP: \"1\",129\r\n");
    EXPECT_TRUE(rings.empty()); // no listener: nothing happens
    uint64_t id = modem->m_ringSignal.connect([&](const Ring& ring) { rings.push_back(ring); });
    board.sim.setReply("AT+CSQ",
                       "\r\n+CRING: VOICE\r\n\r\n+CLIP: \"+33611111111\",145\r\n\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
    EXPECT_EQ("15,99", modem->GetCSQ(nullptr));
    ASSERT_EQ(1u, rings.size());
    EXPECT_EQ("+33611111111", rings[0].number);
    modem->m_ringSignal.disconnect(id);
}

} // namespace

} // namespace sms_test
