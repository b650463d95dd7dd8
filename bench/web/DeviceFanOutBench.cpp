// The announcement of a 250-device acquisition configuration through the change fan-out to the
// category, manufacturer, model and device tables (each device's row found, its record copied
// under the table mutex, its protocol object copied deeply, its JSON published to the model
// context), against the bare JSON model doing the least the same publication needs: each record
// written as JSON and published under its path. Both halves run in every iteration, interleaved.
#include "devices/config/DeviceParams.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "support/Ratio.h"
#include "web/model/IfWebValue.h"
#include "web/model/JsonContext.h"
#include "web/pages/CatalogueTables.h"
#include "web/pages/DeviceTable.h"
#include "web/pages/ModelTable.h"
#include "web/pages/WebDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDevices = 250;

// A published value and nothing else: the path and the model context's update.
class BareValue : public jsonCtrl::IfWebValueReadable {
public:
    explicit BareValue(std::string path) : m_path(std::move(path)) {}
    std::string getPath() override { return m_path; }

private:
    std::string m_path;
};

std::vector<std::shared_ptr<Devices::WebDeviceParams>> Records() {
    std::vector<std::shared_ptr<Devices::WebDeviceParams>> records;
    for (int i = 1; i <= kDevices; ++i) {
        auto record = std::make_shared<Devices::WebDeviceParams>();
        const std::string n = std::to_string(i);
        const std::string data = R"({"daqId":"_)" + n + R"(","name":"Inverter )" + n +
                                 R"(","isValid":true,"protocolType":"modbusRTU","defFile":"C01_inverter.csv",)"
                                 R"("deviceInterface":"serial0","address":)" + std::to_string(i % 247 + 1) +
                                 R"(,"modbusRTU":{"bus":0,"respTimeout":1000,"serialPort":0}})";
        auto json = std::make_shared<UtilsCpp::JsonVal>();
        json->parse(data);
        (void)record->fromJsonVal(json);
        record->m_daqId.setId(static_cast<uint64_t>(i));
        records.push_back(record);
    }
    return records;
}

template <class F> double Seconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DeviceFanOut(benchmark::State& state) {
    jsonCtrl::ZxModelContext::releaseInstance();
    // The web module as it runs: its debug lines (one per announcement) filtered out.
    (void)U_LogSetMaskUpTo(17, U_LOG_NOTICE);
    auto fanOut = std::make_shared<Devices::WebdevicesFanOut>();
    fanOut->setLogModule(17);
    fanOut->registerTable(std::make_shared<Category::CategoryTable>(17));
    fanOut->registerTable(std::make_shared<Manufacturer::ManufacturerTable>(17));
    fanOut->registerTable(std::make_shared<Model::ModelTable>(17));
    fanOut->registerTable(std::make_shared<Devices::DeviceTable>(17));
    const auto records = Records();
    std::vector<std::shared_ptr<BareValue>> bare;
    for (const auto& record : records)
        bare.push_back(std::make_shared<BareValue>("bare.devices." + record->m_daqId.getIndex()));
    for (const auto& record : records)
        fanOut->addDevice(record); // the rows exist: every later announcement refreshes them
    for (auto _ : state) {
        const double subject = Seconds([&] {
            for (const auto& record : records)
                fanOut->addDevice(record);
        });
        const double reference = Seconds([&] {
            for (size_t i = 0; i < records.size(); ++i)
                bare[i]->updated(records[i]->toJson());
        });
        tolmbench::RecordPair(state, subject, reference);
    }
    jsonCtrl::ZxModelContext::releaseInstance();
}

BENCHMARK(BM_DeviceFanOut)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

TOLM_BENCH_PAIRED_RATIO("BM_DeviceFanOut", "the bare JSON model publishing the same 250 records",
                        "250 devices announced to the four tables");

} // namespace
