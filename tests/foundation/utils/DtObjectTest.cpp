#include "foundation/utils/DtObject.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace dt_object_test {

namespace {

using tolmtest::LogCapture;
using UtilsCpp::StringExDtSource;
using Record = UtilsCpp::DtObject<StringExDtSource>;

constexpr unsigned kModule = 24;

// A keyed store of texts in memory. An absent key reads as the empty text; keys listed in
// `failing` throw on reading, those in `refused` on writing.
class MapSource : public StringExDtSource {
public:
    MapSource() : StringExDtSource(kModule, "test source") {}

    void _SetString(const std::string& value, const std::string& key) override {
        Write(key);
        texts[key] = value;
    }
    void _SetStringList(const std::vector<std::string>& list, const std::string& key) override {
        Write(key);
        lists[key] = list;
    }
    void _GetString(std::string& value, const std::string& key) override {
        if (failing.count(key) != 0)
            throw std::runtime_error("no such element");
        auto it = texts.find(key);
        value = it == texts.end() ? std::string() : it->second;
    }
    void _GetStringList(std::vector<std::string>& list, const std::string& key) override {
        if (failing.count(key) != 0)
            throw 42; // not even a standard exception
        auto it = lists.find(key);
        list = it == lists.end() ? std::vector<std::string>() : it->second;
    }
    void _SetDtObject(Record&, const std::string&) override { throw UtilsCpp::NotImplementedException("x"); }
    void _SetDtObjectList(std::vector<Record*>&, const std::string&) override {
        throw UtilsCpp::NotImplementedException("x");
    }
    void _GetDtObject(Record&, const std::string&) override { throw UtilsCpp::NotImplementedException("x"); }
    void _GetDtObjectList(UtilsCpp::AnonymousContainer<Record>& container, const std::string& key) override {
        if (failing.count(key) != 0)
            throw std::runtime_error("no such list");
        std::vector<MapSource*> elements;
        for (const auto& child : children[key])
            elements.push_back(child.get());
        UtilsCpp::LoadDtObjectList(container, elements);
    }

    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<std::string>> lists;
    std::map<std::string, std::vector<std::shared_ptr<MapSource>>> children;
    std::set<std::string> failing;
    std::set<std::string> refused;
    std::vector<std::string> writes;

private:
    void Write(const std::string& key) {
        if (refused.count(key) != 0)
            throw UtilsCpp::IOException("refused", EWIO);
        writes.push_back(key);
    }
};

enum class AuthType { none, pap, chap, both, EOL };
const std::vector<std::string> kAuthCodes = {"none", "pap", "chap", "both"};
using AuthConverter = UtilsCpp::PureListEnumStringConverter<AuthType, &kAuthCodes>;

// The modem connection settings of a first-generation configuration.
struct ModemConf : Record {
    std::string apn = "internet";
    std::string callNumber = "*99#";
    std::string login = "user";
    std::string password = "default-secret";
    AuthType authType = AuthType::pap;
    bool debugConn = false;
    bool debugAt = true;
    unsigned int delay = 30;
    unsigned short autoconnectInterval = 60;
    std::string pinMode = "none";
    std::string pinCode;
    std::string mode = "auto";

    int postLoads = 0;
    int preSaves = 0;
    std::function<void()> onPreSave;

    void GetMetaData(Metadata& meta) override {
        meta.Add(apn, "apn")
            .Add(callNumber, "call_number")
            .Add(login, "login")
            .Add(password, "password")
            .Add(authType, "auth_type", AuthConverter())
            .Add(debugConn, "debug_conn")
            .Add(debugAt, "debug_at")
            .Add(delay, "delay")
            .Add(autoconnectInterval, "autoconnect_interval")
            .Add(pinMode, "pin/mode")
            .Add(pinCode, "pin/code")
            .Add(mode, "mode");
    }
    void PostLoad() override { postLoads++; }
    void PreSave() override {
        preSaves++;
        if (onPreSave)
            onPreSave();
    }
};

struct Server : Record {
    std::string name = "unnamed";
    unsigned int port = 21;
    void GetMetaData(Metadata& meta) override { meta.Add(name, "name").Add(port, "port"); }
};

// An Ethernet interface with its lists, and the servers it reaches.
struct EthernetConf : Record {
    std::string id = "eth0";
    std::vector<std::string> dns = {"9.9.9.9"};
    std::vector<unsigned int> ports = {1};
    std::vector<Server> servers;

    void GetMetaData(Metadata& meta) override {
        meta.Add(id, "id")
            .AddSimpleList(dns, "dns", &StringExDtSource::GetSimpleList, &StringExDtSource::SetSimpleList)
            .AddSimpleList(ports, "ports", &StringExDtSource::GetSimpleList, &StringExDtSource::SetSimpleList)
            .Add(Metadata::Field(
                "servers",
                [this](StringExDtSource& source, const char* key) {
                    UtilsCpp::AnonymousContainer<Record> container(&servers);
                    source.GetDtObjectListHandlingException(container, key);
                },
                [](StringExDtSource&, const char*) {}));
    }
};

std::vector<std::string> Texts(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.level, U_LOG_WARNING);
        out.push_back(line.text);
    }
    return out;
}

TEST(DtObject, AbsentKeysKeepTheDefaults) {
    LogCapture log(kModule);
    MapSource source;
    ModemConf conf;
    conf.LoadFrom(source);
    // Texts take what the source answers (the empty text); the others keep their defaults.
    EXPECT_EQ(conf.apn, "");
    EXPECT_EQ(conf.password, "");
    EXPECT_EQ(conf.authType, AuthType::pap);
    EXPECT_FALSE(conf.debugConn);
    EXPECT_TRUE(conf.debugAt);
    EXPECT_EQ(conf.delay, 30u);
    EXPECT_EQ(conf.autoconnectInterval, 60);
    EXPECT_EQ(conf.postLoads, 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(DtObject, LoadsEveryKindOfMember) {
    LogCapture log(kModule);
    MapSource source;
    source.texts = {{"apn", "m2m.op"},    {"call_number", "*99***1#"}, {"login", "u"},
                    {"password", "p@ss"}, {"auth_type", "chap"},       {"debug_conn", "true"},
                    {"debug_at", "0"},    {"delay", "0x10"},           {"autoconnect_interval", "65535"},
                    {"pin/mode", "auto"}, {"pin/code", "1234"},        {"mode", "3g"}};
    ModemConf conf;
    conf.LoadFrom(source);
    EXPECT_EQ(conf.apn, "m2m.op");
    EXPECT_EQ(conf.callNumber, "*99***1#");
    EXPECT_EQ(conf.password, "p@ss");
    EXPECT_EQ(conf.authType, AuthType::chap);
    EXPECT_TRUE(conf.debugConn);
    EXPECT_FALSE(conf.debugAt);
    EXPECT_EQ(conf.delay, 16u);
    EXPECT_EQ(conf.autoconnectInterval, 65535);
    EXPECT_EQ(conf.pinCode, "1234");
    EXPECT_EQ(conf.mode, "3g");
    EXPECT_TRUE(log.lines().empty());
}

TEST(DtObject, MalformedValuesWarnAndKeepTheDefaults) {
    LogCapture log(kModule);
    MapSource source;
    source.texts = {{"password", "top-secret"},
                    {"debug_conn", "maybe"},
                    {"autoconnect_interval", "70000"},
                    {"delay", "-1"},
                    {"auth_type", "other"}};
    ModemConf conf;
    conf.LoadFrom(source);
    EXPECT_FALSE(conf.debugConn);
    EXPECT_EQ(conf.autoconnectInterval, 60);
    EXPECT_EQ(conf.delay, 30u);
    EXPECT_EQ(conf.authType, AuthType::EOL); // an unknown code is the end value
    EXPECT_EQ(conf.postLoads, 1);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{
                              "test source : cannot convert auth_type value (other)\n",
                              "test source : cannot convert debug_conn value (maybe)\n",
                              "test source : cannot convert delay value (-1)\n",
                              "test source : cannot convert autoconnect_interval value (70000)\n",
                          }));
    EXPECT_FALSE(log.contains("top-secret"));
}

TEST(DtObject, FailingSourceWarnsAndTheRestLoads) {
    LogCapture log(kModule);
    MapSource source;
    source.texts = {{"apn", "m2m"}, {"delay", "5"}};
    source.failing = {"apn", "debug_at", "call_number"};
    ModemConf conf;
    conf.LoadFrom(source);
    EXPECT_EQ(conf.apn, "internet"); // the failing source left it as it was
    EXPECT_TRUE(conf.debugAt);
    EXPECT_EQ(conf.delay, 5u);
    EXPECT_EQ(conf.postLoads, 1);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{
                              "test source : cannot get apn\n",
                              "test source : cannot get call_number\n",
                              "test source : cannot get debug_at\n",
                          }));
}

TEST(DtObject, SavesInRegistrationOrderAfterPreSave) {
    MapSource source;
    ModemConf conf;
    conf.debugConn = true;
    conf.autoconnectInterval = 65535;
    conf.delay = 4294967295u;
    conf.authType = AuthType::both;
    size_t writesAtPreSave = 99;
    conf.onPreSave = [&] { writesAtPreSave = source.writes.size(); };
    conf.SaveTo(source);
    EXPECT_EQ(conf.preSaves, 1);
    EXPECT_EQ(writesAtPreSave, 0u);
    EXPECT_EQ(source.writes,
              (std::vector<std::string>{"apn", "call_number", "login", "password", "auth_type", "debug_conn",
                                        "debug_at", "delay", "autoconnect_interval", "pin/mode", "pin/code", "mode"}));
    EXPECT_EQ(source.texts["debug_conn"], "true");
    EXPECT_EQ(source.texts["debug_at"], "true");
    EXPECT_EQ(source.texts["autoconnect_interval"], "65535");
    EXPECT_EQ(source.texts["delay"], "4294967295");
    EXPECT_EQ(source.texts["auth_type"], "both");

    conf.authType = AuthType::EOL;
    conf.debugAt = false;
    conf.SaveTo(source);
    EXPECT_EQ(source.texts["auth_type"], "");
    EXPECT_EQ(source.texts["debug_at"], "false");

    // A round trip gives the same record.
    ModemConf back;
    back.LoadFrom(source);
    EXPECT_EQ(back.delay, conf.delay);
    EXPECT_EQ(back.autoconnectInterval, conf.autoconnectInterval);
    EXPECT_EQ(back.debugConn, conf.debugConn);
    EXPECT_EQ(back.authType, AuthType::pap); // the empty text leaves the default
}

TEST(DtObject, SavingStopsAtTheFirstRefusal) {
    MapSource source;
    source.refused = {"debug_conn"};
    ModemConf conf;
    EXPECT_THROW(conf.SaveTo(source), UtilsCpp::IOException);
    EXPECT_EQ(source.writes, (std::vector<std::string>{"apn", "call_number", "login", "password", "auth_type"}));
}

TEST(DtObject, ListsOfTextsAndNumbers) {
    LogCapture log(kModule);
    MapSource source;
    source.lists = {{"dns", {"1.1.1.1", "8.8.8.8"}}, {"ports", {"3", "", "x", "7"}}};
    EthernetConf conf;
    conf.LoadFrom(source);
    EXPECT_EQ(conf.dns, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(conf.ports, (std::vector<unsigned int>{1, 3, 7})); // appended, not replaced
    EXPECT_EQ(Texts(log), std::vector<std::string>{"test source : cannot convert ports value (x)\n"});

    MapSource out;
    conf.ports = {};
    conf.SaveTo(out);
    EXPECT_EQ(out.lists["dns"], (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    EXPECT_TRUE(out.lists.count("ports") != 0);
    EXPECT_TRUE(out.lists["ports"].empty());
    conf.ports = {0, 4294967295u};
    conf.SaveTo(out);
    EXPECT_EQ(out.lists["ports"], (std::vector<std::string>{"0", "4294967295"}));

    log.clear();
    MapSource failing;
    failing.failing = {"dns"};
    EthernetConf other;
    other.LoadFrom(failing);
    EXPECT_EQ(other.dns, std::vector<std::string>{"9.9.9.9"});
    EXPECT_EQ(Texts(log), std::vector<std::string>{"test source : cannot get dns\n"});
}

TEST(DtObject, ListOfRecordsStartsEachFromTheDefaults) {
    MapSource source;
    auto first = std::make_shared<MapSource>();
    first->texts = {{"name", "ftp1"}, {"port", "2121"}};
    auto second = std::make_shared<MapSource>();
    second->texts = {{"port", "22"}};
    source.children["servers"] = {first, second};
    EthernetConf conf;
    conf.LoadFrom(source);
    ASSERT_EQ(conf.servers.size(), 2u);
    EXPECT_EQ(conf.servers[0].name, "ftp1");
    EXPECT_EQ(conf.servers[0].port, 2121u);
    EXPECT_EQ(conf.servers[1].name, ""); // absent: the empty text, not the first one's name
    EXPECT_EQ(conf.servers[1].port, 22u);

    LogCapture log(kModule);
    source.failing = {"servers"};
    EthernetConf other;
    other.LoadFrom(source);
    EXPECT_TRUE(other.servers.empty());
    EXPECT_EQ(Texts(log), std::vector<std::string>{"test source : cannot get servers\n"});
}

TEST(DtObject, ContainerOfTheConcreteType) {
    std::vector<Server> servers;
    UtilsCpp::AnonymousContainer<Record> container(&servers);
    std::unique_ptr<Record> scratch = container.CreateObject();
    auto& server = dynamic_cast<Server&>(*scratch);
    EXPECT_EQ(server.name, "unnamed");
    server.name = "a";
    container.Add(*scratch);
    container.ResetObject(*scratch);
    EXPECT_EQ(server.name, "unnamed");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, "a");

    ModemConf wrongType;
    EXPECT_THROW(container.Add(wrongType), std::bad_cast);
    EXPECT_THROW(UtilsCpp::AnonymousContainer<Record>(static_cast<std::vector<Server>*>(nullptr)),
                 UtilsCpp::InvalidArgumentException);
}

TEST(DtObject, FieldNeedsAKeyAndALoader) {
    using Field = Record::Metadata::Field;
    try {
        Field field(nullptr, nullptr, nullptr);
        FAIL();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find("Field"), std::string::npos);
    }

    struct NoLoader : Record {
        void GetMetaData(Metadata& meta) override { meta.Add(Metadata::Field("x", nullptr, nullptr)); }
    } record;
    MapSource source;
    EXPECT_THROW(record.LoadFrom(source), std::bad_function_call);
}

} // namespace

} // namespace dt_object_test
