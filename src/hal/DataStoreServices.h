// What the Modbus masters need of the data store: taking the values of one complete polling pass
// of a device, and the current value of a variable (a scale factor of a write). The data store
// implements it; the masters hold it through a shared pointer and call it from their loop thread
// and from the threads that ask for writes, so an implementation must accept calls from several
// threads at once.
//
// The built-in slave reads current values in their register form and writes variables through
// the same interface, from the threads that serve its clients.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiVariable.h"
#include "devices/model/VariableType.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Modbus {

// The part of a stored current value a write looks at.
struct StoredValue {
    Common::VariableType2 type = Common::VAR2_EOL;
    // True while the variable has never been given a value.
    bool isNull = true;
    // NaN for a reading its device marked not valid (a "not implemented" pattern).
    double value = 0.0;
};

// ---- for the built-in slave ------------------------------------------------------------------

// A current value as the slave serves it.
struct SlaveVariableValue {
    Common::VariableType2 type = Common::VAR2_EOL;
    // True while the variable has never been given a value.
    bool isNull = true;
    double value = 0.0;
    // For debug log lines only.
    std::string text;
    // The value in register form (most significant byte first), or the "no value" pattern of its
    // type.
    std::vector<uint8_t> raw;
};

class DataStoreServices {
public:
    virtual ~DataStoreServices() = default;
    // The values read in one pass of `device`; `fullRefresh` true when the pass read every request
    // of the device's template. `config` may be empty. Failures are exceptions. The values are
    // lent for the call: the layer's next pass makes them again in place, so a store copies what
    // it keeps.
    virtual void recordDataSet(std::shared_ptr<si::SiDevice> device,
                               const std::vector<std::shared_ptr<si::SiVariable>>& values, bool fullRefresh,
                               std::shared_ptr<platform::DeviceConfig> config) = 0;
    // The current value of the variable named `variableName` of the device named `deviceName`;
    // empty when the store holds no such device or variable.
    virtual std::optional<StoredValue> getVariableValueByName(const std::string& deviceName,
                                                              const std::string& variableName) = 0;

    // ---- for the built-in slave --------------------------------------------------------------
    // The current value of a variable of a real or virtual device, by name or by tag. Throws
    // sidata::NotFoundInDataManagerException (DataStoreExceptions.h) when there is no such device,
    // variable or tag.
    virtual SlaveVariableValue getVariableValueByNameThrowing(const std::string& deviceName,
                                                              const std::string& variableName) = 0;
    virtual SlaveVariableValue getVariableValueByTagThrowing(const std::string& deviceName, const std::string& tag) = 0;
    // Writes `size` raw register bytes to the variable named (or tagged, `isTag`) and returns when
    // the write is done. Throws sidata::NotFoundInDataManagerException, sidata::NoHalForDeviceException, and what
    // the device's protocol layer throws: UtilsCpp::TimeoutException, SocketClosedException,
    // NotAuthorizedException, si::UnexpectedDataSizeException and the Modbus exceptions.
    virtual void setVariableValueSync(const std::string& deviceName, const std::string& nameOrTag, bool isTag,
                                      const uint8_t* data, size_t size) = 0;
};

} // namespace Modbus
