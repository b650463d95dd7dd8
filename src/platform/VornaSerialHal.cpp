// The central module's binding of a protocol layer to each serial port: the layer that the port's
// serial settings name replaces the previous one, which is first released from every registry
// that knows it (SunSpec service, data manager, acquisition-configuration listeners, Modbus
// TCP-to-serial bridge, device scanner), stopped and made to let go of the serial link. So two
// layers never hold the same link, and a name for which no layer can be made leaves the port
// without one.
//
// m_halMutex guards only the three slots: every call into a layer or a registry is made after it
// is released.
#include "platform/Vorna.h"

#include "data/DataManager.h"
#include "data/ModbusDataStore.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/Serial.h"
#include "devices/model/InterfaceType.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "hal/Hal.h"
#include "protocols/modbus/ModbusBridgeTcpToHal.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"
#include "protocols/modbus/ModbusSunSpec.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

constexpr const char* kNoProtocol = "none";
constexpr const char* kModbusRtuProtocol = "modbusRTU";

} // namespace

void Vorna::setSerialHal(int portNumber, std::string protocol) {
    U_ASSERT((portNumber >= 0) && (portNumber < 3));
    if (portNumber < 0 || portNumber >= kSerialPorts)
        return;

    std::shared_ptr<hal::Hal> previous;
    {
        LockScope lock(m_halMutex);
        const std::string current =
            m_serialHals[portNumber] ? m_serialHals[portNumber]->getProtocolName() : kNoProtocol;
        // The link has applied its new line settings already; the layer stays as it is, and its
        // engine takes the new line timing (speed, framing, delay) at its next exchange.
        if (protocol == current)
            return;
        previous = std::move(m_serialHals[portNumber]);
        m_serialHals[portNumber].reset();
    }

    const Common::InterfaceType interfaceType =
        Common::getInterfaceTypeFromSerialIndex(static_cast<unsigned>(portNumber));
    DeviceConfigFile* deviceFile = DeviceConfigFile::getInstance();

    if (previous) {
        if (std::dynamic_pointer_cast<Modbus::ModbusHal>(previous))
            Modbus::ModbusSunSpec::getConcreteInstance()->UnRegisterHal(interfaceType);
        sidata::DataManager::getConcreteInstance()->unRegisterHal(previous);
        deviceFile->unRegisterDaqListener(previous);
        U_ASSERT(m_modbusBridgeTcpToHal);
        if (m_modbusBridgeTcpToHal)
            m_modbusBridgeTcpToHal->unregisterHal(portNumber);
        U_ASSERT(m_deviceScanner);
        if (m_deviceScanner)
            m_deviceScanner->unregisterInvHal(portNumber);
        // The next layer opens the link only once this one has let go of it.
        previous->stopHal();
        previous->unBindComPort();
        previous.reset();
    }

    if (protocol == kNoProtocol)
        return;

    // Without its link (before init) a layer would have nothing to speak on.
    U_ASSERT(m_serials[portNumber]);
    if (!m_serials[portNumber])
        return;

    std::shared_ptr<hal::Hal> layer;
    std::shared_ptr<Modbus::ModbusHalSerialRTU> rtuLayer;
    if (protocol == kModbusRtuProtocol) {
        rtuLayer = std::make_shared<Modbus::ModbusHalSerialRTU>(
            kModbusLogModule, m_logAllModbusFrames, m_serials[portNumber], std::make_shared<sidata::ModbusDataStore>());
        Modbus::ModbusSunSpec::getConcreteInstance()->RegisterHal(interfaceType, rtuLayer);
        layer = rtuLayer;
    } else {
        // The factory's own refusal; the port is left without a layer.
        if (!m_providers.makeInverterLayer)
            throw std::runtime_error("Unknown protocol");
        layer = m_providers.makeInverterLayer(protocol, m_serials[portNumber]);
    }
    if (!layer) {
        U_LogErr(static_cast<unsigned>(m_logModule), "No Hal protocol %s\n", protocol.c_str());
        return;
    }

    {
        LockScope lock(m_halMutex);
        m_serialHals[portNumber] = layer;
    }
    // Before the module thread runs, EntryPoint starts every layer it finds in the slots.
    if (Started())
        layer->startHal();

    sidata::DataManager::getConcreteInstance()->registerHal(layer);
    deviceFile->registerDaqListener(layer);

    if (rtuLayer) {
        U_ASSERT(m_modbusBridgeTcpToHal);
        if (m_modbusBridgeTcpToHal)
            m_modbusBridgeTcpToHal->registerHal(portNumber, rtuLayer);
    } else {
        U_ASSERT(m_deviceScanner);
        if (m_deviceScanner)
            m_deviceScanner->registerInvHal(portNumber, layer);
    }

    layer->apply(deviceFile->getDaqConfig());
}

} // namespace platform
