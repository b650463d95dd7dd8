// A SunSpec register image for tests of the detection service and the scanners: the description
// file of the common model, a chain of models written from a base register on into any register
// store, and the common model's registers with the maker's texts. Header only.
#pragma once

#include "support/sim/ModbusSlaveSim.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

inline const char* kModel1 = R"(<?xml version="1.0"?>
<sunSpecModels v="1">
  <!-- the common model -->
  <model id="1" len="66">
    <block len="66">
      <point id="Mn" offset="0" type="string" len="16"/>
      <point id="Md" offset="16" type="string" len="16"/>
      <point id="Opt" offset="32" type="string" len="8"/>
      <point id="Vr" offset="40" type="string" len="8"/>
      <point id="SN" offset="48" type="string" len="16"/>
      <point id="DA" offset="64" type="uint16"/>
      <point id="Pad" offset="65" type="pad"/>
    </block>
  </model>
</sunSpecModels>
)";

// A chain of models written from a base register on ("SunS" first).
struct Chain {
    using Writer = std::function<void(uint16_t address, uint16_t value)>;
    Chain(Writer write, uint16_t base) : write(std::move(write)), at(base) {
        put(0x5375);
        put(0x6E53);
    }
    Chain(tolmsim::ModbusSlaveSim& sim, uint16_t base)
        : Chain([&sim](uint16_t address, uint16_t value) { sim.setHolding(address, value); }, base) {}
    void put(uint16_t value) { write(at++, value); }
    // A model header and `length` data registers from `data` (zeros beyond).
    uint16_t model(uint16_t id, uint16_t length, const std::vector<uint16_t>& data = {}) {
        const uint16_t header = at;
        put(id);
        put(length);
        for (uint16_t i = 0; i < length; ++i)
            put(i < data.size() ? data[i] : 0);
        return header;
    }
    void end() {
        put(0xFFFF);
        put(0);
    }
    Writer write;
    uint16_t at;
};

// The common model's registers: text points packed two bytes to a register.
inline std::vector<uint16_t> commonModel(const std::string& maker = "Maker", const std::string& model = "PV-5000",
                                         const std::string& version = "1.2.3", const std::string& serial = "SN0042") {
    std::vector<uint16_t> regs(66, 0);
    auto text = [&](unsigned offset, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i)
            regs[offset + i / 2] |= static_cast<uint16_t>(uint8_t(s[i]) << (i % 2 ? 0 : 8));
    };
    text(0, maker);
    text(16, model);
    text(32, "opt");
    text(40, version);
    text(48, serial);
    return regs;
}

} // namespace tolmtest
