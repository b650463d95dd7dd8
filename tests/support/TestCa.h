// A certificate authority of one test and a server certificate it signed for 127.0.0.1, made
// with openssl in a temporary folder (P-256 keys, valid for two days). Clients that trust caFile()
// accept the TLS peers of tests/support started with it; others refuse them.
#pragma once

#include "support/TempDir.h"

#include <string>

namespace tolmtest {

class TestCa {
public:
    // Throws std::runtime_error naming the Debian package openssl when the files cannot be made.
    TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The authority's certificate (PEM), to trust.
    const std::string& caFile() const { return m_caFile; }
    // The server's certificate (PEM; subject alternative name IP 127.0.0.1 only) and its key.
    const std::string& certFile() const { return m_certFile; }
    const std::string& keyFile() const { return m_keyFile; }

private:
    TempDir m_dir;
    std::string m_caFile;
    std::string m_certFile;
    std::string m_keyFile;
};

} // namespace tolmtest
