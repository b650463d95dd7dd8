// Where the I/O layer hands what it acquires and what it must report: each fresh value of a
// channel to the data store, a power-supply change to the alarms. The process's sink goes to the
// data manager and the alarms manager singletons; tests give a recording one.
//
// Called from the layer's thread, from the writers' threads and from the power-supply handler's
// thread, with no lock of the layer held.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace si {
class SiDevice;
class SiVariable;
} // namespace si

namespace io {

class IoDataSink {
public:
    virtual ~IoDataSink() = default;
    // The values of one acquisition of the device; failures are exceptions.
    virtual void recordDataSet(const std::shared_ptr<si::SiDevice>& device,
                               const std::vector<std::shared_ptr<si::SiVariable>>& variables) = 0;
    virtual void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) = 0;
    // Asks for the servers' connections when an alarm that must go out at once is waiting.
    virtual void checkAlarmsToSend() = 0;
};

// The data manager (no error accounting, no device configuration) and the alarms manager.
std::shared_ptr<IoDataSink> makeProcessIoDataSink();

} // namespace io
