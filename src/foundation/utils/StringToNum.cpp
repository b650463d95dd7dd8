#include "foundation/utils/StringToNum.h"

#include "foundation/utils/Exceptions.h"

namespace UtilsCpp::Internal {

void ThrowStringToNum(int err, const char* file, int line) {
    throw ConvertException(GetStdExceptionMsg("StringToNum", file, line), err);
}

} // namespace UtilsCpp::Internal
