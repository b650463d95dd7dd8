// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace tolmtest {

class TempDir {
public:
    TempDir();
    // A folder whose name begins with `namePrefix` ("tolm-test-" by default), then random letters.
    explicit TempDir(const std::string& namePrefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

    // Writes a whole file (parents created); returns the full path.
    std::string write(const std::string& relative, const std::string& content) const;
    // Reads a whole file; "" when it does not exist.
    static std::string read(const std::string& fullPath);
    // Names in a folder that contain ".tmp": what a transfer may have left behind.
    static std::vector<std::string> tmpFiles(const std::string& dir);
    // The permission bits of a file in octal ("600"); "none" when it does not exist.
    static std::string mode(const std::string& fullPath);

private:
    std::string m_path;
};

} // namespace tolmtest
