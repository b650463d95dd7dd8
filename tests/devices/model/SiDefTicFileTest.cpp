/*
 * Checks a TIC template through its three forms: the records in memory, the JSON file under
 * "data/config/template_tic", and the V1 text a server holds, which is one first line and then a
 * line of eleven cells per label. The offline tests install a template with setLocalConfig, drop a
 * text in the inbound folder and read it with getFutureConfigFromV1File, which merges it with the
 * template in force or refuses it whole. The last group runs the same object against an FTP
 * server, where ftpSynchroV1 has to be followed by finalizeFtpSynchroV1. Template pointers are
 * compared as well as contents, since an accepted text installs a new object and a refused one
 * leaves the old object in place.
 */
#include "devices/model/SiDefTicFile.h"

#include "devices/model/SiDefTicConfig.h"
#include "devices/model/TicDefConf.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigCheckResult.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FtpServer.h"
#include "support/NoTransportConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/V1Fields.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace si_def_tic_file_test {

namespace {

namespace fs = std::filesystem;
using si::SiDefTicConfig;
using si::SiDefTicFile;
using si::TicDefConf;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
using UtilsCpp::JsonVal;

// The V1 text of PappBase(), byte for byte. Counting cells from 0: index at 0, label at 1, blanks
// at 2 to 4, name at 5, tag at 6, the two coefficients at 7 and 8 (1 and 0 when nothing sets
// them), unit at 9, action at 10.
const std::string kPappBase = "tic;tic;zumlex;tic\n0;PAPP;;;;;;1;0;;4\n1;BASE;;;;;;1;0;;0\n";

// Sets three fields and leaves the others at the record's defaults, so a test that needs a name,
// unit or coefficient of its own sets it afterwards.
std::shared_ptr<TicDefConf> Label(long long index, const std::string& label, int action) {
    auto defConf = std::make_shared<TicDefConf>();
    defConf->m_index = index;
    defConf->m_label = label;
    defConf->m_ticAction = action;
    return defConf;
}

// Builds new records at each call, so one test can alter its copy and still compare against an
// unaltered one.
std::shared_ptr<SiDefTicConfig> PappBase(const std::string& name) {
    auto model = std::make_shared<SiDefTicConfig>(name);
    model->addDefConf(Label(0, "PAPP", 4));
    model->addDefConf(Label(1, "BASE", 0));
    return model;
}

// Binary mode keeps CR LF and bare line feeds as given. The stream is a temporary, so the file is
// flushed and closed when the statement ends and can be read straight after. A folder that does
// not exist gives no file and no error here.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Keeps the order of the model, so comparing the result checks the order of the labels as well as
// their presence.
std::vector<std::string> Labels(const std::shared_ptr<SiDefTicConfig>& model) {
    std::vector<std::string> labels;
    for (const auto& defConf : model->getDefConfig())
        labels.push_back(defConf->m_label);
    return labels;
}

// A TIC template file in a sandbox working directory, exchanged through the sandbox's
// temporary folders over a connection that transfers nothing.
class TicFile : public testing::Test {
protected:
    // The members are already built when this runs, so the working directory is the temporary
    // folder and the relative path "./data/config/template_tic" leads to the folder created here.
    void SetUp() override {
        sandbox.layOutFileExchange();
        fs::create_directories(work.file("data/config/template_tic"));
    }
    // Each call gives a new connection, but they share one status log and the same exchange
    // folders. A test may therefore write through one connection, read through another and find
    // the messages of both in status.
    std::shared_ptr<platform::FtpConnection> connection() {
        return std::make_shared<tolmtest::NoTransportConnection>(0, status);
    }
    // The server's copy as the synchronisation leaves it in the inbound folder, then read.
    bool receive(SiDefTicFile& file, const std::string& content) {
        // One connection serves both steps. The text has to lie under the file's own name before
        // the read, because that name is what the read looks for.
        auto c = connection();
        WriteFile(c->getTmpInDir() + "/" + file.getName(), content);
        return file.getFutureConfigFromV1File(c, 0);
    }
    // Uses EXPECT because a function that returns a value cannot use ASSERT. When the load fails,
    // the test is marked failed and the caller goes on with an empty value.
    std::shared_ptr<JsonVal> stored(const std::string& name) {
        auto json = std::make_shared<JsonVal>();
        EXPECT_EQ(0, json->load(work.file("data/config/template_tic/" + name + ".json")));
        return json;
    }

    // The order of these members matters: cwd is built from work.path(), so work comes first, and
    // as members are destroyed in reverse, cwd goes before the folder it points to.
    tolmtest::SandboxRoot sandbox;
    TempDir work;
    tolmtest::WorkingDirectory cwd{work.path()};
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
};

TEST_F(TicFile, FileForANameHoldsNoTemplateUntilOneIsInstalled) {
    SiDefTicFile file("ZVN1_TIC_STD.csv");
    // ".json" is added to the whole name, so the ".csv" stays inside the stored file's name.
    EXPECT_EQ("./data/config/template_tic/ZVN1_TIC_STD.csv.json", file.getPath());
    EXPECT_FALSE(file.isValid());
    EXPECT_FALSE(file.isValidToSendLocal());
    EXPECT_FALSE(file.getTemplateConfig());
    EXPECT_EQ(2, file.getConfigFileType());
    EXPECT_EQ("ZVN1_TIC_STD.csv", file.getV1FtpFileName(connection()));
    EXPECT_EQ("/DEF", file.getV1FtpPath(connection()));
    // Without a configured definition folder the V1 path is "/DEF"; a value in m_dir_def replaces
    // it.
    auto config = std::make_shared<rsi::ServerConfig>(0);
    config->m_ftp.m_dir_def = "/defs/tic";
    EXPECT_EQ("/defs/tic", file.getV1FtpPath(std::make_shared<tolmtest::NoTransportConnection>(0, nullptr, config)));
    // The web index is the name in lower case with the dot turned into an underscore and one more
    // underscore in front.
    EXPECT_EQ("_zvn1_tic_std_csv", file.getWebIndex());
}

TEST(TicFileName, NamesThatAreNotPlainAreRefusedBeforeAPathIsBuilt) {
    // The constructor itself throws, so no object can exist whose path leaves the template folder.
    // Besides parent and nested paths, it refuses an empty name, a leading dot or dash, and a line
    // feed inside.
    for (const char* name : {"../x", "a/b", "", ".hidden", "-x", "..", "a\nb"}) {
        EXPECT_THROW(SiDefTicFile file(name), UtilsCpp::InvalidArgumentException) << name;
    }
}

TEST_F(TicFile, V1FileIsWrittenExactlyAndReadsBackEqual) {
    SiDefTicFile file("ZVN1_TIC_STD.csv");
    file.setLocalConfig(PappBase("ZVN1_TIC_STD.csv"));
    auto out = file.createV1FtpOutFile(connection());
    ASSERT_TRUE(out);
    EXPECT_EQ(connection()->getTmpOutDir(), out->m_dir);
    EXPECT_EQ("ZVN1_TIC_STD.csv", out->m_fileName);
    // One setLocalConfig on a new object brings the counter to 1, and the out file carries that
    // value.
    EXPECT_EQ(1, out->cptModified);
    EXPECT_EQ(kPappBase, TempDir::read(out->m_dir + "/" + out->m_fileName));

    // A second object starts without a template, so what it holds below can only come from the
    // text it reads.
    SiDefTicFile other("ZVN1_TIC_STD.csv");
    ASSERT_TRUE(receive(other, kPappBase));
    ASSERT_TRUE(other.getTemplateConfig());
    EXPECT_TRUE(*other.getTemplateConfig() == *PappBase("ZVN1_TIC_STD.csv"));
    EXPECT_EQ(2u, other.getTemplateConfig()->getVariableHeadersTic().size());
}

TEST_F(TicFile, DownloadCopyIsAPrivateTemporaryFile) {
    SiDefTicFile file("ZVN1_TIC_STD.csv");
    file.setLocalConfig(PappBase("ZVN1_TIC_STD.csv"));
    const std::string path = file.createTempFile();
    EXPECT_EQ(sandbox.host("/tmp/defFiles/ZVN1_TIC_STD.csv"), path);
    EXPECT_EQ(kPappBase, TempDir::read(path));
    // The second template has no labels. Its text is the first line alone, so any PAPP or BASE
    // line left from the earlier copy would show in the comparison.
    file.setLocalConfig(std::make_shared<SiDefTicConfig>("ZVN1_TIC_STD.csv"));
    EXPECT_EQ(path, file.createTempFile());
    EXPECT_EQ("tic;tic;zumlex;tic\n", TempDir::read(path)) << "an earlier copy is replaced";
}

TEST_F(TicFile, TextsThatWouldBreakTheLineAreWrittenAsBlanks) {
    auto model = std::make_shared<SiDefTicConfig>("t.csv");
    // Each separator, CR or LF becomes one blank, not one blank per run: "PA;PP" gives "PA PP",
    // and the CR LF in the name gives two blanks. A ";" left as it is would shift the later cells
    // by one place.
    auto label = Label(2, "PA;PP", 4);
    label->m_name = "line\r\nbreak";
    label->m_unit = "k;W";
    model->addDefConf(label);
    EXPECT_EQ("tic;tic;zumlex;tic\n2;PA PP;;;;line  break;;1;0;k W;4\n", SiDefTicFile::toV1Text(*model));
    EXPECT_EQ("tic;tic;zumlex;tic\n", SiDefTicFile::toV1Text(*std::make_shared<SiDefTicConfig>("t.csv")));
}

// Server copies: what they install, or why the installed template stays. A cell refused costs
// its field alone: PAPP keeps the index and action in force (0 and 4) and takes the name.
TEST_F(TicFile, ServerCopiesThatAreReadAndThoseThatAreRefused) {
    // Some limits the rows fix: "TIC" is accepted as the first word like "tic"; a twelfth cell is
    // ignored; blanks around a number are dropped, but "4 2" is refused. SHORT has ten cells and
    // no record in force, so it is left out while PAPP is taken. The first line alone is a valid
    // empty template, whereas a file of 0 bytes or of blank lines is refused.
    struct Case {
        const char* what;
        std::string content;
        bool accepted;
        std::vector<std::string> labels; // when accepted
        std::string refused;             // the column named in the log, "" for none
    } cases[] = {
        {"CR LF, blank and short lines",
         "tic;tic;zumlex;tic\r\n\r\n   \n0;PAPP;;;;Power;;1;0;;4\r\n1;SHORT;;;;;;1;0;0\n",
         true,
         {"PAPP"},
         ""},
        {"first line alone", "tic;tic;zumlex;tic\n", true, {}, ""},
        {"twelve fields, blanks around numbers",
         "TIC;tic;zumlex;tic\n 7;HCHC;a;b;c;n;t; 2 ;-3;Wh;4 ;x\n",
         true,
         {"HCHC"},
         ""},
        {"0-byte file", "", false, {}, ""},
        {"blank file", " \r\n\n", false, {}, ""},
        {"no first line", "0;PAPP;;;;;;1;0;;4\n", false, {}, ""},
        {"another protocol", "modbusTCP;Meters;Acme;M1\n0;PAPP;;;;;;1;0;;4\n", false, {}, ""},
        {"partial index", "tic;tic;zumlex;tic\n12x;PAPP;;;;Power;;1;0;;4\n", true, {"PAPP"}, "Index"},
        {"hexadecimal index", "tic;tic;zumlex;tic\n0x10;PAPP;;;;Power;;1;0;;4\n", true, {"PAPP"}, "Index"},
        {"empty action", "tic;tic;zumlex;tic\n0;PAPP;;;;Power;;1;0;;\n", true, {"PAPP"}, "Action"},
        {"action -1", "tic;tic;zumlex;tic\n0;PAPP;;;;Power;;1;0;;-1\n", true, {"PAPP"}, "Action"},
        {"action with a blank inside", "tic;tic;zumlex;tic\n0;PAPP;;;;Power;;1;0;;4 2\n", true, {"PAPP"}, "Action"},
        {"a new label without an index is left out",
         "tic;tic;zumlex;tic\n0;PAPP;;;;Power;;1;0;;4\nx;HCHC;;;;;;1;0;;4\n",
         true,
         {"PAPP"},
         "Index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SiDefTicFile file("t.csv");
        // Every case starts again from PAPP and BASE, so a template accepted by one case is not in
        // force for the next.
        file.setLocalConfig(PappBase("t.csv"));
        const auto installed = file.getTemplateConfig();
        // Cleared after the install, so the log holds only what the read itself reports.
        status->clear();
        EXPECT_EQ(c.accepted, receive(file, c.content));
        if (c.accepted) {
            EXPECT_NE(installed, file.getTemplateConfig());
            EXPECT_EQ(c.labels, Labels(file.getTemplateConfig()));
            const auto& labels = file.getTemplateConfig()->getDefConfig();
            // The guard passes over the cases that leave no label or start with HCHC. In the
            // others the name "Power" proves that the line was taken, while index 0 and action 4
            // prove that a bad cell was not half read: "12x" does not become 12, and "-1" does not
            // replace 4.
            if (!labels.empty() && labels[0]->m_label == "PAPP") {
                EXPECT_EQ("Power", labels[0]->m_name);
                EXPECT_EQ(0, labels[0]->m_index);
                EXPECT_EQ(4, labels[0]->m_ticAction);
            }
        } else {
            EXPECT_EQ(installed, file.getTemplateConfig()) << "the installed template stays";
        }
        // The opening parenthesis belongs to the match because the refused text follows it in the
        // message.
        if (!c.refused.empty()) {
            EXPECT_TRUE(status->contains("Invalid value for TIC_" + c.refused + " ("))
                << testing::PrintToString(status->texts());
        }
    }
    // The exact list matters here: an empty file gives this one message and nothing about single
    // cells.
    SiDefTicFile file("t.csv");
    file.setLocalConfig(PappBase("t.csv"));
    status->clear();
    EXPECT_FALSE(receive(file, ""));
    EXPECT_EQ((std::vector<std::string>{"Invalid first line. Aborting."}), status->texts());
}

// A coefficient that is not an integer keeps the one in force; the line and the file stand, and
// the exchange's log names the cell once.
TEST_F(TicFile, ServerCopyWithCoefficientsThatAreNotIntegersKeepsTheOnesInForce) {
    // The common tail of the messages; the column and the refused text, which may be empty, come
    // before it.
    const std::string kept = ": an integer expected; the value in force is kept";
    struct Case {
        const char* what;
        std::string cells; // columns 7 and 8
        long long coefA;
        long long coefB;
        std::vector<std::string> logged;
    } cases[] = {
        {"empty coefA", ";0", 2, 0, {"Invalid value for TIC_CoefA ()" + kept}},
        {"real coefA", "1.0;7", 2, 7, {"Invalid value for TIC_CoefA (1.0)" + kept}},
        {"hexadecimal coefB", "3;0x10", 3, 5, {"Invalid value for TIC_CoefB (0x10)" + kept}},
        {"NaN and a blank inside",
         "NaN;1 2",
         2,
         5,
         {"Invalid value for TIC_CoefA (NaN)" + kept, "Invalid value for TIC_CoefB (1 2)" + kept}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SiDefTicFile file("t.csv");
        auto inForce = PappBase("t.csv");
        // 2 and 5 differ from the defaults 1 and 0, so a value that was kept cannot be mistaken
        // for one that was reset. With "1.0;7" the first stays 2, since "1.0" is not written as an
        // integer, and the second becomes 7.
        inForce->getDefConfig()[0]->m_coefA = 2;
        inForce->getDefConfig()[0]->m_coefB = 5;
        file.setLocalConfig(inForce);
        status->clear();
        // BASE follows the line with the bad cell and brings 2 and 3 of its own, which shows that
        // reading goes on after a refusal.
        ASSERT_TRUE(receive(file, "tic;tic;zumlex;tic\n0;PAPP;;;;;;" + c.cells + ";;4\n1;BASE;;;;;;2;3;;4\n"));
        const auto installed = file.getTemplateConfig();
        ASSERT_TRUE(installed);
        EXPECT_EQ((std::vector<std::string>{"PAPP", "BASE"}), Labels(installed));
        ASSERT_EQ(2u, installed->getDefConfig().size());
        EXPECT_EQ(c.coefA, installed->getDefConfig()[0]->m_coefA);
        EXPECT_EQ(c.coefB, installed->getDefConfig()[0]->m_coefB);
        EXPECT_EQ(2, installed->getDefConfig()[1]->m_coefA);
        EXPECT_EQ(3, installed->getDefConfig()[1]->m_coefB);
        // Comparing whole lists fixes the number and the order of the messages: one per refused
        // cell, coefA before coefB, and none for a cell that was taken.
        EXPECT_EQ(c.logged, status->texts());
    }
}

TEST_F(TicFile, MissingServerCopyIsReportedAndChangesNothing) {
    SiDefTicFile file("missing.csv");
    file.setLocalConfig(PappBase("missing.csv"));
    const auto installed = file.getTemplateConfig();
    // Nothing was put in the inbound folder under this name, so the read fails when it opens the
    // file.
    EXPECT_FALSE(file.getFutureConfigFromV1File(connection(), 0));
    EXPECT_EQ(installed, file.getTemplateConfig());
    const std::string path = connection()->getTmpInDir() + "/missing.csv";
    EXPECT_EQ((std::vector<std::string>{"Cannot open input file " + path}), status->texts());
}

TEST_F(TicFile, LocalChangeIsSavedWithTheCounterRaisedAndLoadsBack) {
    SiDefTicFile file("t.csv");
    file.setLocalConfig(PappBase("t.csv"));
    // The second install saves again and raises the counter from 1 to 2. The fallback -1 below
    // would show a counter that was not stored at all.
    file.setTemplateConfig(PappBase("t.csv"));
    auto json = stored("t.csv");
    EXPECT_EQ(2, json->getNumber("cptModified", -1));
    auto record = json->getXPathValue("configs.ticonf");
    ASSERT_TRUE(record);
    EXPECT_EQ("t.csv", record->getString("defFileName"));
    EXPECT_EQ("PAPP", record->getXPathValue("defConfig[0].label")->m_text);

    // A new object given only the name, so the template compared below has to come from the disk.
    SiDefTicFile read("t.csv");
    read.loadConfig();
    ASSERT_TRUE(read.getTemplateConfig());
    EXPECT_TRUE(*read.getTemplateConfig() == *PappBase("t.csv"));

    // No file exists under this name. loadConfig then installs an empty template that carries the
    // file's name, so callers have a template to work with after a load.
    SiDefTicFile fresh("absent.csv");
    testing::internal::CaptureStdout();
    fresh.loadConfig();
    (void)testing::internal::GetCapturedStdout(); // the missing file's "readConfig failed"
    ASSERT_TRUE(fresh.getTemplateConfig()) << "a template is always installed";
    EXPECT_TRUE(fresh.getTemplateConfig()->getDefConfig().empty());
    EXPECT_EQ("absent.csv", fresh.getTemplateConfig()->getDefinitionFileName());
}

TEST_F(TicFile, LoadFromFileTakesTheStoredNameAndKeepsThePath) {
    SiDefTicFile file("stored.csv");
    file.setLocalConfig(PappBase("stored.csv"));
    const std::string path = work.file("data/config/template_tic/kept.json");
    // After the rename the name of the file on disk and the name stored in its record differ,
    // which makes it visible which of the two loadFromFile uses.
    fs::rename(work.file("data/config/template_tic/stored.csv.json"), path);

    SiDefTicFile loaded("placeholder");
    loaded.loadFromFile(path);
    EXPECT_EQ("stored.csv", loaded.getName());
    EXPECT_EQ("stored.csv", loaded.getV1FtpFileName(connection()));
    // A save after loadFromFile has to go back to the path that was loaded. The path built from
    // the name was emptied by the rename, so a file found there again would mean that the save
    // went to the wrong place.
    loaded.setTemplateConfig(PappBase("stored.csv"));
    EXPECT_EQ(path, loaded.getPath());
    EXPECT_FALSE(fs::exists(work.file("data/config/template_tic/stored.csv.json")));

    // A stored name that is not plain is not taken.
    auto json = std::make_shared<JsonVal>();
    ASSERT_EQ(0, json->load(path));
    // Takes over the stored file and changes only the name in its record. loadFromFile has to
    // check that name as the constructor does, or a stored text could lead later paths out of the
    // folder.
    json->getXPathValue("configs.ticonf")->setAttribString("defFileName", "../../x");
    ASSERT_EQ(0, json->save(path));
    SiDefTicFile guarded("placeholder");
    guarded.loadFromFile(path);
    EXPECT_EQ("placeholder", guarded.getName());
}

TEST_F(TicFile, FailedSaveKeepsThePreviousTemplate) {
    SiDefTicFile file("t.csv");
    file.setLocalConfig(PappBase("t.csv"));
    const auto installed = file.getTemplateConfig();
    // A folder standing at the file's path makes the save fail. The pointer check below shows that
    // a template is replaced in memory only when its save went through, so a throw leaves the
    // previous one in use.
    fs::remove(work.file("data/config/template_tic/t.csv.json"));
    fs::create_directories(work.file("data/config/template_tic/t.csv.json")); // nothing can be saved there
    EXPECT_THROW(file.setTemplateConfig(std::make_shared<SiDefTicConfig>("t.csv")), UtilsCpp::FileSystemException);
    EXPECT_EQ(installed, file.getTemplateConfig());
}

TEST_F(TicFile, OutFileThatCannotBeWrittenSendsNothingAndWarns) {
    SiDefTicFile file("t.csv");
    file.setLocalConfig(PappBase("t.csv"));
    // Without the outbound folder the file cannot be created. The method then returns null instead
    // of throwing, and leaves a single line of level 4 in the status log.
    fs::remove_all(connection()->getTmpOutDir());
    EXPECT_FALSE(file.createV1FtpOutFile(connection()));
    ASSERT_EQ(1u, status->lines().size());
    EXPECT_EQ(4, status->lines()[0].level);
    EXPECT_NE(std::string::npos, status->lines()[0].text.find("Cannot write file"));
}

// Readers copy the template and walk its headers while others install new ones: each copy is
// a whole template, old or new.
TEST_F(TicFile, TemplateIsSwappedWhileOtherThreadsCopyIt) {
    SiDefTicFile file("t.csv");
    file.setLocalConfig(PappBase("t.csv"));
    auto c = connection();
    // Written once and read in 50 of the 100 rounds, so reading must leave the inbound file in
    // place.
    WriteFile(c->getTmpInDir() + "/t.csv", kPappBase);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // The threads hold references to file, stop and torn, so they have to be joined before
        // these locals go out of scope.
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto model = file.getTemplateConfig();
                // Both templates that take turns have two labels, so a null pointer or any count
                // other than 2 means a reader saw a template that was not finished.
                if (!model || model->getVariableHeadersTic().size() != 2 || model->getVariableHeaders().size() != 2)
                    ++torn;
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        // Even rounds install and save a local template, odd rounds install one read from the
        // text, so both ways of replacing it run against the readers. The check in the odd rounds
        // is an EXPECT, because leaving the test here would destroy threads that are still
        // running.
        if (round % 2 == 0)
            file.setTemplateConfig(PappBase("t.csv"));
        else
            EXPECT_TRUE(file.getFutureConfigFromV1File(c, 0));
    }
    // Raised only after the last round, so the readers overlap the whole series. torn is read once
    // they are joined and its count is final.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, torn.load());
}

// The template file kept in step with a real FTP server's "/DEF", as the remote link runs it.
class TicFileOverFtp : public TicFile {
protected:
    // The base class comes first, as the exchange folders and the working directory have to exist.
    // The library is initialised before the client is made, and the server has to run before its
    // address can be asked for.
    void SetUp() override {
        TicFile::SetUp();
        ASSERT_EQ(0, U_FtpClientLibInit());
        server = std::make_unique<tolmtest::FtpServer>();
        fs::create_directories(server->file("DEF"));
        client = std::make_unique<UtilsCpp::FtpClient>(server->url(), tolmtest::FtpServer::kUser,
                                                       tolmtest::FtpServer::kPassword, 0);
        client->SetOpTimeout(2);
        client->Connect();
    }
    // Undoes the set-up in reverse: the client disconnects while the server still answers, and the
    // library is released when no client is left.
    void TearDown() override {
        client->Disconnect();
        client.reset();
        server.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    // One complete exchange: ftpSynchroV1 settles the direction and moves the file, then
    // finalizeFtpSynchroV1 gets the same connection and result. The log is cleared first, so
    // status speaks of this exchange alone. The connection borrows the client, which the fixture
    // keeps.
    std::shared_ptr<platform::ConfigCheckResult> run(SiDefTicFile& file) {
        status->clear();
        auto c = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr,
                                                                   std::make_shared<rsi::ServerConfig>(0));
        auto result = file.ftpSynchroV1(c, false);
        file.finalizeFtpSynchroV1(c, result);
        return result;
    }
    std::string remote(const std::string& name) const { return server->file("DEF/" + name); }
    // A newer server copy.
    void changeRemote(const std::string& name, const std::string& content) {
        // The old time is read before the write. The file must already be on the server, so a run
        // that sends the local template has to come first.
        struct stat st {};
        ASSERT_EQ(0, stat(remote(name).c_str(), &st));
        WriteFile(remote(name), content);
        // The new stamp is the old one plus 100 seconds, not the time of the write. Without it, a
        // change made within the same second as the upload could carry the same time and pass
        // unnoticed.
        const time_t when = st.st_mtime + 100;
        utimbuf times{when, when};
        ASSERT_EQ(0, utime(remote(name).c_str(), &times));
    }

    std::unique_ptr<tolmtest::FtpServer> server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
};

TEST_F(TicFileOverFtp, LocalChangeIsSentAndServerCopiesAreTakenOrRefused) {
    const std::string name = "ZVN1_TIC_STD.csv";
    SiDefTicFile file(name);
    file.setLocalConfig(PappBase(name));
    auto sent = run(file);
    EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, sent->action);
    EXPECT_TRUE(sent->success);
    EXPECT_EQ(kPappBase, TempDir::read(remote(name)));

    // A 0-byte download: the installed template stays, and stays the one stored.
    const auto installed = file.getTemplateConfig();
    changeRemote(name, "");
    auto empty = run(file);
    // action tells the direction of the exchange and success whether the content was accepted, so
    // a refused download is GET_REMOTE with success false.
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, empty->action);
    EXPECT_FALSE(empty->success);
    EXPECT_TRUE(status->contains("Errors in remote file, keep local")) << testing::PrintToString(status->texts());
    EXPECT_EQ(installed, file.getTemplateConfig());
    SiDefTicFile reread(name);
    reread.loadConfig();
    EXPECT_TRUE(*reread.getTemplateConfig() == *PappBase(name));

    // HCHP was not in force and is taken as a new label. PAPP and BASE are not in this text, so
    // they leave the template.
    changeRemote(name, "tic;tic;zumlex;tic\r\n5;HCHP;;;;Heures pleines;hp;1;0;Wh;4\r\n");
    auto taken = run(file);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
    EXPECT_TRUE(taken->success);
    EXPECT_EQ((std::vector<std::string>{"HCHP"}), Labels(file.getTemplateConfig()));
    SiDefTicFile stored(name);
    stored.loadConfig();
    ASSERT_EQ(1u, stored.getTemplateConfig()->getDefConfig().size());
    EXPECT_EQ("Heures pleines", stored.getTemplateConfig()->getDefConfig()[0]->m_name);
    // Once a server copy is taken, both sides are in step: the next exchange neither fetches it
    // again nor sends it back.
    EXPECT_EQ(platform::ConfigCheckResult::NO_ACTION, run(file)->action);
}

// The label PAPP in force has a value of its own in every field; the server's file gives another
// in each, then refuses one cell, then stops the line before a column, each column in turn (the
// record's own list of columns). What the file does not give keeps the value in force; the rest
// of the line and the other lines are taken.
TEST_F(TicFileOverFtp, EachColumnRefusedOrLeftOutKeepsTheValueInForce) {
    const std::string name = "ZVN1_TIC_STD.csv";
    auto inForce = [&name] {
        auto model = PappBase(name);
        TicDefConf& papp = *model->getDefConfig()[0];
        // With the action 4 from PappBase() this record is written as
        // "3;PAPP;;;;Power;P;2;-1;VA;4".
        papp.m_index = 3;
        papp.m_name = "Power";
        papp.m_tag = "P";
        papp.m_coefA = 2;
        papp.m_coefB = -1;
        papp.m_unit = "VA";
        return model;
    };
    // Gives a record's cells as texts by way of saveV1Config, which adds one row to the array it
    // is given. It works on a copy, because the argument is const.
    auto cellsOf = [](const TicDefConf& defConf) {
        TicDefConf copy;
        copy.copyFrom(defConf);
        auto rows = std::make_shared<JsonVal>();
        copy.saveV1Config(nullptr, rows);
        return tolmtest::Texts(rows->m_items[0]);
    };
    const std::vector<std::string> ours = cellsOf(*inForce()->getDefConfig()[0]);
    const std::vector<std::string> theirs = {"9", "PAPP", "", "", "", "Puissance", "pa", "5", "7", "W", "0"};
    // A check on the test's own data: where both sides held the same text, a kept value could not
    // be told from a taken one. The label is left out, as it has to match for the line to find its
    // record.
    for (const auto& column : TicDefConf::v1Columns())
        if (column.key != "Label") {
            ASSERT_NE(ours[column.place], theirs[column.place]) << column.key;
        }

    struct Case {
        std::string what;
        std::vector<std::string> line;     // PAPP's line in the server's file
        std::vector<std::string> expected; // PAPP as written back
        std::string message;               // in the status log, "" for none
    };
    std::vector<Case> cases = {{"every cell another value", theirs, theirs, ""}};
    for (const auto& column : TicDefConf::v1Columns()) {
        // A value the column's kind refuses; any text is a name, a tag or a unit.
        if (column.kind == platform::V1Kind::Number) {
            // For the first coefficient, at place 7, the line becomes
            // "9;PAPP;;;;Puissance;pa;x;7;W;0", and the expected record has 2 there and the
            // server's values everywhere else.
            Case refused{"refused " + column.key, theirs, theirs, "Invalid value for TIC_" + column.key};
            refused.line[column.place] = "x";
            refused.expected[column.place] = ours[column.place];
            cases.push_back(refused);
        }
        // The label is needed to find the label in force.
        if (column.key == "Index" || column.key == "Label")
            continue;
        // Cut before place 7, the line is "9;PAPP;;;;Puissance;pa". The expected record then ends
        // with 2, -1, VA and 4 from the record in force.
        Case cut{
            "cut before " + column.key, {theirs.begin(), theirs.begin() + static_cast<long>(column.place)}, theirs, ""};
        for (size_t place = column.place; place < ours.size(); ++place)
            cut.expected[place] = ours[place];
        cases.push_back(cut);
    }
    SiDefTicFile file(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case first sends the template in force. That brings both sides into step again and
        // puts on the server the file that changeRemote needs.
        file.setLocalConfig(inForce());
        ASSERT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run(file)->action);
        std::string line;
        // The separator is left out only while the line is empty. This holds because the first
        // cell is "9" or "x" in all cases; an empty first cell would lose its separator.
        for (const std::string& cell : c.line)
            line += (line.empty() ? "" : ";") + cell;
        // BASE goes from action 0 to 4, so the check on it below can tell a line that was taken
        // from one that was skipped.
        changeRemote(name, "tic;tic;zumlex;tic\n" + line + "\n1;BASE;;;;Index;;1;0;kWh;4\n");
        auto taken = run(file);
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
        EXPECT_TRUE(taken->success) << testing::PrintToString(status->texts());
        const auto model = file.getTemplateConfig();
        ASSERT_EQ((std::vector<std::string>{"PAPP", "BASE"}), Labels(model));
        EXPECT_EQ(c.expected, cellsOf(*model->getDefConfig()[0]));
        EXPECT_EQ(4, model->getDefConfig()[1]->m_ticAction) << "the other lines are taken";
        if (!c.message.empty()) {
            EXPECT_TRUE(status->contains(c.message)) << testing::PrintToString(status->texts());
        }
    }
}

TEST(TicV1Lines, NumberColumnsAreIntegersOnlyWhenWhole) {
    // Signs, leading zeros and outer blanks are accepted in a whole number: "+5" gives 5, "-0"
    // gives 0, "007" gives 7 and " 4" gives 4, all without quotes in the JSON. The first line is
    // checked and does not appear in the result.
    std::istringstream in("tic;tic;zumlex;tic\n+5;L;a;b;c;n;t;-0;007;u; 4\n");
    auto lines = SiDefTicFile::readV1Lines(in);
    ASSERT_TRUE(lines);
    ASSERT_EQ(1u, lines->m_items.size());
    EXPECT_EQ(R"([5,"L","a","b","c","n","t",0,7,"u",4])", lines->m_items[0]->toJson());
    // "1x" stays a text instead of being cut to 1, so the record that loads the row can still see
    // that the cell is bad and refuse it. The lone word "tic" is enough as a first line.
    std::istringstream partial("tic\n1x;L;;;;;;1;0;;4\n");
    EXPECT_EQ(R"([["1x","L","","","","","",1,0,"",4]])", SiDefTicFile::readV1Lines(partial)->toJson());
    // A NUL in any line refuses the file whole: no label may hold a text its record refuses.
    const char withNul[] = "tic;tic;zumlex;tic\n0;C\0P;;;;;;1;0;;4\n";
    // The length is passed because a string built from the bare pointer would end at the NUL; the
    // minus 1 leaves out the terminator of the literal.
    std::istringstream nul(std::string(withNul, sizeof withNul - 1));
    EXPECT_FALSE(SiDefTicFile::readV1Lines(nul));
}

} // namespace

} // namespace si_def_tic_file_test
