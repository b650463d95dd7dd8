// The PPP helper with a recording pppd stub under the sandbox root; the interface comes up as a
// veth pair in a network namespace of the test's own.
#include "network/modem/PppdHelper.h"
#include "foundation/base/Status.h"
#include "network/modem/PppdTestConf.h"
#include "support/NetNamespace.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace pppd_helper_test {

namespace {

namespace fs = std::filesystem;

const char* const kTemplate = "/etc/ppp/gprs_connect.chat";

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The words of the chat command of a connect line "connect '<words>'".
std::vector<std::string> ChatWords(const std::string& connectLine) {
    const size_t open = connectLine.find('\'');
    const size_t close = connectLine.rfind('\'');
    std::istringstream in(open < close ? connectLine.substr(open + 1, close - open - 1) : "");
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

class PppdHelperTest : public ::testing::Test {
protected:
    PppdHelperTest() = default;
    // A sandbox root whose folder name begins with `rootPrefix`.
    explicit PppdHelperTest(const std::string& rootPrefix) : root(rootPrefix) {}

    void SetUp() override {
        fs::create_directories(root.host("/tmp"));
        fs::create_directories(root.host("/etc/ppp"));
        fs::create_directories(root.host("/var/run"));
        std::ofstream(root.host(kTemplate)) << "'' AT+CPIN=$CPIN\nOK AT+CGDCONT=1,\"IP\",\"$APN\"\nOK ATD$PHONE\n"
                                               "# $USER $PASSWORD $AUTH\n";
        tolmtest::InitPppdForTests(5);
        request.chatTemplate = kTemplate;
        request.pin = "1234";
        request.apn = "orange.fr";
        request.phone = "*99#";
        request.user = "orange";
        request.password = "secret";
        request.authType = 1;
        request.usePeerDns = true;
    }
    void TearDown() override {
        (void)PppdH_Disconnect();
        (void)PppdH_UnInit();
    }
    void SetConf(void (*change)(PppdH_ModuleConf&)) {
        PppdH_ModuleConf conf;
        ASSERT_EQ(0, PppdH_GetModuleConf(&conf));
        change(conf);
        ASSERT_EQ(0, PppdH_SetModuleConf(&conf));
    }
    void ExpectChatFlagsFollowTheLogSwitches();
    std::string ConnectLine() {
        const std::string options = Read(root.host("/tmp/options.ppp"));
        size_t at = options.find("connect '");
        return at == std::string::npos ? "" : options.substr(at, options.find('\n', at) - at);
    }

    tolmtest::SandboxRoot root;
    tolmtest::ToolStub pppd{root, "/usr/sbin/pppd", 3};
    PppdH_ConnectRequest request;
};

TEST_F(PppdHelperTest, APppdEndingFirstFailsWithItsStatus) {
    int exitCode = 0;
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, &exitCode));
    EXPECT_EQ(3, exitCode);
    EXPECT_EQ(PPPDH_STATE_IDLE, PppdH_GetState());
    ASSERT_EQ(1u, pppd.Lines().size());
    EXPECT_EQ("file " + root.host("/tmp/options.ppp"), pppd.Lines()[0]);
    const std::string expected = "nodetach\nlocal\nlock\nnoauth\nnoipdefault\n/dev/ttyUSB0\nnocrtscts\nusepeerdns\n"
                                 "connect-delay 10\nconnect '/usr/sbin/chat   -S -f " +
                                 root.host("/tmp/dialer.chat") + "'\nuser orange\n";
    EXPECT_EQ(expected, Read(root.host("/tmp/options.ppp")));
}

TEST_F(PppdHelperTest, FilesHoldingSecretsAreForTheOwnerOnly) {
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ("'' AT+CPIN=1234\nOK AT+CGDCONT=1,\"IP\",\"orange.fr\"\nOK ATD*99#\n# orange secret 1\n",
              Read(root.host("/tmp/dialer.chat")));
    EXPECT_EQ("orange\t*\tsecret\n", Read(root.host("/etc/ppp/pap-secrets")));
    EXPECT_EQ("orange\t*\tsecret\n", Read(root.host("/etc/ppp/chap-secrets")));
    for (const char* file : {"/tmp/dialer.chat", "/etc/ppp/pap-secrets", "/etc/ppp/chap-secrets", "/tmp/options.ppp"})
        EXPECT_EQ(0600u, Mode(root.host(file))) << file;
}

// A login or password holding blanks, "#" or words that read as options stays one word of each
// file: the options file gains no option, and the secrets line keeps its three words.
TEST_F(PppdHelperTest, ALoginOrPasswordIsOneWordOfEveryFile) {
    const struct {
        const char* user;
        const char* password;
        const char* userWord;
        const char* passwordWord;
        const char* chatWords;
    } cases[] = {
        {"x connect /path/to/program", "pass word", R"("x connect /path/to/program")", R"("pass word")",
         R"(x\sconnect\s/path/to/program pass\sword)"},
        {"a#b", "#c", R"("a#b")", R"("#c")", "a#b #c"},
        {"x\tplugin", "p", nullptr, nullptr, nullptr}, // no quoting carries a control character
        {"name@op.fr", "s3cret+", "name@op.fr", "s3cret+", "name@op.fr s3cret+"},
    };
    const std::string head = "nodetach\nlocal\nlock\nnoauth\nnoipdefault\n/dev/ttyUSB0\nnocrtscts\nusepeerdns\n"
                             "connect-delay 10\nconnect '/usr/sbin/chat   -S -f " +
                             root.host("/tmp/dialer.chat") + "'\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        request.user = c.user;
        request.password = c.password;
        if (!c.userWord) {
            EXPECT_EQ(EWINVAL, PppdH_Connect(&request, nullptr));
            continue;
        }
        EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
        EXPECT_EQ(head + "user " + c.userWord + "\n", Read(root.host("/tmp/options.ppp")));
        const std::string secret = std::string(c.userWord) + "\t*\t" + c.passwordWord + "\n";
        EXPECT_EQ(secret, Read(root.host("/etc/ppp/pap-secrets")));
        EXPECT_EQ(secret, Read(root.host("/etc/ppp/chap-secrets")));
        EXPECT_EQ(std::string("'' AT+CPIN=1234\nOK AT+CGDCONT=1,\"IP\",\"orange.fr\"\nOK ATD*99#\n# ") + c.chatWords +
                      " 1\n",
                  Read(root.host("/tmp/dialer.chat")));
    }
}

TEST_F(PppdHelperTest, APlantedLinkIsNeverFollowed) {
    const std::string victim = root.host("/victim");
    std::ofstream(victim) << "keep";
    for (const char* file : {"/tmp/dialer.chat", "/etc/ppp/pap-secrets", "/tmp/options.ppp"})
        fs::create_symlink(victim, root.host(file));
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ("keep", Read(victim));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root.host("/tmp/dialer.chat"))));
}

TEST_F(PppdHelperTest, RefusedSettingsWriteNoFile) {
    const char* bad[][4] = {{"orange\r\nfr", "1234", "u", "p"},
                            {"orange.fr", "12\"4", "u", "p"},
                            {"orange.fr", "1234", "-u", "p"},
                            {"orange.fr", "1234", "u", "p\"\nx"},
                            {"-orange", "1234", "u", "p"}};
    for (const auto& values : bad) {
        request.apn = values[0];
        request.pin = values[1];
        request.user = values[2];
        request.password = values[3];
        EXPECT_EQ(EWINVAL, PppdH_Connect(&request, nullptr)) << values[0];
    }
    EXPECT_FALSE(fs::exists(root.host("/tmp/dialer.chat")));
    EXPECT_FALSE(fs::exists(root.host("/tmp/options.ppp")));
    EXPECT_FALSE(fs::exists(root.host("/etc/ppp/pap-secrets")));
    EXPECT_TRUE(pppd.Lines().empty());
}

TEST_F(PppdHelperTest, SecretsFollowThePassword) {
    request.user = "";
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ("*\t*\tsecret\n", Read(root.host("/etc/ppp/pap-secrets")));
    // Line by line: the connect line holds the sandbox root, whose name may hold any letters.
    std::istringstream options(Read(root.host("/tmp/options.ppp")));
    for (std::string line; std::getline(options, line);)
        EXPECT_NE(0u, line.rfind("user", 0)) << line;
    request.password = "";
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_FALSE(fs::exists(root.host("/etc/ppp/pap-secrets")));
    EXPECT_FALSE(fs::exists(root.host("/etc/ppp/chap-secrets")));
}

TEST_F(PppdHelperTest, ANullValueStopsTheSubstitutions) {
    request.user = nullptr;
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ("'' AT+CPIN=1234\nOK AT+CGDCONT=1,\"IP\",\"orange.fr\"\nOK ATD*99#\n# $USER $PASSWORD $AUTH\n",
              Read(root.host("/tmp/dialer.chat")));
    request.chatTemplate = "";
    EXPECT_EQ(EWINVAL, PppdH_Connect(&request, nullptr));
    EXPECT_EQ(EWINVAL, PppdH_Connect(nullptr, nullptr));
}

// The flags of chat between its path and "-f", and the script after it, for each log switch; a
// script holding a secret is never verbose. The flags are read as words, whatever letters the
// sandbox root's name holds.
void PppdHelperTest::ExpectChatFlagsFollowTheLogSwitches() {
    request.pin = nullptr; // no secret in the script: chat may be verbose
    request.password = "";
    struct Case {
        bool syslog, stderrLog;
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        {false, false, {"-S"}}, {true, false, {"-v"}}, {false, true, {"-v", "-s", "-S"}}, {true, true, {"-v", "-s"}}};
    const std::vector<std::string> script = {"-f", root.host("/tmp/dialer.chat")};
    for (const Case& c : cases) {
        static bool syslog, stderrLog;
        syslog = c.syslog;
        stderrLog = c.stderrLog;
        SetConf([](PppdH_ModuleConf& conf) {
            conf.chatSyslog = syslog;
            conf.chatStderr = stderrLog;
        });
        EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
        std::vector<std::string> expected = {"/usr/sbin/chat"};
        expected.insert(expected.end(), c.flags.begin(), c.flags.end());
        expected.insert(expected.end(), script.begin(), script.end());
        EXPECT_EQ(expected, ChatWords(ConnectLine())) << ConnectLine();
    }
    request.password = "secret";
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    const std::vector<std::string> words = ChatWords(ConnectLine());
    EXPECT_EQ(words.end(), std::find(words.begin(), words.end(), "-v")) << ConnectLine();
}

TEST_F(PppdHelperTest, ChatFlagsFollowTheLogSwitches) {
    ExpectChatFlagsFollowTheLogSwitches();
}

class PppdHelperUnderARootNamedV : public PppdHelperTest {
protected:
    PppdHelperUnderARootNamedV() : PppdHelperTest("tolm-root-v") {}
};

TEST_F(PppdHelperUnderARootNamedV, ChatFlagsFollowTheLogSwitches) {
    ASSERT_NE(std::string::npos, root.path().find("-v"));
    ExpectChatFlagsFollowTheLogSwitches();
}

TEST_F(PppdHelperTest, AttemptsAndStates) {
    SetConf([](PppdH_ModuleConf& conf) { conf.attempts = 0; });
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ(1u, pppd.Lines().size());
    SetConf([](PppdH_ModuleConf& conf) { conf.attempts = 2; });
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ(3u, pppd.Lines().size());
    EXPECT_EQ(EWALREADY, PppdH_Init(5));
    EXPECT_EQ(0, PppdH_Disconnect()); // no pid file, no pppd: silent success
    EXPECT_EQ(0, PppdH_UnInit());
    EXPECT_EQ(PPPDH_ERR_NOT_INITIALISED, PppdH_Connect(&request, nullptr));
    EXPECT_EQ(PPPDH_ERR_NOT_INITIALISED, PppdH_Disconnect());
    PppdH_ModuleConf conf;
    EXPECT_EQ(PPPDH_ERR_NOT_INITIALISED, PppdH_GetModuleConf(&conf));
    ASSERT_EQ(0, PppdH_Init(5));
    EXPECT_EQ(EWINVAL, PppdH_GetModuleConf(nullptr));
}

TEST_F(PppdHelperTest, AnInterfaceThatNeverComesUpEndsTheWait) {
    pppd.Hang();
    PppdH_SetInterfaceWaitMs(2500);
    int exitCode = 0;
    EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, PppdH_Connect(&request, &exitCode));
    PppdH_SetInterfaceWaitMs(PPPDH_DEFAULT_INTERFACE_WAIT_MS);
    EXPECT_EQ(PPPDH_STATE_IDLE, PppdH_GetState());
}

// A pppd that brings "ppp0" up as a veth pair, then runs `tail` (a shell command).
void PppdBringingUp(const tolmtest::SandboxRoot& root, tolmtest::ToolStub& pppd, const std::string& tail) {
    const std::string script = root.host("/pppd-up.sh");
    std::ofstream(script) << "#!/bin/sh\nPATH=/usr/sbin:/sbin:$PATH\n"
                             "ip link add ppp0 type veth peer name ppp0peer || exit 9\n"
                             "ip link set ppp0peer up; ip link set ppp0 up\n"
                          << tail << "\n";
    fs::permissions(script, fs::perms::owner_all);
    pppd.PassTo(script);
}

std::atomic<int> g_linkLost{0};

TEST_F(PppdHelperTest, TheLinkComesUpAndItsLossIsCalledBack) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace here";
    PppdBringingUp(root, pppd, "sleep 5; exit 0");
    g_linkLost = 0;
    SetConf([](PppdH_ModuleConf& conf) { conf.linkLostCallback = [](void*) { ++g_linkLost; }; });
    tolmtest::RunInNetNamespace([&](const std::string&) {
        EXPECT_EQ(0, PppdH_Connect(&request, nullptr));
        EXPECT_EQ(PPPDH_STATE_CONNECTED, PppdH_GetState());
        EXPECT_TRUE(tolmtest::WaitFor([] { return g_linkLost.load() == 1; }, 30000));
        EXPECT_EQ(PPPDH_STATE_CONNECTION_BROKEN, PppdH_GetState());
    });
    SetConf([](PppdH_ModuleConf& conf) { conf.linkLostCallback = nullptr; });
}

TEST_F(PppdHelperTest, DisconnectStopsThePppdItStarted) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace here";
    PppdBringingUp(root, pppd, "exec sleep 600");
    g_linkLost = 0;
    SetConf([](PppdH_ModuleConf& conf) { conf.linkLostCallback = [](void*) { ++g_linkLost; }; });
    tolmtest::RunInNetNamespace([&](const std::string&) {
        ASSERT_EQ(0, PppdH_Connect(&request, nullptr));
        EXPECT_EQ(EWALREADY, PppdH_Connect(&request, nullptr));
        EXPECT_EQ(0, PppdH_Disconnect());
        EXPECT_EQ(PPPDH_STATE_IDLE, PppdH_GetState());
    });
    EXPECT_EQ(0, g_linkLost.load()); // a wanted disconnect is no lost link
    SetConf([](PppdH_ModuleConf& conf) { conf.linkLostCallback = nullptr; });
}

} // namespace

} // namespace pppd_helper_test
