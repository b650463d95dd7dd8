// The cloud MQTT clients: what each service is asked (settings required, identity, credentials,
// topics, limits, commands read from topics), with the tokens checked by independent Python
// computations (hmac and urllib for the shared access signature, python3-jwt for the JSON Web
// Tokens).
#include "remote/MqttCloudWrappers.h"
#include "remote/MqttCloudSettings.h"

#include "foundation/base/Status.h"
#include "foundation/base/SystemClock.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/ClientProgram.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/MqttFarEnd.h"
#include "support/RecordingRpcRequests.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mqtt_cloud_wrappers_test {

namespace {

namespace cloud = Tolm2_RSI2Mod::cloud;
using tolmtest::AssertCapture;
using tolmtest::RunClientProgram;
using tolmtest::TempDir;

// A bound for a loaded machine, where starting python3 with its crypto libraries takes seconds.
constexpr unsigned kToolTimeoutMs = 60000;

// Debian's Python (not a pyenv one on PATH): the shared access signature as the hub's own
// documentation computes it, and the verification of a JSON Web Token.
const char* const kChecker = R"(import sys, json, hmac, hashlib, base64, urllib.parse
mode = sys.argv[1]
if mode == 'sas':
    hub, device, keyfile, expiry = sys.argv[2:6]
    resource = urllib.parse.quote(hub + '.azure-devices.net/devices/' + device, safe='')
    key = base64.b64decode(open(keyfile).read())
    mac = hmac.new(key, (resource + '\n' + expiry).encode(), hashlib.sha256).digest()
    sig = urllib.parse.quote(base64.b64encode(mac).decode(), safe='')
    sys.stdout.write('SharedAccessSignature sr=' + resource + '&sig=' + sig + '&se=' + expiry)
elif mode == 'jwt':
    import jwt
    alg, pub, token, aud = sys.argv[2:6]
    claims = jwt.decode(token, open(pub, 'rb').read(), algorithms=[alg], audience=aud,
                        options={'verify_exp': False, 'verify_iat': False})
    sys.stdout.write(json.dumps([jwt.get_unverified_header(token), claims], sort_keys=True))
)";

tolmtest::ClientRun Python(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {dir.write("check.py", kChecker)};
    all.insert(all.end(), args.begin(), args.end());
    return RunClientProgram("/usr/bin/python3", all, "python3-jwt", kToolTimeoutMs);
}

void Openssl(const std::vector<std::string>& args) {
    tolmtest::ClientRun run = RunClientProgram("/usr/bin/openssl", args, "openssl", kToolTimeoutMs);
    if (run.exitStatus != 0)
        throw std::runtime_error("openssl failed: " + run.output);
}

// A settings record every service accepts.
rsi::MqttServerConfig Complete() {
    rsi::MqttServerConfig m;
    m.m_address = "127.0.0.1";
    m.m_caCertFile = "ca.pem";
    m.m_certFile = "device.crt";
    m.m_keyFile = "device.key";
    m.m_cloudSigningAlgo = rsi::GCLOUD_ALGO_RS256;
    m.m_cloudProjectId = "hub1";
    m.m_cloudRegion = "europe-west1";
    m.m_cloudRegistry = "reg";
    m.m_cloudDevice = "dev1";
    return m;
}

// The path the clients make of a key file name.
std::string KeyPath(const std::string& name) {
    return name.empty() ? std::string() : "./data/certificates/" + name;
}

// A sandbox working directory with the certificate folder.
struct CertificateDir {
    TempDir dir;
    tolmtest::WorkingDirectory cwd{dir.path()};
    CertificateDir() { std::filesystem::create_directories(dir.file("data/certificates")); }
    std::string write(const std::string& name, const std::string& content) const {
        return dir.write("data/certificates/" + name, content);
    }
};

TEST(MqttCloudSettingsTest, EachServiceNamesItsMissingSettingsInItsOwnOrder) {
    using Check = void (*)(const rsi::MqttServerConfig&);
    struct Case {
        const char* what;
        Check check;
        std::function<void(rsi::MqttServerConfig&)> change;
        const char* expected; // nullptr: accepted
    };
    auto clear = [](std::vector<std::string rsi::MqttServerConfig::*> fields) {
        return [fields](rsi::MqttServerConfig& m) {
            for (auto f : fields)
                (m.*f).clear();
        };
    };
    using M = rsi::MqttServerConfig;
    const std::vector<Case> cases = {
        {"aws complete", cloud::checkAwsParams, clear({}), nullptr},
        {"aws without any file", cloud::checkAwsParams, clear({&M::m_keyFile, &M::m_caCertFile, &M::m_certFile}),
         "Following parameters are needed : private key file,CA certificate,Zumlex Vorna certificate"},
        {"aws without CA", cloud::checkAwsParams, clear({&M::m_caCertFile}),
         "Following parameters are needed : CA certificate"},
        // The cloud fields mean nothing to AWS.
        {"aws without cloud fields", cloud::checkAwsParams,
         clear({&M::m_cloudProjectId, &M::m_cloudDevice, &M::m_cloudRegion, &M::m_cloudRegistry}), nullptr},
        {"azure complete", cloud::checkAzureParams, clear({}), nullptr},
        {"azure shared key mode", cloud::checkAzureParams, clear({&M::m_certFile}), nullptr},
        {"azure empty", cloud::checkAzureParams,
         clear({&M::m_cloudProjectId, &M::m_cloudDevice, &M::m_keyFile, &M::m_caCertFile}),
         "Following parameters are needed : project id,device,private or shared key file,CA certificate"},
        {"azure without device", cloud::checkAzureParams, clear({&M::m_cloudDevice}),
         "Following parameters are needed : device"},
        {"google complete", cloud::checkGcloudParams, clear({&M::m_certFile}), nullptr},
        {"google without region", cloud::checkGcloudParams, clear({&M::m_cloudRegion}),
         "Following parameters are needed : region"},
        {"google empty", cloud::checkGcloudParams,
         clear({&M::m_cloudProjectId, &M::m_cloudRegion, &M::m_cloudRegistry, &M::m_cloudDevice, &M::m_keyFile,
                &M::m_caCertFile}),
         "Following parameters are needed : project id,region,registry,device,private key file,CA certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rsi::MqttServerConfig m = Complete();
        c.change(m);
        AssertCapture asserts;
        if (c.expected == nullptr) {
            EXPECT_NO_THROW(c.check(m));
            EXPECT_EQ(asserts.count(), 0u);
            continue;
        }
        try {
            c.check(m);
            ADD_FAILURE() << "accepted";
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetMessage(), c.expected);
        }
    }
}

TEST(MqttCloudSettingsTest, DoubtfulSettingsAreReportedAndTheConnectionGoesOn) {
    struct Case {
        const char* what;
        void (*check)(const rsi::MqttServerConfig&);
        std::function<void(rsi::MqttServerConfig&)> change;
        const char* assertion;
    };
    const std::vector<Case> cases = {
        {"tls 1.1", cloud::checkAzureParams, [](auto& m) { m.m_tlsVersion = "tlsv1.1"; },
         "mqtt.m_tlsVersion == rsi::MQTTS_TLS_1_2"},
        {"insecure", cloud::checkGcloudParams, [](auto& m) { m.m_insecure = true; }, "!mqtt.m_insecure"},
        {"aws login", cloud::checkAwsParams, [](auto& m) { m.m_login = "u"; }, "mqtt.m_login.empty()"},
        {"aws password", cloud::checkAwsParams, [](auto& m) { m.m_password = "p"; }, "mqtt.m_password.empty()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rsi::MqttServerConfig m = Complete();
        c.change(m);
        AssertCapture asserts;
        EXPECT_NO_THROW(c.check(m));
        EXPECT_TRUE(asserts.contains(c.assertion)) << asserts.count();
    }
}

TEST(MqttCloudSettingsTest, IdentitiesAndTopicsFollowTheServicesShapes) {
    rsi::MqttServerConfig m = Complete();
    m.m_data_topic = "data";
    m.m_alarm_topic = "alarms";
    m.m_result_topic = "";
    m.m_ctrl_topic = "cmd";
    struct Case {
        std::string got, expected;
    };
    const std::vector<Case> cases = {
        {cloud::azureClientId(m), "dev1"},
        {cloud::azureLogin(m), "hub1.azure-devices.net/dev1/?api-version=2018-06-30"},
        {cloud::azureEventsTopic(m), "devices/dev1/messages/events/"},
        {cloud::azureResultTopic(0, "1a2b"), "$iothub/methods/res/0/?$rid=1a2b"},
        {cloud::azureResultTopic(-1, "ff"), "$iothub/methods/res/-1/?$rid=ff"},
        {cloud::gcloudClientId(m), "projects/hub1/locations/europe-west1/registries/reg/devices/dev1"},
        {cloud::gcloudEventTopic(m, m.m_data_topic), "/devices/dev1/events/data"},
        {cloud::gcloudEventTopic(m, m.m_alarm_topic), "/devices/dev1/events/alarms"},
        {cloud::gcloudEventTopic(m, m.m_result_topic), "/devices/dev1/events"},
        {cloud::gcloudCommandTopicBase(m) + "#", "/devices/dev1/commands/#"},
        {cloud::gcloudCtrlTopic(m), "/devices/dev1/commands/cmd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);

    // Certificate mode hands the key to TLS; shared-key mode keeps it for the token.
    EXPECT_EQ(cloud::azureKeyFile(m), "device.key");
    EXPECT_EQ(cloud::azurePassword(m, KeyPath(m.m_keyFile), 1700000000), "");
    m.m_certFile.clear();
    EXPECT_EQ(cloud::azureKeyFile(m), "");

    rsi::MqttServerConfig empty;
    AssertCapture asserts;
    EXPECT_EQ(cloud::gcloudClientId(empty), "projects//locations//registries//devices/");
    EXPECT_EQ(cloud::gcloudCtrlTopic(empty), "/devices//commands/");
    for (const char* a : {"!mqtt.m_cloudProjectId.empty()", "!mqtt.m_cloudRegion.empty()",
                          "!mqtt.m_cloudRegistry.empty()", "!mqtt.m_cloudDevice.empty()", "!subfolder.empty()"})
        EXPECT_TRUE(asserts.contains(a)) << a;
}

TEST(MqttCloudSettingsTest, AzureMethodCallsAreReadFromTheWholeTopic) {
    struct Case {
        std::string topic;
        bool matches;
        const char* method;
        const char* requestId;
    };
    const std::vector<Case> cases = {
        {"$iothub/methods/POST/vorna.status/?$rid=1a2b", true, "vorna.status", "1a2b"},
        {"$iothub/methods/POST/a/b.c/?$rid=Z9", true, "a/b.c", "Z9"},
        // The method runs to the last mark: the id after it is what the hub answers to.
        {"$iothub/methods/POST/x/?$rid=1/?$rid=2", true, "x/?$rid=1", "2"},
        {"$iothub/methods/POST/vorna.status/?$rid=", false, "", ""},
        {"$iothub/methods/POST//?$rid=1", false, "", ""},
        {"$iothub/methods/POST/vorna.status/?$rid=1a-2b", false, "", ""},
        {"$iothub/methods/POST/vorna.status/?$rid=1a2b/", false, "", ""},
        {"$iothub/methods/POST/vorna.status", false, "", ""},
        {"$iothub/methods/GET/vorna.status/?$rid=1", false, "", ""},
        {"x$iothub/methods/POST/vorna.status/?$rid=1", false, "", ""},
        {std::string("$iothub/methods/POST/a.b/?$rid=1\xc3\xa9", 35), false, "", ""},
        {std::string("$iothub/methods/POST/a.b/?$rid=1\0", 33), false, "", ""},
        {"", false, "", ""},
    };
    // The pattern the hub's topics are documented with, as the reference of the hand matcher.
    const std::regex pattern("\\$iothub/methods/POST/(.+)/\\?\\$rid=([[:alnum:]]+)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        std::string method, id;
        ASSERT_EQ(cloud::matchAzureMethodTopic(c.topic, &method, &id), c.matches);
        std::smatch m;
        EXPECT_EQ(std::regex_match(c.topic, m, pattern), c.matches);
        if (!c.matches)
            continue;
        EXPECT_EQ(method, c.method);
        EXPECT_EQ(id, c.requestId);
        EXPECT_EQ(m[1].str(), method);
        EXPECT_EQ(m[2].str(), id);
    }
    // The longest topic a broker delivers is read in one pass.
    std::string method, id;
    std::string longest = "$iothub/methods/POST/" + std::string(65535 - 21 - 9, 'a') + "/?$rid=1a";
    ASSERT_EQ(longest.size(), 65535u);
    EXPECT_TRUE(cloud::matchAzureMethodTopic(longest, &method, &id));
    EXPECT_EQ(id, "1a");
    EXPECT_FALSE(cloud::matchAzureMethodTopic(std::string(65535, '/'), &method, &id));
}

TEST(MqttCloudSettingsTest, AzureTokenEqualsTheHubsOwnComputation) {
    CertificateDir certs;
    // The key file as the hub gives it: Base64 of the device's shared key, with a line end.
    certs.write("shared.key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\n");
    rsi::MqttServerConfig m = Complete();
    m.m_certFile.clear();
    m.m_keyFile = "shared.key";
    struct Case {
        const char* hub;
        const char* device;
        time_t expiry;
    };
    // Devices with characters that the resource encoding must escape.
    const std::vector<Case> cases = {
        {"hub1", "dev1", 1700086400}, {"my-hub", "pv plant/7", 2000000000}, {"h", "d+é~", 86400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        m.m_cloudProjectId = c.hub;
        m.m_cloudDevice = c.device;
        std::string token = cloud::azurePassword(m, KeyPath(m.m_keyFile), c.expiry);
        tolmtest::ClientRun run =
            Python(certs.dir, {"sas", c.hub, c.device, certs.dir.file("data/certificates/shared.key"),
                               std::to_string(static_cast<long long>(c.expiry))});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(token, run.output);
        EXPECT_EQ(token.rfind("SharedAccessSignature sr=", 0), 0u);
    }
}

TEST(MqttCloudSettingsTest, AzureKeyFailuresAreOneArgumentFailure) {
    CertificateDir certs;
    certs.write("empty.key", "");
    certs.write("notbase64.key", "***\n");
    struct Case {
        const char* keyFile;
        const char* expectedText; // a part of the failure's text
    };
    const std::vector<Case> cases = {
        {"", "CreateSasTokenForAzure"},
        {"missing.key", "missing.key"},
        {"empty.key", "empty.key"},
        {"notbase64.key", "notbase64.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyFile);
        rsi::MqttServerConfig m = Complete();
        m.m_certFile.clear();
        m.m_keyFile = c.keyFile;
        try {
            (void)cloud::azurePassword(m, KeyPath(m.m_keyFile), 1700000000);
            ADD_FAILURE() << "a token was made";
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_NE(std::string(UtilsCpp::GetWebMsg(e)).find(c.expectedText), std::string::npos)
                << UtilsCpp::GetWebMsg(e);
        }
    }
}

struct DeviceKeys {
    CertificateDir certs;
    std::string rsaPub, ecPub;
    DeviceKeys() {
        std::string rsa = certs.dir.file("data/certificates/rsa.pem");
        std::string ec = certs.dir.file("data/certificates/ec.pem");
        Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", rsa});
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec});
        rsaPub = rsa + ".pub";
        ecPub = ec + ".pub";
        Openssl({"pkey", "-in", rsa, "-pubout", "-out", rsaPub});
        Openssl({"pkey", "-in", ec, "-pubout", "-out", ecPub});
    }
};

TEST(MqttCloudSettingsTest, GoogleTokensVerifyWithAnIndependentLibrary) {
    DeviceKeys keys;
    struct Case {
        const char* algo;
        const char* keyFile;
        bool rsaPub;
        const char* verifiedAs;
        bool asserted;
    };
    const std::vector<Case> cases = {
        {"RS256", "rsa.pem", true, "RS256", false},
        {"ES256", "ec.pem", false, "ES256", false},
        // Anything but "ES256" exactly signs RS256, after an assertion.
        {"", "rsa.pem", true, "RS256", true},
        {"rs512", "rsa.pem", true, "RS256", true},
    };
    const time_t issuedAt = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.algo) + " " + c.keyFile);
        rsi::MqttServerConfig m = Complete();
        m.m_cloudSigningAlgo = c.algo;
        m.m_keyFile = c.keyFile;
        AssertCapture asserts;
        std::string token = cloud::gcloudPassword(m, KeyPath(m.m_keyFile), issuedAt);
        EXPECT_EQ(asserts.contains("algorithm == rsi::GCLOUD_ALGO_RS256 || algorithm == rsi::GCLOUD_ALGO_ES256"),
                  c.asserted);
        tolmtest::ClientRun run =
            Python(keys.certs.dir, {"jwt", c.verifiedAs, c.rsaPub ? keys.rsaPub : keys.ecPub, token, "hub1"});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.output, std::string(R"([{"alg": ")") + c.verifiedAs +
                                  R"(", "typ": "JWT"}, {"aud": "hub1", "exp": "1700086400", "iat": "1700000000"}])");
    }

    // A key of the other family: the token goes out unsigned by any key and the service refuses it.
    rsi::MqttServerConfig m = Complete();
    m.m_cloudSigningAlgo = "es256";
    m.m_keyFile = "ec.pem";
    AssertCapture asserts;
    std::string token = cloud::gcloudPassword(m, KeyPath(m.m_keyFile), issuedAt);
    EXPECT_EQ(asserts.count(), 1u);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.back(), '.');
    EXPECT_NE(Python(keys.certs.dir, {"jwt", "RS256", keys.ecPub, token, "hub1"}).exitStatus, 0);
}

TEST(MqttCloudSettingsTest, GoogleKeyFailuresMakeNoToken) {
    CertificateDir certs;
    certs.write("empty.pem", "");
    certs.write("huge.pem", std::string(cloud::KEY_FILE_MAX_SIZE + 1, 'k'));
    struct Case {
        const char* keyFile;
        std::function<bool(const std::exception&)> expected;
    };
    auto is = [](auto* sample) {
        using T = std::remove_pointer_t<decltype(sample)>;
        return [](const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; };
    };
    const std::vector<Case> cases = {
        {"missing.pem", is(static_cast<UtilsCpp::FileNotFoundException*>(nullptr))},
        {"empty.pem", is(static_cast<UtilsCpp::MalformedFileException*>(nullptr))},
        {"huge.pem", is(static_cast<UtilsCpp::InvalidStateException*>(nullptr))},
        {"", is(static_cast<UtilsCpp::ExceptionRoot*>(nullptr))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyFile);
        rsi::MqttServerConfig m = Complete();
        m.m_keyFile = c.keyFile;
        AssertCapture asserts;
        try {
            (void)cloud::gcloudPassword(m, KeyPath(m.m_keyFile), 1700000000);
            ADD_FAILURE() << "a token was made";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.expected(e)) << e.what();
        }
    }
}

// ---- the clients against a real broker ---------------------------------------------------------

namespace wrappers {

using Tolm2_RSI2Mod::AwsWrapper;
using Tolm2_RSI2Mod::AzureWrapper;
using Tolm2_RSI2Mod::GcloudWrapper;
using Tolm2_RSI2Mod::MqttWrapper;
using Tolm2_RSI2Mod::SiRpcRequest;
using tolmtest::MosquittoBroker;
using tolmtest::MqttFarEnd;

constexpr int kLogId = 6;

using Requests = tolmtest::RecordingRpcRequests;

std::vector<std::string> UserLines(const tolmtest::RecordingStatusLog& status) {
    std::vector<std::string> out;
    for (const auto& line : status.lines())
        out.push_back(line.text);
    return out;
}

class MqttCloudWrappersTest : public testing::Test {
protected:
    MqttCloudWrappersTest() { std::filesystem::create_directories("data/certificates"); }

    // A server record of `type` on the broker's TLS listener, trusting the broker's CA.
    std::shared_ptr<rsi::ServerConfig> settings(const MosquittoBroker& broker, const std::string& type) {
        std::filesystem::copy_file(broker.caFile(), "data/certificates/ca.pem",
                                   std::filesystem::copy_options::overwrite_existing);
        auto s = std::make_shared<rsi::ServerConfig>(0);
        s->m_serverType = type;
        s->m_interface = "ethernet";
        rsi::MqttServerConfig& m = s->m_mqtt;
        m.m_address = broker.host();
        m.m_port = broker.tlsPort();
        // A loaded machine may take seconds over a TLS handshake; a failure is told at once anyway.
        m.m_timeout = 30;
        m.m_caCertFile = "ca.pem";
        m.m_data_topic = "data";
        m.m_alarm_topic = "alarm";
        m.m_result_topic = "result";
        m.m_ctrl_topic = "cmd";
        return s;
    }

    // Connected, or the test stops with the user log.
    void connect(MqttWrapper& w) {
        w.setClientIdKeeper([](int, std::shared_ptr<rsi::ServerConfig>) {});
        ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    }

    TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd{m_dir.file("work")};
    std::shared_ptr<tolmtest::RecordingStatusLog> m_status = std::make_shared<tolmtest::RecordingStatusLog>(kLogId);
};

TEST_F(MqttCloudWrappersTest, AwsDeviceSignsInWithItsCertificateAndKeepsTheGenericTopics) {
    MosquittoBroker::Options options;
    options.tls = true;
    options.requireClientCertificate = true;
    MosquittoBroker broker(options);
    broker.makeClientCertificate(std::filesystem::absolute("data/certificates").string(), "device");
    MqttFarEnd far(broker, "#", m_dir);

    // Without its files the device does not even try.
    auto bare = settings(broker, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AWS);
    bare->m_mqtt.m_caCertFile.clear();
    AwsWrapper none(bare, m_status, 1, kLogId);
    EXPECT_EQ(none.connectTo(), EWINVAL);
    EXPECT_EQ(UserLines(*m_status).back(),
              "Following parameters are needed : private key file,CA certificate,Zumlex Vorna certificate");

    auto s = settings(broker, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AWS);
    s->m_mqtt.m_certFile = "device.crt";
    s->m_mqtt.m_keyFile = "device.key";
    s->m_mqtt.m_clientId = "thing-7";
    AwsWrapper w(s, m_status, 1, kLogId);
    connect(w);
    EXPECT_EQ(w.getClientIdToConnect(), "thing-7");
    Requests requests;
    w.addCtrlMessageListener([&](SiRpcRequest r) { requests.add(std::move(r)); });
    ASSERT_EQ(w.subscribeCtrlTopic(), 0);

    w.publishData("d1");
    w.publishResult("\"ok\"", 0, "c1");
    std::vector<std::pair<std::string, size_t>> got;
    for (int i = 0; i < 2; ++i) {
        MqttFarEnd::Message m = far.next();
        got.emplace_back(m.topic, m.length);
    }
    EXPECT_EQ(got[0], std::make_pair(std::string("data"), size_t(2)));
    EXPECT_EQ(got[1].first, "result");

    // The service's limit: one byte more than 128 kB is refused before it is sent.
    w.publishData(std::string(cloud::AWS_MSG_MAX_SIZE, 'a'));
    EXPECT_EQ(far.next().length, cloud::AWS_MSG_MAX_SIZE);
    for (size_t size : {cloud::AWS_MSG_MAX_SIZE + 1, size_t(200000)}) {
        try {
            w.publishData(std::string(size, 'a'));
            ADD_FAILURE() << size << " bytes sent";
        } catch (const UtilsCpp::MalformedDataException& e) {
            EXPECT_STREQ(e.GetMessage(), "Data message too long");
        }
    }

    broker.publish("cmd", R"({"rpcName":"vorna.status","callerId":"42"})", 1);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return requests.get().size() == 1; }, 60000));
    EXPECT_EQ(requests.get()[0].m_methodName, "status");
    EXPECT_EQ(requests.get()[0].m_callerId, "42");
    EXPECT_EQ(w.disconnectFrom(), 0);
}

// On a broker that lets in only devices with a certificate of its CA: the AWS-like client with
// no client id of its own gets one generated and kept like the generic client; the hub's client in
// certificate mode hands its key to TLS and sends no password.
TEST_F(MqttCloudWrappersTest, CertificateSignInOfTheAwsAndHubClients) {
    MosquittoBroker::Options options;
    options.tls = true;
    options.requireClientCertificate = true;
    MosquittoBroker broker(options);
    broker.makeClientCertificate(std::filesystem::absolute("data/certificates").string(), "device");

    auto aws = settings(broker, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AWS);
    aws->m_mqtt.m_certFile = "device.crt";
    aws->m_mqtt.m_keyFile = "device.key";
    AwsWrapper a(aws, m_status, 1, kLogId);
    std::vector<std::string> kept;
    a.setClientIdKeeper(
        [&](int, std::shared_ptr<rsi::ServerConfig> withId) { kept.push_back(withId->m_mqtt.m_clientId); });
    ASSERT_EQ(a.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept[0].empty());
    EXPECT_EQ(a.getClientIdToConnect(), kept[0]);
    EXPECT_EQ(a.disconnectFrom(), 0);
    ASSERT_EQ(a.connectTo(), 0);
    EXPECT_EQ(kept.size(), 1u) << "generated once";
    EXPECT_EQ(a.disconnectFrom(), 0);

    auto hub = settings(broker, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE);
    hub->m_mqtt.m_cloudProjectId = "hub1";
    hub->m_mqtt.m_cloudDevice = "dev1";
    hub->m_mqtt.m_certFile = "device.crt";
    hub->m_mqtt.m_keyFile = "device.key";
    AzureWrapper z(hub, m_status, 1, kLogId);
    EXPECT_TRUE(z.useCertificate());
    EXPECT_EQ(z.getPasswordToConnect(), "");
    EXPECT_EQ(z.getKeyFileToConnect(), "device.key");
    connect(z);
    EXPECT_EQ(z.disconnectFrom(), 0);

    // Without its key the device never gets in.
    hub->m_mqtt.m_keyFile = "missing.key";
    AzureWrapper noKey(hub, m_status, 1, kLogId);
    noKey.setClientIdKeeper([](int, std::shared_ptr<rsi::ServerConfig>) {});
    EXPECT_NE(noKey.connectTo(), 0);
    (void)noKey.disconnectFrom();
}

// The hub's client with its token made at a second the test chooses: the broker is told the
// password before the client exists, whatever time passes on a loaded machine in between.
class FixedTimeAzureWrapper : public AzureWrapper {
public:
    FixedTimeAzureWrapper(std::shared_ptr<rsi::ServerConfig> settings,
                          std::shared_ptr<tolmtest::RecordingStatusLog> status, time_t at)
        : AzureWrapper(std::move(settings), std::move(status), 1, kLogId), m_at(at) {}

protected:
    time_t tokenTime() const override { return m_at; }

private:
    time_t m_at;
};

TEST_F(MqttCloudWrappersTest, AzureDeviceSignsInWithItsTokenAndAnswersMethodCallsOnTheirResponseTopic) {
    std::filesystem::create_directories("data/certificates");
    m_dir.write("work/data/certificates/shared.key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\n");
    const MosquittoBroker::User far{"far", "far-pw"};
    rsi::MqttServerConfig key = Complete();
    key.m_cloudProjectId = "hub1";
    key.m_cloudDevice = "dev1";
    key.m_certFile.clear();
    const auto tokenFor = [&](time_t at) {
        return cloud::azurePassword(key, "./data/certificates/shared.key", at + cloud::TOKEN_LIFETIME_S);
    };
    // The broker knows the token of one second, the one the device makes its token at.
    const time_t at = U_Time();
    MosquittoBroker::Options options;
    options.tls = true;
    options.users = {{cloud::azureLogin(key), tokenFor(at)}, far};
    MosquittoBroker broker(options);
    MqttFarEnd farEnd(broker, "#", m_dir, &far);
    MqttFarEnd replies(broker, "$iothub/methods/res/#", m_dir, &far);

    auto s = settings(broker, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE);
    s->m_mqtt.m_cloudProjectId = "hub1";
    s->m_mqtt.m_cloudDevice = "dev1";
    s->m_mqtt.m_keyFile = "shared.key";

    // Left alone, the client makes its token at the wall clock's second.
    {
        AzureWrapper onTheClock(s, m_status, 1, kLogId);
        const time_t before = U_Time();
        const std::string password = onTheClock.getPasswordToConnect();
        const time_t after = U_Time();
        bool found = false;
        for (time_t t = before; t <= after && !found; ++t)
            found = password == tokenFor(t);
        EXPECT_TRUE(found) << password;
    }

    FixedTimeAzureWrapper w(s, m_status, at);
    EXPECT_FALSE(w.useCertificate());
    EXPECT_EQ(w.getKeyFileToConnect(), "");
    connect(w);
    Requests requests;
    w.addCtrlMessageListener([&](SiRpcRequest r) { requests.add(std::move(r)); });
    ASSERT_EQ(w.subscribeCtrlTopic(), 0);

    {
        tolmtest::AssertCapture asserts;
        w.publishData("d1");
        w.publish("u1", "scripts/own");
        EXPECT_TRUE(asserts.contains("userDefinedTopic.empty()"));
    }
    for (const char* payload : {"d1", "u1"}) {
        MqttFarEnd::Message m = farEnd.next();
        EXPECT_EQ(m.topic, "devices/dev1/messages/events/");
        EXPECT_EQ(m.payload, payload);
    }
    w.publishData(std::string(200000, 'a'));
    EXPECT_EQ(farEnd.next().length, 200000u);

    tolmtest::LogCapture log(kLogId);
    broker.publish("$iothub/methods/POST/vorna.status", "{}", 1, &far);
    broker.publish("$iothub/methods/POST/vorna.status/?$rid=", "{}", 1, &far);
    broker.publish("$iothub/methods/POST/vorna.status/?$rid=1a2b", R"({"parameters":{"x":1}})", 1, &far);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return requests.get().size() == 1; }, 60000));
    SiRpcRequest r = requests.get()[0];
    EXPECT_EQ(r.m_scriptName, "vorna");
    EXPECT_EQ(r.m_methodName, "status");
    EXPECT_EQ(r.m_callerId, "1a2b");
    EXPECT_TRUE(log.contains("Not matching topic : $iothub/methods/POST/vorna.status -> ignored"));
    EXPECT_TRUE(log.contains("Not matching topic : $iothub/methods/POST/vorna.status/?$rid= -> ignored"));

    w.publishResult("\"done\"", 0, r.m_callerId);
    w.publishResult("\"failed\"", -1, "77");
    // "#" never matches a topic that begins with "$": the replies have a far end of their own.
    EXPECT_EQ(replies.next().topic, "$iothub/methods/res/0/?$rid=1a2b");
    EXPECT_EQ(replies.next().topic, "$iothub/methods/res/-1/?$rid=77");
    EXPECT_EQ(w.disconnectFrom(), 0);

    // A token of another second is not the one the broker knows: the device stays out.
    FixedTimeAzureWrapper late(s, m_status, at + 1);
    late.setClientIdKeeper([](int, std::shared_ptr<rsi::ServerConfig>) {});
    EXPECT_NE(late.connectTo(), 0);
    (void)late.disconnectFrom();
}

TEST_F(MqttCloudWrappersTest, GoogleDeviceUsesItsResourcePathAndReadsOnlyItsCommandSubfolder) {
    MosquittoBroker::Options options;
    options.tls = true;
    MosquittoBroker broker(options);
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "data/certificates/ec.pem"});
    MqttFarEnd far(broker, "/devices/#", m_dir);

    auto s = settings(broker, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD);
    rsi::MqttServerConfig& m = s->m_mqtt;
    m.m_cloudProjectId = "p1";
    m.m_cloudRegion = "r1";
    m.m_cloudRegistry = "g1";
    m.m_cloudDevice = "d1";
    m.m_cloudSigningAlgo = rsi::GCLOUD_ALGO_ES256;
    m.m_keyFile = "ec.pem";
    GcloudWrapper w(s, m_status, 2, kLogId);
    EXPECT_EQ(w.getClientIdToConnect(), "projects/p1/locations/r1/registries/g1/devices/d1");
    EXPECT_EQ(w.getLoginToConnect(), "unusued");
    EXPECT_EQ(w.getKeyFileToConnect(), "");
    EXPECT_EQ(w.getCtrlTopicToSubscribe(), "/devices/d1/commands/#");
    connect(w);
    Requests requests;
    w.addCtrlMessageListener([&](SiRpcRequest r) { requests.add(std::move(r)); });
    ASSERT_EQ(w.subscribeCtrlTopic(), 0);

    UtilsCpp::MsgFuture alarm;
    w.publishData("d");
    w.publishAlarmAsync("a", &alarm);
    ASSERT_TRUE(UtilsCpp::WaitQuietly(alarm, 10000));
    EXPECT_EQ(alarm.get(), 0);
    w.publishResult("\"r\"", -1, "9");
    w.publish("u", "");
    w.publish("v", "own");
    w.publishData(std::string(200000, 'a'));
    const std::vector<std::string> expected = {"/devices/d1/events/data",   "/devices/d1/events/alarm",
                                               "/devices/d1/events/result", "/devices/d1/events/data",
                                               "/devices/d1/events/own",    "/devices/d1/events/data"};
    for (const std::string& topic : expected)
        EXPECT_EQ(far.next().topic, topic);

    tolmtest::LogCapture log(kLogId);
    broker.publish("/devices/d1/commands/other", R"({"rpcName":"vorna.status"})", 1);
    broker.publish("/devices/d1/commands/cmd", R"({"rpcName":"vorna.status","callerId":"c2"})", 1);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return requests.get().size() == 1; }, 60000));
    EXPECT_EQ(requests.get()[0].m_callerId, "c2");
    EXPECT_TRUE(log.contains("Topic /devices/d1/commands/other instead of /devices/d1/commands/cmd -> ignored"));
    EXPECT_EQ(w.disconnectFrom(), 0);
}

TEST_F(MqttCloudWrappersTest, KeyNamesFromTheSettingsNeverLeaveTheCertificateFolder) {
    m_dir.write("work/secret.key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\n");
    for (const char* name : {"../secret.key", "../../work/secret.key", ".hidden", "-rf", "a/b"}) {
        SCOPED_TRACE(name);
        auto s = std::make_shared<rsi::ServerConfig>(0);
        s->m_mqtt = Complete();
        s->m_mqtt.m_certFile.clear();
        s->m_mqtt.m_keyFile = name;
        AzureWrapper azure(s, m_status, 1, kLogId);
        GcloudWrapper google(s, m_status, 1, kLogId);
        for (MqttWrapper* w : {static_cast<MqttWrapper*>(&azure), static_cast<MqttWrapper*>(&google)}) {
            try {
                (void)w->getPasswordToConnect();
                ADD_FAILURE() << "a password was made";
            } catch (const UtilsCpp::InvalidArgumentException& e) {
                EXPECT_NE(std::string(e.GetMessage()).find("Invalid certificate file name"), std::string::npos);
            }
            // The connection step reports it and does not connect.
            m_status->clear();
            EXPECT_EQ(w->connectTo(), EWINVAL);
            EXPECT_NE(testing::PrintToString(UserLines(*m_status)).find("Invalid certificate file name"),
                      std::string::npos);
        }
    }
}

} // namespace wrappers

} // namespace

} // namespace mqtt_cloud_wrappers_test
