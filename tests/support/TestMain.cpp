// The main of every test executable. Before any test runs, the board root is pointed at a fresh
// sandbox folder unless the caller already set one, so that no test can reach the host's clock,
// devices or system files by mistake.
#include "foundation/base/BoardRoot.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string sandbox;
    const char* root = getenv("TOLM_ROOT");
    if (root == nullptr || *root == '\0' || std::string(root) == "/") {
        sandbox = (std::filesystem::temp_directory_path() / "tolm-root-XXXXXX").string();
        if (mkdtemp(sandbox.data()) == nullptr)
            return 2;
        setenv("TOLM_ROOT", sandbox.c_str(), 1);
    }
    U_BoardRootReload();
    tolmtest::InstallAssertCapture();
    testing::InitGoogleTest(&argc, argv);
    int ret = RUN_ALL_TESTS();
    if (!sandbox.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(sandbox, ec);
    }
    return ret;
}
