#include "support/SandboxRoot.h"

#include "foundation/base/BoardRoot.h"

#include <cstdlib>

namespace tolmtest {

SandboxRoot::SandboxRoot() {
    if (const char* prev = getenv("TOLM_ROOT"))
        m_previous = prev;
    setenv("TOLM_ROOT", m_dir.path().c_str(), 1);
    U_BoardRootReload();
}

SandboxRoot::~SandboxRoot() {
    if (m_previous)
        setenv("TOLM_ROOT", m_previous->c_str(), 1);
    else
        unsetenv("TOLM_ROOT");
    U_BoardRootReload();
}

} // namespace tolmtest
