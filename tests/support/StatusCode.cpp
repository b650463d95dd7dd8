#include "support/StatusCode.h"

#include "foundation/base/Status.h"

#include <cstring>

namespace tolmtest {

namespace {

// The errno values lie below the library's own codes.
constexpr int kErrnoMax = 4095;

const char* NameOf(int status) {
    const char* name = U_StatusName(status);
    if (name != nullptr)
        return name;
    if (status > 0 && status <= kErrnoMax)
        return strerrorname_np(status);
    return nullptr;
}

} // namespace

std::string StatusText(int status) {
    const char* name = NameOf(status);
    if (name == nullptr)
        return std::to_string(status);
    return std::string(name) + " (" + std::to_string(status) + ")";
}

void PrintTo(StatusCode status, std::ostream* out) {
    *out << StatusText(status.value);
}

} // namespace tolmtest
