#include "foundation/base/Sms.h"

#include "foundation/base/Status.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sms_test {

namespace {

using tolmtest::AssertCapture;

U_Sms MakeSms(const std::string& msg, const std::string& number) {
    U_Sms sms{};
    strncpy(sms.msg, msg.c_str(), sizeof sms.msg - 1);
    strncpy(sms.number, number.c_str(), sizeof sms.number - 1);
    return sms;
}

std::string Encode(const std::string& msg, const std::string& number, int* status, unsigned* septets = nullptr) {
    U_Sms sms = MakeSms(msg, number);
    char pdu[512];
    *status = U_SmsEncodePdu(&sms, pdu, sizeof pdu, septets);
    return pdu;
}

// The header of an SMS-SUBMIT up to the user-data length: "001100", length, type, semi-octets,
// "0000AA".
constexpr size_t kSubmitHeaderOctets = 7;

// A received message as a modem lists it: service centre +33689004000, first octet 04, the
// sender, protocol 00, the coding scheme, the time stamp of 17/03/12 14:10:52 in zone `tz`, then
// the user data (length octet included).
std::string Deliver(const std::string& sender, const std::string& dcs, const std::string& userData,
                    const std::string& tz = "80") {
    return "07913386094000F0"
           "04" +
           sender + "00" + dcs + "213071410125" + tz + userData;
}

// The user data (length and packed septets) that the encoder writes for a text.
std::string UserDataOf(const std::string& msg) {
    int status = -1;
    std::string pdu = Encode(msg, "1", &status);
    EXPECT_EQ(status, 0) << msg;
    // "001100" "01" "81" "F1" "0000AA"
    return pdu.substr(2 * (kSubmitHeaderOctets + 2));
}

std::string Decode(const std::string& pdu, int* status, U_Sms* out = nullptr) {
    U_Sms sms;
    memset(&sms, 'x', sizeof sms);
    *status = U_SmsDecodePdu(pdu.c_str(), &sms);
    if (out != nullptr)
        *out = sms;
    return sms.msg;
}

TEST(Sms, EncodesSubmitPdus) {
    struct Case {
        const char* msg;
        const char* number;
        const char* pdu;
        unsigned septets;
    } cases[] = {
        // international, odd number of digits padded with F, 5 septets
        {"hello", "+331",
         "0011000391"
         "33F1"
         "0000AA"
         "05"
         "E8329BFD06",
         5},
        // national ten digits: type 81, length 0A, no filler
        {"hello", "0612345678",
         "001100"
         "0A81"
         "6021436587"
         "0000AA"
         "05"
         "E8329BFD06",
         5},
        // "{" is escaped into two septets 1B 28
        {"{", "1",
         "00110001"
         "81"
         "F1"
         "0000AA"
         "02"
         "1B14",
         2},
        // A acute has no septet and goes as "?"
        {"\xC1", "1",
         "00110001"
         "81"
         "F1"
         "0000AA"
         "01"
         "3F",
         1},
        // eight septets fill exactly seven octets
        {"12345678", "1",
         "00110001"
         "81"
         "F1"
         "0000AA"
         "08"
         "31D98C56B3DD70",
         8},
    };
    for (const auto& c : cases) {
        int status = -1;
        unsigned septets = 99;
        EXPECT_EQ(Encode(c.msg, c.number, &status, &septets), c.pdu) << c.msg;
        EXPECT_EQ(status, 0) << c.msg;
        EXPECT_EQ(septets, c.septets) << c.msg;
    }
}

TEST(Sms, EncoderRefusesWhatCannotBeSent) {
    struct Case {
        std::string msg;
        std::string number;
        int status;
    } cases[] = {
        {"", "+331", EWINVAL},    {"hi", "", EWINVAL},      {"hi", "+", EWINVAL},
        {"hi", "06 12", EWINVAL}, // only digits reach the semi-octets
        {"hi", "+33-1", EWINVAL}, {"hi", "0612A", EWINVAL}, {std::string(161, 'a'), "1", EWINVAL},
    };
    for (const auto& c : cases) {
        int status = -1;
        unsigned septets = 99;
        EXPECT_EQ(Encode(c.msg, c.number, &status, &septets), "") << c.number;
        EXPECT_EQ(status, c.status) << c.number;
        EXPECT_EQ(septets, 0u);
    }
    // The longest number the record holds, 21 digits, fits the 63-character semi-octet form.
    U_Sms sms = MakeSms("hi", "");
    char pdu[512];
    unsigned septets = 99;
    memset(sms.number, '1', 21);
    EXPECT_EQ(U_SmsEncodePdu(&sms, pdu, sizeof pdu, &septets), 0);
    EXPECT_EQ(U_SmsEncodePdu(nullptr, pdu, sizeof pdu, &septets), EWINVAL);
    EXPECT_EQ(U_SmsEncodePdu(&sms, nullptr, sizeof pdu, &septets), EWINVAL);
    EXPECT_EQ(U_SmsEncodePdu(&sms, pdu, 0, &septets), EWINVAL);
}

TEST(Sms, EncoderReportsTooManySeptetsAndShortBuffers) {
    // 160 characters that need 320 septets: nothing is coded, the count says why.
    int status = -1;
    unsigned septets = 0;
    EXPECT_EQ(Encode(std::string(160, '{'), "1", &status, &septets), "");
    EXPECT_EQ(status, EWOVERFLOW);
    EXPECT_EQ(septets, 320u);

    // 160 plain characters make the longest PDU: 140 octets of user data.
    std::string pdu = Encode(std::string(160, 'a'), "+33612345678", &status, &septets);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(septets, 160u);
    // "001100" "0B91", 6 octets of address, "0000AA", the length "A0", then the user data
    EXPECT_EQ(pdu.size(), 2u * (14 + 1 + 140));
    EXPECT_EQ(pdu.substr(2 * 14, 2), "A0");

    U_Sms sms = MakeSms("hello", "+331");
    char small[11];
    EXPECT_EQ(U_SmsEncodePdu(&sms, small, sizeof small, &septets), EWBUF2SHORT);
    EXPECT_STREQ(small, "0011000391");
    EXPECT_EQ(septets, 0u);
}

TEST(Sms, SendablePartCountsSeptets) {
    struct Case {
        std::string msg;
        size_t len;
    } cases[] = {
        {std::string(170, 'a'), 160},
        {std::string(159, 'a') + "[", 159}, // the escape would make 161
        {std::string(158, 'a') + "[", 159}, // exactly 160
        {std::string(100, 'a'), 100},
        {std::string(80, '~') + "abc", 80},
        {std::string(200, '\xC1'), 160}, // unrepresentable characters count one
        {"", 0},
    };
    for (const auto& c : cases) {
        size_t len = 999;
        EXPECT_EQ(U_SmsGetSendableTextPart(c.msg.c_str(), &len), 0);
        EXPECT_EQ(len, c.len) << c.msg;
    }
    size_t len;
    EXPECT_EQ(U_SmsGetSendableTextPart(nullptr, &len), EWINVAL);
    EXPECT_EQ(U_SmsGetSendableTextPart("a", nullptr), EWINVAL);
}

TEST(Sms, DecodesTheSenderAndTheTimeStamp) {
    struct Case {
        const char* sender; // length, type, semi-octets
        const char* tz;
        const char* number;
        const char* date;
    } cases[] = {
        {"0B913306214365F7", "80", "+33601234567", "17/03/12 14:10:52 GMT+02:00"},
        {"0A816021436587", "0A", "0612345678", "17/03/12 14:10:52 GMT-05:00"},
        {"0391"
         "33F1",
         "00", "+331", "17/03/12 14:10:52 GMT+00:00"},
        {"0281"
         "21",
         "23", "12", "17/03/12 14:10:52 GMT+08:00"}, // 32 quarters
        {"0281"
         "21",
         "71", "12", "17/03/12 14:10:52 GMT+04:15"}, // 17 quarters
        {"0281"
         "21",
         "3B", "12", "17/03/12 14:10:52 GMT-08:15"}, // 33 quarters, negative
    };
    for (const auto& c : cases) {
        int status = -1;
        U_Sms sms;
        EXPECT_EQ(Decode(Deliver(c.sender, "00", UserDataOf("hi"), c.tz), &status, &sms), "hi") << c.sender;
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(sms.number, c.number);
        EXPECT_STREQ(sms.date, c.date);
    }
}

TEST(Sms, DecodesTheDefaultAlphabetBothWays) {
    // Every byte that has septets comes back as itself; the others as "?".
    std::string all;
    std::string expected;
    for (int b = 1; b <= 255 && all.size() < 160; b++) {
        char c = static_cast<char>(b);
        std::string one(1, c);
        int status = -1;
        unsigned septets = 0;
        Encode(one, "1", &status, &septets);
        ASSERT_EQ(status, 0);
        all += one;
        int st = -1;
        std::string back = Decode(Deliver("0281"
                                          "21",
                                          "00", UserDataOf(one)),
                                  &st);
        EXPECT_EQ(st, 0);
        bool representable = back == one;
        EXPECT_TRUE(representable || back == "?") << b;
        expected += back;
    }
    // Spot checks of the table and of the identical set.
    const char* same = "@\xA3$\xA5\xE8\xE9\xF9\xEC\xF2\xC7\xD8\xF8\xC5\xE5_\xC6\xE6\xDF\xC9\xA4\xA1\xC4\xD6\xD1\xDC\xA7"
                       "\xBF\xE4\xF6\xF1\xFC\xE0\f^{}\\[~]|AZaz !\"#%&'()*+,-./09:;<=>?\n\r";
    int status = -1;
    EXPECT_EQ(Decode(Deliver("0281"
                             "21",
                             "00", UserDataOf(same)),
                     &status),
              same);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Decode(Deliver("0281"
                             "21",
                             "00", UserDataOf("\xC1\xE1`\x01")),
                     &status),
              "????");
}

TEST(Sms, DecodesEscapesAndUnknownSeptets) {
    struct Case {
        const char* userData;
        const char* msg;
    } cases[] = {
        {"03"
         "61F106",
         "ab"}, // septets 61 62 1B: a final escape gives nothing
        {"02"
         "9B20",
         "?"}, // 1B 41: no such escaped character
        {"02"
         "9B0D",
         "?"}, // 1B 1B
        {"01"
         "10",
         "?"}, // Greek capital delta
        {"03"
         "1BCA17",
         "^\xA7"}, // 1B 14, then 5F (section sign)
        {"00", ""},
    };
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(Decode(Deliver("0281"
                                 "21",
                                 "00", c.userData),
                         &status),
                  c.msg)
            << c.userData;
        EXPECT_EQ(status, 0) << c.userData;
    }
}

TEST(Sms, DecodesOtherCodingSchemes) {
    AssertCapture asserts;
    struct Case {
        const char* dcs;
        const char* userData;
        const char* msg;
        int status;
    } cases[] = {
        {"F1",
         "02"
         "6131",
         "ab", 0}, // 7-bit with a message class
        {"11",
         "02"
         "6131",
         "ab", 0},
        {"04",
         "04"
         "4100281B",
         "A@{", 0}, // 8-bit: table septets, 1B escapes the octet before
        {"F4",
         "01"
         "62",
         "b", 0},
        // 16-bit characters: U+00E9, A, the euro sign and a pair of surrogates
        {"08",
         "0A"
         "00E9"
         "0041"
         "20AC"
         "D83DDE00",
         "\xE9"
         "A??",
         0},
        {"18",
         "04"
         "0141"
         "0031",
         "?1", 0}, // L with stroke is not an A
        {"24",
         "02"
         "6131",
         "", EWMALFORMED}, // compressed
        {"0C",
         "02"
         "6131",
         "", EWMALFORMED}, // reserved alphabet
        {"C0",
         "02"
         "6131",
         "", EWMALFORMED}, // message waiting group
        {"F8",
         "02"
         "6131",
         "", EWMALFORMED},
    };
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(Decode(Deliver("0281"
                                 "21",
                                 c.dcs, c.userData),
                         &status),
                  c.msg)
            << c.dcs;
        EXPECT_EQ(status, c.status) << c.dcs;
    }
}

TEST(Sms, DecoderCutsLongNumbers) {
    AssertCapture asserts;
    int status = -1;
    U_Sms sms;
    // 24 digits: "+" and 20 digits fill the field
    Decode(Deliver("1891"
                   "214365870921436587092143",
                   "00", "00"),
           &status, &sms);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(sms.number, "+12345678901234567890");
    EXPECT_EQ(asserts.count(), 1u);
    // An odd number whose filler is not F keeps its digits and is reported.
    asserts.clear();
    Decode(Deliver("0381"
                   "3341",
                   "00", "00"),
           &status, &sms);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(sms.number, "331");
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(Sms, EveryTruncationOfAValidPduIsRefused) {
    const std::string pdus[] = {
        Deliver("0B913306214365F7", "00", UserDataOf("Bonjour, ceci est un essai {1}")),
        Deliver("0281"
                "21",
                "08",
                "04"
                "00E90041"),
        Deliver("0281"
                "21",
                "04",
                "02"
                "4142"),
    };
    AssertCapture asserts;
    for (const std::string& pdu : pdus) {
        int status = -1;
        Decode(pdu, &status);
        ASSERT_EQ(status, 0) << pdu;
        for (size_t len = 0; len < pdu.size(); len++) {
            U_Sms sms;
            std::string cut = pdu.substr(0, len);
            Decode(cut, &status, &sms);
            EXPECT_EQ(status, len == 0 ? EWINVAL : EWMALFORMED) << cut;
            EXPECT_LT(strnlen(sms.msg, sizeof sms.msg), sizeof sms.msg);
            EXPECT_LT(strnlen(sms.number, sizeof sms.number), sizeof sms.number);
            EXPECT_LT(strnlen(sms.date, sizeof sms.date), sizeof sms.date);
            EXPECT_STREQ(sms.msg, "") << cut;
        }
    }
}

TEST(Sms, DecoderRefusesBadText) {
    int status = -1;
    U_Sms sms;
    EXPECT_EQ(U_SmsDecodePdu(nullptr, &sms), EWINVAL);
    EXPECT_EQ(U_SmsDecodePdu("00", nullptr), EWINVAL);
    EXPECT_EQ(U_SmsDecodePdu("", &sms), EWINVAL);
    std::string good = Deliver("0281"
                               "21",
                               "00", UserDataOf("hi"));
    Decode(good.substr(0, 8) + "G" + good.substr(9), &status);
    EXPECT_EQ(status, EWMALFORMED);
    // The fields before a missing user-data length stay filled.
    std::string noLength = good.substr(0, good.size() - UserDataOf("hi").size());
    Decode(noLength, &status, &sms);
    EXPECT_EQ(status, EWMALFORMED);
    EXPECT_STREQ(sms.number, "12");
    EXPECT_STREQ(sms.date, "17/03/12 14:10:52 GMT+02:00");
}

} // namespace

} // namespace sms_test
