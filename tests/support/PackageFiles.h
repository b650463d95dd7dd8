// Files and packages for the tests of update packages: whole files written and read on the host
// side of a sandbox, a folder listed as a tree, and packages built with the host's real tar and
// bzip2 from a folder of content. Header only.
#pragma once

#include "support/ClientProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace tolmtest {

constexpr const char* kHostTar = "/usr/bin/tar";

// Writes a whole file, its folders made first.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A whole file; "" when it does not exist.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry under a folder, as relative paths, a symbolic link shown with its target.
inline std::set<std::string> Tree(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink())
            rel += " -> " + fs::read_symlink(it->path()).string();
        out.insert(rel);
    }
    return out;
}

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
