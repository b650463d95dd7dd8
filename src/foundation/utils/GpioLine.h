// What the analogue and counting inputs and the latching relay need of a GPIO line of the board.
//
// The lines themselves belong to the gateway's base services (sysfs GPIO lines shared with other
// processes); the foundation knows nothing of them. The application hands these classes a
// factory that makes a line from its number, and the tests a fake over files under the sandbox
// root. Like the sysfs lines, a line reports its own failures (through the assertion sink) and
// throws nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace UtilsCpp {

class GpioLine {
public:
    virtual ~GpioLine() = default;

    // The level read from the line's value file: 0 or 1; 0 when it cannot be read.
    virtual int DoGetValue() = 0;
    // Writes the level (0 or 1) when the line is an output.
    virtual void DoSetValue(int value) = 0;
    // Which edges the kernel reports on the value file.
    virtual void DoSetEdge(bool rising, bool falling) = 0;
    // The value file opened read-only for waiting on edges, or -1; the caller owns it.
    virtual int DoOpenEdge() = 0;
};

// Makes the line of a GPIO number: an input when `input` is set, else an output that starts at
// `level` unless it already is an output (it then keeps its level). `label` names the user of
// the line in reports.
using GpioLineFactory =
    std::function<std::shared_ptr<GpioLine>(int number, const std::string& label, bool input, int level)>;

} // namespace UtilsCpp
