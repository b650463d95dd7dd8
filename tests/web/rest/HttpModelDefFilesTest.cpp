// The definition file endpoints on the real web server: an imported V1 file listed for its
// protocol and sent back in its V1 form, the refusals of an import (a name that is not plain, a
// file that is no definition file, a change of model) that leave the installed templates and
// their stored files as they were, and the plain 404 of an unknown file.
#include "web/rest/HttpModelDefFiles.h"

#include "devices/model/VirtualDeviceTemplate.h"
#include "foundation/utils/Base64.h"
#include "support/DefFileTree.h"
#include "support/TempDir.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace http_model_def_files_test {

namespace {

using tolmtest::CurlReply;

class DefFileEndpoints : public tolmtest::RestBoard {
protected:
    CurlReply import(const std::string& nameJson, const std::string& text) {
        return call("POST", "/model/defFiles",
                    R"({"fileName":)" + nameJson + R"(,"fileContents":")" + UtilsCpp::base64_encode(text) + R"("})");
    }
    static std::string pm(const std::string& model) {
        return tolmtest::v1Definition("modbusTCP", "Meter", "Acme", model);
    }
    static std::string stored(const std::string& name) {
        return tolmtest::TempDir::read(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json");
    }
    // What the imports left in the board's temporary directory.
    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.host("/tmp")))
            if (entry.path().filename().string().rfind("defImport", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(DefFileEndpoints, AnImportedFileIsListedForItsProtocolAndSentBack) {
    EXPECT_EQ(get("/model/defFiles/forProtocol/nosuch").body, "[]");
    CurlReply reply = import(R"("acme_pm1.csv")", pm("PM1"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "OK");
    EXPECT_EQ(reply.count("set-cookie"), 0u);

    CurlReply listed = get("/model/defFiles/forProtocol/modbusTCP");
    ASSERT_EQ(listed.status, 200);
    EXPECT_NE(listed.body.find(R"("acme_pm1.csv")"), std::string::npos) << listed.body;
    EXPECT_EQ(listed.body.find(R"("rtu")"), std::string::npos) << listed.body;
    EXPECT_NE(get("/model/defFiles/forProtocol/modbusRTU").body.find(R"("rtu")"), std::string::npos);

    CurlReply sent = get("/model/defFiles/acme_pm1.csv");
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body.rfind("modbusTCP;Meter;Acme;PM1", 0), 0u) << sent.body;
    EXPECT_EQ(sent.header("content-type"), "text/plain");
    EXPECT_TRUE(leftInTmp().empty());
}

TEST_F(DefFileEndpoints, AReImportWithAnotherModelIsRefusedAndTheStoredFileKept) {
    ASSERT_EQ(import(R"("acme_pm1.csv")", pm("PM1")).status, 200);
    const std::string before = stored("acme_pm1.csv");
    CurlReply reply = import(R"("acme_pm1.csv")", pm("PM2"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Cannot change model"})");
    EXPECT_EQ(stored("acme_pm1.csv"), before);
    EXPECT_EQ(import(R"("acme_pm1.csv")", pm("PM1")).status, 200) << "the same model may come again";
    EXPECT_TRUE(leftInTmp().empty());
}

TEST_F(DefFileEndpoints, NamesThatAreNotPlainAndFilesThatAreNoDefinitionAre400AndInstallNothing) {
    const std::vector<std::string> names = {R"("..")",      R"(".")",        R"("")",
                                            R"("a/b.csv")", R"("../x.csv")", "\"" + std::string(300, 'n') + "\""};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        CurlReply reply = import(name, pm("PM1"));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, R"({"attributes":["fileName"],"errorMessage":"Invalid file name"})");
    }
    EXPECT_EQ(callBytes("POST", "/model/defFiles",
                        std::string("{\"fileName\":\"a") + '\0' + "b.csv\",\"fileContents\":\"QQ==\"}")
                  .status,
              400);
    CurlReply junk = import(R"("junk.csv")", "hello, this is no definition file\n");
    EXPECT_EQ(junk.status, 400);
    EXPECT_NE(junk.body.find(R"("errorMessage":")"), std::string::npos) << junk.body;
    EXPECT_EQ(junk.body.find(R"("errorMessage":"OK")"), std::string::npos) << junk.body;
    EXPECT_FALSE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/junk.csv.json"));
    EXPECT_EQ(get("/model/defFiles/forProtocol/modbusTCP").body.find("junk"), std::string::npos);
    EXPECT_EQ(call("POST", "/model/defFiles", "{not json").status, 400);
    EXPECT_TRUE(leftInTmp().empty());
}

// The names of the board's own templates are refused as template indexes (case and signs make no
// other name): the default ones, the I/O and slave file names of the acquisition file in force,
// the installed I/O, TIC and script templates; and another user file's index. Nothing is
// written, and the template that name belongs to is left as it was.
TEST_F(DefFileEndpoints, TheNamesOfTheBoardsOwnTemplatesAre400AndLeaveThemAsTheyWere) {
    deviceFile->setIoFileName("Board_IO.csv");
    deviceFile->setModbusSlaveFileName("Slave map.csv");
    ASSERT_TRUE(manager().getTemplateVorna("Installed_IO.csv"));
    manager().updateTemplate(ticFile("meter_tic.csv"));
    auto script = std::make_shared<si::SiTemplateFile>("C01_Script_kx.csv");
    script->setLocalConfig(std::make_shared<platform::VirtualDeviceTemplate>("C01_Script_kx.csv", "Script", "Script",
                                                                             "kx", "none", true));
    manager().updateTemplate(script);
    const std::string scriptFile = stored("C01_Script_kx.csv");
    ASSERT_FALSE(scriptFile.empty());
    ASSERT_EQ(import(R"("acme_pm1.csv")", pm("PM1")).status, 200);

    const char* io = "definition file name reserved for the inputs and outputs";
    const char* slave = "definition file name reserved for the Modbus slave";
    const char* tic = "definition file name reserved for the TIC meters";
    const char* scripts = "definition file name reserved for the scripts' virtual devices";
    struct Case {
        const char* name;
        const char* refusal;
    };
    const Case cases[] = {
        {"C01_IO.csv", io},
        {"c01_io.CSV", io},
        {"board-io.csv", io},
        {"INSTALLED_IO.csv", io},
        {"C01_ModbusSlave.csv", slave},
        {"slave_map.csv", slave},
        {"C01_TIC_CBEMM.csv", tic},
        {"Meter.TIC.csv", tic},
        {"C01_Script_kx.csv", scripts},
        {"c01-script-KX.csv", scripts},
        {"ACME-PM1.csv", "definition file index already used by acme_pm1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlReply reply = import(std::string("\"") + c.name + "\"", pm("PM1"));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, std::string(R"({"attributes":["fileName"],"errorMessage":")") + c.refusal + "\"}");
        if (std::string(c.name) != "C01_Script_kx.csv") {
            EXPECT_FALSE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/" + c.name + ".json"));
        }
        EXPECT_EQ(get("/model/defFiles/forProtocol/modbusTCP").body.find(c.name), std::string::npos);
    }
    EXPECT_EQ(stored("C01_Script_kx.csv"), scriptFile);
    auto kept = manager().checkVirtualDeviceTemplateFromDefFile("C01_Script_kx.csv");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->getTemplateConfig()->isVirtual());
    // A name of none of them is free.
    EXPECT_EQ(import(R"("X01_IO.csv")", pm("PM1")).status, 200);
    EXPECT_TRUE(leftInTmp().empty());
}

TEST_F(DefFileEndpoints, AnUnknownFileIsAPlain404AndAPostOnAFileIsAGet) {
    for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        CurlReply reply = call(method, "/model/defFiles/nosuch.csv");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "Document was not found");
    }
    ASSERT_EQ(import(R"("acme_pm1.csv")", pm("PM1")).status, 200);
    EXPECT_EQ(call("POST", "/model/defFiles/acme_pm1.csv").body, get("/model/defFiles/acme_pm1.csv").body);
}

} // namespace

} // namespace http_model_def_files_test
