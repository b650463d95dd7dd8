/*
 * Formats a driver's printf-style message into a fixed buffer and adds it to the communication
 * error list under the device's configuration, after refusing a null device or format.
 */
#include "devices/config/DeviceConfig.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "foundation/base/Assert.h"
#include "protocols/inverter/InvDriver.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

extern "C" void InvHal_AddError(void* device, int errorType, const char* format, ...) {
    if (device == nullptr) {
        g_assertImpl("***** [ASSERT] %s: Error devicePtr NULL! in %s (%s, %d)\n", __func__, __func__, __FILE__,
                     __LINE__);
        U_debugbreak();
        return;
    }
    if (format == nullptr) {
        g_assertImpl("***** [ASSERT] %s: Error errorMsg NULL! in %s (%s, %d)\n", __func__, __func__, __FILE__,
                     __LINE__);
        U_debugbreak();
        return;
    }
    char text[64];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The cast fits what InvHal passes to dataCollect, the address of a shared_ptr variable; a
    // pointer to the configuration itself would be misread here.
    const auto& config = *static_cast<std::shared_ptr<platform::DeviceConfig>*>(device);
    Device::DeviceCommunicationErrors::getConcreteInstance()->addError(
        config, static_cast<sidata::DeviceCommunicationErrorType>(errorType), text);
}
