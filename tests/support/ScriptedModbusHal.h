// A Modbus master whose devices the test scripts: register images per slave address (and per
// IP address over Modbus TCP), registers that answer with an exception, slaves or hosts that never
// answer (time-out), and hosts that refuse the connection. Every read is served at once on the
// caller's thread through the real queue-and-wait path of the master (no loop thread, no sleep),
// and recorded. Header only; the records and the script are guarded by a mutex.
#pragma once

#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusHal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class ScriptedModbusHal : public Modbus::ModbusHal {
public:
    struct Read {
        std::string ipAddr;
        int port;
        int slave;
        int function;
        int start;
        int count;
    };

    // `tcp`: a Modbus TCP master (frames carry an IP address), else a serial RTU master.
    explicit ScriptedModbusHal(bool tcp = false) : ModbusHal(13, nullptr, "scripted-modbus"), m_tcp(tcp) {
        m_halRunning = true; // takes frames, though no loop runs
    }
    ~ScriptedModbusHal() override { m_halRunning = false; }

    // A device at that slave address (and IP address over TCP): every register it has not been
    // given reads as its address.
    void addDevice(int slave, const std::string& ipAddr = "") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices[{ipAddr, slave}];
    }
    void setRegister(int slave, int address, uint16_t value, const std::string& ipAddr = "") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices[{ipAddr, slave}].registers[address] = value;
    }
    // A text packed two bytes to a register from `address` on (high byte first).
    void setText(int slave, int address, const std::string& text, const std::string& ipAddr = "") {
        for (size_t i = 0; i < text.size(); i += 2) {
            const uint16_t hi = static_cast<uint8_t>(text[i]);
            const uint16_t lo = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
            setRegister(slave, address + static_cast<int>(i / 2), static_cast<uint16_t>(hi << 8 | lo), ipAddr);
        }
    }
    // A read covering that register is answered with the exception code.
    void setException(int slave, int address, uint8_t code, const std::string& ipAddr = "") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices[{ipAddr, slave}].exceptions[address] = code;
    }
    // Every read to the host fails with a connection failure.
    void refuseHost(const std::string& ipAddr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.insert(ipAddr);
    }
    // Called before each read is served (a test may abort a scan from here).
    void onRead(std::function<void(const Read&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    std::vector<Read> reads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }
    void clearReads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reads.clear();
    }

    std::string getProtocolName() const override { return m_tcp ? "modbusTCP" : "modbusRTU"; }
    bool hasProtocol(std::string_view name) const override { return name == getProtocolName(); }
    void unBindComPort() override {}
    bool isMyDevice(std::shared_ptr<si::SiDevice>) override { return false; }
    Common::InterfaceType getInterfaceType() const override {
        return m_tcp ? Common::InterfaceType::INTERFACE_TYPE_ETHERNET : Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
    }
    void EntryPoint() override {}

    void addPendingFrame(std::shared_ptr<Modbus::ModbusGenericFrame> frame) override {
        auto query = std::dynamic_pointer_cast<Modbus::ModbusQueryFrame>(frame);
        if (!query) {
            frame->setError(Modbus::MODBUSE_UNEXPECTED_ANSWER);
            return;
        }
        const Read read{frame->m_ipAddress, frame->m_port,  frame->m_slaveAddr, static_cast<int>(frame->m_functionCode),
                        query->m_start,     query->m_number};
        std::function<void(const Read&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reads.push_back(read);
            hook = m_hook;
        }
        if (hook)
            hook(read);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refused.count(read.ipAddr) != 0) {
            frame->setError(Modbus::MODBUSE_TCP_CONNECTION_FAILURE);
            return;
        }
        auto found = m_devices.find({read.ipAddr, read.slave});
        if (found == m_devices.end()) {
            frame->setError(Modbus::MODBUSE_TIMEOUT);
            return;
        }
        const Device& device = found->second;
        std::vector<uint8_t> data;
        for (int r = read.start; r < read.start + read.count; ++r) {
            auto e = device.exceptions.find(r);
            if (e != device.exceptions.end()) {
                frame->m_exceptionCode = e->second;
                frame->setError(Modbus::MODBUSE_EXCEPTION);
                return;
            }
            auto v = device.registers.find(r);
            const uint16_t value = v != device.registers.end() ? v->second : static_cast<uint16_t>(r);
            data.push_back(static_cast<uint8_t>(value >> 8));
            data.push_back(static_cast<uint8_t>(value));
        }
        frame->setReply(std::make_shared<Modbus::ModbusRawFrame>(static_cast<uint8_t>(read.slave),
                                                                 frame->m_functionCode, data, true, 0));
    }

protected:
    bool managePendingFrames(Mutex&, PendingFrames&) override { return false; }
    std::shared_ptr<Modbus::ModbusProtocol>
    prepareModbusProtocol(std::shared_ptr<Modbus::ModbusGenericFrame>) override {
        return nullptr;
    }
    std::shared_ptr<Modbus::ModbusGenericFrame> makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal>,
                                                                               int) override {
        return nullptr;
    }

private:
    struct Device {
        std::map<int, uint16_t> registers;
        std::map<int, uint8_t> exceptions;
    };
    bool m_tcp;
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, int>, Device> m_devices;
    std::set<std::string> m_refused;
    std::vector<Read> m_reads;
    std::function<void(const Read&)> m_hook;
};

} // namespace tolmtest
