#include "devices/model/Tools.h"
#include "support/ScopedConcentratorId.h"
#include "support/ScopedTz.h"

#include "settings/ConfigManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tools_test {

namespace {

using tolmtest::ScopedTz;

std::string removed(std::string s) {
    Tools::removeInvalidChars(s);
    return s;
}
std::string fixed(std::string s) {
    Tools::fixFileName(s);
    return s;
}

TEST(Tools, NameChecks) {
    std::string empty;
    std::string nonAscii = "\xC3\xA9\xFF";
    EXPECT_FALSE(Tools::isValidName(empty));
    EXPECT_TRUE(Tools::isValidName(nonAscii));
}

TEST(Tools, RemoveInvalidChars) {
    EXPECT_EQ(removed(" \xC3\x89t\xC3\xA9 *2 "), "__te__2");
    EXPECT_EQ(removed("caf\xC3\xA9"), "cafe");
    EXPECT_EQ(removed("a|b"), "a_b");
    EXPECT_EQ(removed(std::string("a\0b", 3)), "a_b");
    EXPECT_EQ(removed("\xC3"), "_"); // a lone lead byte at the end
    std::string big(1 << 20, 'x');
    EXPECT_EQ(removed(big).size(), big.size());
}

TEST(Tools, FixFileName) {
    EXPECT_EQ(fixed(" My:File/Name.csv "), "My-File-Name.csv");
    EXPECT_EQ(fixed("a_b(1).csv"), "a_b(1).csv");
    EXPECT_EQ(fixed("x~y"), "x-y");
    EXPECT_EQ(fixed("../etc"), "..-etc");
}

TEST(Tools, DefaultI18Text) {
    EXPECT_EQ(Tools::getDefaultI18Text("#ZX_TITLE/Main page"), "Main page");
    EXPECT_EQ(Tools::getDefaultI18Text("#ZX_TITLE"), "#ZX_TITLE");
    EXPECT_EQ(Tools::getDefaultI18Text("Plain/text"), "Plain/text");
    EXPECT_EQ(Tools::getDefaultI18Text("#a/b/c"), "b/c");
}

TEST(Tools, StringToIndexTrimsItsArgument) {
    std::string name = "  Solar Inverters 2 ";
    EXPECT_EQ(Tools::stringToIndex(name), "_solar_inverters_2");
    EXPECT_EQ(name, "Solar Inverters 2");
    std::string energie = "\xC3\x89nergie";
    // The leading "_", then one "_" for each of the two bytes of the capital letter.
    EXPECT_EQ(Tools::stringToIndex(energie), "___nergie");
    std::string blank = "   ";
    EXPECT_EQ(Tools::stringToIndex(blank), "_");
}

TEST(Tools, DatesInUtc) {
    ScopedTz tz("UTC");
    EXPECT_EQ(Tools::timeStampToEuroDate(0, false), "01/01/70-00:00:00");
    EXPECT_EQ(Tools::timeStampToDate(999, true), "70/01/01-00:00:00.999");
    const long long t = 1614953229123LL; // 5 March 2021 14:07:09.123 UTC
    EXPECT_EQ(Tools::timeStampToEuroDate(t, true), "05/03/21-14:07:09.123");
    EXPECT_EQ(Tools::timeStampToDate(t, false), "21/03/05-14:07:09");
}

TEST(Tools, DatesInParis) {
    ScopedTz tz("Europe/Paris");
    EXPECT_EQ(Tools::timeStampToEuroDate(1614953229123LL, true), "05/03/21-15:07:09.123");
    EXPECT_EQ(Tools::timeStampToDate(1625140800000LL, false), "21/07/01-14:00:00"); // summer time
}

TEST(Tools, UniqueV1FileNameUsesTheIdentifier) {
    ScopedTz tz("UTC");
    tolmtest::ScopedConcentratorId id("C123");
    EXPECT_EQ(Tools::v1CompatibleMakeUniqueFileName("_ack", 1614953229), "C123_ack210305_140709");
    EXPECT_EQ(Tools::v1CompatibleMakeUniqueFileName("", 1262303999), "C123091231_235959");
}

} // namespace

} // namespace tools_test
