#include "foundation/utils/DtObject.h"

#include "foundation/base/Convert.h"
#include "foundation/base/Log.h"

namespace UtilsCpp {
namespace Internal {

void DtoLogCannotGet(int logModule, const char* source, const char* key) {
    U_LogWarning(static_cast<unsigned>(logModule), "%s : cannot get %s\n", source, key);
}

void DtoLogCannotConvert(int logModule, const char* source, const char* key, const std::string& text) {
    U_LogWarning(static_cast<unsigned>(logModule), "%s : cannot convert %s value (%s)\n", source, key, text.c_str());
}

bool DtoToBool(const std::string& text, bool& value) {
    int err = 0;
    value = StringToBool(text, &err);
    return err == 0;
}

bool DtoToUInt16(const std::string& text, unsigned short& value) {
    int err = 0;
    value = U_StrToUInt16Easy(text.c_str(), &err);
    return err == 0;
}

bool DtoToUInt32(const std::string& text, unsigned int& value) {
    int err = 0;
    value = U_StrToUInt32Easy(text.c_str(), &err);
    return err == 0;
}

std::string DtoFromUInt16(unsigned short value) {
    return std::to_string(static_cast<int>(value));
}

std::string DtoFromUInt32(unsigned int value) {
    return std::to_string(value);
}

} // namespace Internal
} // namespace UtilsCpp
