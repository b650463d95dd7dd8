// The firmware and script-key downloads of the remote link on a sandbox board: a fresh board root
// laid out for file exchanges (with an empty "/INBOX"), a fresh working directory (for
// "./data/scriptKey" and the SFTP known hosts), the connection statuses and the remote link's
// log lines recorded, and the transfer libraries initialised. The strategy under test leaves the
// board's route and clock alone (the servers are on loopback already) and may trust the test's
// certificate authority for HTTPS sources. Header only.
//
//     class MyTest : public tolmtest::DownloadStrategyBoard {};
//     TEST_F(MyTest, X) {
//         tolmtest::BoardDownloadStrategy<Tolm2_RSI2Mod::UpdateFirmwareStrategy> strategy(config);
//         auto result = run(strategy, 3);
//     }
#pragma once

#include "foundation/base/BoardRoot.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/HttpClient.h"
#include "remote/ConnectionStrategy.h"
#include "remote/ConnectionStrategyImpl.h"
#include "support/LogCapture.h"
#include "support/LoopbackRouteStrategy.h"
#include "support/RecordingConnectionStatus.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

template <class Base> class BoardDownloadStrategy : public TrustedCaHttpStrategy<LoopbackRouteStrategy<Base>> {
public:
    // `lockWaitMs`: how long a request-like run waits for the file-exchange lock.
    explicit BoardDownloadStrategy(std::shared_ptr<rsi::ServerConfig> config, std::string trustedCa = "",
                                   uint32_t lockWaitMs = 5000)
        : TrustedCaHttpStrategy<LoopbackRouteStrategy<Base>>(std::move(trustedCa), 6, "C42", std::move(config)) {
        Tolm2_RSI2Mod::EngineTiming timing;
        timing.lockWaitOnCommandMs = lockWaitMs;
        timing.lockWaitOtherMs = lockWaitMs;
        timing.lockCancelTestMs = 100;
        this->SetTiming(timing);
    }
};

class DownloadStrategyBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, U_HttpClientLibInit());
        ASSERT_EQ(0, U_FtpClientLibInit());
        board.layOutFileExchange();
        std::filesystem::create_directories(board.host("/INBOX"));
        std::filesystem::create_directories("data");
    }
    void TearDown() override {
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }

    // One run of connection `id` as the remote-link module makes it: an opened queue, the test's
    // cancel event.
    template <class S>
    RSI2Mod::ConnectionResult run(S& strategy, unsigned id, RSI2Mod::ExecutionMode mode = RSI2Mod::ON_REQUEST_COMMAND) {
        RSI2Mod::PendingRequestQueue queue(512);
        queue.Open();
        strategy.Init(id);
        RSI2Mod::ConnectionResult result = strategy.Execute(cancel, queue, mode);
        EXPECT_FALSE(queue.IsOpened());
        EXPECT_FALSE(strategy.InProgress());
        return result;
    }

    // Every name in a board folder, hidden ones included.
    std::set<std::string> names(const std::string& boardDir) const {
        std::set<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(board.host(boardDir), ec))
            found.insert(entry.path().filename().string());
        return found;
    }
    // The statuses stored for one connection, in order.
    std::vector<RSI2Mod::RSI2_Status> statusesOf(unsigned id) const {
        std::vector<RSI2Mod::RSI2_Status> found;
        for (const auto& [connection, status] : statuses.reports())
            if (connection == id)
                found.push_back(status);
        return found;
    }
    // The remote link's log lines that contain the text.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const CapturedLine& line : log.lines())
            if (line.text.find(text) != std::string::npos)
                ++n;
        return n;
    }

    SandboxRoot board;
    TempDir work;
    WorkingDirectory cwd{work.path()};
    RecordingConnectionStatus statuses;
    LogCapture log{6};
    UtilsCpp::Event cancel;
};

} // namespace tolmtest
