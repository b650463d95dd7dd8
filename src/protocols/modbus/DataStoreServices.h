// What the Modbus masters need of the data store: taking the values of one complete polling pass
// of a device. The data store implements it; the masters hold it through a shared pointer and
// call it from their loop thread, so an implementation must accept calls from several masters'
// threads at once.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiVariable.h"

#include <memory>
#include <vector>

namespace Modbus {

class DataStoreServices {
public:
    virtual ~DataStoreServices() = default;
    // The values read in one pass of `device`; `fullRefresh` true when the pass read every request
    // of the device's template. `config` may be empty. Failures are exceptions.
    virtual void recordDataSet(std::shared_ptr<si::SiDevice> device,
                               const std::vector<std::shared_ptr<si::SiVariable>>& values, bool fullRefresh,
                               std::shared_ptr<platform::DeviceConfig> config) = 0;
};

} // namespace Modbus
