#include "protocols/io/PulseConfig.h"

#include "data/StoreFileReader.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "settings/ConfigManager.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace platform {

namespace {

// The JSON view of a member: signed 64-bit, as the record's integers are bound.
constexpr unsigned long long kMaxTotal = INT64_MAX;

int64_t* AsInt64(unsigned long long* member) {
    return reinterpret_cast<int64_t*>(member);
}

} // namespace

PulseConfig::PulseConfig(std::string path) : m_path(std::move(path)) {
    bindFields();
}

void PulseConfig::bindFields() {
    using UtilsCpp::FIELD_BOOL;
    using UtilsCpp::FIELD_INT64;
    m_fields["pulsesInput1"] = std::make_shared<JsonField>(FIELD_INT64, AsInt64(&m_pulses[0]));
    m_fields["pulsesInput2"] = std::make_shared<JsonField>(FIELD_INT64, AsInt64(&m_pulses[1]));
    m_fields["pulsesInput3"] = std::make_shared<JsonField>(FIELD_INT64, AsInt64(&m_pulses[2]));
    m_fields["relayLastState"] = std::make_shared<JsonField>(FIELD_INT64, AsInt64(&m_relayLastState));
    m_fields["powerSupplyLastState"] = std::make_shared<JsonField>(FIELD_BOOL, &m_powerSupplyLastState);
}

bool PulseConfig::validInput(int input) const {
    if (input >= 0 && input < kInputs)
        return true;
    U_ASSERT(false);
    return false;
}

const UtilsCpp::FieldRange* PulseConfig::rangeOf(std::string_view key) const {
    // A total counts up from 0; the relay is open (0) or closed (1).
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"pulsesInput1", {0, static_cast<double>(kMaxTotal)}},
        {"pulsesInput2", {0, static_cast<double>(kMaxTotal)}},
        {"pulsesInput3", {0, static_cast<double>(kMaxTotal)}},
        {"relayLastState", {0, 1}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

int PulseConfig::loadConfig() {
    LockScope lock(m_mutex);
    sidata::StoreFile file = sidata::ReadStoreFile(m_path);
    if (file.missing)
        return -3;
    int status = -1;
    std::string problem = file.problem;
    if (problem.empty()) {
        problem = fromJsonVal(file.tree);
        status = -2;
    }
    if (problem.empty()) {
        m_changed = false;
        return 0;
    }
    const std::string moved = sidata::MoveAsideStoreFile(m_path, m_path + ".bad");
    U_LogErr(kLogModule, "Pulse file %s unreadable (%s): totals %llu %llu %llu and relay %llu kept, %s\n",
             m_path.c_str(), problem.c_str(), m_pulses[0], m_pulses[1], m_pulses[2], m_relayLastState, moved.c_str());
    m_changed = true;
    return status;
}

int PulseConfig::saveConfig() {
    LockScope lock(m_mutex);
    return doSaveConfig();
}

int PulseConfig::doSaveConfig() {
    if (!m_changed)
        return 0;
    const int status = save(m_path, false);
    if (status != 0) {
        U_ASSERT(false);
        return status;
    }
    m_changed = false;
    // Counted here, never sent by a server: a crash restore of the settings must not undo it.
    ConfigManager::keepLocalSave(m_path);
    return 0;
}

void PulseConfig::doSetPulse(int input, unsigned long long total) {
    if (!validInput(input))
        return;
    if (m_pulses[input] != total) {
        m_pulses[input] = total;
        m_changed = true;
    }
}

void PulseConfig::setPulse(int input, unsigned long long total) {
    LockScope lock(m_mutex);
    doSetPulse(input, total);
}

int PulseConfig::setAndSavePulse(int input, unsigned long long total) {
    LockScope lock(m_mutex);
    doSetPulse(input, total);
    return doSaveConfig();
}

unsigned long long PulseConfig::addPulse(int input, unsigned int delta) {
    LockScope lock(m_mutex);
    if (!validInput(input))
        return 0;
    if (delta != 0) {
        // The file holds signed 64-bit integers: a total stops there rather than turn negative.
        m_pulses[input] = m_pulses[input] > kMaxTotal - delta ? kMaxTotal : m_pulses[input] + delta;
        m_changed = true;
    }
    return m_pulses[input];
}

unsigned long long PulseConfig::getPulse(int input) {
    LockScope lock(m_mutex);
    if (!validInput(input))
        return 0;
    return m_pulses[input];
}

void PulseConfig::doSetRelayLastState(unsigned long long state) {
    if (m_relayLastState != state) {
        m_relayLastState = state;
        m_changed = true;
    }
}

void PulseConfig::setRelayLastState(unsigned long long state) {
    LockScope lock(m_mutex);
    doSetRelayLastState(state);
}

unsigned long long PulseConfig::getRelayLastState() {
    LockScope lock(m_mutex);
    return m_relayLastState;
}

int PulseConfig::setAndSaveRelayLastState(unsigned long long state) {
    LockScope lock(m_mutex);
    doSetRelayLastState(state);
    return doSaveConfig();
}

void PulseConfig::setPowerSupplyLastState(bool state, bool* previous) {
    LockScope lock(m_mutex);
    if (previous != nullptr)
        *previous = m_powerSupplyLastState;
    if (m_powerSupplyLastState != state) {
        m_powerSupplyLastState = state;
        m_changed = true;
    }
}

bool PulseConfig::getPowerSupplyLastState() {
    LockScope lock(m_mutex);
    return m_powerSupplyLastState;
}

bool PulseConfig::isChanged() {
    LockScope lock(m_mutex);
    return m_changed;
}

} // namespace platform
