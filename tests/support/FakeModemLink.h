// A modem module for the tests of the remote link's connection runs: the settings in force, the
// radio and link states it reports, and what it does when a run asks for the data link (bring the
// link up at once, from a thread of its own, or never; and an optional hook run at the request,
// such as an abort arriving during the wait). It hands out tickets 1, 2, ..., records the tickets
// given back and takes the link down when none is held. ScopedModemLink installs one for the life
// of a test and puts the previous module back.
#pragma once

#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ModemLink.h"
#include "settings/ModemConfig.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolmtest {

class FakeModemLink : public Tolm2_RSI2Mod::ModemLink {
public:
    enum class Link { UP_AT_ONCE, UP_FROM_THREAD, NEVER };

    ~FakeModemLink() override {
        if (m_thread.joinable())
            m_thread.join();
    }

    // The settings in force; a null pointer for none.
    void setConfig(std::shared_ptr<platform::ModemConfig> config) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_config = std::move(config);
    }
    // Settings in force with that APN, login and password.
    void setAccess(const std::string& apn, const std::string& login, const std::string& password) {
        auto config = std::make_shared<platform::ModemConfig>();
        config->m_apn = apn;
        config->m_login = login;
        config->m_password = password;
        setConfig(config);
    }
    // The modem type the module was initialised with.
    void setModemType(int type) { m_modemType = type; }
    ModemManagerMod::ModemType GetModemType() override {
        return static_cast<ModemManagerMod::ModemType>(m_modemType.load());
    }
    void setLink(Link link) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_link = link;
    }
    void setOnRequest(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onRequest = std::move(hook);
    }
    void setStates(Tolm2_RSI2Mod::ModemNetworkState network, Tolm2_RSI2Mod::ModemConnectionState link,
                   Tolm2_RSI2Mod::ModemDeviceData device) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_network = std::move(network);
        m_connection = std::move(link);
        m_device = std::move(device);
    }

    std::shared_ptr<platform::ModemConfig> GetAppliedConfig() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_config;
    }
    int RequestForConnection() override {
        std::function<void()> hook;
        int ticket = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ticket = ++m_lastTicket;
            m_held.insert(ticket);
            m_requested.push_back(ticket);
            hook = m_onRequest;
            if (m_link == Link::UP_AT_ONCE)
                m_connected.SignalAll();
            if (m_link == Link::UP_FROM_THREAD && !m_thread.joinable())
                m_thread = std::thread([this] { m_connected.SignalAll(); });
        }
        if (hook)
            hook();
        return ticket;
    }
    void AllowDisconnection(int ticket) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released.push_back(ticket);
        m_held.erase(ticket);
        if (m_held.empty())
            m_connected.Reset();
    }
    const UtilsCpp::Event& ConnectedEvent() override { return m_connected; }
    Tolm2_RSI2Mod::ModemNetworkState GetNetworkState() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_network;
    }
    Tolm2_RSI2Mod::ModemConnectionState GetConnectionState() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connection;
    }
    Tolm2_RSI2Mod::ModemDeviceData GetModemDeviceData() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_device;
    }

    // The tickets handed out and given back, in order.
    std::vector<int> requested() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requested;
    }
    std::vector<int> released() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_released;
    }

    // The signal quality text and the radio generation of the network state.
    void setRadio(std::string csq, ModemManagerMod::NetworkConnectionType type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_network.csq = std::move(csq);
        m_network.networkConnectionType = type;
    }

private:
    std::atomic<int> m_modemType{0};
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::ModemConfig> m_config;
    Link m_link = Link::UP_AT_ONCE;
    std::function<void()> m_onRequest;
    Tolm2_RSI2Mod::ModemNetworkState m_network;
    Tolm2_RSI2Mod::ModemConnectionState m_connection;
    Tolm2_RSI2Mod::ModemDeviceData m_device;
    int m_lastTicket = 0;
    std::set<int> m_held;
    std::vector<int> m_requested;
    std::vector<int> m_released;
    UtilsCpp::Event m_connected;
    std::thread m_thread;

public:
    // The neighbour-cell scan: whether it is offered, the cells heard, and the refusal thrown in
    // their place (none when empty). Scans counts the scans asked for.
    void setScanAvailable(bool available) { m_scanAvailable = available; }
    void setCells(std::vector<ModemManagerMod::NeighbourCell> cells) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cells = std::move(cells);
    }
    void setScanRefusal(std::string message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scanRefusal = std::move(message);
    }
    int scans() const { return m_scans; }
    bool IsScanNeighbourCellsAvailable() override { return m_scanAvailable; }
    std::vector<ModemManagerMod::NeighbourCell> ScanNeighbourCells() override {
        ++m_scans;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_scanRefusal.empty())
            throw UtilsCpp::InvalidStateException(m_scanRefusal);
        return m_cells;
    }

private:
    std::atomic<bool> m_scanAvailable{true};
    std::atomic<int> m_scans{0};
    std::vector<ModemManagerMod::NeighbourCell> m_cells;
    std::string m_scanRefusal;

public:
    // The listeners added, and a change of each record kind handed to them in order, on the
    // caller's thread (as the module calls them on its own).
    void AddNetworkStateListener(std::function<void(const Tolm2_RSI2Mod::ModemNetworkState&)> f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_networkListeners.push_back(std::move(f));
    }
    void AddConnectionStateListener(std::function<void(const Tolm2_RSI2Mod::ModemConnectionState&)> f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectionListeners.push_back(std::move(f));
    }
    void AddModemDeviceDataListener(std::function<void(const Tolm2_RSI2Mod::ModemDeviceData&)> f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deviceDataListeners.push_back(std::move(f));
    }
    void AddModemDeviceStateListener(std::function<void(const Tolm2_RSI2Mod::ModemDeviceState&)> f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deviceStateListeners.push_back(std::move(f));
    }
    void changeNetworkState(const Tolm2_RSI2Mod::ModemNetworkState& state) {
        for (auto& f : copyOf(m_networkListeners))
            f(state);
    }
    void changeConnectionState(const Tolm2_RSI2Mod::ModemConnectionState& state) {
        for (auto& f : copyOf(m_connectionListeners))
            f(state);
    }
    void changeModemDeviceData(const Tolm2_RSI2Mod::ModemDeviceData& data) {
        for (auto& f : copyOf(m_deviceDataListeners))
            f(data);
    }
    void changeModemDeviceState(const Tolm2_RSI2Mod::ModemDeviceState& state) {
        for (auto& f : copyOf(m_deviceStateListeners))
            f(state);
    }
    // How many listeners of each kind were added: network, connection, device data, device state.
    std::vector<size_t> listenerCounts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_networkListeners.size(), m_connectionListeners.size(), m_deviceDataListeners.size(),
                m_deviceStateListeners.size()};
    }

private:
    template <class F>
    std::vector<F> copyOf(const std::vector<F>& listeners) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return listeners;
    }
    std::vector<std::function<void(const Tolm2_RSI2Mod::ModemNetworkState&)>> m_networkListeners;
    std::vector<std::function<void(const Tolm2_RSI2Mod::ModemConnectionState&)>> m_connectionListeners;
    std::vector<std::function<void(const Tolm2_RSI2Mod::ModemDeviceData&)>> m_deviceDataListeners;
    std::vector<std::function<void(const Tolm2_RSI2Mod::ModemDeviceState&)>> m_deviceStateListeners;
};

// Installs a fake modem module for its life.
class ScopedModemLink {
public:
    ScopedModemLink() : m_previous(Tolm2_RSI2Mod::ModemLink::install(m_modem)) {}
    ~ScopedModemLink() { Tolm2_RSI2Mod::ModemLink::install(m_previous); }
    ScopedModemLink(const ScopedModemLink&) = delete;
    ScopedModemLink& operator=(const ScopedModemLink&) = delete;

    FakeModemLink& operator*() const { return *m_modem; }
    FakeModemLink* operator->() const { return m_modem.get(); }

private:
    std::shared_ptr<FakeModemLink> m_modem = std::make_shared<FakeModemLink>();
    std::shared_ptr<Tolm2_RSI2Mod::ModemLink> m_previous;
};

} // namespace tolmtest
