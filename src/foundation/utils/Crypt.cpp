#include "foundation/utils/Crypt.h"

#include <string>

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"

namespace UtilsCpp {

namespace {

// Room for the content of a key of up to 2059 bytes (16472 bits).
constexpr size_t kWorkBufferSize = 2048;

} // namespace

std::vector<unsigned char> RsaDecryptSignedMsg(std::string_view pubKeyFilePath, const void* signedMsg, size_t len) {
    U_ASSERT(IsNullTerminated(pubKeyFilePath));
    std::string copy;
    const char* path = pubKeyFilePath.data();
    if (!IsNullTerminated(pubKeyFilePath)) {
        copy.assign(pubKeyFilePath);
        path = copy.c_str();
    }
    std::vector<unsigned char> buf(kWorkBufferSize);
    unsigned written = 0;
    int err = U_RsaDecryptSignedMsg(path, signedMsg, len, buf.data(), buf.size(), &written);
    if (err == 0) {
        buf.resize(written <= buf.size() ? written : buf.size());
        return buf;
    }
    std::string where = GetStdExceptionMsgForFile(__func__, __FILE__, __LINE__, path);
    switch (err) {
    case EWINVAL:
        throw InvalidArgumentException(where);
    case EWNOFILE:
        throw FileNotFoundException(where);
    case EWMALFORMED:
        throw MalformedFileException(where);
    case EWDECODE:
        throw DecodeException(where);
    default:
        throw SystemException(where, err);
    }
}

} // namespace UtilsCpp
