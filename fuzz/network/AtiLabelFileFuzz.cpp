// The known-modem file is a board file, but a bad update may leave anything in it. Any bytes,
// read line by line: every line is skipped, refused with the file's own error, or gives a
// non-empty label and a type of 1 to 7.
#include "../FuzzQuiet.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemIdentifier.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        try {
            auto entry = ModemManagerMod::ModemIdentifier::ParseAtiLabelLine(line);
            if (entry && (entry->first.empty() || entry->second < 1 || entry->second > 7))
                abort();
        } catch (const UtilsCpp::InvalidStateException&) {
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return 0;
}
