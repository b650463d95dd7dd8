// What the board's I/O hardware forgets across restarts: the running pulse total of each of the
// three counting inputs, the last state given to the latching relay and the last power-supply
// state notified. One small JSON object in "./data/config/pulses.json" (compact), owned by the
// I/O layer, which adds counted pulses, presets totals on writes, restores the relay from it at
// start and compares power-supply notifications with it.
//
// The file is written only when something changed since the last successful save, and always
// replaced whole (a power cut or a kill leaves the old file or the new one). A file that cannot
// be read whole (not JSON, a member of the wrong type, a negative total, a relay state other than
// 0 or 1) is reported and moved aside to "./data/config/pulses.json.bad" before anything is
// written, so that what it held is never silently replaced by smaller totals; every member that
// reads keeps its value, a faulty one its default.
//
// Threads: the I/O thread, writers of other threads, the central module's minute tick and the
// power-supply handler share a record; every operation takes its one plain mutex for its whole
// duration, and the file is written only under it.
#pragma once

#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Relative to the working directory.
inline constexpr const char* PULSES_FILE = "./data/config/pulses.json";
// Where a file that could not be read whole is kept.
inline constexpr const char* PULSES_BAD_FILE = "./data/config/pulses.json.bad";

class PulseConfig : public UtilsCpp::JsonFieldsNG {
public:
    static constexpr int kInputs = 3;
    // Log module of the board's I/O.
    static constexpr unsigned kLogModule = 3;

    // Totals 0, relay 0, power supply present; nothing read yet.
    explicit PulseConfig(std::string path = PULSES_FILE);
    PulseConfig(const PulseConfig&) = delete;
    PulseConfig& operator=(const PulseConfig&) = delete;

    // Reads the file: 0 read, -3 no file (the defaults stay), -1 or -2 unreadable (reported and
    // moved aside, see above). Marks the record unchanged when read, changed otherwise so that
    // the next save writes a sound file.
    int loadConfig();
    // doSaveConfig under the mutex.
    int saveConfig();
    // Writes the file when the record changed: 0 when written or nothing to write; otherwise the
    // failure is asserted ("false"), the record stays changed and the next save tries again.
    // The caller holds the mutex.
    int doSaveConfig();

    // Inputs are the 0-based bus indexes 0 to 2; another is asserted ("false") and changes
    // nothing (getPulse and addPulse then answer 0).
    void setPulse(int input, unsigned long long total);
    // setPulse and doSaveConfig under one hold of the mutex: the save's status.
    int setAndSavePulse(int input, unsigned long long total);
    // The new total; a delta of 0 changes nothing.
    unsigned long long addPulse(int input, unsigned int delta);
    unsigned long long getPulse(int input);

    void setRelayLastState(unsigned long long state);
    unsigned long long getRelayLastState();
    // set and doSaveConfig under one hold: the save's status.
    int setAndSaveRelayLastState(unsigned long long state);

    // Stores `state`, after copying the stored one to `previous` when it is not null.
    void setPowerSupplyLastState(bool state, bool* previous);
    bool getPowerSupplyLastState();

    // The bounds of the file's numbers: a total 0 to INT64_MAX, the relay state 0 or 1.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // Whether something changed since the last successful save.
    bool isChanged();
    const std::string& getPath() const { return m_path; }

private:
    void bindFields();
    bool validInput(int input) const;
    // The setters without the mutex, which the caller holds.
    void doSetPulse(int input, unsigned long long total);
    void doSetRelayLastState(unsigned long long state);

    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    bool m_changed = false;
    // Bound as signed 64-bit JSON integers: a negative one is refused by the bounds (rangeOf).
    unsigned long long m_pulses[kInputs] = {0, 0, 0};
    unsigned long long m_relayLastState = 0;
    bool m_powerSupplyLastState = true;
    const std::string m_path;
};

} // namespace platform
