/*
 * Swaps the process-wide TOLM_ROOT variable and reloads the board root after each change, so
 * sandboxes that overlap must nest, the last made going first. The layOut methods fill the sandbox
 * with folders and links to host files, and can be called again.
 */
#include "support/SandboxRoot.h"

#include "foundation/base/BoardRoot.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolmtest {

SandboxRoot::SandboxRoot() : SandboxRoot("tolm-test-") {}

SandboxRoot::SandboxRoot(const std::string& namePrefix) : m_dir(namePrefix) {
    // Copied before setenv, which may invalidate getenv's pointer; an empty value still counts as
    // set and is put back as empty.
    if (const char* prev = getenv("TOLM_ROOT"))
        m_previous = prev;
    setenv("TOLM_ROOT", m_dir.path().c_str(), 1);
    U_BoardRootReload();
}

SandboxRoot::~SandboxRoot() {
    if (m_previous)
        setenv("TOLM_ROOT", m_previous->c_str(), 1);
    else
        unsetenv("TOLM_ROOT");
    U_BoardRootReload();
}

void SandboxRoot::layOutFileExchange() const {
    namespace fs = std::filesystem;
    for (const char* dir :
         {"/tmp/tmpFtpIn1", "/tmp/tmpFtpIn2", "/tmp/tmpFtpIn3", "/tmp/tmpFtpIn4", "/tmp/tmpFtpOut1", "/tmp/tmpFtpOut2"})
        fs::create_directories(host(dir));
    fs::create_directories(host("/APP"));
    std::error_code ec;
    // create_symlink throws on an existing name, so an earlier link goes first; with `ec` a failed
    // removal does not throw here.
    fs::remove(host("/APP/convertFileToUtf8.sh"), ec);
    fs::create_symlink(TOLM_SCRIPTS_DIR "/convertFileToUtf8.sh", host("/APP/convertFileToUtf8.sh"));
}

void SandboxRoot::layOutZoneInfo() const {
    namespace fs = std::filesystem;
    fs::create_directories(host("/usr/share/zoneinfo"));
    std::error_code ec;
    fs::remove(host("/usr/share/zoneinfo/posix"), ec);
    fs::remove(host("/usr/share/zoneinfo/UTC"), ec);
    fs::create_directory_symlink("/usr/share/zoneinfo", host("/usr/share/zoneinfo/posix"));
    fs::create_symlink("/usr/share/zoneinfo/UTC", host("/usr/share/zoneinfo/UTC"));
}

void SandboxRoot::layOutGzip() const {
    namespace fs = std::filesystem;
    fs::create_directories(host("/bin"));
    std::error_code ec;
    fs::remove(host("/bin/gzip"), ec);
    // canonical throws when the host has no /bin/gzip.
    fs::create_symlink(fs::canonical("/bin/gzip"), host("/bin/gzip"));
}

} // namespace tolmtest
