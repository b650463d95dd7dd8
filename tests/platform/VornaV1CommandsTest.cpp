#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "platform/Vorna.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FtpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/ScopedConcentratorId.h"
#include "support/Thrown.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The names of the directory's entries that contain the text.
std::set<std::string> NamesWith(const std::string& dir, const std::string& text) {
    std::set<std::string> names;
    if (!fs::exists(dir))
        return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(text) != std::string::npos)
            names.insert(name);
    }
    return names;
}

// The running module, a real FTP server with the V1 command directory, and a connection of
// server 0 to it as the remote link's V1 strategy holds one.
class VornaV1Commands : public tolmtest::VornaBoard {
protected:
    static constexpr const char* kAckFile = "data/ack1/ACK.json";
    static constexpr const char* kOutDir = "data/ftp1";

    VornaV1Commands() {
        fs::create_directories(server.file("CMD"));
        EXPECT_EQ(0, U_FtpClientLibInit());
    }
    ~VornaV1Commands() override {
        connection.reset();
        if (ftp)
            ftp->Disconnect();
        ftp.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }

    void connect() {
        serverConfig->m_serverType = "ftp";
        ftp = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                    tolmtest::FtpServer::kPassword, 0);
        ftp->SetOpTimeout(3);
        ftp->Connect();
        connection =
            std::make_shared<platform::ConcreteFtpConnection>(0, status, ftp.get(), &cancel.GetEvent(), serverConfig);
    }
    // The identifier is set after init, which loads the settings afresh.
    void start() {
        startVorna();
        id.emplace("C42");
        connect();
    }

    // The acknowledgement files on the server, by name, with their content.
    std::vector<std::pair<std::string, std::string>> serverAcks() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : NamesWith(server.file("CMD"), "_ACK_"))
            files.emplace_back(name, ReadFile(server.file("CMD/" + name)));
        return files;
    }

    std::optional<tolmtest::ScopedConcentratorId> id;
    tolmtest::FtpServer server;
    UtilsCpp::Cancel cancel{"Connection canceled"};
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    std::shared_ptr<rsi::ServerConfig> serverConfig = std::make_shared<rsi::ServerConfig>(0);
    std::unique_ptr<UtilsCpp::FtpClient> ftp;
    std::shared_ptr<platform::FtpConnection> connection;
};

// The entries gathered in the acknowledgement file become one JSON array file on the server,
// one object per line, and leave the local file; a file an earlier connection could not send
// goes along; with no entry no new file is made.
TEST_F(VornaV1Commands, AcksTurnTheGatheredEntriesIntoOneArrayFileOnTheServer) {
    const std::string first = R"({"callerId":"1","result":"OK"})";
    const std::string second = R"({"callerId":"2","error":"nosuch is absent"})";
    WriteFile(kAckFile, first + ",\n" + second + ",\n");
    WriteFile(std::string(kOutDir) + "/C42_ACK_260101_000000.json", "[\n{\"callerId\":\"0\",\"result\":null}\n]\n");
    WriteFile(std::string(kOutDir) + "/C42_AL_260101_000000.csv.gz", "alarm");
    start();

    vorna().ftpV1Acks(connection, cancel);

    const auto files = serverAcks();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("C42_ACK_260101_000000.json", files[0].first);
    // The module's clock is 2026-03-10 12:34:00 UTC.
    EXPECT_EQ("C42_ACK_260310_123400.json", files[1].first);
    EXPECT_EQ("[\n" + first + ",\n" + second + "\n]\n", files[1].second);
    EXPECT_FALSE(fs::exists(kAckFile));
    EXPECT_TRUE(NamesWith(kOutDir, "_ACK_").empty());
    EXPECT_EQ(std::set<std::string>{"C42_AL_260101_000000.csv.gz"}, NamesWith(kOutDir, "C42"));
    EXPECT_TRUE(NamesWith(server.root() + "/CMD", "_AL_").empty());

    // Nothing gathered since: nothing made, nothing sent.
    fs::remove_all(server.file("CMD"));
    fs::create_directories(server.file("CMD"));
    vorna().ftpV1Acks(connection, cancel);
    EXPECT_TRUE(serverAcks().empty());
    EXPECT_TRUE(NamesWith(kOutDir, "_ACK_").empty());
}

// A server that refuses the file keeps nothing from being lost: the entries wait in the outbound
// directory as the array file and are sent by the next exchange, beside the newer ones; a cancel
// after the file is made sends nothing.
TEST_F(VornaV1Commands, AcksNotSentWaitInTheOutboundDirectoryForTheNextExchange) {
    const std::string first = R"({"callerId":"1","result":["a","b"]})";
    WriteFile(kAckFile, first + ",\n");
    start();
    fs::remove_all(server.file("CMD"));

    const auto refused = tolmtest::Thrown<UtilsCpp::IOException>([&] { vorna().ftpV1Acks(connection, cancel); });
    EXPECT_NE(std::string::npos, std::string(refused.what()).find("Error sending file C42_ACK_260310_123400.json"))
        << refused.what();
    EXPECT_EQ(std::set<std::string>{"C42_ACK_260310_123400.json"}, NamesWith(kOutDir, "_ACK_"));
    EXPECT_EQ("[\n" + first + "\n]\n", ReadFile(std::string(kOutDir) + "/C42_ACK_260310_123400.json"));
    EXPECT_FALSE(fs::exists(kAckFile));

    // A newer entry in the same second gets a name of its own, and a cancel sends neither.
    const std::string second = R"({"callerId":"2","result":null})";
    WriteFile(kAckFile, second + ",\n");
    cancel.GetEvent().SignalAll();
    EXPECT_THROW(vorna().ftpV1Acks(connection, cancel), UtilsCpp::CanceledException);
    EXPECT_EQ((std::set<std::string>{"C42_ACK_260310_123400.json", "C42_ACK_260310_123401.json"}),
              NamesWith(kOutDir, "_ACK_"));
    EXPECT_EQ("[\n" + second + "\n]\n", ReadFile(std::string(kOutDir) + "/C42_ACK_260310_123401.json"));

    cancel.GetEvent().Reset();
    fs::create_directories(server.file("CMD"));
    vorna().ftpV1Acks(connection, cancel);
    const auto files = serverAcks();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("[\n" + first + "\n]\n", files[0].second);
    EXPECT_EQ("[\n" + second + "\n]\n", files[1].second);
    EXPECT_TRUE(NamesWith(kOutDir, "_ACK_").empty());
}

} // namespace
