#include "foundation/base/BoardRoot.h"

#include "foundation/base/Status.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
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

// Each root read is kept for the life of the process and published whole: a detached thread
// may still be building a path while a test's sandbox reloads the root, and any reference
// handed out by U_BoardRoot stays valid. Reloads are rare (tests), so the kept texts are few.
// Never destroyed either: a detached thread may form a path while the process exits. Built on
// first use, so that a path formed during another file's static start-up finds them.
const std::string* NewRoot() {
    static auto* s_mutex = new std::mutex;
    static auto* s_roots = new std::deque<std::string>;
    std::lock_guard<std::mutex> lock(*s_mutex);
    s_roots->push_back(ReadRootFromEnvironment());
    return &s_roots->back();
}

std::atomic<const std::string*>& RootSlot() {
    static std::atomic<const std::string*> s_root{NewRoot()};
    return s_root;
}

const std::string& Root() {
    return *RootSlot().load(std::memory_order_acquire);
}

} // namespace

const std::string& U_BoardRoot() {
    return Root();
}

bool U_IsSandboxRoot() {
    return !Root().empty();
}

void U_BoardRootReload() {
    RootSlot().store(NewRoot(), std::memory_order_release);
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

std::string U_BoardPathOfHostPath(std::string_view hostPath) {
    const std::string& root = Root();
    if (root.empty() || hostPath.empty() || hostPath.front() != '/')
        return std::string(hostPath);
    if (hostPath.substr(0, root.size()) != root)
        return {};
    std::string_view rest = hostPath.substr(root.size());
    if (rest.empty())
        return "/";
    return rest.front() == '/' ? std::string(rest) : std::string();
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
