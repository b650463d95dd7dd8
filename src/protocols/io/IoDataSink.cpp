/*
 * Passes acquired values and alarm requests straight to the data manager and alarms manager
 * singletons, holding no state of its own.
 */
#include "protocols/io/IoDataSink.h"

#include "data/AlarmsManager.h"
#include "data/DataManager.h"

namespace io {

namespace {

// The managers are looked up on each call, not kept, so building the sink reaches neither of them.
class ProcessIoDataSink : public IoDataSink {
public:
    void recordDataSet(const std::shared_ptr<si::SiDevice>& device,
                       const std::vector<std::shared_ptr<si::SiVariable>>& variables) override {
        sidata::DataManager::getConcreteInstance()->recordDataSet(device, variables, false, nullptr);
    }
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) override {
        sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm(type, info, delayed);
    }
    void checkAlarmsToSend() override { sidata::AlarmsManager::getConcreteInstance()->checkAlarmsToSend(); }
};

} // namespace

std::shared_ptr<IoDataSink> makeProcessIoDataSink() {
    return std::make_shared<ProcessIoDataSink>();
}

} // namespace io
