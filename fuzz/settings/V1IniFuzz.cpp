// V1 ".ini" files and their tables arrive from file servers. Whatever the bytes, the reader
// must not throw, read past its text or trip the sanitizers, and an indexed section never grows
// beyond its limit of 1025 elements; a table read on its own ends cleanly too.
#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

using UtilsCpp::JsonVal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<JsonVal> tree;
    try {
        std::istringstream in(input);
        tree = platform::ConfigFile::convertV1IniStreamToJsonVal(nullptr, in);
        std::istringstream table(input);
        (void)platform::ConfigFile::parseTable(nullptr, table); // an empty pointer is a fair answer
    } catch (const std::exception& e) {
        fprintf(stderr, "V1 reader threw: %s\n", e.what());
        abort();
    }
    if (!tree)
        abort();
    for (const auto& [name, section] : tree->m_attribs) {
        if (section && section->m_items.size() > 1025)
            abort();
    }
    return 0;
}
