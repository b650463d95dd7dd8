#include "network/modem/ModemManagerData.h"

#include "network/modem/ModemDeviceGPRS.h"

#include <array>
#include <utility>

namespace ModemManagerMod {

namespace {

template <size_t N> const std::string& TextOf(const std::array<std::string, N>& texts, int value) {
    static const std::string kEmpty;
    return value >= 0 && static_cast<size_t>(value) < N ? texts[static_cast<size_t>(value)] : kEmpty;
}

// The table of the driver's texts of the values 0 to N-1.
template <class Enum, size_t N> std::array<std::string, N> TextsOf(const char* (*text)(Enum)) {
    std::array<std::string, N> texts;
    for (size_t i = 0; i < N; ++i)
        texts[i] = text(static_cast<Enum>(i));
    return texts;
}

} // namespace

const std::string& ToString(Mode mode) {
    static const std::array<std::string, 3> kTexts = {"Power off", "Always disconnected", "On demand"};
    return TextOf(kTexts, mode);
}

const std::string& ToString(DisconnectReason reason) {
    static const std::array<std::string, 7> kTexts = {"unknown reason",    "user demand",     "reconnecting",
                                                      "connection lost",   "app terminating", "modem reset",
                                                      "prepare to standby"};
    return TextOf(kTexts, reason);
}

const std::string& ToString(RegistrationState state) {
    static const auto kTexts = TextsOf<RegistrationState, 6>(&RegistrationStateText);
    return TextOf(kTexts, state);
}

const std::string& ToString(NetworkConnectionType type) {
    static const auto kTexts = TextsOf<NetworkConnectionType, 5>(&NetworkConnectionTypeText);
    return TextOf(kTexts, type);
}

NetworkConnectionType GetModemTechnology(ModemType type) {
    static const NetworkConnectionType kTable[] = {NETWORK_UNKNOWN, NETWORK_2G, NETWORK_2G, NETWORK_3G,
                                                   NETWORK_3G,      NETWORK_3G, NETWORK_4G, NETWORK_4G};
    const int n = static_cast<int>(type);
    return n >= 0 && n < 8 ? kTable[n] : static_cast<NetworkConnectionType>(5);
}

bool SameConnection(const ConnectionSettings& a, const ConnectionSettings& b) {
    return a.apn == b.apn && a.callNumber == b.callNumber && a.login == b.login && a.password == b.password &&
           a.authType == b.authType && a.usePeerDns == b.usePeerDns && a.dns == b.dns &&
           a.useAsMainConnection == b.useAsMainConnection;
}

ModemManagerData::ModemManagerData(int logId_, ModemType modemType_, ModemSerialPorts serialPorts_,
                                   std::string atiLabelFile_, std::string smsCharset_,
                                   Utils2::DevicePowerControl* powerControl_, ModemClock clock_)
    : logId(logId_), modemType(modemType_), serialPorts(std::move(serialPorts_)),
      atiLabelFile(std::move(atiLabelFile_)), smsCharset(std::move(smsCharset_)),
      monitorExecutor("MonitorTask", logId_), powerControl(powerControl_), clock(std::move(clock_)) {
    incomingEventSignal.logId = logId_;
}

} // namespace ModemManagerMod
