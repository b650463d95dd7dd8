// The protocol layer interface. Every protocol layer of the logger is a `hal::Hal`: it listens to
// the acquisition configuration, is started and stopped, says which configured devices are its
// own, reads and writes variables on demand and runs raw read requests. The data store and the
// central module hold layers only through this interface.
//
// Ownership: layers are held by std::shared_ptr; the identifier is the object's own address and
// stays fixed for its life. The members of this base are written only by the constructor and by
// the concrete layer before it is shared, so they need no lock; the concrete layer states the
// locking of its own work.
#pragma once

#include "devices/config/DaqFileConfig.h"
#include "devices/model/TagOrVarName.h"
#include "settings/ConfigListener.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace si {
class SiDevice;
class SiVariable;
} // namespace si

namespace UtilsCpp {
class JsonVal;
}

namespace hal {

// The value of a variable write: a number, a text, or raw bytes (pointer and count).
using BinBufferAsPair = std::pair<const uint8_t*, unsigned>;
using WriteValue = std::variant<double, std::string_view, BinBufferAsPair>;

class Hal : public platform::ConfigListener<platform::DaqFileConfig> {
public:
    explicit Hal(int logModule);
    ~Hal() override = default;
    Hal(const Hal&) = delete;
    Hal& operator=(const Hal&) = delete;

    // Receives the whole acquisition configuration; the layer takes the devices it claims. An
    // exception refuses the configuration.
    void apply(std::shared_ptr<platform::DaqFileConfig> config) override = 0;
    virtual std::string getProtocolName() const;
    // Exact, case-sensitive comparison with the protocol name.
    virtual bool hasProtocol(std::string_view name) const;
    virtual void startHal() = 0;
    // Returns only after the layer's thread has ended.
    virtual void stopHal() = 0;
    // Gives up the serial link so that the next layer of the port can open it; afterwards the
    // layer no longer touches the link. Nothing for layers without a shared serial link.
    virtual void unBindComPort() = 0;
    virtual bool isMyDevice(std::shared_ptr<si::SiDevice> device) = 0;
    // Writes and waits for the device's answer; failures are exceptions.
    virtual void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                        const WriteValue& value) = 0;
    // Queues the write and returns at once.
    virtual void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                         const WriteValue& value) = 0;
    // Reads one variable now; failures are exceptions.
    virtual std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                                 const std::string& name) = 0;
    // Runs a raw read; returns its result text or its error text.
    virtual std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params,
                                           std::shared_ptr<UtilsCpp::JsonVal> output, int callerArg) = 0;

    int getLogModule() const { return m_logModule; }
    const std::string& getName() const { return m_name; }
    uint64_t getHalId() const { return m_halId; }

protected:
    int m_logModule;
    std::string m_name = "HAL";
    const uint64_t m_halId;
    std::string m_protocolName = "unknown";
};

} // namespace hal
