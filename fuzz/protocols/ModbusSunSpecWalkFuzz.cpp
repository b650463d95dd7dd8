// A SunSpec device's registers come from the field: whatever the register image, the detection
// and the model walk must end, read a bounded number of frames, and not trip the sanitizers.
// Every variable of a template lies in the 16-bit register space and has a unique index.
//
// Input: the holding registers from 40000 on, two bytes each, big-endian; every other register
// reads 0, a read beyond the image past 65535 gets an exception. A few description files (the
// common model, a model with a repeating block, one with only a repeating block) are written once.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusHal.h"
#include "protocols/modbus/ModbusSunSpec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Modbus;

// A master that answers every read from the image at once, on the caller's thread: the service's
// synchronous sends go through the real queue-and-wait path, and no loop thread is started, so
// an input costs no thread and no sleep.
class ImageHal : public ModbusHal {
public:
    explicit ImageHal(std::vector<uint16_t> image) : ModbusHal(0, nullptr, "sunspec-fuzz"), m_image(std::move(image)) {
        m_halRunning = true; // takes frames, though no loop runs
    }
    ~ImageHal() override { m_halRunning = false; }

    std::string getProtocolName() const override { return "modbusTCP"; }
    bool hasProtocol(std::string_view name) const override { return name == "modbusTCP"; }
    void unBindComPort() override {}
    bool isMyDevice(std::shared_ptr<si::SiDevice>) override { return false; }
    Common::InterfaceType getInterfaceType() const override { return Common::InterfaceType::INTERFACE_TYPE_ETHERNET; }
    void EntryPoint() override {}

    void addPendingFrame(std::shared_ptr<ModbusGenericFrame> frame) override {
        ++frames;
        auto query = std::dynamic_pointer_cast<ModbusQueryFrame>(frame);
        if (!query || query->m_start + query->m_number > 65536) {
            frame->m_exceptionCode = 2;
            frame->setError(MODBUSE_EXCEPTION);
            return;
        }
        std::vector<uint8_t> data;
        for (int r = query->m_start; r < query->m_start + query->m_number; ++r) {
            const uint16_t v = r >= 40000 && size_t(r - 40000) < m_image.size() ? m_image[r - 40000] : 0;
            data.push_back(static_cast<uint8_t>(v >> 8));
            data.push_back(static_cast<uint8_t>(v));
        }
        frame->setReply(std::make_shared<ModbusRawFrame>(static_cast<uint8_t>(frame->m_slaveAddr), MODBUS_READ_HOLDING,
                                                         data, true, 0));
    }

    unsigned frames = 0;

protected:
    bool managePendingFrames(Mutex&, PendingFrames&) override { return false; }
    std::shared_ptr<ModbusProtocol> prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame>) override {
        return nullptr;
    }
    std::shared_ptr<ModbusGenericFrame> makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal>,
                                                                       int) override {
        return nullptr;
    }

private:
    std::vector<uint16_t> m_image;
};

const char* kFiles[][2] = {
    {"smdx_00001.xml", "<sunSpecModels><model><block len=\"66\"><point id=\"Mn\" type=\"string\" len=\"16\"/>"
                       "<point id=\"Md\" offset=\"16\" type=\"string\"/><point id=\"P\" type=\"pad\"/></block>"
                       "<block type=\"repeating\" len=\"3\"><point id=\"R\" offset=\"1\" type=\"uint16\"/></block>"
                       "</model></sunSpecModels>"},
    {"smdx_00160.xml", "<sunSpecModels><model><block len=\"8\"><point id=\"N\" offset=\"7\" type=\"count\"/></block>"
                       "<block type=\"repeating\" len=\"1\"><point id=\"ID\" type=\"uint16\"/></block>"
                       "</model></sunSpecModels>"},
    {"smdx_00401.xml", "<sunSpecModels><model><block type=\"repeating\" len=\"2\">"
                       "<point id=\"A\" offset=\"1\" type=\"int16\" sf=\"A_SF\"/></block></model></sunSpecModels>"},
};

// Written once in the target's own folder, removed when the process ends.
const std::string& ModelsDir() {
    static const std::string dir = [] {
        const std::string& made = tolmfuzz::OwnFolder("sunspec-walk");
        for (const auto& file : kFiles)
            std::ofstream(made + "/" + file[0]) << file[1];
        return made;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A device whose models repeat a variable's id or name is reported through the assertion
    // sink while its template is made: the walk's report of what the device answered.
    tolmfuzz::Quieten(true, {{"CreateTemplate", "ModbusSunSpec.cpp"}});
    std::vector<uint16_t> image;
    for (size_t i = 0; i + 1 < size; i += 2)
        image.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    auto hal = std::make_shared<ImageHal>(std::move(image));
    ModbusSunSpec service(ModelsDir());
    auto [result, t] = service.CreateTemplate(hal, "127.0.0.1", 502, 1, 100, nullptr);
    // Detection, then per model a header and the common model's range.
    if (hal->frames > 3 + 2 * (ModbusSunSpec::MAX_MODELS + 1))
        std::abort();
    if (bool(t) != (result == ModbusSunSpec::SUNSPEC_FOUND))
        std::abort();
    if (t) {
        std::set<int64_t> indexes;
        for (const auto& v : t->m_variables)
            if (v->m_address < 0 || v->m_address > 65535 || !indexes.insert(v->m_index).second)
                std::abort();
    }
    return 0;
}
