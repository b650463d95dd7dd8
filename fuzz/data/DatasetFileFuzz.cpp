// Dataset files are read back by the exports after a power cut may have cut a line short; the
// header reader, the line reader and the field reader must take any bytes without reading past
// them, and the header reader says why it refuses a header instead of printing it. The first
// byte picks the version rules of the field reader and the variable count of the line reader,
// which must hand out only lines of that field count; every text that is read is written again
// and must read back unchanged.
#include "data/Serializer.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int version = data[0] % 2 + 1;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream file(content);
    sidata::DatasetHeader header;
    std::string problem;
    // Refused exactly when it says why, and silent either way.
    if (sidata::readHeaderOfDataset(file, "fuzz", &header, &problem) != problem.empty())
        abort();

    const size_t variables = data[0] / 2 % 4;
    std::istringstream whole(content);
    sidata::DatasetLineReader reader(whole, "fuzz", version, variables, 25);
    for (std::string line; reader.next(line);)
        if (sidata::Deserializer::countFields(line, version) != sidata::DatasetLineFieldCount(variables))
            abort();

    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        sidata::Deserializer reader(line, version);
        for (int i = 0; i < 64; ++i) {
            std::string text;
            double d = 0;
            uint64_t u = 0;
            bool b = false;
            reader.getNext(text);
            reader.getNext(d);
            reader.getNext(u);
            reader.getNext(b);
            sidata::Serializer out;
            out.put(text).put(d).putLast(static_cast<int64_t>(u));
            sidata::Deserializer back(out.str());
            std::string again;
            back.getNext(again);
            if (again != text)
                abort();
        }
    }
    return 0;
}
