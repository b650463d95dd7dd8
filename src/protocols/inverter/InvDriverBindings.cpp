/*
 * Keeps a mutex, a map from protocol name to driver binding and the current port registrar as
 * function-local statics, which exist from their first use on, so start-up code may install into
 * them in any order. The one mutex guards both the map and the registrar.
 */
#include "protocols/inverter/InvDriverBindings.h"

#include <map>
#include <mutex>
#include <utility>

namespace inv {

namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, DriverBinding>& table() {
    static std::map<std::string, DriverBinding> bindings;
    return bindings;
}

SerialPortRegistrar& registrar() {
    static SerialPortRegistrar current;
    return current;
}

} // namespace

DriverBinding installDriverBinding(const std::string& protocol, DriverBinding binding) {
    std::lock_guard<std::mutex> lock(tableMutex());
    DriverBinding previous = table()[protocol];
    table()[protocol] = binding;
    return previous;
}

DriverBinding driverBinding(const std::string& protocol) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(protocol);
    return it == table().end() ? DriverBinding{} : it->second;
}

SerialPortRegistrar installSerialPortRegistrar(SerialPortRegistrar next) {
    std::lock_guard<std::mutex> lock(tableMutex());
    return std::exchange(registrar(), std::move(next));
}

void registerSerialPort(const std::shared_ptr<Device::Serial>& serial) {
    // The registrar is copied under the lock and called after its release, so it may itself use
    // these functions without a deadlock.
    SerialPortRegistrar current;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        current = registrar();
    }
    if (current)
        current(serial);
}

} // namespace inv
