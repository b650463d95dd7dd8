/*
 * Passes device, template, category and manufacturer callbacks on to the registered tables one
 * after another, on the caller's thread. Tables are called in the order of registration, except
 * for a device's removal, which runs backwards. A table gets the callbacks made after its
 * registration; earlier ones are not repeated.
 */
#include "web/pages/WebDevice.h"

#include "devices/config/DeviceParams.h"
#include "devices/model/SiTemplate.h"
#include "foundation/base/Log.h"

#include <utility>

namespace Devices {

namespace {

unsigned Module(const std::atomic<int>& logModule) {
    return static_cast<unsigned>(logModule.load(std::memory_order_relaxed));
}

} // namespace

void WebdevicesFanOut::registerTable(std::shared_ptr<IfNewDeviceCallbacks> table) {
    // Null is left out here, so the loops below call each table unchecked. A table registered
    // twice is called twice.
    if (table)
        m_tables.push_back(std::move(table));
}

void WebdevicesFanOut::delDevice(std::string index) {
    U_LogDebug(Module(m_logModule), "callback web delDevice  %s\n", index.c_str());
    // With tables A and B, a device is added to A then B and removed from B then A, so B lets go
    // of it first.
    for (auto table = m_tables.rbegin(); table != m_tables.rend(); ++table)
        (*table)->delDevice(index);
}

void WebdevicesFanOut::addDevice(std::shared_ptr<WebDeviceParams> record) {
    // Tested before the log line, which already reads the record's index.
    if (!record)
        return;
    U_LogDebug(Module(m_logModule), "new callback web addDevice  %s\n", record->m_daqId.getIndex().c_str());
    for (const auto& table : m_tables)
        table->addDevice(record);
}

void WebdevicesFanOut::addTemplate(std::shared_ptr<si::SiTemplate> model) {
    if (!model)
        return;
    U_LogDebug(Module(m_logModule), "new callback web addTemplate  %s\n", model->getWebIndex().c_str());
    for (const auto& table : m_tables)
        table->addTemplate(model);
}

void WebdevicesFanOut::delTemplate(std::string index) {
    U_LogDebug(Module(m_logModule), "new callback web delTemplate  %s\n", index.c_str());
    for (const auto& table : m_tables)
        table->delTemplate(index);
}

void WebdevicesFanOut::addCategory(std::string index, std::string name) {
    U_LogDebug(Module(m_logModule), "new callback web addCategory %s\n", index.c_str());
    for (const auto& table : m_tables)
        table->addCategory(index, name);
}

void WebdevicesFanOut::addManufacturer(std::string index, std::string name) {
    U_LogDebug(Module(m_logModule), "new callback web addManufacturer  %s\n", index.c_str());
    for (const auto& table : m_tables)
        table->addManufacturer(index, name);
}

} // namespace Devices
