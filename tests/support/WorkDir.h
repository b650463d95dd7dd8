// Makes a folder the working directory for the life of the object and goes back to the previous
// one afterwards, so that the relative paths of the code under test ("./data/config/...") land
// inside the test's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace tolmtest {

class WorkDir {
public:
    // The folder is created when missing.
    explicit WorkDir(const std::string& path) : m_previous(std::filesystem::current_path()) {
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::current_path(m_previous, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

private:
    std::filesystem::path m_previous;
};

} // namespace tolmtest
