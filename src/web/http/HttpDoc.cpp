#include "web/http/HttpDoc.h"

#include "foundation/base/Log.h"
#include "web/http/Request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace http {

namespace {

// The canonical form of an existing path; "" when it cannot be resolved.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

iHttpDoc::iHttpDoc(int logModule, std::string root) : m_root(std::move(root)) {
    U_LogErr(static_cast<unsigned>(logModule), "Happily serving %s\n", m_root.c_str());
}

int iHttpDoc::testPath(const std::string& path) const {
    if (path.find("../") != std::string::npos)
        return 0;
    const std::string full = m_root + path;
    struct stat status {};
    if (stat(full.c_str(), &status) != 0)
        return 0;
    // A link inside the root must not lead out of it.
    const std::string root = RealPath(m_root);
    const std::string target = RealPath(full);
    if (root.empty() || target.empty() || (target != root && target.compare(0, root.size() + 1, root + "/") != 0))
        return 0;
    return S_ISDIR(status.st_mode) ? 2 : 1;
}

bool iHttpDoc::sendFile(iRequest& request, const std::string& path) const {
    const std::string full = m_root + "/" + path;
    const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !request.setFileResult(fd, static_cast<uint64_t>(status.st_size))) {
        close(fd);
        return false;
    }
    request.addHeader("Content-Type", guess_content_type(path));
    return true;
}

void iHttpDoc::doGet(iRequest& request) {
    std::string path = request.uriGetPath();
    if (path == "/")
        path = "/index.html";
    if (testPath(path) == 1 && sendFile(request, path))
        return;
    (void)sendFile(request, "/index.html");
}

} // namespace http
