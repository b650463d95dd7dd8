// The Huawei storage template (141 definition lines) made as the brand scanner makes it at every
// device found, beside the bare V1 load of the same lines. The ratio says what naming the file
// with a free default name and checking the order of the variables cost over the load itself.
#include "devices/model/SiTemplateFile.h"
#include "discovery/BrandTemplates.h"
#include "discovery/ModbusFamilyUtils.h"
#include "foundation/base/Assert.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kRepetitions = 9;

void ready() {
    static const bool s_ready = [] {
        Modbus::ModbusTemplate::installTemplateMaker();
        return true;
    }();
    (void)s_ready;
}

void BM_MakeTemplateFileBatteryV4(benchmark::State& state) {
    ready();
    for (auto _ : state) {
        auto file =
            Scan::Internal::makeTemplateFile(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, "Inverter", "Huawei",
                                             "Battery V4", false, Scan::BrandTemplates::huaweiBatteryV4(), false);
        benchmark::DoNotOptimize(file);
    }
}

void BM_LoadFromV1DefBatteryV4(benchmark::State& state) {
    ready();
    for (auto _ : state) {
        auto file = std::make_unique<si::SiTemplateFile>("C01_modbusRTU_Inverter_Huawei_Battery V4.csv");
        file->loadFromV1Def("modbusRTU", "Inverter", "Huawei", "Battery V4", false,
                            Scan::BrandTemplates::huaweiBatteryV4(), false);
        benchmark::DoNotOptimize(file);
    }
}

BENCHMARK(BM_MakeTemplateFileBatteryV4)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_LoadFromV1DefBatteryV4)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

TOLM_BENCH_RATIO("BM_MakeTemplateFileBatteryV4", "BM_LoadFromV1DefBatteryV4",
                 "storage template of 141 lines made by the brand scanner vs the bare definition-line load");

} // namespace
