// The foundation's GPIO-line interface over the board's shared sysfs lines, and the factory that
// the application hands to the analogue and counting inputs and the latching relay.
#pragma once

#include "foundation/utils/GpioLine.h"
#include "gateway/Gpio.h"

#include <memory>
#include <string>

class SharedGpioLine : public UtilsCpp::GpioLine {
public:
    // Exports the line and sets its direction as SharedGpio does (an output keeps its level).
    SharedGpioLine(int number, const std::string& label, bool input, int level);

    int DoGetValue() override;
    void DoSetValue(int value) override;
    void DoSetEdge(bool rising, bool falling) override;
    int DoOpenEdge() override;

private:
    SharedGpio m_gpio;
};

// A UtilsCpp::GpioLineFactory.
std::shared_ptr<UtilsCpp::GpioLine> MakeSharedGpioLine(int number, const std::string& label, bool input, int level);
