#include "foundation/utils/Convert.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/Status.h"

#include <locale>
#include <sstream>

namespace UtilsCpp {

const std::string TrueString("true");
const std::string FalseString("false");
const std::string EmptyString;

bool StringToBool(const std::string& str, int* err) {
    bool value = false;
    bool ok = false;
    if (!str.empty()) {
        std::istringstream in(str);
        in.imbue(std::locale::classic());
        in >> value;
        ok = !in.fail();
        if (!ok) {
            // Go on from where the numeric form stopped, in the alphabetic form.
            in.clear();
            in >> std::boolalpha >> value;
            ok = !in.fail();
        }
    }
    if (!ok)
        value = false;
    if (err != nullptr)
        *err = ok ? 0 : EWINVAL;
    return value;
}

void StringConverterEx::From(std::vector<uint8_t>& value, const char* str, unsigned len, int* err) const {
    U_ASSERT(str != NULL && err != NULL);
    int status = 0;
    std::vector<uint8_t> bytes(len / 2);
    size_t count = 0;
    status = U_HexaStrToBinBuffer(str, bytes.data(), bytes.size(), &count);
    if (status == 0) {
        bytes.resize(count);
        value = std::move(bytes);
    }
    if (err != nullptr)
        *err = status;
}

} // namespace UtilsCpp
