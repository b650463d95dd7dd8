// The device scanner of the central module and its binding to the web scan page: the maker the
// central module calls at its init for its serial ports, and the web pages' registry slot that
// binds the scan page to that scanner once the page exists.
//
// The scan page's maker hands its object as the page's face of the scanner
// (Scan::ScanWebPage, discovery/ScanWebPage.h) converted to std::shared_ptr<void>.
//
// Threads: installDeviceScanner runs on the frame's thread before the context is built; the slot
// runs on the start step's thread, after the central module's init.
#pragma once

namespace Tolm2Fw {

// Installs the scanner's maker among the central module's providers (the other makers are kept)
// and fills the scanner slot of the web pages' registries (the other slots are kept).
void installDeviceScanner();

} // namespace Tolm2Fw
