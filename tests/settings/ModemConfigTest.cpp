/*
 * Checks the modem settings record in its forms: JSON text, log summary, and the one-line V1 file
 * that is read through a connection and written to a stream. Most tests start from a default
 * record or from Marked(), apply one input and compare the whole record, so a change to an
 * unrelated member shows up as well. Load runs a V1 read and keeps its result next to the status
 * lines it produced. Refusals are checked twice over: the record must stay as it was, and no
 * message may contain a PIN, login or password.
 */
#include "settings/ModemConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/Thrown.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace modem_config_test {

namespace {

using platform::ModemConfig;
using tolmtest::Fields;

const std::string kHeader = "type;pin;apn;login;password;authentication;server;dns\n";

// Returns the header line followed by the single MODEM line, each ended by a line feed.
std::string V1Lines(const ModemConfig& record) {
    std::ostringstream out;
    record.writeV1File(out);
    return out.str();
}

struct Load {
    // Before `ok`, which the load sets.
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    bool ok;

    // The load happens in this constructor and changes the caller's record in place; the
    // connection hands the load the status log that the test reads afterwards.
    Load(ModemConfig& record, const std::shared_ptr<UtilsCpp::JsonVal>& value)
        : ok(record.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(status), value)) {}
};

// A record with every member set away from its default.
ModemConfig Marked() {
    // These values differ from the defaults, so a test can tell a member that was kept from one
    // that was reset.
    ModemConfig record;
    record.m_pinMode = "manual";
    record.m_pinCode = "0000";
    record.m_apn = "old.apn";
    record.m_login = "oldLogin";
    record.m_password = "oldPass";
    record.m_authType = "CHAP";
    record.m_delay = 5;
    record.m_autoconnectInterval = 6;
    record.m_debugConn = true;
    record.m_debugAt = true;
    record.m_useAsMainConnection = false;
    record.m_dns0 = "9.9.9.9";
    record.m_smsServer = "+3300";
    return record;
}

// Pins the default values in the three forms. The V1 line has no column for the PIN mode, the
// delays or the debug flags, so these appear in the JSON only.
TEST(ModemConfig, DefaultsInJsonSummaryAndV1) {
    ModemConfig record;
    EXPECT_EQ("modem", record.getConfigName());
    EXPECT_EQ(R"({"apn":"","authType":"None","autoconnectInterval":300,"debugAt":false,"debugConn":false,)"
              R"("delay":60,"dns0":"","login":"","password":"","pinCode":"","pinMode":"off","smsServer":"",)"
              R"("useAsMainConnection":true,"whiteList":[]})",
              record.toJson());
    EXPECT_EQ("modem : apn none / pin mode off / pin code none", record.toString4Log());
    EXPECT_EQ(kHeader + "MODEM;;;;;None;;\n", V1Lines(record));
    EXPECT_TRUE(record.usePeerDNS());
    EXPECT_FALSE(record.isModemOffRequested());
    EXPECT_NO_THROW(record.checkConfig());
}

// A PIN that is set shows as "****" and an empty one as "none", so a log tells whether there is
// one without giving it away. An empty PIN mode reads "none" too.
TEST(ModemConfig, SummaryNeverShowsThePinLoginOrPassword) {
    ModemConfig record;
    record.m_apn = "internet.m2m";
    record.m_pinMode = "manual";
    record.m_pinCode = "4711";
    record.m_login = "alice";
    record.m_password = "s3cret";
    std::string summary = record.toString4Log();
    EXPECT_EQ("modem : apn internet.m2m / pin mode manual / pin code ****", summary);
    for (const char* secret : {"4711", "alice", "s3cret"})
        EXPECT_EQ(std::string::npos, summary.find(secret)) << secret;
    record.m_pinMode = "";
    EXPECT_EQ("modem : apn internet.m2m / pin mode none / pin code ****", record.toString4Log());
}

// The modem counts as switched off only when APN, login and password are all exactly "off":
// another case, an empty field or a trailing blank is enough to make it an ordinary setting.
TEST(ModemConfig, OffRequestPeerDnsAndEquality) {
    struct Case {
        const char *apn, *login, *password;
        bool off;
    } cases[] = {
        {"off", "off", "off", true}, {"OFF", "off", "off", false}, {"off", "off", "", false},
        {"off", "", "off", false},   {"", "off", "off", false},    {"off ", "off", "off", false},
    };
    for (const Case& c : cases) {
        ModemConfig record;
        record.m_apn = c.apn;
        record.m_login = c.login;
        record.m_password = c.password;
        EXPECT_EQ(c.off, record.isModemOffRequested()) << c.apn << "/" << c.login << "/" << c.password;
    }
    ModemConfig dns;
    // A DNS server of its own turns the peer's DNS off; the default record, with dns0 empty, uses
    // the peer's.
    dns.m_dns0 = "8.8.8.8";
    EXPECT_FALSE(dns.usePeerDNS());

    const ModemConfig marked = Marked();
    EXPECT_TRUE(ModemConfig(marked) == marked) << "a copy carries every member";
    ModemConfig sms = Marked();
    sms.m_smsServer = "+3301";
    EXPECT_FALSE(sms == marked);
    ModemConfig assigned;
    assigned = marked;
    EXPECT_TRUE(assigned == marked);
    // fromJson returns an empty text on success. If the assignment had copied the JSON bindings
    // along with the values, this call would write into marked and not into assigned.
    EXPECT_EQ("", assigned.fromJson(R"({"apn":"new.apn"})"));
    EXPECT_EQ("new.apn", assigned.m_apn) << "the bindings stay the assigned record's own";
    EXPECT_EQ("old.apn", marked.m_apn);
}

// The PIN, login and password left empty keep the record's own (with the PIN's mode): a server's
// file that leaves a secret out never empties the one in force.
TEST(ModemConfig, ReadsTheV1LineAndLeavesTheOtherMembers) {
    struct Case {
        // The columns after the MODEM tag: PIN, APN, login, password, authentication, SMS server,
        // DNS. In ";;;;NONE;;;extra;columns" the empty APN does clear the old one, the PIN, login
        // and password stay, and the columns past the seventh are ignored. The last two columns
        // may be missing, which empties their members.
        const char* values;
        const char *pinMode, *pinCode, *apn, *login, *password, *authType, *smsServer, *dns0;
    } cases[] = {
        {"1234;apn;user;pw;pap", "manual", "1234", "apn", "user", "pw", "PAP", "", ""},
        {"1234;apn;user;pw;PaP;+33612;", "manual", "1234", "apn", "user", "pw", "PAP", "+33612", ""},
        {";apn;u;p;none;+33612;8.8.8.8", "manual", "0000", "apn", "u", "p", "None", "+33612", "8.8.8.8"},
        {";;;;NONE;;;extra;columns", "manual", "0000", "", "oldLogin", "oldPass", "None", "", ""},
        {"4321;web.m2m;;;chap;;", "manual", "4321", "web.m2m", "oldLogin", "oldPass", "CHAP", "", ""},
        {"1234;web.m2m; a b ;;CHAP", "manual", "1234", "web.m2m", " a b ", "oldPass", "CHAP", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        // A fresh marked record for each line, so that "0000", "oldLogin" and "oldPass" in the
        // expectations mean "kept from before".
        ModemConfig record = Marked();
        Load load(record, Fields(c.values));
        ASSERT_TRUE(load.ok);
        EXPECT_EQ(c.pinMode, record.m_pinMode);
        EXPECT_EQ(c.pinCode, record.m_pinCode);
        EXPECT_EQ(c.apn, record.m_apn);
        EXPECT_EQ(c.login, record.m_login);
        EXPECT_EQ(c.password, record.m_password);
        // The authentication is read in any case and stored in one spelling: "PaP" becomes "PAP",
        // "NONE" becomes "None".
        EXPECT_EQ(c.authType, record.m_authType);
        EXPECT_EQ(c.smsServer, record.m_smsServer);
        EXPECT_EQ(c.dns0, record.m_dns0);
        // The members from here on have no V1 column, so reading a line must not reset them.
        EXPECT_EQ(5, record.m_delay);
        EXPECT_EQ(6, record.m_autoconnectInterval);
        EXPECT_TRUE(record.m_debugConn);
        EXPECT_TRUE(record.m_debugAt);
        EXPECT_FALSE(record.m_useAsMainConnection);
        EXPECT_TRUE(load.status->lines().empty());
    }
}

TEST(ModemConfig, RefusedLineLeavesTheRecordAndNamesNoSecret) {
    // The lines cover missing columns, an unknown authentication, separators inside a value and
    // values the modem could misread. In " ; x ;  ;;CHAP" the PIN is one blank: that is not empty,
    // so it is refused as a PIN and does not mean "keep the old one".
    struct Case {
        std::shared_ptr<UtilsCpp::JsonVal> value;
        std::vector<std::string> status; // each at notice level
    } cases[] = {
        {Fields("4711;apn;alice;s3cret;both;+33;1.1.1.1"),
         {"Invalid value for Authentication BOTH", "Invalid value for Authentication BOTH"}},
        {Fields("4711;apn;alice;s3cret;"), {"Invalid value for Authentication ", "Invalid value for Authentication "}},
        {Fields("4711;apn;alice;s3cret"), {"Missing value for MODEM Authentication"}},
        {Fields("4711"), {"Missing value for MODEM APN"}},
        {std::make_shared<UtilsCpp::JsonVal>(), {"Missing value for MODEM PinCode"}},
        {nullptr, {"Missing value for MODEM PinCode"}},
        // A CR inside a column survives the split of the file at line ends.
        {Fields("4711;apn;alice;s3\rcret;pap"), {"Invalid value for MODEM_Password: \";\", CR and LF are not allowed"}},
        {Fields("4711;apn\n;alice;s3cret;pap"), {"Invalid value for MODEM_APN: \";\", CR and LF are not allowed"}},
        // What would change an AT command or the PPP files is refused as the web settings are.
        {Fields("4711;apn,x;alice;s3cret;pap"),
         {"Invalid value for modem apn: up to 100 letters, digits, \"-\", \"_\" and \".\" expected"}},
        {Fields("47;apn;alice;s3cret;pap"), {"Invalid value for modem pinCode: 4 to 8 digits expected"}},
        {Fields(" ; x ;  ;;CHAP"), {"Invalid value for modem pinCode: 4 to 8 digits expected"}},
        {Fields("4711;apn;alice;s3\"cret;chap"),
         {"Invalid value for modem password: control characters, quotes, \"\\\" and \"^\" are not allowed"}},
        // chat reads "^M" as a carriage return.
        {Fields("4711;apn;alice;s3^Mcret;chap"),
         {"Invalid value for modem password: control characters, quotes, \"\\\" and \"^\" are not allowed"}},
        {Fields("4711;apn;alice^M;s3cret;chap"),
         {"Invalid value for modem login: control characters, quotes, \"\\\" and \"^\" are not allowed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.front());
        ModemConfig record = Marked();
        // A refused line must not be applied in part: even when only the last column is wrong, the
        // PIN and APN in front of it may not have reached the record.
        const ModemConfig before(record);
        Load load(record, c.value);
        EXPECT_FALSE(load.ok);
        EXPECT_TRUE(record == before) << record.toJson();
        EXPECT_EQ(c.status, load.status->texts());
        for (const auto& line : load.status->lines()) {
            EXPECT_EQ(5, line.level);
            // The password is searched in two halves because some cases put a character in its
            // middle, as in "s3\rcret", where the whole word would not be found even if it leaked.
            for (const char* secret : {"4711", "alice", "s3", "cret"})
                EXPECT_EQ(std::string::npos, line.text.find(secret)) << line.text;
        }
    }
    // A connection without a status log takes the refusal silently.
    ModemConfig record;
    auto silent = std::make_shared<tolmtest::OfflineConnection>(nullptr);
    // The record has a null status log to cope with first and then no connection at all; both
    // times the line is still refused.
    EXPECT_FALSE(record.loadV1Config(silent, Fields(";;;;both")));
    EXPECT_FALSE(record.loadV1Config(nullptr, Fields(";;;;both")));
    EXPECT_EQ("None", record.m_authType);
}

// A V1 line cannot say that a PIN is kept but not used. Any PIN read from it therefore turns the
// mode to "manual", even though the record was written with "off".
TEST(ModemConfig, WrittenLineReadsBackWithThePinModeItImplies) {
    ModemConfig written = Marked();
    written.m_pinMode = "off"; // a PIN that is kept but not entered has no V1 column
    written.m_authType = "PAP";
    std::string lines = V1Lines(written);
    EXPECT_EQ(kHeader + "MODEM;0000;old.apn;oldLogin;oldPass;PAP;+3300;9.9.9.9\n", lines);
    // Cuts the header and the 6 characters of "MODEM;" from the front. The length takes off 7 more
    // than the header: those 6 and the final line feed.
    std::string line = lines.substr(kHeader.size() + 6, lines.size() - kHeader.size() - 7);
    ModemConfig read;
    ASSERT_TRUE(Load(read, Fields(line)).ok);
    ModemConfig expected(written);
    // What has no V1 column comes back with the defaults of the fresh record, not with the values
    // of the written one.
    expected.m_pinMode = "manual";
    expected.m_delay = 60;
    expected.m_autoconnectInterval = 300;
    expected.m_debugConn = expected.m_debugAt = false;
    expected.m_useAsMainConnection = true;
    EXPECT_TRUE(read == expected) << read.toJson();
}

TEST(ModemConfig, SeparatorsAndLineEndsAreRefusedInEveryText) {
    // Pointers to members let one loop put each bad text into each member in turn, the rest of the
    // record staying at its defaults.
    std::string ModemConfig::*texts[] = {&ModemConfig::m_pinMode, &ModemConfig::m_pinCode,  &ModemConfig::m_apn,
                                         &ModemConfig::m_login,   &ModemConfig::m_password, &ModemConfig::m_authType,
                                         &ModemConfig::m_dns0,    &ModemConfig::m_smsServer};
    for (auto text : texts) {
        for (const char* bad : {"a;b", "x\r", "\nMODEM"}) {
            ModemConfig record;
            // The marker in front makes a leak visible: for "a;b" the member holds "k3ya;b", and
            // "k3y" may not appear in the message.
            record.*text = std::string("k3y") + bad;
            auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { record.checkConfig(); });
            EXPECT_EQ(std::string::npos, std::string(e.what()).find("k3y")) << "the value may be a secret";
            // Whatever a record holds, it writes one line of eight columns.
            std::string lines = V1Lines(record);
            // The record here is one that checkConfig() refuses, so the writer has to keep the
            // file's shape by itself: one line feed at the end and 7 separators for 8 columns,
            // whichever member is bad.
            std::string line = lines.substr(kHeader.size());
            EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
            EXPECT_EQ(7, std::count(line.begin(), line.end(), ';')) << line;
            EXPECT_EQ(std::string::npos, line.find('\r'));
        }
    }
    ModemConfig apn;
    apn.m_apn = "internet;";
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { apn.checkConfig(); });
    EXPECT_STREQ("Invalid value for modem apn: \";\", CR and LF are not allowed", e.GetMessage());
}

// Every value reaches an AT command, the dial script or the PPP files: what could change what
// they say is refused, naming the member and never the value.
TEST(ModemConfig, ValuesThatWouldReachTheModemOrPppAreChecked) {
    struct Case {
        // The member to set, and the key under which a refusal has to name it.
        std::string ModemConfig::*member;
        const char* key;
        std::vector<const char*> good;
        std::vector<const char*> bad;
    };
    // The bad values sit close to the rules: a PIN of 3 or 9 digits next to the accepted 4 and 8,
    // a 256 inside an address, a leading dash in several members. An empty value is good for each
    // member, as it means "not set".
    const Case cases[] = {
        {&ModemConfig::m_pinCode, "pinCode", {"", "1234", "12345678"}, {"123", "123456789", "12a4", "+1234"}},
        {&ModemConfig::m_apn,
         "apn",
         {"", "off", "internet.m2m-1.fr", "internet_m2m"},
         {"a b", "apn\"x", "a,b", "-apn"}},
        {&ModemConfig::m_login, "login", {"", "user@x.fr", "a b"}, {"a\"b", "a'b", "a\\b", "a\tb", "-l"}},
        {&ModemConfig::m_password, "password", {"", "p@ss w0rd!"}, {"p\"w", "p\x01w", "-p", "p\x7fw"}},
        {&ModemConfig::m_dns0, "dns0", {"", "9.9.9.9", "255.255.255.0"}, {"1.2.3", "1.2.3.256", "a.b.c.d", "1..2.3"}},
        {&ModemConfig::m_smsServer,
         "smsServer",
         {"", "+33609001390", "0609001390"},
         {"+", "+33 6", "+123456789012345678901"}},
        {&ModemConfig::m_pinMode, "pinMode", {"", "off", "manual"}, {"auto", "Off ", "manual;"}},
        {&ModemConfig::m_authType, "authType", {"", "None", "NONE", "pap", "CHAP"}, {"MSCHAP", "PAP ", "-PAP"}},
    };
    // The web settings check both; the modem and the stored records only the first.
    auto checkBoth = [](const ModemConfig& record) {
        record.checkChoices();
        record.checkConfig();
    };
    for (const Case& c : cases) {
        for (const char* value : c.good) {
            ModemConfig record;
            // The dot binds tighter than ".*", so this reads as record.*(c.member).
            record.*c.member = value;
            EXPECT_NO_THROW(checkBoth(record)) << c.key << " " << value;
        }
        for (const char* value : c.bad) {
            ModemConfig record;
            record.*c.member = value;
            auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { checkBoth(record); });
            // The message carries "modem " and the key, for example "modem pinCode", and
            // refusedKey() gives that key back, so a caller can tell which setting was refused.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(std::string("modem ") + c.key)) << value;
            EXPECT_EQ(ModemConfig::refusedKey(e), c.key) << value;
        }
    }
    // The previous generation's PIN mode is carried over as it was and still reaches the modem.
    ModemConfig carried;
    // "on" passes checkConfig() but is not among the choices. The lower-case "chap" passes both
    // checks, so the exception from checkChoices() comes from the PIN mode.
    carried.m_pinMode = "on";
    carried.m_authType = "chap";
    EXPECT_NO_THROW(carried.checkConfig());
    EXPECT_THROW(carried.checkChoices(), UtilsCpp::InvalidArgumentException);

    ModemConfig longApn;
    // The APN may have up to 100 characters: 101 are refused, 100 pass.
    longApn.m_apn = std::string(101, 'a');
    EXPECT_THROW(longApn.checkConfig(), UtilsCpp::InvalidArgumentException);
    longApn.m_apn = std::string(100, 'a');
    EXPECT_NO_THROW(longApn.checkConfig());
    // An exception whose message names no modem member gives an empty key and not a guess.
    EXPECT_EQ(ModemConfig::refusedKey(UtilsCpp::InvalidArgumentException("IP is invalid : 1")), "");
}

// Numbers on the white list have to be in international form, with "+" and digits, and a copied
// record owns its list.
TEST(ModemConfig, WhiteListHoldsInternationalNumbersAndCopiesApart) {
    ModemConfig record;
    EXPECT_TRUE(record.whiteListNumbers().empty());
    record.setWhiteList({"+33609001390", "+4915112345678"});
    EXPECT_NO_THROW(record.checkConfig());
    ModemConfig copy(record);
    // Emptying the original's list must leave the copy's two numbers in place; a list shared
    // between the records would fail here.
    record.setWhiteList({});
    EXPECT_EQ((std::vector<std::string>{"+33609001390", "+4915112345678"}), copy.whiteListNumbers());
    EXPECT_FALSE(copy == record);

    // Read back from its own JSON text.
    ModemConfig read;
    EXPECT_EQ("", read.fromJson(copy.toJson()));
    EXPECT_EQ(copy.whiteListNumbers(), read.whiteListNumbers());
    EXPECT_TRUE(read == copy);

    // Four ways to be wrong: no leading "+", a blank inside, a JSON number where a text is
    // expected, and a text where an array is expected.
    for (const char* json : {R"({"whiteList":["0609001390"]})", R"({"whiteList":["+33 6"]})",
                             R"({"whiteList":[33609001390]})", R"({"whiteList":"+33609001390"})"}) {
        ModemConfig bad;
        (void)bad.fromJson(json);
        // The result of fromJson() is ignored because the refusal is expected from checkConfig():
        // a caller that reads JSON has to run this check before using the record.
        auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { bad.checkConfig(); });
        EXPECT_NE(std::string::npos, std::string(e.what()).find("whiteList")) << json;
    }
}

} // namespace

} // namespace modem_config_test
