#include "foundation/utils/Adc.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Convert.h"
#include "foundation/base/File.h"
#include "foundation/base/TextFile.h"
#include "foundation/utils/Exceptions.h"

namespace UtilsCpp {

namespace {

std::string RawPath(int channel, int device) {
    if (channel < 0 || device < 0)
        throw InvalidArgumentException(GetStdExceptionMsg("StandardADC", __FILE__, __LINE__));
    return "/sys/bus/iio/devices/iio:device" + std::to_string(device) + "/in_voltage" + std::to_string(channel) +
           "_raw";
}

} // namespace

StandardADC::StandardADC(int channel, int device, float scaleCoef)
    : m_rawPath(RawPath(channel, device)), m_scaleCoef(scaleCoef) {
    if (!U_FileExists(U_BoardPath(m_rawPath).c_str()))
        throw FileNotFoundException(m_rawPath, "StandardADC", __FILE__, __LINE__);
}

uint32_t StandardADC::GetValue() const {
    char item[22]; // a 32-bit count and then some: a longer word is cut and refused below
    int err = U_TextFileReadFirstItem(U_BoardPath(m_rawPath).c_str(), item, sizeof item);
    if (err != 0)
        throw SystemException(GetStdExceptionMsg("GetValue", __FILE__, __LINE__), err);
    uint32_t value = U_StrToUInt32Radix(item, 10, &err);
    if (err != 0)
        throw SystemException(GetStdExceptionMsg("GetValue", __FILE__, __LINE__), err);
    return value;
}

} // namespace UtilsCpp
