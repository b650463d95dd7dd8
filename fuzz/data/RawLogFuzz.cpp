// Application logs are read back by the log export after a power cut may have cut a line short
// or a text may have brought its own line feeds; the conversion must take any bytes. The first
// byte picks the kind asked for and the date layout; every exported line comes from one line of
// the input and holds the separator after its date.
#include "data/LogExport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto type = static_cast<V1DataType>(V1_DATA_SCRIPT_LOG + data[0] % 3);
    const bool euro = (data[0] & 0x80) != 0;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream in(content);
    std::ostringstream out;
    const int err = sidata::ConvertRawLog(in, out, type, euro, "fuzz");
    const std::string exported = out.str();
    const size_t inputLines = std::count(content.begin(), content.end(), '\n') + 1;
    const size_t outputLines = std::count(exported.begin(), exported.end(), '\n');
    if (err != 0 && !exported.empty())
        abort();
    if (outputLines + 3 > inputLines && outputLines != 0)
        abort();
    std::istringstream lines(exported);
    for (std::string line; std::getline(lines, line);)
        if (line.find(';') == std::string::npos)
            abort();
    return 0;
}
