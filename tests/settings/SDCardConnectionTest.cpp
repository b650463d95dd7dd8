#include "settings/SDCardConnection.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/RecordingConnectionStatus.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <utime.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sd_card_connection_test {

namespace {

using platform::SDCardConnection;
using Status = SDCardConnection::SDCardConnectionStatus;
using tolmtest::RecordingConnectionStatus;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
namespace fs = std::filesystem;

constexpr const char* kMountError = "SD card mount error. Failed to open SD card. Please check that the SD card is "
                                    "correctly inserted and formatted.";

// What the injected statistics reader answers: the numbers, or a failure.
struct statvfs g_fs {};
bool g_fsReadable = true;

int FakeStatvfs(const char*, struct statvfs* out) {
    if (!g_fsReadable) {
        errno = EIO;
        return -1;
    }
    *out = g_fs;
    return 0;
}

void SetFs(unsigned long blockSize, fsblkcnt_t blocks, fsblkcnt_t freeBlocks) {
    g_fs = {};
    g_fs.f_bsize = blockSize;
    g_fs.f_frsize = blockSize;
    g_fs.f_blocks = blocks;
    g_fs.f_bfree = freeBlocks;
    g_fsReadable = true;
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A sandbox board with the exchange folders, stubs for mount and umount (exit 0 unless told
// otherwise), the statistics reader injected, one state listener that records its calls, and the
// settings of server 1 on the SD card.
class SDCardTest : public ::testing::Test {
public: // the case tables below lay out the card through the fixture
    SDCardTest() {
        sandbox.layOutFileExchange();
        config->m_interface = rsi::SERVER_CONFIG_INTERFACE_SDCARD;
        m_previousStatvfs = SDCardConnection::setStatvfsFunction(&FakeStatvfs);
        SetFs(4096, 1000, 250);
        listener = SDCardConnection::addStateListener([this](const Status& s) { calls.push_back(s); });
    }
    ~SDCardTest() override {
        SDCardConnection::removeStateListener(listener);
        SDCardConnection::setStatvfsFunction(m_previousStatvfs);
    }

    std::shared_ptr<SDCardConnection> connect(int server = 0) {
        return std::make_shared<SDCardConnection>(server, log, nullptr, config);
    }
    // The host path of a path on the card.
    std::string card(const std::string& rel) const { return sandbox.host("/tmp/sdcard/") + rel; }
    static Status state() {
        Status s;
        SDCardConnection::getSDCardConnectionStatus(s);
        return s;
    }

    tolmtest::SandboxRoot sandbox;
    tolmtest::ToolStub mount{sandbox, "/bin/mount"};
    tolmtest::ToolStub umount{sandbox, "/bin/umount"};
    RecordingConnectionStatus statuses;
    std::shared_ptr<RecordingStatusLog> log = std::make_shared<RecordingStatusLog>();
    std::shared_ptr<rsi::ServerConfig> config = std::make_shared<rsi::ServerConfig>(0);
    std::vector<Status> calls;
    SDCardConnection::StateListenerId listener = 0;

private:
    SDCardConnection::StatvfsFunction m_previousStatvfs = nullptr;
};

TEST_F(SDCardTest, ACardThatCannotBeMountedFailsTheConnectionWithStateTwoAndStatusSix) {
    mount.SetStatus(32);
    for (int server : {0, 1}) {
        calls.clear();
        statuses.clear();
        try {
            connect(server);
            FAIL() << "a connection was built without a card";
        } catch (const UtilsCpp::InvalidStateException& e) {
            EXPECT_EQ(EWSTATE, e.GetCode());
            EXPECT_STREQ(kMountError, e.GetMessage());
        }
        EXPECT_EQ(platform::SDCARD_STATUS_MOUNT_ERROR, state().status);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(platform::SDCARD_STATUS_MOUNT_ERROR, calls[0].status);
        EXPECT_EQ((std::vector<RecordingConnectionStatus::Report>{
                      {static_cast<unsigned>(server + 1), RSI2Mod::SDCARD_MOUNT_FAILED}}),
                  statuses.reports());
    }
    // The mount runs as an argument vector, with the options that keep the card's content inert;
    // nothing was mounted, so nothing is unmounted.
    ASSERT_FALSE(mount.Calls().empty());
    EXPECT_EQ((std::vector<std::string>{"-o", "nosuid,nodev,noexec", sandbox.host("/dev/mmcblk0p1"),
                                        sandbox.host("/tmp/sdcard")}),
              mount.Calls()[0]);
    EXPECT_TRUE(umount.Calls().empty());
    EXPECT_TRUE(fs::is_directory(sandbox.host("/tmp/sdcard")));
}

TEST_F(SDCardTest, AMountedCardCallsTheListenersTwiceAndKeepsItsRecordAfterTheRun) {
    // 16 GiB of 4096-byte blocks, a quarter free: the sizes need 64 bits.
    SetFs(4096, fsblkcnt_t{1} << 22, fsblkcnt_t{1} << 20);
    connect().reset();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(platform::SDCARD_STATUS_OK, calls[0].status);
    EXPECT_EQ(platform::SDCARD_STATUS_OK, calls[1].status);
    EXPECT_EQ(uint64_t{1} << 34, calls[1].totalSpace);
    EXPECT_EQ(uint64_t{1} << 32, calls[1].freeSpace);
    EXPECT_EQ(25u, calls[1].freeSpacePercent);
    EXPECT_TRUE(statuses.reports().empty());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{sandbox.host("/tmp/sdcard")}}), umount.Calls());

    // Unmounting left the record alone: the web page still shows the last run.
    Status after = state();
    EXPECT_EQ(uint64_t{1} << 34, after.totalSpace);
    EXPECT_EQ(platform::SDCARD_STATUS_OK, after.status);

    // The next run shows the previous sizes first; a file system of no blocks keeps the
    // percentage; unreadable statistics give sizes 0 and state 3.
    calls.clear();
    SetFs(4096, 0, 0);
    auto connection = connect();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(uint64_t{1} << 34, calls[0].totalSpace);
    EXPECT_EQ(0u, calls[1].totalSpace);
    EXPECT_EQ(25u, calls[1].freeSpacePercent);
    EXPECT_EQ(platform::SDCARD_STATUS_OK, calls[1].status);
    connection.reset();

    calls.clear();
    g_fsReadable = false;
    connection = connect();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(platform::SDCARD_STATUS_OK, calls[0].status);
    EXPECT_EQ(0u, calls[1].totalSpace);
    EXPECT_EQ(0u, calls[1].freeSpace);
    EXPECT_EQ(0u, calls[1].freeSpacePercent);
    EXPECT_EQ(platform::SDCARD_STATUS_READ_ERROR, calls[1].status);
}

TEST_F(SDCardTest, AListenerThatThrowsLeavesNoCardMounted) {
    SDCardConnection::removeStateListener(listener);
    listener = SDCardConnection::addStateListener([](const Status&) { throw std::runtime_error("listener"); });
    EXPECT_THROW(connect(), std::runtime_error);
    EXPECT_EQ(1u, umount.Calls().size());
}

TEST_F(SDCardTest, FilesGoOntoTheCardAndComeBackReplacingTheLocalCopy) {
    auto connection = connect();
    const std::string out = connection->getTmpOutDir();
    const std::string in = connection->getTmpInDir();
    WriteFile(out + "/a.csv", "first");

    // A missing folder is made first; remote paths that start with "/" give two slashes.
    EXPECT_EQ(0, connection->putFile("/DATA", out, "a.csv", false));
    EXPECT_TRUE(log->contains("Creating folder " + sandbox.host("/tmp/sdcard//DATA")));
    EXPECT_EQ("first", TempDir::read(card("DATA/a.csv")));

    // A file already on the card is removed first; nothing is left under a temporary name.
    log->clear();
    WriteFile(out + "/a.csv", "second");
    EXPECT_EQ(0, connection->putFile("/DATA", out, "a.csv", true));
    EXPECT_EQ(std::vector<std::string>{"Remote file already exists. It has been removed."}, log->texts());
    EXPECT_EQ("second", TempDir::read(card("DATA/a.csv")));
    EXPECT_TRUE(TempDir::tmpFiles(card("DATA")).empty());

    struct utimbuf times {
        1700000000, 1700000000
    };
    ASSERT_EQ(0, utime(card("DATA/a.csv").c_str(), &times));
    EXPECT_EQ(1700000000, connection->getLastChangeThrowing("/DATA", "a.csv"));
    EXPECT_EQ(0, connection->getLastChangeQuietly("/DATA", "missing.csv"));
    EXPECT_THROW(connection->getLastChangeThrowing("/DATA", "missing.csv"), UtilsCpp::RemoteFileNotFoundException);

    // A fetch replaces a local file left by an earlier exchange.
    WriteFile(in + "/a.csv", "stale local copy");
    connection->getTextFile("/DATA", in, "a.csv");
    EXPECT_EQ("second", TempDir::read(in + "/a.csv"));
    EXPECT_TRUE(TempDir::tmpFiles(in).empty());
    EXPECT_TRUE(statuses.reports().empty());
}

TEST_F(SDCardTest, MissingFilesAndRemovalsFailAsOnAServer) {
    auto connection = connect();
    const std::string in = connection->getTmpInDir();
    try {
        connection->getTextFile("/CONFIG", in, "config.ini");
        FAIL() << "a missing card file was fetched";
    } catch (const UtilsCpp::RemoteFileNotFoundException& e) {
        EXPECT_EQ(EWNOFILE, e.GetCode());
        EXPECT_STREQ("Remote file not found /CONFIG/config.ini", e.GetMessage());
    }
    EXPECT_TRUE(log->contains("Getting file /CONFIG/config.ini failed"));
    EXPECT_FALSE(connection->getTextFileIfExists("/CONFIG", in, "config.ini"));

    WriteFile(card("CONFIG/config.ini"), "kept");
    EXPECT_THROW(connection->removeFile("/CONFIG/config.ini"), UtilsCpp::NotImplementedException);
    EXPECT_TRUE(log->contains("Removing file /CONFIG/config.ini failed"));
    EXPECT_EQ("kept", TempDir::read(card("CONFIG/config.ini")));
    EXPECT_TRUE(statuses.reports().empty());
}

// The state unknown (0) means no connection has reached the card: every transfer refuses to
// run, each through the public operation's own failure, and nothing on the card or the board
// changes. The state is the process's: it is put back afterwards.
TEST_F(SDCardTest, EveryTransferRefusesToRunWhileTheCardStateIsUnknown) {
    auto connection = connect();
    const Status before = state();
    const std::string out = connection->getTmpOutDir();
    const std::string in = connection->getTmpInDir();
    WriteFile(out + "/a.csv", "data");
    WriteFile(card("CONFIG/config.ini"), "on the card");
    SDCardConnection::setSDCardStatus(platform::SDCARD_STATUS_UNKNOWN);
    log->clear();
    statuses.clear();
    tolmtest::AssertCapture asserts;

    EXPECT_EQ(30020, connection->putFile("/DATA", out, "a.csv", true));
    EXPECT_TRUE(log->contains("Checking file /DATA/a.csv failed"));
    EXPECT_FALSE(fs::exists(card("DATA")));
    for (bool ifExists : {false, true}) {
        SCOPED_TRACE(ifExists);
        try {
            if (ifExists)
                (void)connection->getTextFileIfExists("/CONFIG", in, "config.ini");
            else
                connection->getTextFile("/CONFIG", in, "config.ini");
            ADD_FAILURE() << "fetched while the state is unknown";
        } catch (const UtilsCpp::InvalidStateException& e) {
            EXPECT_EQ(30020, e.GetCode());
        }
    }
    EXPECT_TRUE(log->contains("Getting file /CONFIG/config.ini failed"));
    EXPECT_FALSE(fs::exists(in + "/config.ini"));
    EXPECT_EQ(0, connection->getLastChangeThrowing("/CONFIG", "config.ini"));
    EXPECT_EQ(0, connection->getLastChangeQuietly("/CONFIG", "absent.ini"));
    EXPECT_TRUE(log->contains("Getting last change date for file /CONFIG/config.ini failed"));
    // Even the removal, which the card never supports, stops at the state first.
    EXPECT_THROW(connection->removeFile("/CONFIG/config.ini"), UtilsCpp::InvalidStateException);
    EXPECT_EQ(6u, asserts.count());
    EXPECT_EQ("on the card", TempDir::read(card("CONFIG/config.ini")));
    EXPECT_TRUE(statuses.reports().empty());
    EXPECT_EQ(platform::SDCARD_STATUS_UNKNOWN, state().status);

    SDCardConnection::setSDCardStatus(before.status);
}

TEST_F(SDCardTest, CardFailuresAreLoggedAndReportedWithTheirStatus) {
    auto connection = connect();
    const std::string out = connection->getTmpOutDir();
    WriteFile(out + "/a.csv", "data");
    const std::string hint = ". Please check that the SD card is correctly inserted, formatted and writable.";

    // A file where the folder should be: the folder cannot be made.
    WriteFile(card("DATA"), "not a folder");
    EXPECT_EQ(EWEXISTS, connection->putFile("/DATA", out, "a.csv", false));
    EXPECT_TRUE(
        log->contains("SD card write error. Failed to create folder " + sandbox.host("/tmp/sdcard//DATA") + hint));
    EXPECT_TRUE(log->contains("Checking file /DATA/a.csv failed"));
    EXPECT_EQ((std::vector<RecordingConnectionStatus::Report>{{1u, RSI2Mod::SDCARD_WRITE_FAILED}}), statuses.reports());

    // The local file is gone by the time it is copied.
    statuses.clear();
    EXPECT_EQ(EWNOFILE, connection->putFile("/LOG", out, "gone.csv", false));
    EXPECT_TRUE(
        log->contains("SD card write error. Failed to write " + sandbox.host("/tmp/sdcard//LOG/gone.csv") + hint));
    EXPECT_TRUE(log->contains("Putting file /LOG/gone.csv failed"));
    EXPECT_EQ((std::vector<RecordingConnectionStatus::Report>{{1u, RSI2Mod::SDCARD_WRITE_FAILED}}), statuses.reports());
    EXPECT_FALSE(fs::exists(card("LOG/gone.csv.tmp")));

    // The copy from the card has nowhere to go.
    statuses.clear();
    WriteFile(card("CONFIG/config.ini"), "x");
    EXPECT_THROW(connection->getBinaryFile("/CONFIG", sandbox.host("/tmp/nowhere"), "config.ini"),
                 UtilsCpp::FileSystemException);
    EXPECT_TRUE(log->contains("Getting file /CONFIG/config.ini failed"));
    EXPECT_EQ((std::vector<RecordingConnectionStatus::Report>{{1u, RSI2Mod::SDCARD_READ_FAILED}}), statuses.reports());
}

// Paths that would take a transfer off the card: nothing is written or read through them.
TEST_F(SDCardTest, PathsThatLeaveTheCardAreRefused) {
    struct Case {
        const char* name;
        std::function<void(SDCardTest&)> setup;
        std::string remoteDir;
        std::string fileName;
        std::string victim; // the board file the transfer would reach
    };
    const std::vector<Case> cases = {
        {"parent element", [](SDCardTest&) {}, "/../etc", "passwd", "/tmp/etc/passwd"},
        {"parent element further down", [](SDCardTest&) {}, "/DATA/../../etc", "passwd", "/tmp/etc/passwd"},
        {"folder link", [](SDCardTest& t) { fs::create_directory_symlink(t.sandbox.host("/etc"), t.card("DATA")); },
         "/DATA", "passwd", "/etc/passwd"},
        {"file link",
         [](SDCardTest& t) {
             fs::create_directories(t.card("CONFIG"));
             fs::create_symlink(t.sandbox.host("/etc/passwd"), t.card("CONFIG/passwd"));
         },
         "/CONFIG", "passwd", "/etc/passwd"},
    };
    auto connection = connect();
    const std::string out = connection->getTmpOutDir();
    const std::string in = connection->getTmpInDir();
    WriteFile(out + "/passwd", "from the server");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox.host("/tmp/sdcard"));
        fs::create_directories(sandbox.host("/tmp/sdcard"));
        WriteFile(sandbox.host(c.victim), "board secret");
        fs::remove(in + "/" + c.fileName);
        c.setup(*this);

        EXPECT_EQ(EWINVAL, connection->putFile(c.remoteDir, out, c.fileName, false));
        EXPECT_THROW(connection->getBinaryFile(c.remoteDir, in, c.fileName), UtilsCpp::InvalidArgumentException);
        EXPECT_EQ(0, connection->getLastChangeQuietly(c.remoteDir, c.fileName));
        EXPECT_EQ("board secret", TempDir::read(sandbox.host(c.victim)));
        EXPECT_FALSE(fs::exists(in + "/" + c.fileName));
        EXPECT_TRUE(statuses.reports().empty());
    }
}

TEST_F(SDCardTest, AMountPointThatIsALinkIsNotMountedOver) {
    fs::create_directories(sandbox.host("/elsewhere"));
    fs::create_directories(sandbox.host("/tmp"));
    fs::create_directory_symlink(sandbox.host("/elsewhere"), sandbox.host("/tmp/sdcard"));
    EXPECT_THROW(connect(), UtilsCpp::InvalidStateException);
    EXPECT_TRUE(mount.Calls().empty());
    EXPECT_EQ(platform::SDCARD_STATUS_MOUNT_ERROR, state().status);
}

TEST(SDCardConfigured, OnlyTheSdCardInterfaceSelectsTheCard) {
    auto config = std::make_shared<rsi::ServerConfig>(1);
    EXPECT_FALSE(SDCardConnection::isSDCardConfigured(nullptr));
    EXPECT_FALSE(SDCardConnection::isSDCardConfigured(config));
    config->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
    EXPECT_FALSE(SDCardConnection::isSDCardConfigured(config));
    config->m_interface = rsi::SERVER_CONFIG_INTERFACE_SDCARD;
    EXPECT_TRUE(SDCardConnection::isSDCardConfigured(config));
}

} // namespace

} // namespace sd_card_connection_test
