#include "support/TestCa.h"

#include "support/PeerProcess.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolmtest {

namespace {

const char* const kOpenssl = "/usr/bin/openssl";

// Runs openssl to its end (bounded) and checks that it made `output`.
void RunOpenssl(const TempDir& dir, const std::vector<std::string>& args, const std::string& output) {
    PeerProcess process(kOpenssl, args, dir.file("openssl.log"), "openssl", false);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process.running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("openssl did not end in time (Debian package openssl)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::error_code ec;
    if (std::filesystem::file_size(output, ec) == 0 || ec)
        throw std::runtime_error("openssl made no " + output + " (Debian package openssl): " + process.log());
}

} // namespace

TestCa::TestCa()
    : m_caFile(m_dir.file("ca.pem")), m_certFile(m_dir.file("server.pem")), m_keyFile(m_dir.file("server.key")) {
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    ca.insert(ca.end(),
              {"-keyout", m_dir.file("ca.key"), "-out", m_caFile, "-days", "2", "-subj", "/CN=tolm test CA", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    RunOpenssl(m_dir, ca, m_caFile);
    std::vector<std::string> server = {"req", "-x509"};
    server.insert(server.end(), ecKey.begin(), ecKey.end());
    server.insert(server.end(),
                  {"-keyout", m_keyFile, "-out", m_certFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-CA", m_caFile,
                   "-CAkey", m_dir.file("ca.key"), "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
                   "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"});
    RunOpenssl(m_dir, server, m_certFile);
}

} // namespace tolmtest
