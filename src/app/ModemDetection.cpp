#include "app/ModemDetection.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Convert.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Gpio.h"
#include "gateway/Logger.h"
#include "network/modem/ModemPowerControl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace Tolm2Fw {

namespace {

// The strapping GPIOs, most significant bit first.
constexpr const char* kDetectionGpios[] = {"109", "110", "107", "108"};
constexpr const char* kGpioLabelPrefix = "DetectModemFromGpio_";
// The first kernel year whose boards carry the strapping GPIOs.
constexpr int kFirstDetectingYear = 2020;

constexpr int kCodeQuectelEG912Y = 7;
constexpr int kCodeQuectelEG915U = 3;

// The power-control lines, in the order both power controls take them.
const std::array<std::string, 3> kPowerGpios = {"115", "114", "85"};

int ReadDetectionLevel(const char* number) {
    Gpio gpio(number, std::string(kGpioLabelPrefix) + number, true);
    gpio.SetDirection(true, 0);
    int level = gpio.GetValue();
    if (level != 0 && level != 1)
        throw UtilsCpp::MalformedDataException(
            "Gpio " + std::string(number) + " reads " + std::to_string(level) + ", not a level", UTILS_LOCATION);
    return level;
}

// The kernel's version string ("#1 PREEMPT Tue Mar 3 10:12:01 CET 2020"); "" when uname fails.
std::string KernelVersionString(const UnameFunction& readUname) {
    struct utsname names {};
    if (readUname(&names) != 0) {
        U_ASSERT_MSG("uname %d", errno);
        return std::string();
    }
    return std::string(names.version, strnlen(names.version, sizeof names.version));
}

// The last blank-separated word (the build date's year), as a number; -1 when it is none.
int BuildYear(const std::string& version) {
    size_t end = version.find_last_not_of(" \t");
    std::string word;
    if (end != std::string::npos) {
        size_t begin = version.find_last_of(" \t", end);
        begin = begin == std::string::npos ? 0 : begin + 1;
        word = version.substr(begin, end + 1 - begin);
    }
    int err = 0;
    int year = U_StrToInt32Radix(word.c_str(), 10, &err);
    U_ASSERT(err == 0);
    return err == 0 ? year : -1;
}

ModemDetectionResult Sierra(int logId) {
    ModemDetectionResult result;
    result.modemType = ModemManagerMod::SIERRA_HL8;
    result.serialPorts = {"/dev/ttyACM0", "/dev/ttyACM3", true};
    result.powerControl.kind = ModemPowerControlDesc::Kind::Sierra;
    result.powerControl.gpios = kPowerGpios;
    result.powerControl.logId = logId;
    return result;
}

ModemDetectionResult Quectel(ModemManagerMod::ModemType modemType, int logId) {
    ModemDetectionResult result;
    result.modemType = modemType;
    result.serialPorts = {"/dev/quectel2", "/dev/quectel1", true};
    result.powerControl.kind = ModemPowerControlDesc::Kind::Quectel;
    result.powerControl.gpios = kPowerGpios;
    result.powerControl.ports = {"/dev/quectel1", "/dev/quectel2"};
    result.powerControl.logId = logId;
    return result;
}

} // namespace

int DetectModemFromGpio() {
    int code = 0;
    for (const char* number : kDetectionGpios)
        code = (code << 1) + ReadDetectionLevel(number);
    return code;
}

ModemDetectionResult CreateModemPowerControlFromGpioDetection(int logId) {
    return CreateModemPowerControlFromGpioDetection(logId, ReadBoardKernelIdentification);
}

int ReadBoardKernelIdentification(struct utsname* names) {
    if (uname(names) != 0)
        return -1;
    // The kernel shows its version string in this file too; under a sandbox root the sandbox's
    // stands for the board's kernel, whose build date the host's kernel does not have.
    std::ifstream file(U_BoardPath(kKernelVersionFile));
    std::string line;
    if (file && std::getline(file, line) && !line.empty()) {
        std::memset(names->version, 0, sizeof names->version);
        std::memcpy(names->version, line.data(), std::min(line.size(), sizeof names->version - 1));
    }
    return 0;
}

ModemDetectionResult CreateModemPowerControlFromGpioDetection(int logId, const UnameFunction& readUname) {
    const std::string version = KernelVersionString(readUname);
    if (BuildYear(version) < kFirstDetectingYear) {
        TRI_LOG(logId, LOG_LEVEL_DEBUG, "Kernel version " << version << " => force modem type");
        return Sierra(logId);
    }
    const int detected = DetectModemFromGpio();
    TRI_LOG(logId, LOG_LEVEL_DEBUG, "Detect modem from gpio : " << detected);
    switch (detected) {
    case kCodeQuectelEG912Y:
        return Quectel(ModemManagerMod::QUECTEL_EG912Y, logId);
    case kCodeQuectelEG915U:
        return Quectel(ModemManagerMod::QUECTEL_EG915U, logId);
    default:
        // 15 is the Sierra HL8; any other code is a board this firmware does not know.
        U_ASSERT(detected == 15);
        return Sierra(logId);
    }
}

std::unique_ptr<Utils2::DevicePowerControl> CreateModemPowerControl(const ModemPowerControlDesc& desc) {
    const auto& [supply, reset, modemOn] = desc.gpios;
    if (desc.kind == ModemPowerControlDesc::Kind::Quectel)
        return std::make_unique<ModemMod::Tolm2ModemQuectelPowerControl>(supply, reset, modemOn, desc.ports[0],
                                                                         desc.ports[1], desc.logId);
    return std::make_unique<ModemMod::Tolm2ModemSierraPowerControl>(supply, reset, modemOn, desc.logId);
}

} // namespace Tolm2Fw
