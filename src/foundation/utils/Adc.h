// The board's analogue inputs: channels of an industrial-I/O converter read through sysfs
// ("/sys/bus/iio/devices/iio:device<N>/in_voltage<C>_raw", under the board root).
//
// An input gives its raw count and the coefficient that turns the count into the measured value;
// the user multiplies them. A voltage/current input has a GPIO line that selects what it
// measures, and its coefficient follows the line as it stands when asked: a user that wants a
// mode sets the line first, then reads the count, then the coefficient. No lock inside: each
// input is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace UtilsCpp {

class ADC {
public:
    virtual uint32_t GetValue() const = 0;
    virtual float GetScaleCoef() const = 0;

protected:
    // Owners delete the concrete type, never through this interface.
    ~ADC() = default;
};

class StandardADC : public ADC {
public:
    // A negative channel or converter number throws InvalidArgumentException; a raw file that
    // does not exist FileNotFoundException carrying its path.
    StandardADC(int channel, int device, float scaleCoef);
    virtual ~StandardADC() = default;

    // The raw count, read anew from the raw file at each call. A file that cannot be read, is
    // empty or holds no unsigned decimal number throws SystemException with the status.
    uint32_t GetValue() const override;
    float GetScaleCoef() const override { return m_scaleCoef; }

    // The board path of the raw file.
    const std::string& GetRawPath() const { return m_rawPath; }

protected:
    std::string m_rawPath;
    float m_scaleCoef;
};

struct VoltageCurrentAdcConf {
    int gpio;               // the mode-selection line
    int currentLevel;       // the line's level that selects the current measurement
    int channel;            // converter channel
    int device;             // converter number
    float voltageScaleCoef; // coefficient of the voltage measurement
    float currentScaleCoef; // coefficient of the current measurement
};

// A voltage/current input over a mode line of the GPIO class `GpioT`, which offers a constructor
// (number, label, input, level) and DoGetValue(): the gateway's SharedGpio on the board, a fake in
// the tests.
template <class GpioT> class VoltageCurrentADC : public StandardADC {
public:
    // The converter channel as StandardADC (whose failures propagate), then the mode line, an
    // output "VoltageCurrentADC_<gpio>" starting at the current level (a line already an output
    // keeps its level).
    explicit VoltageCurrentADC(const VoltageCurrentAdcConf& conf)
        : StandardADC(conf.channel, conf.device, conf.voltageScaleCoef),
          m_gpio(conf.gpio, "VoltageCurrentADC_" + std::to_string(conf.gpio), false, conf.currentLevel),
          m_voltageLevel(conf.currentLevel == 0 ? 1 : 0), m_currentLevel(conf.currentLevel),
          m_currentScaleCoef(conf.currentScaleCoef) {}

    // The voltage coefficient while the line reads the voltage level, else the current one.
    float GetScaleCoef() const override {
        return m_gpio.DoGetValue() == m_voltageLevel ? m_scaleCoef : m_currentScaleCoef;
    }

    // The mode line, which the user sets to one of the two levels before reading.
    GpioT& GetGpio() { return m_gpio; }
    int GetVoltageLevel() const { return m_voltageLevel; }
    int GetCurrentLevel() const { return m_currentLevel; }

private:
    // Reading the line's file changes nothing of the object.
    mutable GpioT m_gpio;
    int m_voltageLevel;
    int m_currentLevel;
    float m_currentScaleCoef;
};

} // namespace UtilsCpp
