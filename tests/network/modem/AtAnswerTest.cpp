#include "network/modem/AtAnswer.h"

#include <gtest/gtest.h>

namespace at_answer_test {

using namespace ModemManagerMod::AtAnswer;

namespace {

struct FinalCase {
    const char* text;
    const char* waitingFor;
    bool found;
    bool success;
    int error;
};

TEST(AtAnswerTest, FinalResultCodesAreReadFromTheAnswer) {
    const FinalCase cases[] = {
        {"AT\r\r\n\r\nOK\r\n", "", true, true, -1},
        {"\r\n+CME ERROR: 10\r\n", "", true, false, 10},
        {"\r\n+CMS ERROR: 500\r\n", "", true, false, 500},
        {"\r\nERROR\r\n", "", true, false, -1},
        {"\r\n> ", ">", true, true, -1},
        {"\r\n+CME ERROR:\r\n", "", true, false, -1}, // no number: an error all the same
        {"\r\n+CME ERROR: abc\r\n", "", true, false, -1},
        {"\r\n+CME ERROR: 1", "", false, false, -1}, // the number may go on in the next burst
        {"\r\n+CME ERROR:", "", false, false, -1},
        {"\r\nO", "", false, false, -1},
        {"\r\n+CSQ: 15,99\r\n", "", false, false, -1},
    };
    for (const FinalCase& c : cases) {
        FinalResult r = FindFinalResult(c.text, c.waitingFor);
        EXPECT_EQ(c.found, r.found) << c.text;
        EXPECT_EQ(c.success, r.success) << c.text;
        if (c.found) {
            EXPECT_EQ(c.error, r.error) << c.text;
        }
    }
}

TEST(AtAnswerTest, TheTailSearchReachesBackIntoTheBurstBefore) {
    const std::string answer = "\r\n+CSQ: 15,99\r\n\r\nO";
    const std::string whole = answer + "K\r\n";
    size_t from = TailStart(whole.size(), 3, 0);
    EXPECT_TRUE(FindFinalResult(std::string_view(whole).substr(from), "").success);
    EXPECT_EQ(0u, TailStart(5, 5, 0));
}

TEST(AtAnswerTest, CleaningRemovesEchoAndFinalResult) {
    EXPECT_EQ("Quectel", CleanResponse("AT+CGMI\r\r\nQuectel\r\n\r\nOK\r\n", "AT+CGMI\r"));
    EXPECT_EQ("Quectel", CleanResponse("\r\nQuectel\r\n\r\nOK\r\n", "AT+CGMI\r"));
    EXPECT_EQ("", CleanResponse("\r\n+CME ERROR: 3\r\n", "AT+CGMI\r"));
}

TEST(AtAnswerTest, ExpectedResponseIsTheLineOfThePrefix) {
    const std::string answer = "\r\n+CSQ: 15,99\r\n\r\nOK\r\n";
    EXPECT_EQ("15,99", ExtractExpectedResponse(answer, "+CSQ: ", true));
    EXPECT_EQ("+CSQ: 15,99", ExtractExpectedResponse(answer, "+CSQ: ", false));
    EXPECT_EQ("", ExtractExpectedResponse(answer, "+CREG: ", false));
    EXPECT_EQ("", ExtractExpectedResponse(answer, "+CSQ", false)); // a prefix must end with ": "
    EXPECT_EQ("7", ExtractExpectedResponse("+CSQ: 7", "+CSQ: ", true));
}

TEST(AtAnswerTest, LogTextsHideThePinAndSmsBodies) {
    EXPECT_EQ("AT+CPIN=\"****\"", CommandForLog("AT+CPIN=\"1234\"\r"));
    EXPECT_EQ("AT+CPIN=\"********\",\"****\"", CommandForLog("AT+CPIN=\"12345678\",\"4321\"\r"));
    EXPECT_EQ("AT+CPIN?", CommandForLog("AT+CPIN?\r"));
    EXPECT_EQ("AT+CSQ", CommandForLog("AT+CSQ\r"));
    EXPECT_EQ("OK", AnswerForLog("AT\r", "\r\nOK\r\n"));
    EXPECT_EQ("AT+CPIN=\"****\"\r\r\nOK", AnswerForLog("AT+CPIN=\"1234\"\r", "AT+CPIN=\"1234\"\r\r\nOK\r\n"));
    const std::string listing = "\r\n+CMGL: 1,0,,20\r\n0791334950000000040B913366\r\n\r\nOK\r\n";
    EXPECT_EQ(std::string::npos, AnswerForLog("AT+CMGL=0\r", listing).find("0791"));
    EXPECT_EQ(std::string::npos, AnswerForLog("", "\r\n+CMT: ,20\r\n0791AB\r\n").find("0791"));
}

TEST(AtAnswerTest, NumbersAndFields) {
    EXPECT_EQ(std::vector<std::string>({"0", "0", "\"Orange\"", "7"}), SplitFields("0,0,\"Orange\",7"));
    EXPECT_EQ(std::vector<std::string>({""}), SplitFields(""));
    EXPECT_EQ("Orange", Unquote("\"Orange\""));
    EXPECT_EQ("\"", Unquote("\""));
    EXPECT_EQ(15u, ParseUnsigned(" 15 ", 255).value());
    EXPECT_FALSE(ParseUnsigned("256", 255));
    EXPECT_FALSE(ParseUnsigned("1a", 255));
    EXPECT_FALSE(ParseUnsigned("", 255));
    EXPECT_EQ(-95, ParseSigned("-95").value());
    EXPECT_FALSE(ParseSigned("-"));
}

} // namespace

} // namespace at_answer_test
