// The definition-file import: a file read into a user template and announced to the web tables,
// refused names and contents that write nothing, a known file whose identity may not change, and
// the private directory of each import, gone afterwards.
#include "web/pages/DefFileImport.h"

#include "PagesBoard.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Base64.h"
#include "settings/ConfigManager.h"
#include "support/CurlPeer.h"
#include "support/DefFileTree.h"
#include "support/SandboxRoot.h"
#include "support/TemplateManagerBoard.h"
#include "support/WebServerBoard.h"
#include "support/WorkingDirectory.h"
#include "web/model/JsonContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace def_file_import_test {

namespace {

using tolmtest::v1Definition;

// Calls the import page through its owner's actionRequest, without HTTP except in the last test.
// An import is judged from four sides: the returned text, the template the manager knows, the JSON
// file on disk and the announcements the updater recorded.
class DefFileImportPage : public tolmtest::TemplateManagerBoard {
protected:
    // tmpHoldsImports iterates this directory, and directory_iterator throws when it does not
    // exist.
    DefFileImportPage() { std::filesystem::create_directories(sandbox.host("/tmp")); }

    // Takes plain definition text and encodes it, since the request carries its contents in
    // base64. An empty answer means the import succeeded.
    std::string import(const std::string& name, const std::string& text, const std::string& action = "##file##") {
        auto data = std::make_shared<UtilsCpp::JsonVal>();
        data->setAttribString("fileName", name);
        data->setAttribString("fileContents", UtilsCpp::base64_encode(text));
        return importData(data, action);
    }
    // Sends the data as given, so a test can pass a null object, leave a member out or send broken
    // base64. The result object is dropped: only the returned text counts here.
    std::string importData(jsonCtrl::JsonPtr data, const std::string& action = "##file##") {
        return page->getOwner()->actionRequest(std::make_shared<UtilsCpp::JsonVal>(), action, page, std::move(data));
    }
    // The template file keeps the whole definition file name and adds ".json": "meter.ini" is
    // stored as "meter.ini.json".
    static std::string stored(const std::string& name) {
        return tolmtest::TempDir::read(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json");
    }
    // Counts over the updater's whole list, so a test takes a count beforehand and compares the
    // difference.
    size_t templateAnnouncements() {
        size_t count = 0;
        for (const auto& a : updater->announcements())
            count += a.kind == "template" ? 1 : 0;
        return count;
    }
    // Looks at the top level of the sandbox's /tmp only. rfind with position 0 can match only at
    // the start of the name, which makes it a prefix test.
    bool tmpHoldsImports() const {
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.host("/tmp")))
            if (entry.path().filename().string().rfind("defImport", 0) == 0)
                return true;
        return false;
    }

    tolmtest::SandboxRoot sandbox;
    std::shared_ptr<WebContext::DefFileImportContext> page = std::make_shared<WebContext::DefFileImportContext>(17);
};

TEST_F(DefFileImportPage, AFileBecomesAnAnnouncedUserTemplate) {
    // Taken before the first import, so announcements made while the board was set up do not
    // matter.
    const size_t before = templateAnnouncements();
    ASSERT_EQ(import("meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1")), "");
    // The lookup goes by definition file name; the assertion below guards the dereference of the
    // result.
    auto file = manager().checkTemplateFromDefFile("meter.ini");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getTemplateConfig()->getModelName(), "PM1");
    EXPECT_EQ(templateAnnouncements(), before + 1);
    // The model name is in the stored file too, so the import did not stay in memory only.
    EXPECT_NE(stored("meter.ini").find("PM1"), std::string::npos);
    // The same file again replaces the template with an equal one.
    ASSERT_EQ(import("meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1")), "");
    // An import of equal contents is not skipped: it announces again, one for each import.
    EXPECT_EQ(templateAnnouncements(), before + 2);
    EXPECT_FALSE(tmpHoldsImports());
}

TEST_F(DefFileImportPage, AKnownFileKeepsItsIdentity) {
    ASSERT_EQ(import("meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1")), "");
    // The full stored text, compared after each refusal to show that not even a part was
    // rewritten.
    const std::string kept = stored("meter.ini");
    struct Case {
        std::string text;
        const char* answer;
    };
    // Each case differs from the imported definition in exactly one of its four arguments, so the
    // answer shows which one was compared.
    for (const Case& c : {Case{v1Definition("modbusRTU", "Meter", "Acme", "PM1"), "Cannot change protocol"},
                          Case{v1Definition("modbusTCP", "Inverter", "Acme", "PM1"), "Cannot change category"},
                          Case{v1Definition("modbusTCP", "Meter", "Other", "PM1"), "Cannot change manufacturer"},
                          Case{v1Definition("modbusTCP", "Meter", "Acme", "PM2"), "Cannot change model"}}) {
        // These refusals come without the "error:" prefix that the request checks use.
        EXPECT_EQ(import("meter.ini", c.text), c.answer);
        EXPECT_EQ(stored("meter.ini"), kept);
    }
    // Another file whose web index that one holds.
    EXPECT_EQ(import("Meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1")).rfind("error:", 0), 0u);
    EXPECT_EQ(stored("meter.ini"), kept);
    EXPECT_FALSE(tmpHoldsImports());
}

TEST_F(DefFileImportPage, RefusedRequestsWriteNothing) {
    // An empty name, a missing one and a null data object get the same answer.
    EXPECT_EQ(import("", "x"), "error: no file name");
    EXPECT_EQ(import("a.ini", ""), "error: no file contents");
    // Only the contents are set, so the missing name is what the refusal is about.
    auto onlyContents = std::make_shared<UtilsCpp::JsonVal>();
    onlyContents->setAttribString("fileContents", "eA==");
    EXPECT_EQ(importData(onlyContents), "error: no file name");
    EXPECT_EQ(importData(nullptr), "error: no file name");
    // The action is compared with its case: "##FILE##" is not "##file##".
    EXPECT_EQ(import("a.ini", "x", "##FILE##"), "error:unknown action");
    // A parent directory, a path separator, an embedded NUL, a leading dot and a leading dash. The
    // length 6 is needed for the third: without it the string would end at the NUL and be just
    // "x". Only the prefix of the answer is checked, as the wording may differ by name.
    for (const std::string& name : {std::string(".."), std::string("a/b"), std::string("x\0.ini", 6),
                                    std::string(".hidden"), std::string("-x.ini")})
        EXPECT_EQ(import(name, "x").rfind("error:", 0), 0u) << name;
    auto badBase64 = std::make_shared<UtilsCpp::JsonVal>();
    badBase64->setAttribString("fileName", "a.ini");
    // The blanks and the "!" are outside the base64 alphabet.
    badBase64->setAttribString("fileContents", "not base64!");
    EXPECT_EQ(importData(badBase64), "error:invalid file contents");
    // One byte past the limit before encoding; the base64 text that is sent is about a third
    // longer.
    EXPECT_EQ(import("big.ini", std::string(WebContext::DefFileImportContext::kMaxFileBytes + 1, 'x')),
              "error:file too large");
    // A file the reader refuses answers the reader's lines.
    EXPECT_NE(import("junk.ini", "no;definition\n"), "");
    // Neither the manager nor the template directory may know a refused file.
    EXPECT_FALSE(manager().checkTemplateFromDefFile("junk.ini"));
    EXPECT_FALSE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/junk.ini.json"));
    EXPECT_FALSE(tmpHoldsImports());
    // The page takes actions only; a plain set on it is answered without importing.
    EXPECT_EQ(page->getOwner()->setRequest(page, std::make_shared<UtilsCpp::JsonVal>()), "notImplemented");
}

TEST_F(DefFileImportPage, TheNamesOfTheBoardsOwnTemplatesAreRefused) {
    const std::string id = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
    // With an empty identifier the names built below would no longer be the board's own, and the
    // cases would prove nothing.
    ASSERT_FALSE(id.empty());
    struct Case {
        std::string name;
        const char* owner; // empty: free for a user template
    };
    // The second case shows that letter case is ignored. The last two show that the whole name
    // must match: a letter in front or a digit after "IO" makes it free.
    const std::vector<Case> cases = {
        {id + "_IO.csv", "the inputs and outputs"},
        {id + "_io.CSV", "the inputs and outputs"},
        {id + "_ModbusSlave.csv", "the Modbus slave"},
        {id + "_TIC_CBEMM.csv", "the TIC meters"},
        {id + "_Script_m1.csv", "the scripts' virtual devices"},
        // The names the acquisition file in force gives them.
        {"board.io.csv", "the inputs and outputs"},
        {"Slave-Map.csv", "the Modbus slave"},
        {"X" + id + "_IO.csv", ""},
        {id + "_IO2.csv", ""},
    };
    // Set before the first import, so that these names are in force in the loop. "Board_IO.csv"
    // reserves "board.io.csv" and "Slave map.csv" reserves "Slave-Map.csv": names that differ only
    // in case or in such separators count as one.
    deviceFile->setIoFileName("Board_IO.csv");
    deviceFile->setModbusSlaveFileName("Slave map.csv");
    for (const Case& c : cases) {
        const std::string answer = import(c.name, v1Definition("modbusTCP", "Meter", "Acme", "PM1"));
        if (*c.owner == 0) {
            // Both free names import the same category, manufacturer and model, so two files may
            // describe one model as long as their names do not collide.
            EXPECT_EQ(answer, "") << c.name;
            continue;
        }
        EXPECT_EQ(answer, std::string("error:definition file name reserved for ") + c.owner) << c.name;
        // A reserved name leaves no template behind, in the manager or on disk.
        EXPECT_FALSE(manager().checkTemplateFromDefFile(c.name)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/" + c.name + ".json")) << c.name;
    }
    EXPECT_FALSE(tmpHoldsImports());
}

// The browser's road: "/run?model" on "config.deffile", answered 200 with the template announced
// to the web tables, and a refusal answered 500 with its text.
TEST_F(DefFileImportPage, TheBrowserImportsThroughTheModelContext) {
    tolmtest::InstallModelController();
    // Starts from a fresh context, so the page registered next is not mixed with values left by an
    // earlier test.
    jsonCtrl::ZxModelContext::releaseInstance();
    jsonCtrl::ZxModelContext::getConcreteInstance()->registerWebValue(
        std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page));
    tolmtest::WebServerBoard web;
    tolmtest::WorkingDirectory back(work.path()); // the server's folder was entered; the board's is the working one
    web.start();
    // Needs the running server; the key is sent back as the session cookie with each post.
    const std::string key = web.restLogin();
    auto post = [&](const std::string& name, const std::string& text) {
        // The body is joined by hand without escaping. That works because the file names used here
        // are plain and base64 has no quotes or backslashes.
        const std::string body = R"({"path":"config.deffile","action":"##file##","data":{"fileName":")" + name +
                                 R"(","fileContents":")" + UtilsCpp::base64_encode(text) + R"("}})";
        return tolmtest::Curl(
            {"-X", "POST", "-b", "zxSessionKey=" + key, "--data-binary", body, web.url("/run?model")});
    };
    const size_t before = templateAnnouncements();
    auto reply = post("meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(templateAnnouncements(), before + 1);
    // Same file, other category: the refusal seen in the direct test must reach the browser
    // unchanged, as the whole body.
    reply = post("meter.ini", v1Definition("modbusTCP", "Inverter", "Acme", "PM1"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Cannot change category");
    // The server stops before the context is released, so no request can run on a context that is
    // gone.
    web.server->Stop();
    jsonCtrl::ZxModelContext::releaseInstance();
}

} // namespace

} // namespace def_file_import_test
