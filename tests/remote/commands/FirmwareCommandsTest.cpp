#include "remote/commands/FirmwareCommands.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "devices/config/ScriptConfig.h"
#include "devices/config/ScriptManager.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/GetRemoteFileConfig.h"
#include "remote/commands/MakeCommand.h"
#include "support/FakeScriptRegistry.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace firmware_commands_test {

namespace {

namespace fs = std::filesystem;
using Tolm2CmdSMS::CommandOrigin;
using tolmtest::json;

constexpr const char* kFirmwareReply = "\"Firmware downloaded successfully. System will restart...\"";

// A working directory of its own and the test environment.
class FirmwareCommands : public testing::Test {
protected:
    FirmwareCommands() : work(dir.path()) { fs::create_directories("data/config"); }

    static std::string run(CommandOrigin origin, const std::string& name, const std::shared_ptr<UtilsCpp::JsonVal>& p,
                           bool blankSeparated) {
        return tolmtest::outcome(origin, name, p, blankSeparated);
    }

    // "<type> <host> <port> <dir> <file> <checksum> <login> <password> <interface>" of the last
    // download asked; "none" when none was.
    std::string lastRecord() const {
        auto records = env.records();
        if (records.empty())
            return "none";
        auto* record = dynamic_cast<Tolm2_RSI2Mod::GetRemoteFileConfig*>(records.back().get());
        if (!record)
            return "not a download record";
        return record->m_serverType + " " + record->m_ftp.m_address + " " + std::to_string(record->m_ftp.m_port) + " " +
               record->m_ftp.m_dir_bin + " " + record->m_fileName + " " + record->m_checkSum + " " +
               record->m_ftp.m_login + " " + record->m_ftp.m_password + " " + record->m_interface;
    }

    tolmtest::TempDir dir;
    tolmtest::WorkingDirectory work;
    tolmtest::CommandTestEnvironment env;
};

TEST_F(FirmwareCommands, DownloadArgumentsBecomeTheServerRecordOrAreRefusedBeforeAnyRun) {
    struct Case {
        const char* name;
        CommandOrigin origin;
        const char* command;
        const char* params;
        bool blank;
        const char* reply;
        const char* record;
    };
    const std::string fw = std::string("ok ") + kFirmwareReply;
    const Case cases[] = {
        {"colon form, URL in three pieces", CommandOrigin::SMS, "updateFirmware",
         R"(["https","//fw.example","8443/dir/fw.tbz","u","p","abc","ethernet"])", false, fw.c_str(),
         "https fw.example 8443 /dir fw.tbz abc u p ethernet"},
        {"colon form, URL in two pieces", CommandOrigin::SMS, "updateFirmware",
         R"(["ftp","//files.example/bin/fw.tbz","u","p","abc","modem"])", false, fw.c_str(),
         "ftp files.example 21 /bin fw.tbz abc u p modem"},
        {"colon form, empty piece skipped", CommandOrigin::SMS, "updateFirmware",
         R"(["http","//fw.example/fw.tbz","","","","abc","modem"])", false, fw.c_str(),
         "http fw.example 80 / fw.tbz abc   modem"},
        {"blank form, upper-case scheme, no port", CommandOrigin::SMS, "updateFirmware",
         R"(["HTTPS://fw.example/a/b/fw.tbz","","","abc","modem"])", true, fw.c_str(),
         "https fw.example 443 /a/b fw.tbz abc   modem"},
        {"blank form with six arguments", CommandOrigin::SMS, "updateFirmware",
         R"(["https://fw.example/fw.tbz","u","p","abc","modem","x"])", true,
         "30003 Wrong number of arguments for this command", "none"},
        {"colon form with eight arguments", CommandOrigin::SMS, "updateFirmware",
         R"(["https","//fw.example","8443/fw.tbz","x","u","p","abc","modem"])", false,
         "30003 Wrong number of arguments for this command", "none"},
        {"JSON record", CommandOrigin::MQTT, "updateFirmware",
         R"({"url":"sftp://fw.example/fw.tbz","login":"u","password":"p","checksum":"abc","interface":"ethernet"})",
         false, fw.c_str(), "sftp fw.example 22 / fw.tbz abc u p ethernet"},
        {"interface compared exactly", CommandOrigin::MQTT, "updateFirmware",
         R"({"url":"https://fw.example/fw.tbz","checksum":"abc","interface":"Modem"})", false,
         "30003 Invalid interface : Modem", "none"},
        {"no checksum for the firmware", CommandOrigin::MQTT, "updateFirmware",
         R"({"url":"https://fw.example/fw.tbz","interface":"modem"})", false, "30003 Invalid argument : checksum empty",
         "none"},
        {"no checksum for the key", CommandOrigin::MQTT, "setKey",
         R"({"url":"https://keys.example/k/key.bin","interface":"modem"})", false, "ok \"OK\"",
         "https keys.example 443 /k key.bin    modem"},
        {"key over SMS, blank form", CommandOrigin::SMS, "setKey",
         R"(["ftp://keys.example:2121/key.bin","u","p","ethernet"])", true, "ok ",
         "ftp keys.example 2121 / key.bin  u p ethernet"},
        {"unknown scheme as written", CommandOrigin::MQTT, "setKey",
         R"({"url":"TFTP://keys.example/key.bin","interface":"modem"})", false, "30003 Unknown scheme : TFTP", "none"},
        {"ftp without password", CommandOrigin::MQTT, "setKey",
         R"({"url":"ftp://keys.example/key.bin","login":"u","interface":"modem"})", false,
         "30003 Invalid argument : password empty", "none"},
        {"empty URL", CommandOrigin::MQTT, "setKey", R"({"interface":"modem"})", false,
         "30003 Invalid argument : URL empty", "none"},
        {"credentials inside the URL", CommandOrigin::MQTT, "setKey",
         R"({"url":"https://u:s3cr3t@keys.example/key.bin","interface":"modem"})", false,
         "30003 Invalid argument : URL", "none"},
        {"a file name that climbs out", CommandOrigin::MQTT, "setKey",
         R"({"url":"https://keys.example/k/..","interface":"modem"})", false, "30003 Invalid argument : URL file name",
         "none"},
        {"a malformed record", CommandOrigin::MQTT, "setKey", R"({"url":12,"interface":"modem"})", false, nullptr,
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = env.records().size();
        const std::string got = run(c.origin, c.command, json(c.params), c.blank);
        if (c.reply)
            EXPECT_EQ(c.reply, got);
        else
            EXPECT_EQ(0u, got.find("30003 Malformed JSON for parameters")) << got;
        if (std::string(c.record) == "none")
            EXPECT_EQ(before, env.records().size());
        else
            EXPECT_EQ(c.record, lastRecord());
    }
}

TEST_F(FirmwareCommands, NoPasswordReachesTheLog) {
    tolmtest::LogCapture log(Tolm2CmdSMS::kCommandLogModule);
    EXPECT_EQ(std::string("ok ") + kFirmwareReply,
              run(CommandOrigin::SMS, "updateFirmware",
                  json(R"(["sftp://fw.example/fw.tbz","u","s3cr3t","abc","modem"])"), true));
    EXPECT_EQ("30003 Invalid argument : URL",
              run(CommandOrigin::MQTT, "setKey",
                  json(R"({"url":"https://u:s3cr3t@keys.example/key.bin","interface":"modem"})"), false));
    EXPECT_TRUE(log.contains("Command vorna.updateFirmware server type sftp, url fw.example, port 22, dir /, file "
                             "fw.tbz, checksum abc, login u, interface modem"));
    EXPECT_FALSE(log.contains("s3cr3t"));
}

TEST_F(FirmwareCommands, DownloadFailuresCarryTheCommandsPrefix) {
    struct Case {
        const char* name;
        const char* command;
        std::optional<RSI2Mod::ConnectionResult> outcome;
        const char* reply;
    };
    const Case cases[] = {
        {"failed firmware run", "updateFirmware", RSI2Mod::ConnectionResult{RSI2Mod::FAILED, "no route"},
         "-1 Error downloading firmware : no route"},
        {"aborted key run", "setKey", RSI2Mod::ConnectionResult{RSI2Mod::ABORTED, "stopped"},
         "30025 Error downloading key file : stopped"},
        {"firmware run never ends", "updateFirmware", std::nullopt, "30027 Error downloading firmware : timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.endRunsWith(c.outcome);
        EXPECT_EQ(c.reply,
                  run(CommandOrigin::MQTT, c.command,
                      json(R"({"url":"https://fw.example/fw.tbz","checksum":"abc","interface":"modem"})"), false));
    }
}

TEST_F(FirmwareCommands, DeleteKeyRemovesTheKeyFileOnce) {
    std::ofstream(Tolm2CmdSMS::kScriptKeyFile) << "key";
    EXPECT_EQ("ok \"OK\"", run(CommandOrigin::MQTT, "deleteKey", nullptr, false));
    EXPECT_FALSE(fs::exists(Tolm2CmdSMS::kScriptKeyFile));
    EXPECT_EQ("30121 File not found : key file", run(CommandOrigin::SMS, "deleteKey", nullptr, false));
    EXPECT_EQ("30021 Command not allowed for this type of connection",
              run(CommandOrigin::MODBUS_SLAVE, "deleteKey", nullptr, false));
}

TEST_F(FirmwareCommands, DeleteKeyRemovesALinkNotItsTarget) {
    std::ofstream("elsewhere") << "keep";
    fs::create_symlink("../elsewhere", Tolm2CmdSMS::kScriptKeyFile);
    EXPECT_EQ("ok ", run(CommandOrigin::SMS, "deleteKey", nullptr, false));
    EXPECT_TRUE(fs::exists("elsewhere"));
    EXPECT_FALSE(fs::is_symlink(Tolm2CmdSMS::kScriptKeyFile));
}

// The scripts of a fake registry behind a real script manager.
class ScriptCommands : public FirmwareCommands {
protected:
    ScriptCommands() {
        Tolm2CmdSMS::CommandEnvironment environment = Tolm2CmdSMS::commandEnvironment();
        environment.scriptManager = [this] { return &manager; };
        environment.scriptManagerLendMs = 200;
        Tolm2CmdSMS::installCommandEnvironment(std::move(environment));
        scoped.registry->add("a.lua", false);
        // The scripts file agrees with the registry, as after a previous run.
        platform::ScriptConfig list;
        list.m_scripts.push_back(std::make_shared<platform::ScriptFields>("a.lua", false, ""));
        std::ofstream("data/config/scripts.json")
            << R"({"cptModified":1,"configs":{"scripts":)" << list.toJson() << "}}";
        testing::internal::CaptureStdout();
        manager.loadConfig(true);
        (void)testing::internal::GetCapturedStdout();
    }
    bool enabled(const std::string& name) {
        for (const auto& info : scoped.registry->getScriptInfos())
            if (info.name == name)
                return !info.disabled;
        return false;
    }

    tolmtest::ScopedScriptRegistry scoped;
    platform::ScriptManagerWritable manager{Tolm2CmdSMS::kCommandLogModule};
};

TEST_F(ScriptCommands, StartAndStopChangeTheScriptsState) {
    EXPECT_EQ("ok ", run(CommandOrigin::SMS, "startScript", json(R"(["a.lua"])"), false));
    EXPECT_TRUE(enabled("a"));
    // Already enabled: success, nothing changes.
    EXPECT_EQ("ok \"OK\"", run(CommandOrigin::MQTT, "STARTSCRIPT", json(R"({"name":"a.lua"})"), false));
    EXPECT_TRUE(enabled("a"));
    EXPECT_EQ("ok \"OK\"", run(CommandOrigin::FTP_FILE, "stopScript", json(R"({"name":"a.lua"})"), false));
    EXPECT_FALSE(enabled("a"));
}

TEST_F(ScriptCommands, BadNamesAndABusyManagerChangeNothing) {
    EXPECT_EQ("30003 Script name is needed", run(CommandOrigin::MQTT, "stopScript", json(R"({"name":""})"), false));
    EXPECT_EQ("30003 Wrong number of arguments for this command",
              run(CommandOrigin::SMS, "startScript", json(R"(["a.lua","b.lua"])"), false));
    EXPECT_NE(
        std::string::npos,
        run(CommandOrigin::MQTT, "startScript", json(R"({"name":"none.lua"})"), false).find("Script none not found"));
    {
        auto held = manager.preemptToChangeConfig("RestScripts", 0);
        EXPECT_EQ("30040 Failure because a concurrent operation is in progress. Try again...",
                  run(CommandOrigin::MQTT, "startScript", json(R"({"name":"a.lua"})"), false));
    }
    EXPECT_FALSE(enabled("a"));
    EXPECT_EQ("30021 Command not allowed for this type of connection",
              run(CommandOrigin::MODBUS_SLAVE, "startScript", json(R"(["a.lua"])"), false));
}

} // namespace

} // namespace firmware_commands_test
