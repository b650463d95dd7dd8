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

VoltageCurrentADC::VoltageCurrentADC(const VoltageCurrentAdcConf& conf, const GpioLineFactory& makeLine)
    : StandardADC(conf.channel, conf.device, conf.voltageScaleCoef),
      m_gpio(makeLine(conf.gpio, "VoltageCurrentADC_" + std::to_string(conf.gpio), false, conf.currentLevel)),
      m_voltageLevel(conf.currentLevel == 0 ? 1 : 0), m_currentLevel(conf.currentLevel),
      m_currentScaleCoef(conf.currentScaleCoef) {
    if (m_gpio == nullptr)
        throw InvalidArgumentException(GetStdExceptionMsg("VoltageCurrentADC", __FILE__, __LINE__));
}

float VoltageCurrentADC::GetScaleCoef() const {
    return m_gpio->DoGetValue() == m_voltageLevel ? m_scaleCoef : m_currentScaleCoef;
}

} // namespace UtilsCpp
