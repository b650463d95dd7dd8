// Packages for the tests of updates, built with the host's real tar and bzip2 from a folder of
// content. Header only.
#pragma once

#include "support/ClientProgram.h"
#include "support/HostFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolmtest {

constexpr const char* kHostTar = "/usr/bin/tar";

// Packs `members` of the host folder `content` into a host file with the real tar and bzip2;
// `options` go before the members (a transform, an absolute name kept...). A failure of tar fails
// the calling test.
inline void PackWithHostTar(const std::filesystem::path& content, const std::string& hostFile,
                            const std::vector<std::string>& members = {"."},
                            const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"-c", "-j", "-f", hostFile, "--force-local", "-C", content.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), members.begin(), members.end());
    ClientRun run = RunClientProgram(kHostTar, args, "tar and bzip2", 10000);
    ASSERT_EQ(0, run.exitStatus) << run.output;
}

// The content of a firmware package: the firmware file, holding `image`, and the version file of
// the base it applies to.
inline void WriteFirmwareContent(const std::filesystem::path& content, const std::string& image) {
    WriteFile(content / "bin" / "app", image);
    WriteFile(content / "update" / "version.txt", "base_major=4\nbase_minor=6\nbase_micro=5\n");
}

} // namespace tolmtest
