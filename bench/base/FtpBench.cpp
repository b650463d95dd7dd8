// FTP transfers of a 20 MB file through our client beside the curl program on the same server in
// the same run, both ways. Our download writes a temporary file, flushes and syncs it, renames it
// into place and syncs the folder; the reference download does the same after curl wrote the
// temporary file, so both sides give the same durability. Each curl run also starts a process and
// opens a connection of its own, while our client keeps its own open. Wall-clock time: the work
// is shared with the server and, for curl, a child process.
#include "foundation/transfer/FtpClient.h"
#include "support/FtpServer.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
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

// Syncs the file and renames it over the target, then syncs the folder: what our download does
// after writing its temporary file. True when all of it succeeded.
bool SyncAndRename(const std::string& tmp, const std::string& target, const std::string& dir) {
    int fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0)
        return false;
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    ok = fsync(dirFd) == 0;
    return close(dirFd) == 0 && ok;
}

std::string CurlUrl(const std::string& name) {
    return "ftp://127.0.0.1:" + std::to_string(TheSetup().server.port()) + "/" + name;
}

void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->UseRealTime();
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
BENCHMARK(BM_FtpClientPut)->Apply(Configure);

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
BENCHMARK(BM_CurlUpload)->Apply(Configure);

void BM_FtpClientGet(benchmark::State& state) {
    Setup& setup = TheSetup();
    Client client;
    std::string target = setup.local.file("ours-down.bin");
    for (auto _ : state)
        if (U_FtpClientGet(&client.record, "remote.bin", target.c_str(), true) != 0)
            state.SkipWithError("download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FtpClientGet)->Apply(Configure);

void BM_CurlDownloadSyncRename(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (access("/usr/bin/curl", X_OK) != 0) {
        state.SkipWithError("/usr/bin/curl is missing (Debian package curl)");
        return;
    }
    std::string tmp = setup.local.file("curl-down.bin.tmp");
    std::string target = setup.local.file("curl-down.bin");
    for (auto _ : state) {
        if (!RunCurl({"-u", "u:p", "-o", tmp, CurlUrl("remote.bin")})) {
            state.SkipWithError("curl -o failed");
            break;
        }
        if (!SyncAndRename(tmp, target, setup.local.path())) {
            state.SkipWithError("sync or rename failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlDownloadSyncRename)->Apply(Configure);

TOLM_BENCH_RATIO("BM_FtpClientPut", "BM_CurlUpload", "FTP upload of 20 MB, client vs curl -T", 0.9);
TOLM_BENCH_RATIO("BM_FtpClientGet", "BM_CurlDownloadSyncRename",
                 "FTP download of 20 MB, synced and renamed, client vs curl -o, fsync and rename", 1.0);

} // namespace
