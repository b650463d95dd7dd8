// FTP transfers of a 20 MB file through our client beside the curl program on the same server in
// the same run. Our download also flushes, syncs and renames the file into place; curl writes it
// in place. Each curl run opens a connection of its own, while our client keeps its own open.
#include "foundation/transfer/FtpClient.h"
#include "support/FtpServer.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using tolmtest::FtpServer;
using tolmtest::TempDir;

constexpr size_t kFileSize = 20 * 1024 * 1024;

// One server and one local folder with the file to send, for the whole run.
struct Setup {
    Setup() : source(local.file("source.bin")) {
        std::mt19937 gen(42);
        std::string data(kFileSize, '\0');
        for (char& c : data)
            c = static_cast<char>(gen() & 0xFF);
        std::ofstream(source, std::ios::binary) << data;
        std::ofstream(server.file("remote.bin"), std::ios::binary) << data;
        if (U_FtpClientLibInit() != 0)
            throw std::runtime_error("FTP client library initialisation failed");
    }
    FtpServer server;
    TempDir local;
    std::string source;
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// Runs curl with the arguments and waits for it: true when it succeeded.
bool RunCurl(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("/usr/bin/curl"), const_cast<char*>("-sS")};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CurlUrl(const std::string& name) {
    return "ftp://127.0.0.1:" + std::to_string(TheSetup().server.port()) + "/" + name;
}

// A client record logged in on the server for one benchmark.
struct Client {
    Client() {
        if (U_FtpClientInit(&record, TheSetup().server.url().c_str(), "u", "p") != 0)
            throw std::runtime_error("FTP client record initialisation failed");
    }
    ~Client() { (void)U_FtpClientDestroy(&record); } // nothing is left to measure once it is released
    U_FtpClientImpl record{};
};

void BM_FtpClientPut(benchmark::State& state) {
    Setup& setup = TheSetup();
    Client client;
    for (auto _ : state)
        if (U_FtpClientPut(&client.record, setup.source.c_str(), "ours.bin") != 0)
            state.SkipWithError("upload failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FtpClientPut)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CurlUpload(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (access("/usr/bin/curl", X_OK) != 0) {
        state.SkipWithError("/usr/bin/curl is missing (Debian package curl)");
        return;
    }
    for (auto _ : state)
        if (!RunCurl({"-u", "u:p", "-T", setup.source, CurlUrl("curl.bin")}))
            state.SkipWithError("curl -T failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FtpClientGet(benchmark::State& state) {
    Setup& setup = TheSetup();
    Client client;
    std::string target = setup.local.file("ours-down.bin");
    for (auto _ : state)
        if (U_FtpClientGet(&client.record, "remote.bin", target.c_str(), true) != 0)
            state.SkipWithError("download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FtpClientGet)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CurlDownload(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (access("/usr/bin/curl", X_OK) != 0) {
        state.SkipWithError("/usr/bin/curl is missing (Debian package curl)");
        return;
    }
    std::string target = setup.local.file("curl-down.bin");
    for (auto _ : state)
        if (!RunCurl({"-u", "u:p", "-o", target, CurlUrl("remote.bin")}))
            state.SkipWithError("curl -o failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(5);

TOLM_BENCH_RATIO("BM_FtpClientPut/iterations:5", "BM_CurlUpload/iterations:5",
                 "FTP upload of 20 MB vs curl -T (lower is better)");
TOLM_BENCH_RATIO("BM_FtpClientGet/iterations:5", "BM_CurlDownload/iterations:5",
                 "FTP download of 20 MB vs curl -o (lower is better)");

} // namespace
