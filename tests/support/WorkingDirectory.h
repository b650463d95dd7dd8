// Puts the process in a directory for the life of the object, for code that works with paths
// relative to its working directory ("./data/..."), and goes back to the previous one after.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tolmtest {

class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() {
        std::error_code ec;
        std::filesystem::current_path(m_previous, ec);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

} // namespace tolmtest
