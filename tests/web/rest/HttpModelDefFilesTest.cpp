// The definition file endpoints on the real web server: an imported V1 file listed for its
// protocol and sent back in its V1 form, the refusals of an import (a name that is not plain, a
// file that is no definition file, a change of model) that leave the installed templates and
// their stored files as they were, and the plain 404 of an unknown file.
#include "web/rest/HttpModelDefFiles.h"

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
