// FTP transfers of a 20 MB file through our client beside libcurl itself, in this process, on the
// same server in the same run, both ways. Our client keeps its control connection open and logged
// in from one transfer to the next; so does the reference, one easy handle kept for the whole
// benchmark (libcurl reuses the handle's connection). Our upload sends a temporary file and
// renames it into place; the reference upload does the same, two more commands to the server.
// Our download writes a temporary file, flushes and syncs it, renames it into place and syncs
// the folder; the reference download does the same after libcurl wrote the temporary file, so
// both sides give the same durability.
// Wall-clock time: the work is shared with the server.
#include "foundation/transfer/FtpClient.h"
#include "support/FtpServer.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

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

// The reference: one libcurl easy handle, logged in on the server, for one benchmark.
class CurlSession {
public:
    CurlSession() : m_easy(curl_easy_init()) {
        if (m_easy == nullptr)
            throw std::runtime_error("libcurl easy handle initialisation failed");
        curl_easy_setopt(m_easy, CURLOPT_USERPWD, "u:p");
    }
    ~CurlSession() { curl_easy_cleanup(m_easy); }
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Sent under a temporary name, then renamed into place on the server (RNFR, RNTO after the
    // transfer), as our upload does so that a reader never sees a partial file.
    bool upload(const std::string& source, const std::string& name) {
        FILE* in = fopen(source.c_str(), "rb");
        if (in == nullptr)
            return false;
        const std::string tmp = name + ".tmp";
        const std::string url = CurlUrl(tmp);
        const std::string from = "RNFR /" + tmp, to = "RNTO /" + name;
        curl_slist* rename = curl_slist_append(curl_slist_append(nullptr, from.c_str()), to.c_str());
        curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, in); // read with fread, libcurl's default
        curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kFileSize));
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, rename);
        const bool ok = rename != nullptr && curl_easy_perform(m_easy) == CURLE_OK;
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(rename);
        fclose(in);
        return ok;
    }
    bool download(const std::string& name, const std::string& target) {
        FILE* out = fopen(target.c_str(), "wb");
        if (out == nullptr)
            return false;
        const std::string url = CurlUrl(name);
        curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, out); // written with fwrite, libcurl's default
        const bool ok = curl_easy_perform(m_easy) == CURLE_OK;
        return fclose(out) == 0 && ok;
    }

private:
    CURL* m_easy;
};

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
    CurlSession curl;
    for (auto _ : state)
        if (!curl.upload(setup.source, "curl.bin"))
            state.SkipWithError("libcurl upload failed");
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
    CurlSession curl;
    std::string tmp = setup.local.file("curl-down.bin.tmp");
    std::string target = setup.local.file("curl-down.bin");
    for (auto _ : state) {
        if (!curl.download("remote.bin", tmp)) {
            state.SkipWithError("libcurl download failed");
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

TOLM_BENCH_RATIO("BM_FtpClientPut", "BM_CurlUpload",
                 "FTP upload of 20 MB, client vs libcurl in process, both connections kept", 0.9);
TOLM_BENCH_RATIO("BM_FtpClientGet", "BM_CurlDownloadSyncRename",
                 "FTP download of 20 MB, synced and renamed, client vs libcurl in process, fsync and rename, both "
                 "connections kept",
                 1.0);

} // namespace
