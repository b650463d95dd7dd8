#include "foundation/utils/Cleaner.h"

#include "foundation/base/File.h"

namespace UtilsCpp {

std::shared_ptr<void> MakeFileRemover(std::string path, bool resolveRealPath) {
    return MakeCleanerFromQuietFunction(
        [path = std::move(path), resolveRealPath]() noexcept { (void)U_FileRemoveEx(path.c_str(), resolveRealPath); });
}

void Noop(void*) {}

} // namespace UtilsCpp
