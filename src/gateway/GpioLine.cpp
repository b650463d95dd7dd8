/*
 * Adapts SharedGpio to the UtilsCpp::GpioLine interface by plain forwarding, so that code written
 * against the interface can use sysfs lines; the factory returns the adapter as a shared pointer
 * to that interface.
 */
#include "gateway/GpioLine.h"

SharedGpioLine::SharedGpioLine(int number, const std::string& label, bool input, int level)
    : m_gpio(number, label, input, level) {}

int SharedGpioLine::DoGetValue() {
    return m_gpio.DoGetValue();
}

void SharedGpioLine::DoSetValue(int value) {
    m_gpio.DoSetValue(value);
}

void SharedGpioLine::DoSetEdge(bool rising, bool falling) {
    m_gpio.DoSetEdge(rising, falling);
}

int SharedGpioLine::DoOpenEdge() {
    return m_gpio.DoOpenEdge();
}

std::shared_ptr<UtilsCpp::GpioLine> MakeSharedGpioLine(int number, const std::string& label, bool input, int level) {
    return std::make_shared<SharedGpioLine>(number, label, input, level);
}
