/*
 * Checks the preparation of MQTT connections to two cloud services. For Azure, the signed tokens
 * are compared with those of a separate Python script, and bad keys or arguments must be refused
 * with the matching exception. For AWS, openssl makes a small certificate authority, and a local
 * mosquitto broker that demands client certificates plays the service. The certificate files are
 * found through relative paths, so those tests change the working directory before they prepare
 * the client. Python, openssl and mosquitto must be installed on the host.
 */
#include "foundation/utils/CloudMqtt.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MqttClient.h"
#include "support/AssertCapture.h"
#include "support/MosquittoBroker.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mosquittopp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cloud_mqtt_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::TempDir;

constexpr int kLogModule = 21;
// In seconds, as MQTT counts its keep-alive.
constexpr int kKeepAlive = 30;

// Runs a program of the host to its end; its standard output goes to `out`, its error to `log`.
// Returns the exit status (-1 when it could not run or ended by a signal).
int RunTool(const std::vector<std::string>& args, const std::string& out, const std::string& log) {
    // Holds pointers into the caller's strings, which stay alive until the function returns. The
    // cast is needed because posix_spawn takes pointers to non-const characters.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // The argument list must end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The output is emptied for each run, while the error log below is appended to and gathers the
    // messages of several runs.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a full path. It returns the
    // error number directly.
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        return -1;
    }
    int status = -1;
    // The exit status has a meaning only after a normal exit; a program ended by a signal counts
    // as a failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The token as the service's own documentation computes it, in Debian's Python (not a pyenv one
// on PATH).
const char* const kPythonToken = R"(import sys, hmac, hashlib, base64, urllib.parse
keyfile, hub, dev, exp = sys.argv[1:5]
key = base64.b64decode(open(keyfile).read().strip())
sr = urllib.parse.quote(hub + '.azure-devices.net/devices/' + dev, safe='')
mac = hmac.new(key, (sr + '\n' + exp).encode(), hashlib.sha256).digest()
sig = urllib.parse.quote(base64.b64encode(mac).decode(), safe='')
sys.stdout.write('SharedAccessSignature sr=' + sr + '&sig=' + sig + '&se=' + exp)
)";

// Keeps the key files, the script and its output in one temporary folder per test.
class AzureTokenTest : public ::testing::Test {
protected:
    // Gives the script the same key file that the tested function reads, so both start from the
    // same text. The expiry travels as decimal text.
    std::string PythonToken(const std::string& keyFile, const std::string& hub, const std::string& dev, long exp) {
        std::string script = m_tmp.write("token.py", kPythonToken);
        std::string out = m_tmp.file("token.out");
        std::string log = m_tmp.file("python.log");
        int status = RunTool({"/usr/bin/python3", script, keyFile, hub, dev, std::to_string(exp)}, out, log);
        // Not fatal: the function still has to return a string, and the log tells why the script
        // failed.
        EXPECT_EQ(status, 0) << "install the Debian package 'python3'\n" << TempDir::read(log);
        return TempDir::read(out);
    }

    // The exception that making a token from these arguments throws.
    template <typename E> E Thrown(const std::string& keyFile, const std::string& hub, const std::string& dev) {
        // Names the arguments in the failure report, since callers run this in loops.
        SCOPED_TRACE(keyFile + " " + hub + " " + dev);
        // The expiry is fixed because the cases differ only in the key, hub and device.
        return tolmtest::Thrown<E>([&] { UtilsCpp::CreateSasTokenForAzure(keyFile, hub, dev, 1700000000); });
    }

    TempDir m_tmp;
};

TEST_F(AzureTokenTest, EqualsAnIndependentComputation) {
    std::string rawKey;
    for (int i = 0; i < 32; ++i) {
        // Spreads the 32 bytes over the whole range, beyond printable text: i = 0 gives 5, and i =
        // 7 gives 264, kept as 8.
        rawKey += static_cast<char>(i * 37 + 5);
    }
    // Device keys come as Base64 text, usually with a line feed.
    std::string keyFile = m_tmp.write("device.key", UtilsCpp::base64_encode(rawKey) + "\n");
    // No line feed at the end, unlike the key file above; both forms must be read.
    std::string shortKey = m_tmp.write("short.key", "c2VjcmV0");
    struct Case {
        std::string key;
        std::string hub;
        std::string dev;
        long expiry;
    } cases[] = {
        {keyFile, "hub1", "dev1", 1700086400},
        {keyFile, "hub1", "dev1", 1700086401},
        {keyFile, "plant-hub", "gateway 7/a+b=c", 4102444800},
        {shortKey, "h", "d", 0},
    };
    // The third case has a blank, a slash, "+" and "=" in the device name, which must be
    // percent-encoded before signing. Its expiry is above 2147483647, so it does not fit a signed
    // 32-bit number.
    for (const Case& c : cases) {
        std::string token = UtilsCpp::CreateSasTokenForAzure(c.key, c.hub, c.dev, c.expiry);
        EXPECT_EQ(token, PythonToken(c.key, c.hub, c.dev, c.expiry)) << c.dev;
    }

    // The parts of the token, for hub1 and dev1.
    std::string token = UtilsCpp::CreateSasTokenForAzure(keyFile, "hub1", "dev1", 1700086400);
    EXPECT_EQ(token.rfind("SharedAccessSignature sr=hub1.azure-devices.net%2Fdevices%2Fdev1&sig=", 0), 0u) << token;
    // Keeps the subtraction below from wrapping around on a short token. 14 is "&se=" plus ten
    // digits.
    ASSERT_GE(token.size(), 14u);
    EXPECT_EQ(token.substr(token.size() - 14), "&se=1700086400");
    // Skips the five characters of "&sig=" and then cuts at the next parameter.
    std::string sig = token.substr(token.find("&sig=") + 5);
    sig = sig.substr(0, sig.find('&'));
    // These Base64 characters have a meaning of their own in a query, so they may appear only
    // percent-encoded.
    EXPECT_EQ(sig.find_first_of("+/="), std::string::npos) << sig;

    // Deterministic; a later expiry changes both the signature and the expiry.
    EXPECT_EQ(UtilsCpp::CreateSasTokenForAzure(keyFile, "hub1", "dev1", 1700086400), token);
    std::string later = UtilsCpp::CreateSasTokenForAzure(keyFile, "hub1", "dev1", 1700086401);
    EXPECT_NE(later.substr(later.find("&sig=")), token.substr(token.find("&sig=")));
    EXPECT_EQ(later.substr(later.size() - 14), "&se=1700086401");
}

TEST_F(AzureTokenTest, NoTokenWithoutAGoodKey) {
    std::string keyFile = m_tmp.write("device.key", "c2VjcmV0\n");
    // Leaves one argument empty at a time while the others are good.
    for (auto args : {std::vector<std::string>{"", "hub1", "dev1"}, std::vector<std::string>{keyFile, "", "dev1"},
                      std::vector<std::string>{keyFile, "hub1", ""}}) {
        auto e = Thrown<UtilsCpp::InvalidArgumentException>(args[0], args[1], args[2]);
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("CreateSasTokenForAzure"), std::string::npos) << e.what();
    }

    Thrown<UtilsCpp::FileNotFoundException>(m_tmp.file("missing.key"), "hub1", "dev1");
    // The limit is 102400 bytes inclusive: one byte more is refused here, and exactly that many
    // pass below.
    Thrown<UtilsCpp::InvalidStateException>(m_tmp.write("big.key", std::string(102401, 'A')), "hub1", "dev1");
    EXPECT_NO_THROW(
        UtilsCpp::CreateSasTokenForAzure(m_tmp.write("limit.key", std::string(102400, 'A')), "hub1", "dev1", 1));

    // Files that hold no key material: empty, not Base64, a lone character. Refused before the
    // digest, so nothing is asserted either.
    AssertCapture asserts;
    for (const char* content : {"", "\n", "!!!!", "c"}) {
        // The same file is rewritten each time, and the message must name it so that a user can
        // find the bad key.
        std::string path = m_tmp.write("bad.key", content);
        auto e = Thrown<UtilsCpp::MalformedFileException>(path, "hub1", "dev1");
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(asserts.count(), 0u);

    // A resource whose encoding does not fit the encoder's buffer.
    auto e = Thrown<UtilsCpp::SystemException>(keyFile, "hub1", std::string(400, '/'));
    // Each slash becomes "%2F", so the device name alone grows from 400 to 1200 characters.
    EXPECT_EQ(e.GetCode(), EWBUF2SHORT);
    EXPECT_NE(std::string(e.what()).find("urlEncoding"), std::string::npos) << e.what();
}

// The AWS files are relative paths.
using tolmtest::WorkingDirectory;

// A mosquitto TLS listener that requires a client certificate of its CA, the CA, the server's
// and the device's certificates made with openssl in the test's folder.
class AwsTest : public ::testing::Test {
protected:
    // Makes the certificates before the broker, since its configuration names them, and leaves
    // m_broker set only once the broker accepts connections.
    void SetUp() override {
        // "work" later becomes the working directory, and the client's files are looked up under
        // its data/certificates.
        std::filesystem::create_directories(m_tmp.file("work/data/certificates"));
        const std::string ca = File("ca.crt"), caKey = File("ca.key");
        // Self-signed, and marked as an authority that may sign certificates; the other two are
        // checked against it.
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2", "-subj",
                 "/CN=test device CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        // The alternative name carries the loopback address because the client connects by address
        // and not by host name.
        Issue("server", "/CN=127.0.0.1", "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
        Issue("client", "/CN=device VR0", "extendedKeyUsage=clientAuth\n");
        // The broker's own files stay outside "work"; only what the device needs is copied there,
        // under the names the client expects.
        std::filesystem::copy_file(ca, File("work/data/certificates/aws_rootca1.pem"));
        std::filesystem::copy_file(File("client.crt"), File("work/data/certificates/VR0_cert.pem"));
        std::filesystem::copy_file(File("client.key"), File("work/data/certificates/VR0_private.key"));
        // An ASSERT inside Openssl() leaves only that helper, so a failure must be looked for here
        // before a broker is started.
        if (HasFatalFailure()) {
            return;
        }
        // The port was free when it was chosen; another program may take it before the broker
        // binds it, and the broker then ends: another port is tried.
        constexpr int kAttempts = 5;
        for (int attempt = 1; m_broker == nullptr; ++attempt) {
            m_port = tolmtest::FreeLoopbackPort();
            // Connections are logged in full because a test reads the client's identifier and
            // protocol from this log.
            std::string conf = "per_listener_settings false\npersistence false\nlog_dest stderr\n"
                               "log_type all\nconnection_messages true\nallow_anonymous true\n";
            // Started as root, mosquitto changes to an account of its own, which could not read
            // the private key in the test's folder.
            if (geteuid() == 0) {
                conf += "user root\n";
            }
            conf += "listener " + std::to_string(m_port) + " 127.0.0.1\n";
            conf += "cafile " + ca + "\ncertfile " + File("server.crt") + "\nkeyfile " + File("server.key") + "\n";
            // Without this the broker would also let in clients that show no certificate.
            conf += "require_certificate true\n";
            auto broker = std::make_unique<tolmtest::PeerProcess>(
                "/usr/sbin/mosquitto", std::vector<std::string>{"-c", m_tmp.write("mosquitto.conf", conf)},
                File("mosquitto.log"), "mosquitto", false);
            try {
                // Returns once the port accepts connections; a throw leaves m_broker null, so the
                // loop goes on with a new port.
                broker->waitAccepting(static_cast<uint16_t>(m_port), 10000);
                m_broker = std::move(broker);
            } catch (const std::runtime_error&) {
                // A broker that still runs did not lose its port, so another port would not help.
                // The last attempt passes its error on as well.
                if (attempt == kAttempts || broker->running())
                    throw;
            }
        }
    }

    std::string File(const std::string& name) const { return m_tmp.file(name); }

    // Returns void because ASSERT_EQ can only be used in such a function.
    void Openssl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string log = File("openssl.log");
        ASSERT_EQ(RunTool(argv, "/dev/null", log), 0) << "install the Debian package 'openssl'\n" << TempDir::read(log);
    }

    // A key and a certificate signed by the test CA.
    void Issue(const std::string& name, const std::string& subject, const std::string& extensions) {
        // Marks the certificate as no authority; the caller adds whether it is for a server or a
        // client.
        std::string ext = m_tmp.write(name + ".ext", "basicConstraints=CA:FALSE\n"
                                                     "keyUsage=critical,digitalSignature,keyEncipherment\n" +
                                                         extensions);
        // First a key and a signing request, then the certificate that the test authority makes
        // from them. The serial file is created when it is missing.
        Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", File(name + ".key"), "-out",
                 File(name + ".csr"), "-subj", subject});
        Openssl({"x509", "-req", "-in", File(name + ".csr"), "-CA", File("ca.crt"), "-CAkey", File("ca.key"),
                 "-CAcreateserial", "-out", File(name + ".crt"), "-days", "2", "-extfile", ext});
    }

    // Declared before m_broker, so the broker goes first and its files are removed only
    // afterwards.
    TempDir m_tmp;
    int m_port = 0;
    // Null until a broker has accepted a connection.
    std::unique_ptr<tolmtest::PeerProcess> m_broker;
};

TEST_F(AwsTest, PreparedClientConnectsWithItsCertificate) {
    // Must come before the client is prepared, which looks for the certificates in the working
    // directory.
    WorkingDirectory cwd(File("work"));
    AssertCapture asserts;
    UtilsCpp::MqttClient client(kLogModule);
    EXPECT_EQ(UtilsCpp::PrepareToConnectAws(client), 0);
    EXPECT_EQ(asserts.count(), 0u);
    client.SetTimeoutMs(10000);
    // The broker's log is added on failure, as the reason for a refused handshake is often visible
    // only there.
    ASSERT_NO_THROW(client.Connect("127.0.0.1", m_port, kKeepAlive)) << m_broker->log();
    std::string payload = "{\"power\":1200}";
    // Quality of service 1, so the broker has to acknowledge the message; it is not retained.
    EXPECT_NO_THROW(client.Publish("dt/plant/1", static_cast<int>(payload.size()), payload.data(), 1, false));
    EXPECT_EQ(client.Disconnect(), 0);
    // The fixed identifier, MQTT 3.1.1 and a clean session (c1), as the broker saw them (the broker
    // numbers the protocols in its log: p2 is 3.1.1).
    std::string log = m_broker->log();
    EXPECT_NE(log.find(std::string("as ") + UtilsCpp::kAwsClientId + " (p2, c1"), std::string::npos) << log;
}

TEST_F(AwsTest, TheListenerRefusesAClientWithoutCertificate) {
    UtilsCpp::MqttClient client(kLogModule);
    // The client trusts the right authority and lacks only a certificate of its own, so the
    // refusal can come only from that.
    ASSERT_EQ(client.tls_set(File("ca.crt").c_str()), MOSQ_ERR_SUCCESS);
    client.SetTimeoutMs(3000);
    EXPECT_THROW(client.Connect("127.0.0.1", m_port, kKeepAlive), UtilsCpp::ExceptionRoot) << m_broker->log();
    // Leaves no half-open connection behind, whatever state the failed attempt ended in.
    client.DisconnectIfNecessary();
}

TEST_F(AwsTest, MissingFilesAreAssertedAndTheRestIsSetAllTheSame) {
    // The folder above "work" has no data/certificates, so the relative paths lead nowhere.
    WorkingDirectory cwd(File("."));
    AssertCapture asserts;
    UtilsCpp::MqttClient client(kLogModule);
    // Still 0: a missing file shows in the assertion and not in the result.
    EXPECT_EQ(UtilsCpp::PrepareToConnectAws(client), 0);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("err == MOSQ_ERR_SUCCESS"), std::string::npos) << asserts.messages()[0];
}

} // namespace

} // namespace cloud_mqtt_test
