// A saved file of the legacy database comes from the board's flash, written by the previous
// generation or by anything that reached the card: reading it and merging it into the tree
// must hold for any bytes, leave the tree writable and fetch or expand nothing.
#include "../FuzzFolder.h"
#include "LegacyFuzz.h"
#include "legacy/ZXB_Exceptions.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One file per process, rewritten for every input, removed at exit.
const std::string& InputPath() {
    static const std::string path = tolmfuzz::InOwnFolder("legacy", "saved.xml");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmlDocPtr doc = tolmfuzz::LegacyTree();
    FILE* f = fopen(InputPath().c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        std::abort();
    fclose(f);
    try {
        ZXBMod::ZXBHelper_Merge(xmlDocGetRootElement(doc), InputPath());
    } catch (const ZXBMod::ZXB_Exception&) {
        // refused: the part merged before stays, and must still be written out
    }
    tolmfuzz::WriteOut(doc);
    xmlFreeDoc(doc);
    return 0;
}
