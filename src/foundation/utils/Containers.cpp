#include "foundation/utils/Containers.h"

#include "foundation/base/File.h"

namespace UtilsCpp {

std::shared_ptr<void> MakeFileRemover(std::string path, bool resolveRealPath) {
    return MakeCleanerFromQuietFunction(
        [path = std::move(path), resolveRealPath]() noexcept { (void)U_FileRemoveEx(path.c_str(), resolveRealPath); });
}

void Noop(void*) {}

namespace Internal {

void ThrowStringToNum(int err, const char* file, int line) {
    throw ConvertException(GetStdExceptionMsg("StringToNum", file, line), err);
}

} // namespace Internal

Cancel::Cancel(std::string message) : m_cancelEvent(false), m_message(std::move(message)) {}

void Cancel::Throw() const {
    throw CanceledException(m_message);
}

} // namespace UtilsCpp
