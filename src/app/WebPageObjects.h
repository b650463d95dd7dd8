// The web page objects of the start step: 29 slots in their creation order, each filled by the
// maker its page folder installs (WebPageMakers.h) and wired at once, before the next object is
// made, to the settings owners and registries that feed it. The slot table also says which
// objects the stop step releases; the others stay until the context goes.
//
// Wiring done here, where the owner is built into this program: settings listeners of the
// network, serial, modem (device configuration file), concentrator, NTP, server and debug-tools
// settings (configuration manager) and schedules (scheduler manager); the date and time page
// added to the time module's status listeners and handed to the central module; the alarm and
// communication-error tables handed to their lists, which fill them at once; the device status
// and detection-protocol stores, which publish their rows to the web form at once. The web model
// and the device scanner are reached through WebPageRegistries.
//
// Threads: runs on the start step's thread; the owners take their own locks.
#pragma once

#include "app/ModuleHooks.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Tolm2Fw {

inline constexpr size_t kWebPageSlotCount = 29;

struct WebPageSlotInfo {
    // The object's name in the log lines, "EthernetData(0)".
    const char* name;
    bool releasedAtStop;
};

// The slots in creation order.
const std::array<WebPageSlotInfo, kWebPageSlotCount>& WebPageSlots();

// Makes and wires the objects of the hook's makers in slot order, appending each one to
// `releasedAtStop` or to `kept` as soon as it exists, so that the objects made before a failure
// stay. A slot whose maker is missing is skipped with the notice "<name> not built in: creation
// skipped"; a registry that is missing is noted once per call ("<registry> not built in: <what>
// skipped"). Throws what a maker or a wiring throws, and UtilsCpp::InvalidStateException for a
// maker that hands back no object or lacks a face its wiring needs.
void CreateWebPageObjects(const WebPagesHook& hook, int logModule, std::vector<std::shared_ptr<void>>& kept,
                          std::vector<std::shared_ptr<void>>& releasedAtStop);

// Fills the makers of the system pages (home page and alarm flag, password change, firmware
// upload, SD-card status, debug tools, concentrator identifier, current alarms table); the other
// members stay as they are.
void InstallSystemPageMakers(WebPageMakers& makers);

// The hook record's creation step over the makers and registries installed when the context
// calls it; the members the page folders fill stay empty here.
WebPagesHook MakeWebPagesHook();

} // namespace Tolm2Fw
