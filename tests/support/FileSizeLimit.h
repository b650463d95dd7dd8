// Makes every write of the process past a file size fail (EFBIG) for the life of the object, so
// that a test can see a save fail for real even as root, where a read-only directory does not
// stop a write. SIGXFSZ is ignored meanwhile. Header only. The limit belongs to the whole
// process: not for tests that write files on other threads meanwhile.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tolmtest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_previousHandler(signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set: the test cannot make the write fail.
    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int);
    bool m_active = false;
};

} // namespace tolmtest
