// Whole files written and read on the host side (a sandbox root's, a working directory's), and a
// folder listed as a tree. Header only.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

namespace tolmtest {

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

} // namespace tolmtest
