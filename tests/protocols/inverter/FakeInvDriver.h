// A scripted inverter driver: plain C functions over one process-wide script, installed as the
// binding of a protocol name. It records every call ("info <serial>", "collect <address> <count>",
// "setPower a c s p", "setValue slave raw", "search max", "search2 max target", "defFile address")
// and answers what the test scripted: device-information result and error type, the value of
// each entry (its index plus an offset, or a text), the found devices, definition lines, the
// set-power and set-value answers, and a collection that may block until released. Header only.
#pragma once

#include "protocols/inverter/InvDriver.h"
#include "protocols/inverter/InvDriverBindings.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

struct FakeInvFound {
    uint16_t index;
    std::string serial;
    std::string model;
    unsigned long address;
};

struct FakeInvScript {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    int infoAnswer = 1;
    int lastErrorType = 0;
    int collectAnswer = -1; // -1: the number of entries
    double valueOffset = 0.0;
    std::string text; // non-empty: every entry gets this text
    bool blockCollect = false;
    bool collecting = false;
    std::vector<FakeInvFound> found;
    std::vector<std::string> defLines;
    std::vector<std::string> defPaths; // the files the driver was asked to write
    int setPowerAnswer = 1;
    int setValueAnswer = 1;
    bool targeted = false;
    uint8_t type = 5; // what getType answers (5: U16 by the layer's table)

    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        blockCollect = false;
        changed.notify_all();
    }
};

inline FakeInvScript& fakeInv() {
    static FakeInvScript script;
    return script;
}

extern "C" inline int fakeInvInfo(ts_InvInterface* itf, const char* serial, void*, void**) {
    auto& s = fakeInv();
    s.record(std::string("info ") + serial);
    itf->lastErrorType = s.lastErrorType;
    return s.infoAnswer;
}

extern "C" inline int fakeInvCollect(ts_InvInterface*, uint32_t address, ts_VarList2* entries, int count, void*,
                                     unsigned) {
    auto& s = fakeInv();
    s.record("collect " + std::to_string(address) + " " + std::to_string(count));
    std::unique_lock<std::mutex> lock(s.mutex);
    s.collecting = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !s.blockCollect; });
    s.collecting = false;
    for (int i = 0; i < count; ++i) {
        const double value = entries[i].VarDescription.Champ1 + s.valueOffset;
        std::memcpy(entries[i].value, &value, sizeof value);
        if (!s.text.empty())
            entries[i].valueText = strdup(s.text.c_str());
    }
    return s.collectAnswer < 0 ? count : s.collectAnswer;
}

extern "C" inline int fakeInvValue(ts_VarList2* entry, double* value, char** text) {
    std::memcpy(value, entry->value, sizeof *value);
    *text = entry->valueText;
    return 1;
}

extern "C" inline int fakeInvSetPower(ts_InvInterface*, uint32_t address, uint8_t command, uint8_t sub, uint8_t power) {
    auto& s = fakeInv();
    s.record("setPower " + std::to_string(address) + " " + std::to_string(command) + " " + std::to_string(sub) + " " +
             std::to_string(power));
    return s.setPowerAnswer;
}

extern "C" inline int fakeInvSetValue(ts_InvInterface*, int slave, ts_VarList2* entry, unsigned, double raw) {
    auto& s = fakeInv();
    char text[64];
    std::snprintf(text, sizeof text, "setValue %d %s %g", slave, entry->text1, raw);
    s.record(text);
    return s.setValueAnswer;
}

extern "C" inline int fakeInvSearch(ts_InvInterface*, uint16_t max, U_Event*, InvFoundDeviceFn fn, void* context,
                                    unsigned) {
    auto& s = fakeInv();
    s.record("search " + std::to_string(max));
    for (const auto& f : s.found)
        fn(f.index, f.serial.c_str(), f.model.c_str(), f.address, context);
    return 1;
}

extern "C" inline int fakeInvSearch2(ts_InvInterface*, uint16_t max, long target, U_Event*, int, InvFoundDevice2Fn fn,
                                     void* context, unsigned) {
    auto& s = fakeInv();
    s.record("search2 " + std::to_string(max) + " " + std::to_string(target));
    for (const auto& f : s.found)
        fn(f.index, f.serial.c_str(), f.model.c_str(), "Inverter", f.address, 1, context);
    return 1;
}

extern "C" inline int fakeInvDefFile(ts_InvInterface* itf, unsigned long address, const char* path, unsigned) {
    auto& s = fakeInv();
    s.record("defFile " + std::to_string(address));
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.defPaths.push_back(path);
    }
    if (itf->progress)
        itf->progress(itf->progressContext, 1, "writing definitions");
    FILE* f = std::fopen(path, "w");
    if (!f)
        return 0;
    for (const auto& line : s.defLines)
        std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
    return 1;
}

extern "C" inline int fakeInvInfo2(ts_InvInterface*, long address, char* t1, size_t n1, char* t2, size_t n2, unsigned) {
    if (address < 0)
        return 7;
    std::snprintf(t1, n1, "SN%ld", address);
    std::snprintf(t2, n2, "Model %ld", address);
    return 0;
}

extern "C" inline uint8_t fakeInvType(ts_DefVariable2*) {
    return fakeInv().type;
}

extern "C" inline int fakeInvInit(ts_InvInterface* itf, int port) {
    auto& s = fakeInv();
    itf->portIndex = static_cast<uint32_t>(port);
    itf->deviceGetInfo = fakeInvInfo;
    itf->dataCollect = fakeInvCollect;
    itf->dataGetValue = fakeInvValue;
    itf->setPower = fakeInvSetPower;
    itf->setValue = fakeInvSetValue;
    itf->requestSearch = fakeInvSearch;
    itf->requestSearch2 = s.targeted ? fakeInvSearch2 : nullptr;
    itf->defFileCreate = fakeInvDefFile;
    itf->getInverterInfo2 = fakeInvInfo2;
    itf->getType = fakeInvType;
    return 1;
}

// Installs the scripted driver for a protocol (and a fresh script) for the life of the object.
class FakeInvDriverScope {
public:
    explicit FakeInvDriverScope(std::string protocol) : m_protocol(std::move(protocol)) {
        auto& s = fakeInv();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.calls.clear();
            s.infoAnswer = 1;
            s.lastErrorType = 0;
            s.collectAnswer = -1;
            s.valueOffset = 0.0;
            s.text.clear();
            s.blockCollect = false;
            s.found.clear();
            s.defLines.clear();
            s.defPaths.clear();
            s.setPowerAnswer = 1;
            s.setValueAnswer = 1;
            s.targeted = false;
            s.type = 5;
        }
        m_previous = inv::installDriverBinding(m_protocol, inv::DriverBinding{fakeInvInit, nullptr});
    }
    ~FakeInvDriverScope() { inv::installDriverBinding(m_protocol, m_previous); }
    FakeInvDriverScope(const FakeInvDriverScope&) = delete;
    FakeInvDriverScope& operator=(const FakeInvDriverScope&) = delete;

private:
    std::string m_protocol;
    inv::DriverBinding m_previous;
};

} // namespace tolmtest
