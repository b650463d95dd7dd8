// The pulse file of the board's I/O is read at every start; a power cut, a full disk or a hand
// edit may leave anything there. Whatever the bytes, reading must not trip the sanitizers nor
// throw; a file read as sound holds totals and a relay state of 0 or 1, and what is written back
// reads back the same; a file refused is kept aside byte for byte, never lost.
//
// Input: the content of "pulses.json".
#include "../FuzzFolder.h"
#include "protocols/io/PulseConfig.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The target's own folder, removed at exit.
const std::string& dir() {
    return tolmfuzz::OwnFolder("pulses");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Values {
    unsigned long long pulses[3], relay;
    bool power;
    bool operator==(const Values&) const = default;
};

Values values(platform::PulseConfig& config) {
    return {{config.getPulse(0), config.getPulse(1), config.getPulse(2)},
            config.getRelayLastState(),
            config.getPowerSupplyLastState()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = dir() + "/pulses.json";
    const std::string bad = path + ".bad";
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::filesystem::remove(bad);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
        platform::PulseConfig config(path);
        if (config.loadConfig() != 0) {
            if (readFile(bad) != text || std::filesystem::exists(path))
                abort();
            return 0;
        }
        if (config.getRelayLastState() > 1)
            abort();
        config.addPulse(0, 1);
        if (config.saveConfig() != 0)
            abort();
        platform::PulseConfig again(path);
        if (again.loadConfig() != 0 || !(values(again) == values(config)))
            abort();
    } catch (const std::exception& e) {
        fprintf(stderr, "pulse file reader threw: %s\n", e.what());
        abort();
    }
    return 0;
}
