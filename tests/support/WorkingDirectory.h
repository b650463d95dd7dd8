// Puts the process in a directory for the life of the object (created when missing), for code
// that works with paths relative to the working directory ("./data/..."). Header only. The working directory belongs
// to the whole process: not for tests that run threads of their own meanwhile.
#pragma once

#include <filesystem>

namespace tolmtest {

class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir) : m_previous(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir);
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
