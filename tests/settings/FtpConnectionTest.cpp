/*
 * Exchanges files between a sandboxed board and live test servers over FTP, SFTP and WebDAV, then
 * compares the files on both sides, the returned codes or exceptions, and the lines in the status
 * log. The parameterised tests build a Peer, place or read server files directly on disk through
 * remote(), and let only the call under test go through the connection. The connection borrows a
 * raw client pointer, so client, connection and library start and stop have to be nested in that
 * order. The remaining tests build their own connection to reach a paused server, chosen HTTP
 * statuses or a failing conversion script. The last group passes null for all collaborators,
 * because directories, URL encoding and out-file names need none of them.
 */
#include "settings/FtpConnection.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "foundation/utils/HttpClient.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FtpOrSftpServer.h"
#include "support/RecordingHttpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"
#include "support/WebDavServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ftp_connection_test {

namespace {

using platform::FtpConnection;
using tolmtest::RandomBytes;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
namespace fs = std::filesystem;

// Writes a whole file at a full path, parents created.
void WriteFile(const std::string& path, const std::string& content) {
    // An ofstream does not create folders: without this the open would fail silently and the test
    // would look for a file that was never written.
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the function returns. Binary mode keeps the bytes as given, which the
    // byte-for-byte comparisons rely on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Selects the server and client classes a Peer builds. Ftp and Sftp share one pair of classes,
// WebDav has its own.
enum class Kind { Ftp, Sftp, WebDav };

// One server of the kind, a connected client on it and a connection of server 0 over that
// client, in a sandbox laid out for file exchanges. The server holds the folder "/CONFIG".
class Peer {
public:
    // The cancel event is borrowed, not owned: it has to outlive the Peer, so a test declares it
    // first.
    explicit Peer(Kind kind, UtilsCpp::Event* cancel = nullptr) : kind(kind) {
        sandbox.layOutFileExchange();
        // Both libraries are started whatever the kind, so the destructor can stop both without
        // asking which one was used. These are EXPECT checks because the ASSERT macros return from
        // the function, which a constructor does not allow.
        EXPECT_EQ(0, U_FtpClientLibInit());
        EXPECT_EQ(0, U_HttpClientLibInit());
        config = std::make_shared<rsi::ServerConfig>(0);
        // One branch fills webdav and http, the other files and ftp; the unused pair stays null,
        // and remote() and the destructor test for that.
        if (kind == Kind::WebDav) {
            webdav = std::make_unique<tolmtest::WebDavServer>();
            http = std::make_unique<UtilsCpp::HttpClient>(webdav->url(), "", "", 0);
            // The connection gets the raw pointer while the unique_ptr keeps ownership, hence the
            // explicit order in the destructor.
            connection = std::make_shared<platform::HttpConnection>(0, status, http.get(), cancel, config);
        } else {
            files = std::make_unique<tolmtest::FtpOrSftpServer>(kind == Kind::Sftp);
            ftp = std::make_unique<UtilsCpp::FtpClient>(files->url(), "u", "p", 0);
            // Set before Connect() and kept in this Peer's own temporary folder, so host keys are
            // not shared between tests.
            ftp->SetKnownHostsDir(local.file("known_hosts"));
            ftp->SetOpTimeout(3);
            ftp->Connect();
            connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, ftp.get(), cancel, config);
        }
        // Done last because remote() asks the running server object where its files lie.
        fs::create_directories(remote("CONFIG"));
    }
    // The order matters: the connection goes first as it holds a raw client pointer, then the
    // client is disconnected and destroyed, and only then are the libraries stopped. The server
    // members are destroyed after this body, so the server is still there when Disconnect() is
    // called.
    ~Peer() {
        connection.reset();
        if (ftp)
            ftp->Disconnect();
        ftp.reset();
        http.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }
    // Gives the path on the local disk of a file the server serves, so a test can prepare or
    // inspect the server side without using the client under test.
    std::string remote(const std::string& rel) const { return webdav ? webdav->file(rel) : files->file(rel); }
    std::string in() const { return connection->getTmpInDir(); }
    std::string out() const { return connection->getTmpOutDir(); }

    Kind kind;
    // Declared ahead of the servers, clients and connection, so it is destroyed after them and the
    // sandbox outlives whatever works in it.
    tolmtest::SandboxRoot sandbox;
    TempDir local;
    // Initialised before the constructor body runs, so it is ready to be handed to the connection
    // there.
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    // The same object is shared with the connection: a test that changes it after construction
    // changes what the connection reads.
    std::shared_ptr<rsi::ServerConfig> config;
    std::unique_ptr<tolmtest::FtpOrSftpServer> files;
    std::unique_ptr<tolmtest::WebDavServer> webdav;
    std::unique_ptr<UtilsCpp::FtpClient> ftp;
    std::unique_ptr<UtilsCpp::HttpClient> http;
    std::shared_ptr<FtpConnection> connection;
};

// Each TEST_P below runs once per kind, with GetParam() giving the kind to build the Peer from.
class Transfer : public testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Servers, Transfer, testing::Values(Kind::Ftp, Kind::Sftp, Kind::WebDav),
                         [](const testing::TestParamInfo<Kind>& info) {
                             // The returned text becomes the end of the test's name, for example
                             // ".../Sftp"; googletest wants it unique and made of letters, digits
                             // or underscores.
                             return info.param == Kind::Ftp ? "Ftp" : info.param == Kind::Sftp ? "Sftp" : "WebDav";
                         });

// An upload over an existing file removes the old one first and says so in the log. The last
// argument of putFile only drops the "Sending" line: false logs two lines, true logs one.
TEST_P(Transfer, PutOverAnExistingFileReplacesItByteForByte) {
    Peer peer(GetParam());
    // 64 * 1024 + 5 is 65541 bytes, so a transfer in blocks of any even size ends with a partial
    // block.
    std::string data = RandomBytes(64 * 1024 + 5, 3);
    WriteFile(peer.out() + "/new file.bin", data);
    peer.local.write("dummy", "");
    fs::copy_file(peer.out() + "/new file.bin", peer.remote("CONFIG/new file.bin"));
    // The server's copy now differs from the local one in size and content, so an upload that did
    // nothing would fail the comparison below.
    std::ofstream(peer.remote("CONFIG/new file.bin"), std::ios::trunc) << "old content";
    EXPECT_EQ(0, peer.connection->putFile("/CONFIG", peer.out(), "new file.bin", false));
    EXPECT_EQ(
        (std::vector<std::string>{"Sending new file.bin ...", "Remote file already exists. It has been removed."}),
        peer.status->texts());
    EXPECT_EQ(data, TempDir::read(peer.remote("CONFIG/new file.bin")));

    peer.status->clear();
    // The folder is given with a trailing slash this time and has to lead to the same remote file.
    EXPECT_EQ(0, peer.connection->putFile("/CONFIG/", peer.out(), "new file.bin", true));
    EXPECT_EQ(std::vector<std::string>{"Remote file already exists. It has been removed."}, peer.status->texts());

    // Makes sure the copy read next comes from the fetch; fs::remove is no error when there is
    // nothing to remove.
    fs::remove(peer.in() + "/new file.bin");
    peer.connection->getBinaryFile("/CONFIG", peer.in(), "new file.bin");
    EXPECT_EQ(data, TempDir::read(peer.in() + "/new file.bin"));
    // The bound tells a real date from 0, which is what the connection returns when it has no date
    // to give.
    EXPECT_GT(peer.connection->getLastChangeThrowing("/CONFIG", "new file.bin"), 1600000000);
}

// A missing file is reported in four ways: getTextFileIfExists returns false, getLastChangeQuietly
// returns 0, getLastChangeThrowing throws without logging, and getTextFile throws and logs one
// line at level 4.
TEST_P(Transfer, MissingFileIsTheNotFoundExceptionOrFalse) {
    Peer peer(GetParam());
    EXPECT_FALSE(peer.connection->getTextFileIfExists("/CONFIG", peer.in(), "absent.ini"));
    EXPECT_TRUE(peer.status->lines().empty());
    EXPECT_EQ(0, peer.connection->getLastChangeQuietly("/CONFIG", "absent.ini"));
    EXPECT_THROW(peer.connection->getLastChangeThrowing("/CONFIG", "absent.ini"),
                 UtilsCpp::RemoteFileNotFoundException);
    EXPECT_TRUE(peer.status->lines().empty());
    try {
        peer.connection->getTextFile("/CONFIG", peer.in(), "absent.ini");
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::RemoteFileNotFoundException& e) {
        // The FTP and SFTP servers may answer with either of two codes. WebDAV has one, 63000 plus
        // the HTTP status: 63000 + 404 = 63404.
        if (GetParam() != Kind::WebDav) {
            EXPECT_TRUE(e.GetCode() == 63009 || e.GetCode() == 63078) << e.GetCode();
        } else {
            EXPECT_EQ(63404, e.GetCode());
        }
    }
    // Fatal on purpose: the checks below index the first line.
    ASSERT_EQ(1u, peer.status->lines().size());
    // A find() result of 0 means the line starts with this text; what follows is left open since
    // it may differ by transport.
    EXPECT_EQ(0u, peer.status->lines()[0].text.find("Getting file /CONFIG/absent.ini failed"))
        << peer.status->texts()[0];
    EXPECT_EQ(4, peer.status->lines()[0].level);
}

// The byte 0xE9 is "é" in Windows-1252 and becomes the two bytes 0xC3 0xA9 in UTF-8. getBinaryFile
// then fetches the same file over the converted copy and leaves 0xE9 alone, so conversion belongs
// to the text calls only.
TEST_P(Transfer, TextFilesAreConvertedToUtf8) {
    Peer peer(GetParam());
    WriteFile(peer.remote("CONFIG/latin.ini"), "A_B=caf\xe9\n");
    EXPECT_TRUE(peer.connection->getTextFileIfExists("/CONFIG", peer.in(), "latin.ini"));
    EXPECT_EQ("A_B=caf\xc3\xa9\n", TempDir::read(peer.in() + "/latin.ini"));
    peer.connection->getBinaryFile("/CONFIG", peer.in(), "latin.ini");
    EXPECT_EQ("A_B=caf\xe9\n", TempDir::read(peer.in() + "/latin.ini"));
}

// A text file that the board's script cannot convert (0x81 is no character of Windows-1252, the
// script's fallback) is kept as fetched, with a warning naming the script's status; the readers
// decide what they can read of it.
TEST_P(Transfer, ATextFileThatCannotBeConvertedIsKeptAsFetched) {
    Peer peer(GetParam());
    WriteFile(peer.remote("CONFIG/bad.ini"), "A_B=\x81\n");
    for (bool ifExists : {false, true}) {
        SCOPED_TRACE(ifExists ? "getTextFileIfExists" : "getTextFile");
        // Cleared on each pass so that exactly one warning is counted for each of the two calls.
        peer.status->clear();
        if (ifExists)
            EXPECT_TRUE(peer.connection->getTextFileIfExists("/CONFIG", peer.in(), "bad.ini"));
        else
            peer.connection->getTextFile("/CONFIG", peer.in(), "bad.ini");
        EXPECT_EQ("A_B=\x81\n", TempDir::read(peer.in() + "/bad.ini"));
        ASSERT_EQ(1u, peer.status->lines().size());
        // The code is 89000 plus the script's exit status, so 89002 stands for status 2; the stub
        // test further down exits with 3 and gets 89003.
        EXPECT_EQ("Converting bad.ini to UTF-8 failed (89002) -> file kept as fetched", peer.status->texts()[0]);
        EXPECT_EQ(4, peer.status->lines()[0].level);
    }
}

// A text file over the limit of its server folder is never fetched whole, whatever the
// transport: refused with EWRANGE and a log line, nothing left in the inbound folder, the file
// left on the server; one of the limit exactly arrives. A binary file has no such limit.
TEST_P(Transfer, ATextFileOverItsFolderLimitIsNeverFetchedWhole) {
    Peer peer(GetParam());
    constexpr uint64_t kLimit = FtpConnection::MAX_COMMAND_FILE_BYTES;
    // The limit is chosen by the server folder, with or without a trailing slash; a folder that is
    // not listed, such as "/ELSEWHERE", gets the general text limit.
    EXPECT_EQ(kLimit, peer.connection->textFileLimit("/CMD"));
    EXPECT_EQ(kLimit, peer.connection->textFileLimit("/CMD/"));
    EXPECT_EQ(FtpConnection::MAX_SETTINGS_FILE_BYTES, peer.connection->textFileLimit("/CONFIG"));
    EXPECT_EQ(FtpConnection::MAX_SCRIPT_FILE_BYTES, peer.connection->textFileLimit("/SCRIPT"));
    EXPECT_EQ(FtpConnection::MAX_DEFINITION_FILE_BYTES, peer.connection->textFileLimit("/DEF"));
    EXPECT_EQ(FtpConnection::MAX_TEXT_FILE_BYTES, peer.connection->textFileLimit("/ELSEWHERE"));
    const std::string big(3 * kLimit, 'x');
    // The server starts with "/CONFIG" only; WriteFile creates the CMD folder here.
    WriteFile(peer.remote("CMD/big.json"), big);
    WriteFile(peer.remote("CMD/fits.json"), std::string(kLimit, 'y'));
    for (bool ifExists : {false, true}) {
        SCOPED_TRACE(ifExists ? "getTextFileIfExists" : "getTextFile");
        try {
            if (ifExists)
                (void)peer.connection->getTextFileIfExists("/CMD", peer.in(), "big.json");
            else
                peer.connection->getTextFile("/CMD", peer.in(), "big.json");
            ADD_FAILURE() << "no exception";
        } catch (const UtilsCpp::IOException& e) {
            EXPECT_EQ(EWRANGE, e.GetCode()) << e.what();
        }
        EXPECT_FALSE(fs::exists(peer.in() + "/big.json"));
        // No partial download may remain under a temporary name either, or repeated refusals would
        // fill the inbound folder.
        EXPECT_TRUE(TempDir::tmpFiles(peer.in()).empty());
    }
    EXPECT_TRUE(fs::exists(peer.remote("CMD/big.json")));
    // The limit is inclusive: a file of exactly kLimit bytes is accepted.
    EXPECT_TRUE(peer.connection->getTextFileIfExists("/CMD", peer.in(), "fits.json"));
    EXPECT_EQ(kLimit, fs::file_size(peer.in() + "/fits.json"));
    peer.connection->getBinaryFile("/CMD", peer.in(), "big.json");
    EXPECT_EQ(big.size(), fs::file_size(peer.in() + "/big.json"));
}

// File names may not climb, enter a subfolder, start with a dot or a dash, or be empty. The
// reading calls throw for such a name, while putFile reports it as the return code 30003.
TEST_P(Transfer, NamesFromOutsideMustBePlain) {
    Peer peer(GetParam());
    // This file exists in the server's root, where "/CONFIG/../secret" leads. The refusal
    // therefore has to come from the check of the name and not from a file that is absent.
    WriteFile(peer.remote("secret"), "s");
    for (const char* bad : {"../secret", "a/b", ".hidden", "-x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(peer.connection->getTextFile("/CONFIG", peer.in(), bad), UtilsCpp::InvalidArgumentException);
        EXPECT_THROW(peer.connection->getLastChangeThrowing("/CONFIG", bad), UtilsCpp::InvalidArgumentException);
        EXPECT_EQ(30003, peer.connection->putFile("/CONFIG", peer.out(), bad, true));
    }
    // This is where "../secret" would have landed on the board's side, one level above the inbound
    // folder.
    EXPECT_FALSE(fs::exists(peer.in() + "/../secret"));
}

// b.csv is never created, so the batch fails on its second file. By then a.csv has been sent and
// its local copy removed; c.csv is not tried and stays in the out folder, ready for another
// attempt.
TEST_P(Transfer, BatchStopsAtTheFirstFailureAndKeepsTheRest) {
    Peer peer(GetParam());
    WriteFile(peer.out() + "/a.csv", "a");
    WriteFile(peer.out() + "/c.csv", "c");
    try {
        peer.connection->putAndRemoveFiles("/CONFIG", peer.out(), {"a.csv", "b.csv", "c.csv"});
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_STREQ("Error sending file b.csv", e.GetMessage());
        EXPECT_NE(0, e.GetCode());
    }
    EXPECT_EQ("a", TempDir::read(peer.remote("CONFIG/a.csv")));
    EXPECT_FALSE(fs::exists(peer.out() + "/a.csv"));
    EXPECT_TRUE(fs::exists(peer.out() + "/c.csv"));
    EXPECT_FALSE(fs::exists(peer.remote("CONFIG/c.csv")));
    EXPECT_TRUE(peer.status->contains("Putting file /CONFIG/b.csv failed"));
    EXPECT_TRUE(peer.status->contains("Please check that the destination folder exists and is writable."));
    // An empty list is refused as a wrong argument and is not treated as a batch with nothing to
    // do.
    EXPECT_THROW(peer.connection->putAndRemoveFiles("/CONFIG", peer.out(), {}), UtilsCpp::InvalidArgumentException);
}

TEST_P(Transfer, SignalledCancelLeavesTheRemoteFile) {
    UtilsCpp::Event cancel(true);
    Peer peer(GetParam(), &cancel);
    WriteFile(peer.remote("CONFIG/kept.ini"), "remote");
    WriteFile(peer.out() + "/kept.ini", "local");
    // putFile removes an existing remote file before sending, so the cancel has to be noticed
    // before that step: noticed later, the server would have lost the old file without getting the
    // new one. 30025 is the code for a cancelled call.
    EXPECT_EQ(30025, peer.connection->putFile("/CONFIG", peer.out(), "kept.ini", true));
    EXPECT_EQ("remote", TempDir::read(peer.remote("CONFIG/kept.ini")));
}

// Unlike the other calls, removeFile takes folder and name as one path. Removing the file a second
// time is an error that is both thrown and logged; the exception type is left open across the
// transports.
TEST_P(Transfer, RemoveFileByItsFullPath) {
    Peer peer(GetParam());
    WriteFile(peer.remote("CONFIG/gone.ini"), "x");
    peer.connection->removeFile("/CONFIG/gone.ini");
    EXPECT_FALSE(fs::exists(peer.remote("CONFIG/gone.ini")));
    EXPECT_ANY_THROW(peer.connection->removeFile("/CONFIG/gone.ini"));
    EXPECT_TRUE(peer.status->contains("Removing file /CONFIG/gone.ini failed"));
}

TEST(FtpTransfer, PausedServerGivesACodeAndALogLine) {
    tolmtest::SandboxRoot sandbox;
    sandbox.layOutFileExchange();
    ASSERT_EQ(0, U_FtpClientLibInit());
    {
        // The inner block destroys the connection, client and server before the library is stopped
        // below.
        tolmtest::FtpServer server;
        TempDir local;
        UtilsCpp::FtpClient client(server.url(), "u", "p", 0);
        // Bounds the wait for a server that has stopped answering.
        client.SetOpTimeout(2);
        client.Connect();
        auto status = std::make_shared<RecordingStatusLog>();
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, &client, nullptr,
                                                                            std::make_shared<rsi::ServerConfig>(0));
        WriteFile(connection->getTmpOutDir() + "/p.ini", "x");
        // Paused only after the client has connected and the out file is written, so the failure
        // falls into the calls under test.
        server.pause();
        int err = connection->putFile("/", connection->getTmpOutDir(), "p.ini", true);
        EXPECT_EQ(0, connection->getLastChangeQuietly("/", "p.ini"));
        // Resumed before Disconnect(), which talks to the server again.
        server.resume();
        EXPECT_NE(0, err);
        // No cancel event was given, so a timeout must not be reported with the cancel code.
        EXPECT_NE(30025, err);
        // putFile checks for the remote file and then sends it; either step may be the one that
        // meets the silent server.
        EXPECT_TRUE(status->contains("Checking file /p.ini failed") || status->contains("Putting file /p.ini failed"))
            << testing::PrintToString(status->texts());
        // The quiet call returns 0 here as it does for a missing file, but a real failure is
        // logged and a missing file is not.
        EXPECT_TRUE(status->contains("Getting last change date for file /p.ini failed"));
        client.Disconnect();
    }
    EXPECT_EQ(0, U_FtpClientLibUnInit());
}

// The first upload goes through a ".tmp" name, which the server's log shows. The flag is then set
// on the shared config of the existing connection, and the next upload uses the final name
// directly; a value copied at construction would fail this.
TEST(FtpTransfer, TwoStepsOptionIsReadAtEveryUpload) {
    Peer peer(Kind::Ftp);
    WriteFile(peer.out() + "/one.csv", "1");
    WriteFile(peer.out() + "/two.csv", "2");
    EXPECT_EQ(0, peer.connection->putFile("/CONFIG", peer.out(), "one.csv", true));
    peer.config->m_ftp.m_two_steps_disabled = true;
    EXPECT_EQ(0, peer.connection->putFile("/CONFIG", peer.out(), "two.csv", true));
    const std::string log = peer.files->log();
    EXPECT_NE(std::string::npos, log.find("one.csv.tmp")) << log;
    EXPECT_EQ(std::string::npos, log.find("two.csv.tmp")) << log;
    EXPECT_EQ("2", TempDir::read(peer.remote("CONFIG/two.csv")));
}

TEST(HttpTransfer, StatusesAndAnUndatedServer) {
    tolmtest::SandboxRoot sandbox;
    sandbox.layOutFileExchange();
    ASSERT_EQ(0, U_HttpClientLibInit());
    {
        tolmtest::RecordingHttpServer server;
        UtilsCpp::HttpClient client(server.url(), "", "", 0);
        auto status = std::make_shared<RecordingStatusLog>();
        auto connection = std::make_shared<platform::HttpConnection>(0, status, &client, nullptr, nullptr);
        // The server answers "/status/<code>" with that code. Redirects count as not found like a
        // 404, so 301 gives 63301, and getTextFileIfExists turns them into false.
        for (int code : {404, 301, 302}) {
            try {
                connection->getTextFile("/status", connection->getTmpInDir(), std::to_string(code));
                ADD_FAILURE() << code;
            } catch (const UtilsCpp::RemoteFileNotFoundException& e) {
                EXPECT_EQ(63000 + code, e.GetCode());
            }
            EXPECT_FALSE(connection->getTextFileIfExists("/status", connection->getTmpInDir(), std::to_string(code)));
        }
        WriteFile(server.file("undated.ini"), "A_B=1\n");
        status->clear();
        // The server sends no date under "/bare". The file does exist, so the call does not throw;
        // it returns 0 and logs at level 5. The same file asked for under "/files" has a date.
        EXPECT_EQ(0, connection->getLastChangeThrowing("/bare", "undated.ini"));
        EXPECT_EQ(std::vector<std::string>{"Getting last change date for file /bare/undated.ini failed : no such a "
                                           "property. Server config issue ?"},
                  status->texts());
        EXPECT_EQ(5, status->lines()[0].level);
        EXPECT_GT(connection->getLastChangeThrowing("/files", "undated.ini"), 0);
    }
    EXPECT_EQ(0, U_HttpClientLibUnInit());
}

// The script is run on the fetched copy alone; a script that fails leaves the copy as fetched,
// with its exit status in the warning.
TEST(ConversionScript, AFailingScriptKeepsTheFileAndNamesItsStatus) {
    tolmtest::SandboxRoot sandbox;
    sandbox.layOutFileExchange();
    // The stub stands in for the board's script and exits with 3, which the warning shows as 89000
    // + 3 = 89003.
    tolmtest::ToolStub script(sandbox, "/APP/convertFileToUtf8.sh", 3);
    ASSERT_EQ(0, U_HttpClientLibInit());
    {
        tolmtest::RecordingHttpServer server;
        UtilsCpp::HttpClient client(server.url(), "", "", 0);
        auto status = std::make_shared<RecordingStatusLog>();
        auto connection = std::make_shared<platform::HttpConnection>(0, status, &client, nullptr, nullptr);
        WriteFile(server.file("t.ini"), "A_B=1\n");
        // A failing script is an expected condition: it has to give a warning and raise no
        // assertion.
        tolmtest::AssertCapture asserts;
        connection->getTextFile("/files", connection->getTmpInDir(), "t.ini");
        EXPECT_EQ("A_B=1\n", TempDir::read(connection->getTmpInDir() + "/t.ini"));
        EXPECT_EQ(std::vector<std::string>{"Converting t.ini to UTF-8 failed (89003) -> file kept as fetched"},
                  status->texts());
        EXPECT_EQ(0u, asserts.count());
        // The script has to run exactly once, with the full path of the fetched copy as its single
        // argument.
        ASSERT_EQ(1u, script.Calls().size());
        EXPECT_EQ(std::vector<std::string>{connection->getTmpInDir() + "/t.ini"}, script.Calls()[0]);
    }
    EXPECT_EQ(0, U_HttpClientLibUnInit());
}

// The connection's pure parts: directories, the URL form and out-file names.
TEST(FtpConnectionLocal, DirectoriesByConnectionNumber) {
    tolmtest::AssertCapture asserts;
    auto make = [](int n) {
        return std::make_shared<platform::ConcreteFtpConnection>(n, nullptr, nullptr, nullptr, nullptr);
    };
    EXPECT_EQ(U_BoardPath("/tmp/tmpFtpIn4"), make(3)->getTmpInDir());
    EXPECT_EQ("", make(4)->getTmpInDir());
    EXPECT_EQ(U_BoardPath("/tmp/tmpFtpOut2"), make(2)->getTmpOutDir());
    EXPECT_EQ("./data/ftp2", make(2)->getPermanentOutDir());
    EXPECT_EQ(U_BoardPath("/tmp/tmpFtpOut1"), make(0)->getTmpOutDir());
    EXPECT_EQ("./data/ftp1", make(0)->getPermanentOutDir());
    EXPECT_EQ(U_BoardPath("/tmp/tmpFtpIn1"), make(0)->getTmpInDir());
}

TEST(FtpConnectionLocal, UrlFormKeepsSeparatorsAndHasALimit) {
    tolmtest::AssertCapture asserts;
    platform::ConcreteFtpConnection connection(0, nullptr, nullptr, nullptr, nullptr);
    // Slashes are kept, even doubled, while the space becomes %20 and "%" becomes %25.
    const std::string& first = connection.encodeUrl("/CONFIG//a b%c.ini");
    EXPECT_EQ("/CONFIG//a%20b%25c.ini", first);
    // The result is a reference to one string that each call reuses, so a caller has to copy it
    // before encoding another path.
    const std::string* address = &connection.encodeUrl("/CONFIG//a b%c.ini");
    EXPECT_EQ(&first, address);
    EXPECT_EQ("x/~._-", connection.encodeUrl("x/~._-"));
    // The limit is 2047 bytes and counts the encoded form: 682 blanks give 682 * 3 = 2046 bytes
    // and fit, 683 give 2049 and throw.
    EXPECT_EQ(2047u, connection.encodeUrl(std::string(2047, 'a')).size());
    EXPECT_THROW(connection.encodeUrl(std::string(2048, 'a')), UtilsCpp::SystemException);
    EXPECT_THROW(connection.encodeUrl(std::string(683, ' ')), UtilsCpp::SystemException); // 2049 bytes encoded
    EXPECT_EQ(std::string(682 * 3, '%').size(), connection.encodeUrl(std::string(682, ' ')).size());
}

// A name that starts with "_" gets the concentrator's id in front, "ZVN42" + "_config.ini";
// another name is used as it is. The id is set only for the scope of this test.
TEST(FtpConnectionLocal, OutFileNames) {
    tolmtest::AssertCapture asserts;
    tolmtest::ScopedConcentratorId id("ZVN42");
    auto connection = std::make_shared<platform::ConcreteFtpConnection>(1, nullptr, nullptr, nullptr, nullptr);
    platform::FtpOutFile prefixed(connection, "_config.ini");
    EXPECT_EQ(U_BoardPath("/tmp/tmpFtpOut2"), prefixed.m_dir);
    EXPECT_EQ("ZVN42_config.ini", prefixed.m_fileName);
    EXPECT_EQ(0, prefixed.cptModified);
    EXPECT_EQ("config.ini", platform::FtpOutFile(connection, "config.ini").m_fileName);
}

} // namespace

} // namespace ftp_connection_test
