#include "network/modem/Modem2.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Thread.h"

namespace ModemMod {

using namespace ModemManagerMod;

Modem2::~Modem2() {
    // StopModule has joined the thread; a module dropped while started still stops its task.
    if (m_thread.joinable()) {
        m_task->Stop();
        m_thread.join();
    }
}

void Modem2::Init(int logId, ModemType type, const ModemSerialPorts& ports, std::string atiLabelFile,
                  std::unique_ptr<Utils2::DevicePowerControl> powerControl, ModemClock clock, uint32_t waitSliceMs) {
    if (!powerControl)
        throw UtilsCpp::InvalidArgumentException("");
    if (ports.usbDevice)
        U_LogNotice(logId, "Init on %s / %s\n", ports.data.c_str(), ports.application.c_str());
    else
        U_LogNotice(logId, "Init on %s\n", ports.data.c_str());
    m_logId = logId;
    m_modemPowerControl = std::move(powerControl);
    m_modemType = type;
    auto manager = std::make_unique<ModemManager>(type, ports, atiLabelFile, "UTF-8", "/usr/sbin/pppd",
                                                  "/usr/sbin/chat", m_modemPowerControl.get(), logId, std::move(clock));
    ModemManagerData& data = manager->GetData();
    data.connectionStateListeners.Add([this](const ConnectionState& r) { OnConnectionState(r); });
    data.modemDeviceDataListeners.Add([this](const ModemDeviceData& r) { OnModemDeviceData(r); });
    data.networkStateListeners.Add([this](const NetworkState& r) { OnNetworkState(r); });
    m_task = std::make_shared<ModemTask>(std::move(manager), logId, waitSliceMs);
}

ModemTask& Modem2::Task() const {
    // A board without a modem never initialises the module: every question asked of it is then
    // answered "no modem" by this exception, an ordinary answer and no programming fault.
    if (!m_task)
        throw UtilsCpp::InvalidStateException("Modem module not initialised");
    return *m_task;
}

void Modem2::StartModule() {
    U_LogDebug(m_logId, "StartModule\n");
    U_ASSERT(m_modemPowerControl);
    ModemTask& task = Task();
    try {
        m_modemPowerControl->PowerOff(false);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Power off : %s\n", e.what());
    }
    U_ASSERT(!m_thread.joinable());
    if (!m_thread.joinable())
        m_thread = UtilsCpp::RunTask(m_logId, "ModemTask", &task);
}

void Modem2::StopModule() {
    U_LogDebug(m_logId, "StopModule\n");
    if (!m_thread.joinable())
        return;
    m_task->Stop();
    m_thread.join();
}

void Modem2::apply(std::shared_ptr<platform::ModemConfig> config) { Task().apply(config); }
int Modem2::RequestForConnection() { return Task().RequestForConnection(); }
void Modem2::AllowDisconnection(int ticket) { Task().AllowDisconnection(ticket); }

void Modem2::SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                     SmsSendMode mode) {
    Task().SendSMS(message, number, charset, mode);
}

std::vector<NeighbourCell> Modem2::ScanNeighbourCells() { return Task().ScanNeighbourCells(); }
std::unique_ptr<platform::ModemConfig> Modem2::GetAppliedConfig() const { return Task().GetAppliedConfig(); }

ModemDeviceData Modem2::GetModemDeviceData() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modemDeviceData;
}

NetworkState Modem2::GetNetworkState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_networkState;
}

ConnectionState Modem2::GetConnectionState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionState;
}

void Modem2::OnModemDeviceData(const ModemDeviceData& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modemDeviceData = record;
}

void Modem2::OnNetworkState(const NetworkState& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_networkState = record;
    if ((record.registrationState & ~4) == 1)
        m_registeredEvent.SignalAll();
    else
        m_registeredEvent.Reset();
}

void Modem2::OnConnectionState(const ConnectionState& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionState = record;
    if (record.isConnected)
        m_connectedEvent.SignalAll();
    else
        m_connectedEvent.Reset();
}

namespace {
template <class Record>
void AddTo(ModemTask& task, const char* owner, ListenerList<Record> ModemManagerData::*list,
           std::function<void(const Record&)>&& f) {
    ModemTask::Borrow manager = task.PreemptManager(owner);
    (manager->GetData().*list).Add(std::move(f));
}
} // namespace

void Modem2::AddConnectionStateListener(std::function<void(const ConnectionState&)>&& f) {
    AddTo(Task(), "Modem::AddConnectionStateListener", &ModemManagerData::connectionStateListeners, std::move(f));
}
void Modem2::AddModemDeviceDataListener(std::function<void(const ModemDeviceData&)>&& f) {
    AddTo(Task(), "Modem::AddModemDeviceDataListener", &ModemManagerData::modemDeviceDataListeners, std::move(f));
}
void Modem2::AddNetworkStateListener(std::function<void(const NetworkState&)>&& f) {
    AddTo(Task(), "Modem::AddNetworkStateListener", &ModemManagerData::networkStateListeners, std::move(f));
}
void Modem2::AddModemDeviceStateListener(std::function<void(const ModemDeviceState&)>&& f) {
    AddTo(Task(), "Modem::AddModemDeviceStateListener", &ModemManagerData::modemDeviceStateListeners, std::move(f));
}
void Modem2::AddSmsListener(std::function<void(const IncomingSms&)>&& f) {
    ModemTask::Borrow manager = Task().PreemptManager("Modem::AddSmsListener");
    manager->GetData().incomingEventSignal.smsListeners.Add(std::move(f));
}
void Modem2::AddCallListener(std::function<void(const IncomingCall&)>&& f) {
    ModemTask::Borrow manager = Task().PreemptManager("Modem::AddCallListener");
    manager->GetData().incomingEventSignal.callListeners.Add(std::move(f));
}

} // namespace ModemMod
