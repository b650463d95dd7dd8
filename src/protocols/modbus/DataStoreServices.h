// What the Modbus masters need of the data store: taking the values of one complete polling pass
// of a device, and the current value of a variable (a scale factor of a write). The data store
// implements it; the masters hold it through a shared pointer and call it from their loop thread
// and from the threads that ask for writes, so an implementation must accept calls from several
// threads at once.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiVariable.h"
#include "devices/model/VariableType.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Modbus {

// The part of a stored current value a write looks at.
struct StoredValue {
    Common::VariableType2 type = Common::VAR2_EOL;
    // True while the variable has never been given a value.
    bool isNull = true;
    double value = 0.0;
};

class DataStoreServices {
public:
    virtual ~DataStoreServices() = default;
    // The values read in one pass of `device`; `fullRefresh` true when the pass read every request
    // of the device's template. `config` may be empty. Failures are exceptions.
    virtual void recordDataSet(std::shared_ptr<si::SiDevice> device,
                               const std::vector<std::shared_ptr<si::SiVariable>>& values, bool fullRefresh,
                               std::shared_ptr<platform::DeviceConfig> config) = 0;
    // The current value of the variable named `variableName` of the device named `deviceName`;
    // empty when the store holds no such device or variable.
    virtual std::optional<StoredValue> getVariableValueByName(const std::string& deviceName,
                                                              const std::string& variableName) = 0;
};

} // namespace Modbus
