// Which scanner recognises each device family on an interface: the SunSpec scanner, a brand
// scanner, the definition-file scanner with the maker's model lines, or, for the automatic
// families, the maker's SunSpec scanner chained to its Modbus one. No state; each call builds a
// new scanner (and its chain) owned by the caller.
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/DeviceFamily.h"
#include "discovery/ModbusFamilyScanner.h"

#include <memory>

namespace Scan {

class FamilyScannerFactory {
public:
    // Empty, with an assertion, for a family without scanner (TIC, the proprietary protocols,
    // EOL). UtilsCpp::InvalidArgumentException "No <label> devices can exist on <interface>" for
    // a family none of whose files serves the interface; nothing built for the call is kept.
    static std::unique_ptr<FamilyScanner> makeFamilyScanner(Common::InterfaceType interface, DeviceFamily family,
                                                            int logModule);
};

} // namespace Scan
