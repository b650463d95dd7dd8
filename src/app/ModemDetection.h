// Which cellular module the board carries, from its kernel's build year and four strapping GPIOs,
// and how the modem module must drive it.
//
// Boards with a kernel built before 2020 carry the Sierra Wireless HL8; later boards tell the
// fitted module (Sierra HL8, Quectel EG912Y or EG915U) by the levels of GPIOs "109", "110", "107"
// and "108". The answer is a description of the modem type, its two serial ports and its power
// control, from which the modem manager builds its own power-control object; nothing here drives
// the module.
//
// Nothing here is kept between calls and there is no lock: the start step calls it once, on the
// frame's thread, before the modem module exists.
#pragma once

#include "network/modem/ModemTypes.h"

#include <sys/utsname.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace Utils2 {
class DevicePowerControl;
} // namespace Utils2

namespace Tolm2Fw {

// The power control the modem manager builds for the module: its kind, the three GPIOs of the
// power-control lines in the order the power control takes them, and (Quectel only) the two ports
// it watches. How each line is driven is the power control's own behaviour.
struct ModemPowerControlDesc {
    enum class Kind { Sierra, Quectel };

    Kind kind = Kind::Sierra;
    std::array<std::string, 3> gpios;
    std::array<std::string, 2> ports; // empty for Sierra
    int logId = 0;
};

// What the start step hands to the modem module.
struct ModemDetectionResult {
    ModemPowerControlDesc powerControl;
    // The data port first, then the AT port; both USB devices.
    ModemManagerMod::ModemSerialPorts serialPorts{{}, {}, true};
    ModemManagerMod::ModemType modemType = ModemManagerMod::SIERRA_HL8;
};

// The kernel identification, as uname(2): 0, or -1 with errno set.
using UnameFunction = std::function<int(struct utsname*)>;

// The detection code, 0 to 15, from the levels of GPIOs "109", "110", "107" and "108" (the first
// gives the most significant bit); each line is exported as an input, read once and unexported.
// Throws UtilsCpp::MalformedDataException when a line reads as something else than 0 or 1: such a
// level says nothing of the module, and a code built from it could name the wrong one. A line
// whose files cannot be opened is reported by the GPIO layer and reads as 0.
int DetectModemFromGpio();

// The module of this board. With a kernel built in 2020 or later the GPIOs decide (a code outside
// the table gives the Sierra module after an assertion message "detected == 15"); an older kernel,
// or a build date that cannot be read, gives the Sierra module without reading them. Lines are
// logged at debug level under logId, which the power control also receives. The GPIO layer's
// exceptions (see DetectModemFromGpio) pass to the caller.
ModemDetectionResult CreateModemPowerControlFromGpioDetection(int logId);
// The same with the kernel identification read through `readUname`.
ModemDetectionResult CreateModemPowerControlFromGpioDetection(int logId, const UnameFunction& readUname);

// The board's kernel file that holds the version string uname gives.
inline constexpr const char* kKernelVersionFile = "/proc/sys/kernel/version";
// uname(2), with the version string of the board's kKernelVersionFile when it can be read (on the
// board, the same text): the identification the detection uses.
int ReadBoardKernelIdentification(struct utsname* names);

// The power control a description names, on its three GPIOs in their order (supply, reset, power
// key) and, for the Quectel module, its two device files; the modem hook builds it for the modem
// module, which owns it. The GPIO layer reports its own failures.
std::unique_ptr<Utils2::DevicePowerControl> CreateModemPowerControl(const ModemPowerControlDesc& desc);

} // namespace Tolm2Fw
