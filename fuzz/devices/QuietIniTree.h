// The key-value tree of a V1 list file ("_var.ini", "_scl.ini") given as raw bytes, read as a
// fetched file is read. A refused entry is logged under the configuration's module, which is
// silenced so that no run writes a trace file outside a sandbox; the reader throwing ends the run.
#pragma once

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace fuzzsupport {

inline std::shared_ptr<UtilsCpp::JsonVal> QuietIniTree(const uint8_t* data, size_t size) {
    static const bool quiet = U_LogSetMaskUpTo(platform::CONFIG_LOG_MODULE, 0) == 0;
    (void)quiet; // a refused mask only makes the run noisy
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        return platform::ConfigFile::convertV1IniStreamToJsonVal(nullptr, in);
    } catch (const std::exception& e) {
        fprintf(stderr, "ini reader threw: %s\n", e.what());
        abort();
    }
}

} // namespace fuzzsupport
