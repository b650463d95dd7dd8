// A scan result of 247 found devices (a whole serial line, every device with two compatible
// definition files) written to JSON and read back through the records, beside the same JSON tree
// built, written and parsed with the bare JSON model. The ratio says what the record bindings cost
// over the tree itself.
#include "foundation/json/JsonVal.h"
#include "hal/ScannedDevices.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kRepetitions = 9;
// Modbus gives a serial line the device addresses 1 to 247, so this is a full line. The number
// also stands as text in the ratio's description at the end.
constexpr int kDevices = 247;

// Makes one device whose texts differ by address: address 7 gives model PV-7, serial SN100007 and
// version 1.2.7. The IP address, port and registration flag are left as the record's constructor
// sets them.
std::shared_ptr<Scan::ScannedDevice> device(int address) {
    auto d = std::make_shared<Scan::ScannedDevice>();
    d->m_enable = true;
    d->m_address = address;
    d->m_category = "Inverter";
    d->m_manufacturer = "Acme";
    d->m_model = "PV-" + std::to_string(address);
    d->m_protocol = "modbusRTU";
    // Adding 100000 keeps all serials at eight characters, from SN100001 to SN100247.
    d->m_serial = "SN" + std::to_string(100000 + address);
    d->m_version = "1.2." + std::to_string(address);
    d->m_defaultDefFileName = "C01_modbusRTU_Inverter_Acme_PV_SAAVBGB42I.csv";
    for (int i = 0; i < 2; ++i) {
        auto file = std::make_shared<DefLibrary::DefFileInfo>();
        file->m_name = "Acme_" + std::to_string(i) + ".csv";
        file->m_alias = file->m_name;
        file->m_protocol = "modbusRTU";
        d->m_compatibleDefFiles.push_back(std::move(file));
    }
    return d;
}

// Built once, at the first call, and then shared: the record benchmark copies it and bareTree
// reads it, so both sides carry the same data.
const Scan::ScannedDevices& result() {
    static const Scan::ScannedDevices devices = [] {
        Scan::ScannedDevices out;
        // Each address gives its own key, from serial1_1 to serial1_247, so the map ends with
        // exactly kDevices entries. The round trip relies on this when it compares the size.
        for (int a = 1; a <= kDevices; ++a)
            out.m_sunSpecDevices["serial1_" + std::to_string(a)] = device(a);
        return out;
    }();
    return devices;
}

void BM_ScannedDevicesRoundTrip(benchmark::State& state) {
    // The copy is made before the loop and so stays out of the time.
    Scan::ScannedDevices source = result();
    for (auto _ : state) {
        const std::string text = source.toJson();
        Scan::ScannedDevices back;
        // A non-empty result from fromJson is taken as a failure. The size is compared as well, so
        // that a reading which loses devices without reporting it cannot pass for a fast one.
        if (!back.fromJson(text).empty() || back.m_sunSpecDevices.size() != kDevices)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(back);
    }
}

// The same members under the same keys, set on the tree by hand.
std::shared_ptr<UtilsCpp::JsonVal> bareTree() {
    auto root = std::make_shared<UtilsCpp::JsonVal>();
    auto map = root->setAttribObject("sunSpecDevices");
    // Walks the same records that the other side writes. A member added to the records has to be
    // added here by hand too, or the two documents stop being equal and the ratio compares unequal
    // work.
    for (const auto& [key, d] : result().m_sunSpecDevices) {
        auto o = map->setAttribObject(key);
        o->setAttribBool("enable", d->m_enable);
        o->setAttribNumber("address", d->m_address);
        // Members that device() leaves alone are still written, as their keys take part in the
        // size of the document.
        o->setAttribString("ipAddress", d->m_ipAddress);
        o->setAttribNumber("port", d->m_port);
        o->setAttribString("category", d->m_category);
        o->setAttribString("manufacturer", d->m_manufacturer);
        o->setAttribString("model", d->m_model);
        o->setAttribString("protocol", d->m_protocol);
        o->setAttribString("serial", d->m_serial);
        o->setAttribString("version", d->m_version);
        o->setAttribString("defaultDefFileName", d->m_defaultDefFileName);
        o->setAttribBool("regCapability", d->m_regCapability);
        auto files = o->setAttribArray("compatibleDefFiles");
        for (const auto& f : d->m_compatibleDefFiles) {
            auto fo = files->addItemObject();
            fo->setAttribBool("zumlexReferenceFile", f->m_zumlexReferenceFile);
            fo->setAttribString("path", f->m_path);
            fo->setAttribString("name", f->m_name);
            fo->setAttribString("alias", f->m_alias);
            fo->setAttribBool("regCapability", f->m_regCapability);
            fo->setAttribString("protocol", f->m_protocol);
            fo->setAttribString("manufacturer", f->m_manufacturer);
            fo->setAttribString("model", f->m_model);
            fo->setAttribString("category", f->m_category);
        }
    }
    return root;
}

// The tree is made anew in every iteration, so the time covers building, writing, parsing and
// freeing it. The records themselves are not rebuilt, since result() keeps them.
void BM_BareJsonValRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = bareTree()->toJson();
        UtilsCpp::JsonVal back;
        back.parse(text);
        benchmark::DoNotOptimize(back);
    }
}

BENCHMARK(BM_ScannedDevicesRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_BareJsonValRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

TOLM_BENCH_RATIO("BM_ScannedDevicesRoundTrip", "BM_BareJsonValRoundTrip",
                 "scan result of 247 devices to JSON and back vs the same tree with the bare JSON model");

} // namespace
