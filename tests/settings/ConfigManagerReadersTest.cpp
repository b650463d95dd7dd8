/*
 * Feeds text to the value readers of ConfigManager and checks what comes back: the converted
 * value, the caller's default or an InvalidArgumentException. The last two arguments of a reader
 * are switches: the first makes unacceptable text throw instead of giving the default, the second
 * lets some readers accept empty text as a value. The tests reach the shared instance through M(),
 * and Refusal turns a throw into its message, so a test can compare the text or just see that one
 * came. Later tests cover the forms that first fetch the text from a JSON section or array.
 */
#include "settings/ConfigManager.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/FtpConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace config_manager_readers_test {

namespace {

using platform::ConfigManager;
using platform::ConfigManagerLists;

// Const access is enough, since the readers get the text, the default and the switches as
// arguments.
const ConfigManager& M() {
    return *ConfigManager::getConcreteInstance();
}

// The message of the InvalidArgumentException that `read` throws, or nothing.
template <class F> std::optional<std::string> Refusal(F read) {
    try {
        read();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        // Checked here once, so each refusal seen through this helper also pins the code 30003. An
        // exception of another type is not caught and fails the test.
        EXPECT_EQ(30003, e.GetCode());
        return std::string(e.GetMessage());
    }
    return std::nullopt;
}

// The prefix picks the base: "010" is octal, 1*8 + 0 = 8, and "0x1F" is 16 + 15 = 31. "08" is
// refused because 8 is no octal digit and is left over. Leading blanks pass, trailing ones do not.
// A number too large for 64 bits is accepted and stops at the limit.
TEST(V1Readers, NumbersReadAsTheStandardConversionInBaseZero) {
    struct Case {
        const char* text;
        std::optional<int64_t> value; // nothing: unacceptable
    } cases[] = {
        {"010", 8},
        {"0x1F", 31},
        {" 12", 12},
        {"-7", -7},
        {"+3", 3},
        {"12 ", {}},
        {"08", {}},
        {"1.5", {}},
        {"", {}},
        {" ", {}},
        {"abc", {}},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The default -42 is the value of no case, so a fallback can't be mistaken for a
        // conversion.
        EXPECT_EQ(c.value.value_or(-42), M().getNumberFromString("S", c.text, "K", -42, nullptr, false, true));
        auto refusal = Refusal([&] { M().getNumberFromString("S", c.text, "K", -42, nullptr, true, true); });
        // The strict read must refuse exactly the texts for which the lenient one fell back.
        EXPECT_EQ(c.value.has_value(), !refusal.has_value());
        if (refusal) {
            EXPECT_EQ(std::string("Invalid value for S_K (") + c.text + ").", *refusal);
        }
    }
    // Four characters: 1, 2, NUL, 3. The literal is split because "\03" would be read as one octal
    // escape, and the length is given because the string would otherwise end at the NUL. A reader
    // that stopped there would return 12 instead of the default 5.
    std::string withNul("12\0"
                        "3",
                        4);
    EXPECT_EQ(5, M().getNumberFromString("S", withNul, "K", 5, nullptr, false, false));
}

TEST(V1Readers, StrictReadNamesSectionKeyAndText) {
    EXPECT_EQ("Invalid value for NTP_Server1 (x).",
              Refusal([] { M().getIPFromString("NTP", "x", "Server1", "", nullptr, true, false); }));
    // With an empty section the underscore goes too, leaving the bare key.
    EXPECT_EQ("Invalid value for Server1 (x).",
              Refusal([] { M().getNumberFromString("", "x", "Server1", 0, nullptr, true, false); }));
    // Empty text is refused by a strict read and gives "d" in a lenient one. With the last switch
    // on it is a value of its own, returned even though a default is there.
    EXPECT_EQ("Invalid value for S_K ().",
              Refusal([] { M().getStringFromString("S", "", "K", "d", nullptr, true, false); }));
    EXPECT_EQ("d", M().getStringFromString("S", "", "K", "d", nullptr, false, false));
    EXPECT_EQ("", M().getStringFromString("S", "", "K", "d", nullptr, true, true));
    EXPECT_DOUBLE_EQ(1.5, M().getDoubleFromString("S", "1.5", "K", 0, nullptr, true, false));
    EXPECT_DOUBLE_EQ(2.0, M().getDoubleFromString("S", "1.5x", "K", 2.0, nullptr, false, false));
}

// Text outside 1 to 10, or no number at all, gives the default 5 even with the strict switch on.
// It is not pulled to the nearest bound: "11" gives 5, not 10. Both bounds belong to the interval.
TEST(V1Readers, IntervalNeverFails) {
    for (const char* text : {"11", "0", "abc", ""})
        EXPECT_EQ(5, M().getNumberInIntervalFromString("S", text, "K", 1, 10, 5, nullptr, true, false)) << text;
    EXPECT_EQ(10, M().getNumberInIntervalFromString("S", "10", "K", 1, 10, 5, nullptr, true, false));
    EXPECT_EQ(1, M().getNumberInIntervalFromString("S", "1", "K", 1, 10, 5, nullptr, true, false));
}

TEST(V1Readers, SwitchesReadAgainstTheBooleanList) {
    const auto& list = ConfigManagerLists::boolValues;
    EXPECT_EQ(1, M().getNumberFromStringByList("S", "1", "K", list, 0, nullptr, false, false));
    for (const char* text : {"0", "", "2", "yes", "-1"})
        EXPECT_EQ(0, M().getNumberFromStringByList("S", text, "K", list, 0, nullptr, false, false)) << text;
    // The lenient loop gives 0 both for a listed "0" and for a fallback. The strict read tells
    // them apart and shows that these three texts are not in the list.
    for (const char* text : {"", "2", "yes"}) {
        EXPECT_EQ(std::string("Invalid value for S_K (") + text + ").",
                  Refusal([&] { M().getNumberFromStringByList("S", text, "K", list, 0, nullptr, true, false); }));
    }
}

TEST(V1Readers, Addresses) {
    EXPECT_EQ("192.168.1.10", M().getIPFromString("S", "192.168.1.10", "K", "", nullptr, true, false));
    // Three parts, a part above 255 and a trailing blank: each makes the whole address
    // unacceptable.
    for (const char* bad : {"192.168.1", "256.1.1.1", "1.2.3.4 "}) {
        EXPECT_EQ("9.9.9.9", M().getIPFromString("S", bad, "K", "9.9.9.9", nullptr, false, false)) << bad;
        EXPECT_TRUE(Refusal([&] { M().getIPFromString("S", bad, "K", "9.9.9.9", nullptr, true, false); })) << bad;
    }
    EXPECT_EQ("", M().getIPFromString("S", "", "K", "10.0.0.1", nullptr, true, true));
    // Without the last switch, empty text takes the default even in a strict read. The default is
    // then checked like any address, so "nope" below is refused under its own text.
    EXPECT_EQ("10.0.0.1", M().getIPFromString("S", "", "K", "10.0.0.1", nullptr, true, false));
    EXPECT_EQ("Invalid value for S_K (nope).",
              Refusal([] { M().getIPFromString("S", "", "K", "nope", nullptr, true, false); }));
}

TEST(V1Readers, WordListsCompareExactly) {
    // The default is given as a word of the list and looked up there too: empty text with
    // "rs485_4" gives 2. Case counts, so "RS485_2" matches nothing.
    std::vector<ConfigManager::numValuePair> numbers{{"rs232", 0}, {"rs485_2", 1}, {"rs485_4", 2}};
    EXPECT_EQ(1, M().getNumberFromStringByList("S", "rs485_2", "K", numbers, "rs232", nullptr, true, false));
    EXPECT_EQ(0, M().getNumberFromStringByList("S", "RS485_2", "K", numbers, "rs232", nullptr, false, false));
    EXPECT_EQ(2, M().getNumberFromStringByList("S", "", "K", numbers, "rs485_4", nullptr, false, true));
    EXPECT_EQ("Invalid value for S_K (RS485_2).", Refusal([&] {
                  M().getNumberFromStringByList("S", "RS485_2", "K", numbers, "rs232", nullptr, true, false);
              }));
    // Thrown with the strict switch off and with a listed text, so the default is checked whether
    // or not it is needed.
    EXPECT_TRUE(Refusal([&] {
        M().getNumberFromStringByList("S", "rs232", "K", numbers, "none", nullptr, false, false);
    })) << "a default word outside the list is the caller's mistake";

    // The default is the text on the left of a pair, not the result: "1" gives "ethernet".
    std::vector<ConfigManager::strValuePair> words{{"1", "ethernet"}, {"2", "modem"}};
    EXPECT_EQ("modem", M().getStringFromStringByList("S", "2", "K", words, "1", nullptr, true, false));
    EXPECT_EQ("ethernet", M().getStringFromStringByList("S", "3", "K", words, "1", nullptr, false, false));
    EXPECT_EQ("modem", M().getStringFromStringByList("S", "", "K", words, "2", nullptr, false, false));
    EXPECT_EQ("Invalid value for S_K (3).",
              Refusal([&] { M().getStringFromStringByList("S", "3", "K", words, "1", nullptr, true, false); }));

    // A plain list returns the matched text itself.
    std::vector<std::string> texts{"tlsv1.1", "tlsv1.2"};
    EXPECT_EQ("tlsv1.1", M().getStringFromStringByList("S", "tlsv1.1", "K", texts, "tlsv1.2", nullptr, true, false));
    EXPECT_EQ("tlsv1.2", M().getStringFromStringByList("S", "TLSv1.1", "K", texts, "tlsv1.2", nullptr, false, false));
}

TEST(V1Readers, IdentifierFormsReadTheSectionMember) {
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    section->setAttribString("Port", "0x15");
    section->setAttribString("Host", "10.1.2.3");
    // The member's text goes through the same conversion as above: 0x15 is 16 + 5 = 21.
    EXPECT_EQ(21, M().getNumberFromIdentifier("FTP", section, "Port", 0, nullptr, true, false));
    EXPECT_EQ("10.1.2.3", M().getIPFromIdentifier("FTP", section, "Host", "", nullptr, true, false));
    // "Login" was not set in the section. An absent member reads as empty text, which is why the
    // refusal below has empty brackets.
    EXPECT_EQ("dflt", M().getStringFromIdentifier("FTP", section, "Login", "dflt", nullptr, false, false));
    EXPECT_EQ("Invalid value for FTP_Login ().",
              Refusal([&] { M().getStringFromIdentifier("FTP", section, "Login", "", nullptr, true, false); }));
    // A null section is read like one without the member, so the lenient read gives the default.
    EXPECT_EQ(7, M().getNumberFromIdentifier("FTP", nullptr, "Port", 7, nullptr, false, false));
    EXPECT_EQ(1, M().getNumberFromIdentifierByList("FTP", section, "Absent", ConfigManagerLists::boolValues, 1, nullptr,
                                                   false, false));
}

TEST(V1Readers, ArrayItemsAndTheMissingValue) {
    auto array = std::make_shared<UtilsCpp::JsonVal>();
    array->addItemString("3");
    array->addItemString("x");
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, nullptr, nullptr, nullptr);
    EXPECT_EQ(3, M().getNumberFromJsonArray("DEV", array, 0, "Addr", 9, connection, true, false));
    EXPECT_EQ(9, M().getNumberFromJsonArray("DEV", array, 1, "Addr", 9, connection, false, false));
    // Index 5 is past the two items; the lenient read treats it like a bad item and gives 9.
    EXPECT_EQ(9, M().getNumberFromJsonArray("DEV", array, 5, "Addr", 9, connection, false, false));
    EXPECT_TRUE(status->lines().empty());
    const std::string missing = "Missing value for DEV Addr. No default value. Aborting.";
    EXPECT_EQ(missing,
              Refusal([&] { M().getNumberFromJsonArray("DEV", array, 5, "Addr", 9, connection, true, false); }));
    // The lenient reads above left no line. The strict one logs the message once, at level 5, to
    // the connection's status log before throwing the same text.
    ASSERT_EQ(1u, status->lines().size());
    EXPECT_EQ(missing, status->lines()[0].text);
    EXPECT_EQ(5, status->lines()[0].level);
}

} // namespace

} // namespace config_manager_readers_test
