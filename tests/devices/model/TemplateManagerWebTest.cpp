#include "devices/model/TemplateManager.h"

#include "devices/model/IoConfig.h"
#include "devices/model/ModelFields.h"
#include "devices/model/RestIoConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/TempDir.h"
#include "support/TemplateManagerBoard.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace template_manager_web_test {

namespace {

using platform::ModelFields;

class WebChanges : public tolmtest::TemplateManagerBoard {
protected:
    WebChanges() { load(); }

    static void describe(ModelFields& fields, const std::shared_ptr<si::SiTemplateFile>& file) {
        auto t = file->getTemplateConfig();
        fields.m_index = file->getWebIndex();
        fields.m_protocol = t->m_protocolName;
        fields.m_defFileName = t->m_defFileName;
    }
    static std::shared_ptr<UtilsCpp::JsonVal> json(const std::string& text) {
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        value->parse(text);
        return value;
    }
    std::string change(ModelFields& fields) { return manager().updateTemplateFromWeb(fields, *deviceFile); }
    static std::string fileText(const std::string& path) { return tolmtest::TempDir::read(path); }
};

TEST_F(WebChanges, RefusalsLeaveTheTemplateAndItsFileAsTheyWere) {
    auto generic = user("C01_generic.csv", "modbusRTU"); // Modbus RTU is never a local model
    auto delta = user("C01_delta.csv", "DELTA");
    struct Case {
        const char* what;
        std::shared_ptr<si::SiTemplateFile> file;
        std::string protocol; // empty: the template's own
        std::string defFileName;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not local", generic, "", "", "Generic templates only"},
        {"another inverter protocol", delta, "KACO", "", "can't change Protocol"},
        {"another name", delta, "", "C01_other.csv", "can't change defFileName"},
        {"unknown index", nullptr, "DELTA", "", "Unknown template"},
        // The record carries no variables: a Modbus-family model is never rebuilt from it.
        {"a kind the web may not edit", delta, "", "", si::NOT_WEB_EDITABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelFields fields;
        if (c.file)
            describe(fields, c.file);
        else
            fields.m_index = "_nothing";
        if (!c.protocol.empty())
            fields.m_protocol = c.protocol;
        if (!c.defFileName.empty())
            fields.m_defFileName = c.defFileName;
        std::string before = c.file ? fileText(c.file->getPath()) : "";
        auto installed = c.file ? c.file->getTemplateConfig() : nullptr;
        int refreshes = deviceFile->updateTemplatesCalls();
        updater->clear();
        EXPECT_EQ(c.expected, change(fields));
        EXPECT_EQ(refreshes + 1, deviceFile->updateTemplatesCalls());
        EXPECT_TRUE(updater->announcements().empty());
        if (c.file) {
            EXPECT_EQ(installed, c.file->getTemplateConfig());
            EXPECT_EQ(before, fileText(c.file->getPath()));
        }
    }
}

TEST_F(WebChanges, AnUnknownProtocolRefreshesNothing) {
    ModelFields fields;
    fields.m_protocol = "xyz";
    EXPECT_EQ("unknown protocol xyz", change(fields));
    EXPECT_EQ(0, deviceFile->updateTemplatesCalls());
}

TEST_F(WebChanges, TicAndIoChangesCheckTheirNamesAndParameters) {
    manager().updateTemplate(ticFile("C01_tic.ini"));
    manager().getTemplateVorna("C01_io.ini");
    auto io = manager().getTemplateVornaFile();
    auto ioBefore = io->getTemplate();
    std::string ioText = fileText(io->getPath());

    struct Case {
        const char* what;
        std::string protocol;
        std::string defFileName;
        std::string parameters; // empty: none
        bool accepted;
        std::string expected; // for a refusal; empty: any reason
    };
    const std::vector<Case> cases = {
        {"unknown TIC name", "tic", "C01_none.ini", "", false, "Unknown template"},
        {"TIC parameters not an object", "tic", "C01_tic.ini", R"("labels")", false, ""},
        {"TIC labels not an object", "tic", "C01_tic.ini", R"({"defConfig":[1,2]})", false, ""},
        {"another I/O name", "io", "C01_other.ini", R"({"ioConfig":{}})", false, "can't change ioFileName"},
        {"I/O parameters an array", "io", "C01_io.ini", R"([1])", false, ""},
        {"I/O numbers as text", "io", "C01_io.ini", R"({"ioConfig":{"a":{"ioNumber":"one"}}})", false, ""},
        {"a channel's kind outside its bounds", "io", "C01_io.ini", R"({"ioConfig":{"a":{"ioType":9}}})", false,
         "ioType out of range (1 to 6)"},
        {"a fifth channel", "io", "C01_io.ini", R"({"ioConfig":{"a":{"name":"a","ioNumber":5}}})", false,
         "ioNumber out of range (1 to 4)"},
        {"an action below the codes", "io", "C01_io.ini", R"({"ioConfig":{"a":{"name":"a","action":-1}}})", false,
         "action out of range (0 to 10)"},
        {"TIC labels", "tic", "C01_tic.ini", R"({"defConfig":{}})", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelFields fields;
        fields.m_protocol = c.protocol;
        fields.m_defFileName = c.defFileName;
        if (!c.parameters.empty())
            fields.m_parameters = json(c.parameters);
        std::string result = change(fields);
        if (c.accepted) {
            EXPECT_EQ("", result);
            continue;
        }
        EXPECT_NE("", result);
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, result);
        }
        EXPECT_EQ(ioBefore, manager().getTemplateVornaFile()->getTemplate());
        EXPECT_EQ(ioText, fileText(io->getPath()));
    }
}

TEST_F(WebChanges, RestChannelsNeedALocalIoTemplate) {
    deviceFile->setIoFileName("C01_io.ini");
    auto rest = std::make_shared<Devices::RestIoConfig>();
    rest->m_physIoType = io::PHYS_IO_TYPE_DIGITAL;
    rest->m_ioNumber = 1;
    rest->m_ioType = io::IO_TYPE_DIGITAL_STATE;
    rest->m_name = "door";
    manager().createRestIo(rest, *deviceFile);
    auto t = manager().getTemplateVornaFile()->getTemplate();
    EXPECT_EQ("door", t->getIoConfig(io::PHYS_IO_TYPE_DIGITAL, 1)->m_name);
    EXPECT_EQ(1, deviceFile->updateTemplatesCalls());

    // A generic I/O template (a name without the identifier) is not changed.
    deviceFile->setIoFileName("ZumlexVorna_io.ini");
    auto e = tolmtest::Thrown<UtilsCpp::RestException>([&] { manager().createRestIo(rest, *deviceFile); });
    EXPECT_EQ(500, e.GetHttpStatus());
    EXPECT_EQ(std::string("Generic templates only"), e.GetMessage());
    EXPECT_EQ(1, deviceFile->updateTemplatesCalls());
}

} // namespace

} // namespace template_manager_web_test
