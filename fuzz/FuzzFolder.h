// A fuzz target's own folder under the system's temporary folder, made at the first call and
// removed with all it holds when the process ends, and the scope in which it is the working
// directory. A target enters it for its set-up and for each input and leaves it afterwards, so the
// working directory in which libFuzzer reads its corpus folders and writes its findings never
// changes. Header only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolmfuzz {

// "<temporary folder>/tolm-fuzz-<name>-XXXXXX", one per process (the name of the first call
// holds); aborts when it cannot be made.
inline const std::string& OwnFolder(const char* name) {
    struct Made {
        std::string path;
        explicit Made(const char* folderName) {
            std::error_code error;
            std::filesystem::path base = std::filesystem::temp_directory_path(error);
            if (error)
                base = "/tmp";
            path = (base / (std::string("tolm-fuzz-") + folderName + "-XXXXXX")).string();
            if (mkdtemp(path.data()) == nullptr)
                std::abort();
        }
        ~Made() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Made made(name);
    return made.path;
}

// A file path inside the target's folder.
inline std::string InOwnFolder(const char* name, const std::string& file) {
    return OwnFolder(name) + "/" + file;
}

// The working directory is `folder` for the life of the object, then the one before again.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : m_back(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_back < 0 || chdir(folder.c_str()) != 0)
            std::abort();
    }
    ~InFolder() {
        if (fchdir(m_back) != 0)
            std::abort();
        close(m_back);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int m_back;
};

} // namespace tolmfuzz
