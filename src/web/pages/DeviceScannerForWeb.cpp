#include "web/pages/DeviceScannerForWeb.h"

#include "discovery/DeviceScannerImpl.h"
#include "hal/TicLayer.h"
#include "platform/Vorna.h"
#include "settings/RecordFields.h"

#include <memory>
#include <mutex>
#include <utility>

namespace http {

namespace {

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<platform::DeviceScannerImpl*()>& source() {
    static std::function<platform::DeviceScannerImpl*()> installed;
    return installed;
}

} // namespace

platform::DeviceScannerImpl* deviceScannerForWeb() {
    std::function<platform::DeviceScannerImpl*()> installed;
    {
        std::lock_guard<std::mutex> lock(sourceMutex());
        installed = source();
    }
    if (installed)
        return installed();
    return platform::DeviceScannerImpl::of(platform::Vorna::getConcreteInstance()->getDeviceScanner());
}

std::function<platform::DeviceScannerImpl*()>
installDeviceScannerSource(std::function<platform::DeviceScannerImpl*()> installed) {
    std::lock_guard<std::mutex> lock(sourceMutex());
    return std::exchange(source(), std::move(installed));
}

bool isTicSerialPortAvailable() {
    platform::DeviceScannerImpl* found = deviceScannerForWeb();
    if (found == nullptr)
        return false;
    std::shared_ptr<platform::TicLayer> tic = found->getTicHal();
    return tic && tic->isTicSerialPortAvailable();
}

} // namespace http

namespace Device {

DeviceCheckDataReturn::DeviceCheckDataReturn() {
    using UtilsCpp::FIELD_BOOL;
    using UtilsCpp::FIELD_STRING;
    platform::BindField(m_fields, "deviceModel", FIELD_STRING, &m_deviceModel);
    platform::BindField(m_fields, "deviceSerialNumber", FIELD_STRING, &m_deviceSerialNumber);
    platform::BindField(m_fields, "deviceCategory", FIELD_STRING, &m_deviceCategory);
    platform::BindField(m_fields, "defFileName", FIELD_STRING, &m_defFileName);
    platform::BindField(m_fields, "status", FIELD_BOOL, &m_status);
    platform::BindField(m_fields, "regCapabilities", FIELD_BOOL, &m_regCapabilities);
    platform::BindField(m_fields, "errorMessage", FIELD_STRING, &m_errorMessage);
}

} // namespace Device
