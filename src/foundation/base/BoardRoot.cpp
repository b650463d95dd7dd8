#include "foundation/base/BoardRoot.h"

#include "foundation/base/Status.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

std::string ReadRootFromEnvironment() {
    const char* env = getenv("TOLM_ROOT");
    if (env == nullptr || *env == '\0')
        return {};
    std::string root(env);
    if (root[0] != '/') {
        // A relative root would move with every change of working directory: pin it now.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            root = std::string(cwd) + "/" + root;
    }
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string& Root() {
    static std::string s_root = ReadRootFromEnvironment();
    return s_root;
}

} // namespace

const std::string& U_BoardRoot() {
    return Root();
}

bool U_IsSandboxRoot() {
    return !Root().empty();
}

void U_BoardRootReload() {
    Root() = ReadRootFromEnvironment();
}

std::string U_BoardPath(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return std::string(path);
    std::string out;
    out.reserve(Root().size() + path.size());
    out.append(Root());
    out.append(path);
    return out;
}

int U_BoardPath(char* dst, size_t size, const char* path) {
    if (dst == nullptr || size == 0 || path == nullptr)
        return EWINVAL;
    std::string full = U_BoardPath(std::string_view(path));
    size_t n = full.size();
    int ret = 0;
    if (n >= size) {
        n = size - 1;
        ret = EWBUF2SHORT;
    }
    memcpy(dst, full.data(), n);
    dst[n] = '\0';
    return ret;
}
