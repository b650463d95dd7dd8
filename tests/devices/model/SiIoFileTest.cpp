/*
 * Checks the board's I/O file: eight records by default, stored in "data/config/vorna_io.json" and
 * exchanged with a server as V1 text, one information line followed by rows of eleven cells. The
 * pending I/O file name, held by a source outside the object, decides which file is read or
 * written in the exchange folders. setLocalConfig saves before it replaces the template, whereas
 * getFutureConfigFromV1File replaces it in memory only and leaves the saving to
 * finalizeFtpSynchroV1. The offline tests take these steps singly, and the last group runs whole
 * exchanges against an FTP server.
 */
#include "devices/model/SiIoFile.h"

#include "devices/model/IoConfig.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/SiVariableHeader.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FakeIoFileNameSource.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TempDir.h"
#include "support/V1Fields.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace si_io_file_test {

namespace {

namespace fs = std::filesystem;
using platform::SiTemplateVorna;
using si::SiIoFile;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
using UtilsCpp::JsonVal;

const std::string kName = "ZVN9_io.csv";
// The information line as the board writes it. The reader also accepts a shorter one: several
// texts below begin with "io" alone.
const std::string kInfo = "io;ZumlexVorna;Zumlex;ioVorna\n";

// The board and the working directory of one test: the exchange directories under the sandbox
// root, "./data/config" under a temporary folder, the pending I/O file name kName.
class IoFile : public testing::Test {
protected:
    // Done in the constructor and not in SetUp, so a derived fixture finds the folders and the
    // pending name ready even though its own SetUp does not call this class.
    IoFile() {
        sandbox.layOutFileExchange();
        fs::create_directories(work.file("data/config"));
        names->setPendingIoFileName(kName);
    }

    std::shared_ptr<platform::FtpConnection> offline() { return std::make_shared<tolmtest::OfflineConnection>(status); }
    // Leaves the text as the file fetched from the server under the name.
    void fetched(const std::string& text, const std::string& name = kName) {
        // The folder is the inbound one of the sandbox, and binary mode keeps the CR LF of the
        // sample texts. The name has to equal the pending one for the file to be found by the next
        // read.
        std::ofstream(sandbox.host("/tmp/tmpFtpIn1/" + name), std::ios::binary | std::ios::trunc) << text;
    }
    // A file loaded from nothing, then given a template of kName with two inputs in use.
    void install(SiIoFile& file) {
        // Ends with one save, so the stored counter stands at 1. Record 0 is the input digital1
        // and record 3 is analog1; both get values that differ from the defaults, so that a lost
        // field shows.
        testing::internal::CaptureStdout();
        file.loadConfig();
        (void)testing::internal::GetCapturedStdout(); // the missing file's "readConfig failed"
        auto tmpl = std::make_shared<SiTemplateVorna>(kName);
        tmpl->m_ioConfig[0]->m_action = 4;
        tmpl->m_ioConfig[0]->m_tag = "D1";
        tmpl->m_ioConfig[3]->m_action = 2;
        tmpl->m_ioConfig[3]->m_unit = "V";
        tmpl->m_ioConfig[3]->m_scale = 0.5;
        tmpl->postLoadFromJson();
        file.setLocalConfig(tmpl);
    }
    // A short picture of a template, name and action of each record in order with a blank after
    // each, as in "Temp/4 Relay/4 ".
    static std::string Rows(const SiTemplateVorna& tmpl) {
        std::string text;
        for (const auto& record : tmpl.m_ioConfig)
            text += record->m_name + "/" + std::to_string(record->m_action) + " ";
        return text;
    }

    // Later members depend on earlier ones: cwd takes its path from work. The constructor's body
    // runs after all of them are built, so it can already use the sandbox and names.
    tolmtest::SandboxRoot sandbox;
    TempDir work;
    tolmtest::WorkingDirectory cwd{work.path()};
    tolmtest::ScopedConcentratorId id{"ZVN9"};
    tolmtest::ScopedIoFileNameSource names;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
};

TEST_F(IoFile, MissingFileGivesTheEightDefaultRecords) {
    SiIoFile file;
    // Before loadConfig there is no template at all; after it there is one, even when nothing was
    // stored.
    EXPECT_FALSE(file.getTemplate());
    EXPECT_FALSE(file.isValid());
    testing::internal::CaptureStdout();
    file.loadConfig();
    (void)testing::internal::GetCapturedStdout();
    auto tmpl = file.getTemplate();
    ASSERT_TRUE(tmpl);
    EXPECT_EQ(Rows(SiTemplateVorna("")), Rows(*tmpl));
    EXPECT_EQ(8u, tmpl->getVariableHeaders().size());
    // The default template has no I/O file name and does not count as valid, so a board that was
    // never configured does not send its defaults to the server.
    EXPECT_EQ("", tmpl->m_ioFileName);
    EXPECT_FALSE(file.isValid());
    EXPECT_FALSE(file.isValidToSendLocal());
    EXPECT_EQ(2, file.getConfigFileType());

    // A file without the record reads the same.
    std::ofstream("data/config/vorna_io.json") << R"({"cptModified":3,"configs":{"other":{}}})";
    // The stored file has a counter of 3 but no "vorna" record, and that too ends in the default
    // template.
    SiIoFile other;
    other.loadConfig();
    EXPECT_EQ(Rows(SiTemplateVorna("")), Rows(*other.getTemplate()));
    EXPECT_FALSE(other.isValid());
}

TEST_F(IoFile, LocalTemplateIsSavedWithItsCounterAndLoadsBack) {
    SiIoFile file;
    install(file);
    EXPECT_TRUE(file.isValid());
    auto stored = UtilsCpp::loadJsonVal("data/config/vorna_io.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(1, stored->getValue("cptModified")->getNumber(0));
    EXPECT_EQ(kName, stored->getXPathValue("configs.vorna.ioFileName")->m_text);
    EXPECT_EQ(8u, stored->getXPathValue("configs.vorna.ioConfig")->m_items.size());

    SiIoFile again;
    again.loadConfig();
    ASSERT_TRUE(again.getTemplate());
    // The two templates are different objects, so their JSON forms are compared. The tag is read
    // from a variable header as well, which shows that the headers are built after a load.
    EXPECT_EQ(file.getTemplate()->toJson(), again.getTemplate()->toJson());
    EXPECT_EQ("D1", again.getTemplate()->getVariableHeaders()[0]->getTag());
    EXPECT_TRUE(again.isValid());
}

// vorna_io.json as the last release stored it with a unit holding a NUL (its REST door took
// one): the record's other members and the seven other records load as stored, the unit keeps
// the text before the NUL as every stored text does, said once by the setting's name and never
// with its value; nothing is rewritten.
TEST_F(IoFile, AStoredTextHoldingANulCostsThatValueAlone) {
    {
        SiIoFile file;
        install(file);
        // Every record gets values derived from its position, so a value that slipped into a
        // neighbouring record would be noticed. For record 2 these are tag T2, unit u2, scale 2.5
        // and offset -2.
        auto tmpl = std::make_shared<SiTemplateVorna>(kName);
        for (size_t i = 0; i < tmpl->m_ioConfig.size(); ++i) {
            auto& record = tmpl->m_ioConfig[i];
            record->m_action = 4;
            record->m_tag = "T" + std::to_string(i);
            record->m_unit = "u" + std::to_string(i);
            record->m_scale = 0.5 + static_cast<double>(i);
            record->m_offset = -static_cast<double>(i);
        }
        // A unit found nowhere else in the file, so the search below hits this value and no other.
        tmpl->m_ioConfig[3]->m_unit = "kW";
        tmpl->postLoadFromJson();
        file.setLocalConfig(tmpl);
    }
    std::string text = TempDir::read("data/config/vorna_io.json");
    const size_t at = text.find("\"kW\"");
    ASSERT_NE(std::string::npos, at);
    // Replaces the four characters, quotes included, by a JSON string whose escape stands for NUL.
    // The file stays valid JSON; only the decoded text holds the character.
    text.replace(at, 4, "\"k\\u0000W\"");
    std::ofstream("data/config/vorna_io.json", std::ios::trunc | std::ios::binary) << text;

    // Starts after the file is prepared, so the messages of the installs above are not counted.
    tolmtest::LogCapture log(platform::CONFIG_LOG_MODULE);
    SiIoFile file;
    file.loadConfig();
    auto tmpl = file.getTemplate();
    ASSERT_TRUE(tmpl);
    EXPECT_TRUE(file.isValid());
    EXPECT_EQ(kName, tmpl->m_ioFileName);
    ASSERT_EQ(8u, tmpl->m_ioConfig.size());
    for (size_t i = 0; i < tmpl->m_ioConfig.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& record = *tmpl->m_ioConfig[i];
        EXPECT_EQ(4, record.m_action);
        EXPECT_EQ("T" + std::to_string(i), record.m_tag);
        // Only record 3 differs: of the text k, NUL, W the part before the NUL remains.
        EXPECT_EQ(i == 3 ? std::string("k") : "u" + std::to_string(i), record.m_unit);
        // Halves and whole numbers of this size have an exact binary form, so comparing for
        // equality is sound after the trip through text.
        EXPECT_EQ(0.5 + static_cast<double>(i), record.m_scale);
        EXPECT_EQ(-static_cast<double>(i), record.m_offset);
    }
    EXPECT_EQ("T3", tmpl->getVariableHeaders()[3]->getTag());
    // Counts the lines that mention the setting, because a contains check alone would also pass if
    // the message came twice.
    size_t said = 0;
    for (const auto& line : log.lines())
        if (line.text.find("unit") != std::string::npos)
            ++said;
    EXPECT_EQ(1u, said);
    EXPECT_TRUE(
        log.contains("Stored setting vorna.ioConfig[3].unit -> holds a NUL character: the text before it is used"));
    EXPECT_FALSE(log.contains("T0")) << "the record is not shown";
    EXPECT_FALSE(log.contains("kW")) << "nor the value";
    // text already holds the escaped NUL, so equality shows that loading did not write a shortened
    // value back.
    EXPECT_EQ(text, TempDir::read("data/config/vorna_io.json")) << "nothing rewritten";
}

TEST_F(IoFile, FailedSaveKeepsThePreviousTemplate) {
    SiIoFile file;
    install(file);
    auto before = file.getTemplate();
    // With a plain file where the folder was, nothing can be saved below it. The call throws and
    // the template in use stays the same object, so memory does not run ahead of the disk.
    fs::remove_all("data/config");
    std::ofstream("data/config") << "a file where the folder was";
    EXPECT_THROW(file.setLocalConfig(std::make_shared<SiTemplateVorna>("ZVN9_other.csv")),
                 UtilsCpp::FileSystemException);
    EXPECT_EQ(before, file.getTemplate());
}

TEST_F(IoFile, V1TextIsReadLineByLineTrimmed) {
    struct Case {
        const char* what;
        std::string text;
        bool read;                          // an information line was found
        std::vector<std::string> info;      // its fields
        std::vector<std::string> variables; // each row's fields joined by "|"
    };
    // Only the very first line can be the information line: when it is blank, nothing is read,
    // even if good rows follow. Later blank lines are skipped and outer blanks dropped. Trailing
    // separators count, so "1;2;;" is a row of four fields, the last two empty.
    const std::vector<Case> cases = {
        {"empty", "", false, {}, {}},
        {"blank first line", "  \r\n0;1;1;1;;A;;;;;4\n", false, {}, {}},
        {"first line alone", "io;ZumlexVorna;Zumlex;ioVorna", true, {"io", "ZumlexVorna", "Zumlex", "ioVorna"}, {}},
        {"CR-LF and blank lines",
         "io;x\r\n\r\n 0;1;1;1;;A;;;;;4 \r\n\t\r\n1;2;;\r\n",
         true,
         {"io", "x"},
         {"0|1|1|1||A|||||4", "1|2||"}},
        {"no final line feed", "io\n7;3;;;;R;;;;;", true, {"io"}, {"7|3||||R|||||"}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // A tree comes back in every case. A text without an information line shows by the absence
        // of both members, while an information line alone gives "variables" as an empty list.
        auto tree = SiIoFile::confV1StreamToJsonVal(in);
        ASSERT_TRUE(tree);
        EXPECT_EQ(c.read, static_cast<bool>(tree->getValue("info"))) << c.what;
        EXPECT_EQ(c.read, static_cast<bool>(tree->getValue("variables"))) << c.what;
        if (!c.read)
            continue;
        EXPECT_EQ(c.info, tolmtest::Texts(tree->getValue("info"))) << c.what;
        std::vector<std::string> rows;
        // A "|" goes after every field and the last one is cut off again, so empty fields at the
        // end of a row remain visible in the comparison.
        for (const auto& row : tree->getValue("variables")->m_items) {
            std::string joined;
            for (const std::string& field : tolmtest::Texts(row))
                joined += field + "|";
            rows.push_back(joined.substr(0, joined.size() - 1));
        }
        EXPECT_EQ(c.variables, rows) << c.what;
    }
}

TEST_F(IoFile, FetchedFileAcceptedBecomesTheCurrentTemplateWithoutSaving) {
    SiIoFile file;
    install(file);
    // The stored text before the fetch, for the check that reading a server copy leaves the disk
    // alone.
    const std::string saved = TempDir::read("data/config/vorna_io.json");
    // The pending name changes after the install. The read follows it, and the new template takes
    // it as its own I/O file name.
    names->setPendingIoFileName("ZVN9_server.csv");
    fetched(kInfo + "0;1;1;1;;Temp;T1;0.5;-10;V;4\r\n7;3;;;;Relay;;;;;\r\n", "ZVN9_server.csv");
    ASSERT_TRUE(file.getFutureConfigFromV1File(offline(), 0));
    auto tmpl = file.getTemplate();
    EXPECT_EQ("ZVN9_server.csv", tmpl->m_ioFileName);
    // The fetched list replaces the eight records by two, as channels without a row are dropped.
    // Relay has an empty action cell and comes out with action 4.
    EXPECT_EQ("Temp/4 Relay/4 ", Rows(*tmpl));
    EXPECT_EQ(2u, tmpl->getVariableHeaders().size());
    EXPECT_EQ(saved, TempDir::read("data/config/vorna_io.json")) << "saved by the exchange's last step";

    // The information line alone is an empty I/O list.
    fetched("io;ZumlexVorna;Zumlex;ioVorna\n", "ZVN9_server.csv");
    // An information line without rows is a legal, empty list, unlike a file of 0 bytes, which is
    // refused.
    ASSERT_TRUE(file.getFutureConfigFromV1File(offline(), 0));
    EXPECT_TRUE(file.getTemplate()->m_ioConfig.empty());
}

TEST_F(IoFile, FetchedFileRefusedKeepsTheInstalledTemplate) {
    SiIoFile file;
    install(file);
    const std::string tmpIn = sandbox.host("/tmp/tmpFtpIn1/");
    // In "second relay" both rows are outputs (3 in the second cell). R2 leaves its number empty,
    // which counts as output 1, the number R1 already has, and one such clash refuses the whole
    // file. The three bad names are refused by name.
    struct Case {
        const char* what;
        const char* name;    // the pending I/O file name
        const char* text;    // fetched under that name; null: nothing fetched
        std::string message; // in the status log
    };
    const std::vector<Case> cases = {
        {"0 bytes", "ZVN9_io.csv", "", "Missing first line in IO definition file ZVN9_io.csv. Aborting."},
        {"blank lines only", "ZVN9_io.csv", "\r\n\n",
         "Missing first line in IO definition file ZVN9_io.csv. Aborting."},
        {"not fetched", "ZVN9_none.csv", nullptr, "Cannot open input file " + tmpIn + "ZVN9_none.csv"},
        {"second relay", "ZVN9_io.csv", "io\n0;3;1;;;R1;;;;;4\n1;3;;;;R2;;;;;4\n",
         "Error. Output 1 declared more than once."},
        {"parent name", "../x", "io\n", "Refused definition file name ../x"},
        {"path name", "a/b", "io\n", "Refused definition file name a/b"},
        {"no name", "", "io\n", "Refused definition file name "},
    };
    for (const Case& c : cases) {
        auto before = file.getTemplate();
        names->setPendingIoFileName(c.name);
        // Nothing is written for an empty name or one with a slash: "../x" would land outside the
        // inbound folder, and the refusal does not need a file.
        if (c.text && std::string(c.name).find('/') == std::string::npos && *c.name)
            fetched(c.text, c.name);
        status->clear();
        EXPECT_FALSE(file.getFutureConfigFromV1File(offline(), 0)) << c.what;
        // The same pointer, not just an equal template: a refused file must not install even a
        // copy.
        EXPECT_EQ(before, file.getTemplate()) << c.what;
        EXPECT_TRUE(status->contains(c.message)) << c.what << ": " << testing::PrintToString(status->texts());
    }
}

TEST_F(IoFile, OutFileIsTheV1FormOfTheCurrentTemplate) {
    SiIoFile file;
    install(file);
    auto out = file.createV1FtpOutFile(offline());
    ASSERT_TRUE(out);
    EXPECT_EQ(sandbox.host("/tmp/tmpFtpOut1"), out->m_dir);
    EXPECT_EQ(kName, out->m_fileName);
    // The counter handed over with the file is the 1 that came from the single save in install().
    EXPECT_EQ(1, out->cptModified);
    // In each row the second cell is the kind of channel (1 analogue, 2 digital, 3 output) and the
    // third its number. Scale and offset are written with six decimals, so the 0.5 set on record 3
    // reads 0.500000. Records not in use are written too, with action 0.
    EXPECT_EQ(kInfo + "0;2;1;1;;digital1;D1;1.000000;0.000000;;4\n"
                      "1;2;2;1;;digital2;;1.000000;0.000000;;0\n"
                      "2;2;3;1;;digital3;;1.000000;0.000000;;0\n"
                      "3;1;1;1;;analog1;;0.500000;0.000000;V;2\n"
                      "4;1;2;1;;analog2;;1.000000;0.000000;;0\n"
                      "5;1;3;1;;analog3;;1.000000;0.000000;;0\n"
                      "6;1;4;1;;analog4;;1.000000;0.000000;;0\n"
                      "7;3;1;;;output;;1.000000;0.000000;;0\n",
              TempDir::read(out->m_dir + "/" + out->m_fileName));

    // What is written is what a server sends back.
    fs::copy_file(out->m_dir + "/" + kName, sandbox.host("/tmp/tmpFtpIn1/" + kName));
    // Feeds the board's own text back to it. The read installs a new object whose JSON equals the
    // old one, so writing and reading lose nothing.
    auto before = file.getTemplate();
    ASSERT_TRUE(file.getFutureConfigFromV1File(offline(), 0));
    EXPECT_NE(before, file.getTemplate());
    EXPECT_EQ(before->toJson(), file.getTemplate()->toJson());
}

TEST_F(IoFile, OutFileThatCannotBeWrittenGivesNone) {
    SiIoFile file;
    install(file);
    // The name is checked on the way out as well, so a pending name with a parent path cannot
    // place a file outside the outbound folder.
    names->setPendingIoFileName("../escape.csv");
    EXPECT_FALSE(file.createV1FtpOutFile(offline()));
    EXPECT_TRUE(status->contains("Refused definition file name ../escape.csv"));

    // A good name this time, but no folder to write to, so the failure comes from the file system
    // and not from the name check.
    names->setPendingIoFileName(kName);
    fs::remove_all(sandbox.host("/tmp/tmpFtpOut1"));
    status->clear();
    EXPECT_FALSE(file.createV1FtpOutFile(offline()));
    ASSERT_EQ(1u, status->lines().size());
    // Only the start of the message is compared; what follows the path is left open.
    EXPECT_EQ(0u, status->texts()[0].find("Cannot write file " + sandbox.host("/tmp/tmpFtpOut1/") + kName))
        << status->texts()[0];
    EXPECT_EQ(4, status->lines()[0].level);
}

TEST_F(IoFile, ReadersKeepAWholeTemplateWhileAnotherIsInstalled) {
    SiIoFile file;
    install(file);
    // Two rows against the eight records of install(), so the count of headers tells the readers
    // which template they hold.
    fetched(kInfo + "0;1;1;1;;A;;;;;4\n1;2;1;1;;D;;;;;4\n");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> reads{0};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The reader's own shared pointer keeps its template alive while the headers are
                // walked, even if another one is installed in the meantime.
                auto tmpl = file.getTemplate();
                auto headers = tmpl->getVariableHeaders();
                // Either the installed template of eight records or the fetched one of two.
                if (headers.size() != 8 && headers.size() != 2)
                    ADD_FAILURE() << headers.size();
                for (const auto& header : headers)
                    (void)header->getName();
                (void)file.isValid();
                ++reads;
            }
        });
    }
    auto local = file.getTemplate();
    // Each round puts in the template of two records and then the one of eight. The last step of a
    // round installs local, which is why the same pointer is expected at the end.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(file.getFutureConfigFromV1File(offline(), 0));
        file.setLocalConfig(local);
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    // Guards against an empty success: without a single read the threads would have proved
    // nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(local, file.getTemplate());
}

// The exchange with a V1-layout FTP server, run as the remote link runs it.
class IoFileSync : public IoFile {
protected:
    // The server runs before the client is built from its address. The template is installed last,
    // so that the first exchange has a local change to send.
    void SetUp() override {
        ASSERT_EQ(0, U_FtpClientLibInit());
        server = std::make_unique<tolmtest::FtpServer>();
        fs::create_directories(server->file("DEF"));
        client = std::make_unique<UtilsCpp::FtpClient>(server->url(), "u", "p", 0);
        client->SetOpTimeout(2);
        client->Connect();
        install(file);
    }
    // The client leaves before the server stops, and the library is released after both.
    void TearDown() override {
        client->Disconnect();
        client.reset();
        server.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    // Runs the two steps of an exchange in their required order on a new connection, and passes
    // the result of the first to the second. The messages of earlier exchanges are cleared, so a
    // test finds only those of the latest run.
    std::shared_ptr<platform::ConfigCheckResult> run() {
        status->clear();
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr,
                                                                            std::make_shared<rsi::ServerConfig>(0));
        auto result = file.ftpSynchroV1(connection, false);
        file.finalizeFtpSynchroV1(connection, result);
        return result;
    }
    std::string remote() const { return server->file("DEF/" + kName); }
    // Overwrites the server's file and sets its time 100 seconds past the one it had before, so
    // the change counts as newer even within the same second. The file has to be there already,
    // hence a first run() that sends it.
    void changeRemote(const std::string& text) {
        struct stat st {};
        ASSERT_EQ(0, stat(remote().c_str(), &st));
        std::ofstream(remote(), std::ios::binary | std::ios::trunc) << text;
        utimbuf times{st.st_mtime + 100, st.st_mtime + 100};
        ASSERT_EQ(0, utime(remote().c_str(), &times));
    }

    // Built after the base class, when the working directory is already the temporary folder, so
    // its relative path stays inside it.
    SiIoFile file;
    std::unique_ptr<tolmtest::FtpServer> server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
};

TEST_F(IoFileSync, LocalTemplateReachesTheServerAndTheServersChangeIsTaken) {
    auto sent = run();
    EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, sent->action);
    EXPECT_TRUE(sent->success);
    EXPECT_EQ(kInfo, TempDir::read(remote()).substr(0, kInfo.size()));
    EXPECT_NE(std::string::npos, TempDir::read(remote()).find("\n3;1;1;1;;analog1;;0.500000;0.000000;V;2\n"));

    // Right after an upload both sides agree, so the upload itself is not mistaken for a change
    // made on the server.
    EXPECT_EQ(platform::ConfigCheckResult::NO_ACTION, run()->action);

    changeRemote(kInfo + "0;2;1;2;;Meter;E;0.001;0;kWh;2\n");
    auto taken = run();
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
    EXPECT_TRUE(taken->success);
    auto tmpl = file.getTemplate();
    EXPECT_EQ("Meter/2 ", Rows(*tmpl));
    // The fourth cell chooses the type within the kind: 2 in a digital row is the pulse input,
    // where the default digital rows have 1.
    EXPECT_EQ(io::IO_TYPE_DIGITAL_PULSE, tmpl->m_ioConfig[0]->m_ioType);
    // A new object reads the disk, as the template in file would look right even if it had not
    // been saved.
    SiIoFile stored;
    stored.loadConfig();
    EXPECT_EQ(tmpl->toJson(), stored.getTemplate()->toJson()) << "saved by the last step";
}

TEST_F(IoFileSync, EmptyDownloadLeavesTheInstalledTemplate) {
    ASSERT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run()->action);
    auto installed = file.getTemplate();
    // The file exists with 0 bytes and a newer time, so it is fetched and refused for its content.
    changeRemote("");
    auto refused = run();
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, refused->action);
    EXPECT_FALSE(refused->success);
    EXPECT_TRUE(status->contains("Errors in remote file, keep local")) << testing::PrintToString(status->texts());
    EXPECT_EQ(installed, file.getTemplate());
    // The refusal has to hold on disk too, or the next start would load something other than the
    // template in use.
    SiIoFile stored;
    stored.loadConfig();
    EXPECT_EQ(installed->toJson(), stored.getTemplate()->toJson());
}

// The analogue input 1 in force has a value of its own in every field; the server's file gives
// another in each, then refuses one cell, then cuts the row before a column, each column in turn
// (the record's own list of columns). What the file does not give keeps the value in force; the
// rest of the row and the other rows are taken.
TEST_F(IoFileSync, EachColumnRefusedOrLeftOutKeepsTheValueInForce) {
    // Gives a record's cells as texts in the form in which they are written; here saveV1Config
    // fills the row itself.
    auto cellsOf = [](io::IoConfig& record) {
        auto row = std::make_shared<JsonVal>();
        record.saveV1Config(nullptr, row);
        return tolmtest::Texts(row);
    };
    auto inForce = [] {
        auto tmpl = std::make_shared<SiTemplateVorna>(kName);
        // Sets every field that has a column, so that none is at a value the server's row also
        // carries. It is written as "3;1;1;2;;A;tA;2.500000;-1.000000;V;2".
        auto analog1 = tmpl->getIoConfig(io::PHYS_IO_TYPE_ANALOG, 1);
        analog1->m_index = 3;
        analog1->m_ioType = io::IO_TYPE_ANALOG_2;
        analog1->m_name = "A";
        analog1->m_tag = "tA";
        analog1->m_scale = 2.5;
        analog1->m_offset = -1;
        analog1->m_unit = "V";
        analog1->m_action = 2;
        // Marks a second channel, which later shows that the rows around the altered one were
        // still read.
        tmpl->getIoConfig(io::PHYS_IO_TYPE_DIGITAL, 1)->m_action = 4;
        tmpl->postLoadFromJson();
        return tmpl;
    };
    const std::vector<std::string> ours = cellsOf(*inForce()->getIoConfig(io::PHYS_IO_TYPE_ANALOG, 1));
    const std::vector<std::string> theirs = {"9", "1", "1", "1", "", "B", "tB", "0.5", "3", "mA", "4"};
    // The server's row goes through a record of its own, because numbers change their look when
    // written: "0.5" comes back as "0.500000". The expected cells have to be in the written form.
    io::IoConfig theirsRecord;
    ASSERT_TRUE(theirsRecord.loadV1Config(nullptr, tolmtest::Fields("9;1;1;1;;B;tB;0.5;3;mA;4")));
    const std::vector<std::string> theirsWritten = cellsOf(theirsRecord);
    // The same channel, another value in every other column.
    for (const platform::V1Column& column : io::IoConfig::v1Columns())
        if (column.key != "Info1" && column.key != "Number") {
            ASSERT_NE(ours[column.place], theirsWritten[column.place]) << column.key;
        }

    struct Case {
        std::string what;
        std::vector<std::string> row;      // the analogue input's row in the server's file
        std::vector<std::string> expected; // its record as written back
        std::string message;               // in the status log, "" for none
        bool placed = true;                // false: the row names no channel and is left out
    };
    std::vector<Case> cases = {{"every cell another value", theirs, theirsWritten, ""}};
    // The cells that name the channel (Index, Info1, Number) are needed to find it.
    constexpr size_t kNamingCells = 3;
    for (const platform::V1Column& column : io::IoConfig::v1Columns()) {
        // A value the column's kind refuses; any text is a tag or a unit.
        if (column.kind != platform::V1Kind::EmptyText) {
            Case refused{"refused " + column.key, theirs, theirsWritten, "Invalid value for IO_" + column.key};
            // A column of kind Text refuses only an empty cell, so "x" would be accepted there.
            // The other kinds tested here refuse "x".
            refused.row[column.place] = column.kind == platform::V1Kind::Text ? "" : "x";
            refused.expected[column.place] = ours[column.place];
            // The number is the channel's: without it the row is a new channel without a number.
            refused.placed = column.key != "Number";
            cases.push_back(refused);
        }
        if (column.place < kNamingCells)
            continue;
        // Cut before place 7, the row is "9;1;1;1;;B;tB", and the expected record ends with
        // 2.500000, -1.000000, V and 2 from the record in force.
        Case cut{"cut before " + column.key,
                 {theirs.begin(), theirs.begin() + static_cast<long>(column.place)},
                 theirsWritten,
                 ""};
        for (size_t place = column.place; place < ours.size(); ++place)
            cut.expected[place] = ours[place];
        cases.push_back(cut);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the record in force back and sends it before each case, as the case before has
        // replaced it.
        file.setLocalConfig(inForce());
        ASSERT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run()->action);
        const std::string sent = TempDir::read(remote());
        // The line feeds at both ends make the search match the whole row and not a part of
        // another.
        const std::string line = "\n3;1;1;2;;A;tA;2.500000;-1.000000;V;2\n";
        const size_t at = sent.find(line);
        ASSERT_NE(std::string::npos, at) << sent;
        std::string row;
        // No separator is added while the row is empty, which is right because the first cell is
        // "9" or "x" in all cases.
        for (const std::string& cell : c.row)
            row += (row.empty() ? "" : ";") + cell;
        // Only this row is exchanged within the text the board has just sent. The first part stops
        // before the row's leading line feed and the last part starts after its closing one, so
        // both are added again around the new row.
        changeRemote(sent.substr(0, at) + "\n" + row + "\n" + sent.substr(at + line.size()));
        auto taken = run();
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
        EXPECT_TRUE(taken->success) << testing::PrintToString(status->texts());
        auto tmpl = file.getTemplate();
        auto analog1 = tmpl->getIoConfig(io::PHYS_IO_TYPE_ANALOG, 1);
        auto digital1 = tmpl->getIoConfig(io::PHYS_IO_TYPE_DIGITAL, 1);
        ASSERT_TRUE(digital1);
        EXPECT_EQ(4, digital1->m_action) << "the other rows are taken";
        // Eight records are expected, or seven when the number was refused: that row is left out
        // and the analogue input 1 has no other row to keep it.
        EXPECT_EQ(inForce()->m_ioConfig.size() - (c.placed ? 0 : 1), tmpl->m_ioConfig.size());
        if (c.placed) {
            ASSERT_TRUE(analog1);
            EXPECT_EQ(c.expected, cellsOf(*analog1));
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(status->contains(c.message)) << testing::PrintToString(status->texts());
        }
    }
}

// A ";" in a text of a row would add a column, and every later column would be read one place
// off (the offset taking the unit's second half). Each text goes blanked and comes back so.
TEST_F(IoFileSync, SeparatorsInEveryTextOfARowComeBackAsBlanks) {
    // The keys are taken from the record's own JSON, so each text member it writes there is tried
    // without a list to maintain here.
    std::vector<std::string> keys;
    {
        io::IoConfig probe;
        const std::shared_ptr<JsonVal> json = probe.toJsonVal();
        for (const auto& [key, member] : json->m_attribs)
            if (member && member->m_type == JsonVal::TYPE_STRING)
                keys.emplace_back(key);
    }
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        auto tmpl = std::make_shared<SiTemplateVorna>(kName);
        auto& analog1 = tmpl->m_ioConfig[3];
        // Unit and tag carry a separator in every round, and the text of the current key is set
        // after them. With the key "unit" the value "x;y\nz" therefore takes the place of "k;W".
        analog1->m_action = 4;
        analog1->m_unit = "k;W";
        analog1->m_tag = "t;a";
        auto change = std::make_shared<JsonVal>();
        change->setAttribString(key, "x;y\nz");
        // An empty string from fromJsonVal means that the change was accepted.
        ASSERT_EQ("", analog1->fromJsonVal(change));
        tmpl->postLoadFromJson();
        file.setLocalConfig(tmpl);
        ASSERT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run()->action);
        const std::string sent = TempDir::read(remote());
        std::istringstream lines(sent);
        std::string line;
        // Takes the information line out of the way, as it has fewer separators than the rows.
        ASSERT_TRUE(std::getline(lines, line));
        // Eleven cells need ten separators. One more would mean that a text kept its ";".
        while (std::getline(lines, line))
            EXPECT_EQ(10, std::count(line.begin(), line.end(), ';')) << line;
        // The same bytes with a newer time, so the exchange reads the board's own text back
        // through the server.
        changeRemote(sent);
        auto taken = run();
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
        EXPECT_TRUE(taken->success) << testing::PrintToString(status->texts());
        auto back = file.getTemplate()->getIoConfig("analog1");
        // When the name was the altered text, the record can only be found under its blanked form.
        if (key == "name")
            back = file.getTemplate()->getIoConfig("x y z");
        ASSERT_TRUE(back);
        // Scale, offset and action lie on both sides of the unit and after the tag, so a row read
        // one place off would change at least one of them.
        EXPECT_EQ(1.0, back->m_scale);
        EXPECT_EQ(0.0, back->m_offset);
        EXPECT_EQ(4, back->m_action);
        EXPECT_EQ("x y z", back->toJsonVal()->getString(key));
        // The two fixed texts are checked as well, except the one that the current key has
        // replaced.
        for (const auto& [other, text] : {std::pair<std::string, std::string>{"unit", "k W"}, {"tag", "t a"}})
            if (other != key) {
                EXPECT_EQ(text, back->toJsonVal()->getString(other));
            }
    }
}

} // namespace

} // namespace si_io_file_test
